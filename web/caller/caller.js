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

  // ANSI music as the door's player works it out: doorhost sends each tune
  // as stretches (hertz, 0 for silence, and milliseconds); they are played
  // one after the other on a square wave, each tune after the one before,
  // as the PC speaker sounds them. The sound control's state is kept; until
  // the caller has chosen, the first key or click turns sound on (browsers
  // allow sound only after one).
  const soundButton = document.getElementById("sound");
  const music = { on: false, context: null, gain: null, end: 0, playing: [] };
  function showSound() {
    soundButton.textContent = music.on ? "sound on" : "sound off";
    soundButton.setAttribute("aria-pressed", music.on ? "true" : "false");
  }
  function stopMusic() {
    for (const oscillator of music.playing) { try { oscillator.stop(); } catch (e) { /* not started */ } }
    music.playing = [];
    music.end = 0;
  }
  function setSound(on) {
    music.on = on;
    try { localStorage.setItem("sound", on ? "on" : "off"); } catch (e) { /* no storage */ }
    if (on && !music.context && window.AudioContext) {
      music.context = new AudioContext();
      music.gain = music.context.createGain();
      music.gain.gain.value = 0.1;
      music.gain.connect(music.context.destination);
    }
    if (on && music.context) music.context.resume();
    if (!on) stopMusic();
    showSound();
  }
  function playTune(bytes) {
    if (!music.on || !music.context) return;
    const ctx = music.context;
    let at = Math.max(ctx.currentTime + 0.02, music.end);
    for (let i = 1; i + 3 < bytes.length; i += 4) {
      const hz = bytes[i] << 8 | bytes[i + 1], seconds = (bytes[i + 2] << 8 | bytes[i + 3]) / 1000;
      if (hz > 0 && seconds > 0) {
        const oscillator = ctx.createOscillator();
        oscillator.type = "square";
        oscillator.frequency.value = hz;
        oscillator.connect(music.gain);
        oscillator.onended = function () {
          const k = music.playing.indexOf(oscillator);
          if (k >= 0) music.playing.splice(k, 1);
        };
        music.playing.push(oscillator);
        oscillator.start(at);
        oscillator.stop(at + seconds);
      }
      at += seconds;
    }
    music.end = at;
  }
  let soundChosen = null;
  try { soundChosen = localStorage.getItem("sound"); } catch (e) { /* no storage */ }
  music.on = soundChosen === "on";
  showSound();
  soundButton.addEventListener("click", function (event) {
    event.stopPropagation();
    soundChosen = "chosen";
    setSound(!music.on);
  });
  function firstGesture(event) {
    if (event.target === soundButton) return;  // the control itself chooses
    document.removeEventListener("keydown", firstGesture, true);
    document.removeEventListener("pointerdown", firstGesture, true);
    if (soundChosen === null) setSound(true);
    else if (music.on) setSound(true);  // sound remembered on: the gesture lets it start
  }
  document.addEventListener("keydown", firstGesture, true);
  document.addEventListener("pointerdown", firstGesture, true);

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
    } else if (bytes[0] === 77) {  // "M": a tune
      playTune(bytes);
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
    socket.onclose = function () { setState("call ended"); socket = null; stopMusic(); };
  }

  window.addEventListener("pagehide", stopMusic);
  window.addEventListener("resize", fit);
  if (window.visualViewport) window.visualViewport.addEventListener("resize", fit);
  fit();
  connect();
})();
