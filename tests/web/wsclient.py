"""A small websocket client for doorhost's tests: the handshake, frames of
any kind (also broken ones, on purpose), and reading the server's frames."""
import base64
import os
import socket
import struct
import time


class Closed(Exception):
    pass


def http_get(port, path, host="127.0.0.1", timeout=5.0, raw_request=None):
    """(status, headers text, body bytes) of one request."""
    s = socket.create_connection((host, port), timeout=timeout)
    request = raw_request or ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n" % (path, host, port))
    s.sendall(request.encode("latin-1") if isinstance(request, str) else request)
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
        head, sep, body = data.partition(b"\r\n\r\n")
        if sep:
            length = None
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if length is not None and len(body) >= length:
                break
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else 0
    return status, head.decode("latin-1"), body


class WebSocket:
    # source: the loopback address to call from (127.0.0.2, ...), as another caller.
    def __init__(self, port, protocol=None, path="/", host="127.0.0.1", timeout=10.0, headers=(), tls=None,
                 source=None):
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        if tls is not None:  # an ssl.SSLContext: wss://
            self.sock = tls.wrap_socket(self.sock, server_hostname=host)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % path, "Host: %s:%d" % (host, port), "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if protocol:
            lines.append("Sec-WebSocket-Protocol: " + protocol)
        # Extra header lines; one whose name is "Host" replaces the default.
        for h in headers:
            if h.lower().startswith("host:"):
                lines = [line for line in lines if not line.startswith("Host: ")]
            lines.append(h)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        self.head = head.decode("latin-1")
        self.status = int(self.head.split(" ")[1]) if self.head.startswith("HTTP/") else 0
        self.close_code = None

    def send_frame(self, opcode, payload, fin=True, mask=True, length=None):
        header = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload) if length is None else length
        m = 0x80 if mask else 0
        if n < 126:
            header += bytes([m | n])
        elif n < 65536:
            header += bytes([m | 126]) + struct.pack("!H", n)
        else:
            header += bytes([m | 127]) + struct.pack("!Q", n)
        if mask:
            key = os.urandom(4)
            header += key
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + payload)

    def send_text(self, text):
        self.send_frame(1, text.encode() if isinstance(text, str) else text)

    def send_binary(self, data):
        self.send_frame(2, data)

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def recv_frame(self):
        """(opcode, payload); a close frame sets close_code and raises Closed."""
        b0, b1 = self._need(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._need(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._need(8))[0]
        payload = self._need(n)
        opcode = b0 & 0x0F
        if opcode == 8:
            self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
            raise Closed()
        return opcode, payload

    def recv_until_closed(self, timeout=10.0):
        """Frames until the server closes; close_code then holds its code (None: no close frame)."""
        frames = []
        self.sock.settimeout(timeout)
        try:
            while True:
                frames.append(self.recv_frame())
        except (Closed, ConnectionError, socket.timeout):
            pass
        return frames

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
