// The caller page: draws the screen doorhost sends (cells of code page 437
// in the VGA font and the 16 colours) and sends the caller's keys.
"use strict";
(function () {
  const COLS = 80, ROWS = 25;
  const canvas = document.getElementById("screen");
  const state = document.getElementById("state");
  const text = document.getElementById("text");
  const keys = document.getElementById("keys");
  // ?bright-background: bit 7 is the background's intensity (as some art is
  // drawn for) rather than blink, as ansirender --bright-background.
  const brightBackground = new URLSearchParams(location.search).has("bright-background");
  // The drawing (font, colours, blink, cursor, scale) is vgascreen.js's.
  const screen = window.VgaScreen(canvas, { brightBackground: brightBackground });

  function setState(s) { state.textContent = s; document.body.dataset.state = s; }

  // The screen as large as the window's width and the height left by the
  // state line and the text field allow, whole: the visual viewport's
  // height, so that a phone's on-screen keyboard covers none of its rows.
  const main = document.querySelector("main");
  function fit() {
    const view = window.visualViewport;
    const height = view ? view.height : window.innerHeight;
    const others = main.getBoundingClientRect().height - canvas.getBoundingClientRect().height;
    screen.fit(document.documentElement.clientWidth, height - others, true);
  }

  const decoder = new TextDecoder("utf-8");
  function onMessage(event) {
    const bytes = new Uint8Array(event.data);
    if (bytes[0] === 70) {  // "F": the font
      screen.setFont(bytes.slice(1));
    } else if (bytes[0] === 83) {  // "S": the screen
      const cellsEnd = 4 + COLS * ROWS * 2;
      screen.columns = bytes[1]; screen.col = bytes[2]; screen.row = bytes[3];
      screen.cells = bytes.slice(0, cellsEnd); screen.at = 4;
      text.textContent = decoder.decode(bytes.subarray(cellsEnd));
      screen.draw();
    }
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
  if (window.visualViewport) window.visualViewport.addEventListener("resize", fit);
  fit();
  connect();
})();
