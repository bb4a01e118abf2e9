// The caller page: draws the screen doorhost sends (cells of code page 437
// in the VGA font and the 16 colours) and sends the caller's keys.
"use strict";
(function () {
  const COLS = 80, ROWS = 25, GW = 8, GH = 16;
  const PALETTE = [
    [0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170], [170, 85, 0], [170, 170, 170],
    [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255], [255, 85, 85], [255, 85, 255], [255, 255, 85],
    [255, 255, 255]];
  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d");
  const image = context.createImageData(COLS * GW, ROWS * GH);
  const state = document.getElementById("state");
  const text = document.getElementById("text");
  const keys = document.getElementById("keys");
  let font = null, screen = null, blinkOn = true;
  // ?bright-background: bit 7 is the background's intensity (as some art is
  // drawn for) rather than blink, as ansirender --bright-background.
  const brightBackground = new URLSearchParams(location.search).has("bright-background");

  function setState(s) { state.textContent = s; document.body.dataset.state = s; }

  // Whole device pixels per dot, as large as the window allows.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const room = Math.min(window.innerWidth * ratio / 640, (window.innerHeight - 80) * ratio / 400);
    const scale = Math.max(1, Math.floor(room));
    canvas.style.width = (640 * scale / ratio) + "px";
    canvas.style.height = (400 * scale / ratio) + "px";
  }

  function draw() {
    if (!font || !screen) return;
    const columns = screen.columns, wide = columns === 40 ? 2 : 1, px = image.data;
    for (let row = 0; row < ROWS; row++) {
      for (let col = 0; col < columns; col++) {
        const at = 4 + (row * COLS + col) * 2, ch = screen.cells[at], attr = screen.cells[at + 1];
        let fg = attr & 15;
        const bg = brightBackground ? attr >> 4 : (attr >> 4) & 7;
        if (!brightBackground && (attr & 128) && !blinkOn) fg = bg;
        const cursor = row === screen.row && col === screen.col && blinkOn;
        for (let y = 0; y < GH; y++) {
          let bits = font[ch * GH + y];
          if (cursor && y >= 14) bits = 255;
          for (let x = 0; x < GW * wide; x++) {
            const on = bits & (128 >> Math.floor(x / wide));
            const c = PALETTE[on ? fg : bg];
            const o = (((row * GH + y) * COLS * GW) + col * GW * wide + x) * 4;
            px[o] = c[0]; px[o + 1] = c[1]; px[o + 2] = c[2]; px[o + 3] = 255;
          }
        }
      }
    }
    context.putImageData(image, 0, 0);
  }

  const decoder = new TextDecoder("utf-8");
  function onMessage(event) {
    const bytes = new Uint8Array(event.data);
    if (bytes[0] === 70) {  // "F": the font
      font = bytes.slice(1);
    } else if (bytes[0] === 83) {  // "S": the screen
      const cellsEnd = 4 + COLS * ROWS * 2;
      screen = { columns: bytes[1], col: bytes[2], row: bytes[3], cells: bytes.slice(0, cellsEnd) };
      text.textContent = decoder.decode(bytes.subarray(cellsEnd));
    }
    draw();
  }

  // Keys as the door takes them from a caller's terminal.
  const SPECIAL = {
    Enter: "\r", Backspace: "\b", Escape: "\x1b", Tab: "\t", Delete: "\x7f",
    ArrowUp: "\x1b[A", ArrowDown: "\x1b[B", ArrowRight: "\x1b[C", ArrowLeft: "\x1b[D",
    Home: "\x1b[H", End: "\x1b[K"};
  let socket = null;
  function send(s) { if (socket && socket.readyState === WebSocket.OPEN && s) socket.send(s); }

  function onKeyDown(event) {
    if (event.isComposing || event.altKey || event.metaKey) return;
    let s = SPECIAL[event.key];
    if (!s && event.ctrlKey && event.key.length === 1) {
      const c = event.key.toUpperCase().charCodeAt(0);
      if (c >= 64 && c < 96) s = String.fromCharCode(c - 64);
    }
    if (!s && event.target !== keys && event.key.length === 1 && !event.ctrlKey) s = event.key;
    if (s) { event.preventDefault(); send(s); }
  }
  // Text typed into the input (a phone's on-screen keyboard among others).
  keys.addEventListener("input", function () { send(keys.value); keys.value = ""; });
  document.addEventListener("keydown", onKeyDown);
  canvas.addEventListener("click", function () { keys.focus(); });

  function connect() {
    setState("connecting");
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/", "caller");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () { setState("connected"); };
    socket.onmessage = onMessage;
    socket.onclose = function () { setState("call ended"); socket = null; };
  }

  window.addEventListener("resize", fit);
  setInterval(function () { blinkOn = !blinkOn; draw(); }, 267);
  fit();
  connect();
})();
