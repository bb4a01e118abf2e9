// The sysop's web console: the node list doorhost pushes, and the screen of
// the node clicked, drawn from the full screens and changes doorhost sends;
// in "control" the sysop's keys go to that door as local keys.
"use strict";
(function () {
  const COLS = 80, ROWS = 25;
  const $ = function (id) { return document.getElementById(id); };
  const canvas = $("screen"), text = $("text"), view = $("view"), message = $("message");
  const screen = window.VgaScreen(canvas);
  const cells = new Uint8Array(COLS * ROWS * 2);
  let chars = null, font = null, socket = null, watched = 0, control = false, readOnly = false;
  // With "every node's screen": a small screen of each call, node -> {screen, cells, figure}.
  const tiles = new Map();
  const all = $("all"), grid = $("grid");
  // Counters a test or a benchmark reads: screens drawn, bytes of them.
  const stats = window.consoleStats = { screens: 0, bytes: 0, last: 0 };

  // The page lives under its session's path; the session's cookie (for
  // that path alone) opens the websocket too. doorhost closes a page that
  // says nothing for a while: "P" every few seconds, as it asks.
  let pinger = null;
  // The session's first page is given its key; this origin's storage (kept
  // apart by port, as cookies are not) holds it for every later page of the
  // session, which shows it first ("A KEY"), and for the pictures.
  const base = location.pathname.replace(/[^/]*$/, "");
  const keyName = "doorhost-console-key " + base;
  function sessionKey() { try { return localStorage.getItem(keyName); } catch (e) { return null; } }
  function keepKey(key) {
    try {
      for (let i = localStorage.length - 1; i >= 0; i--) {
        const name = localStorage.key(i);
        if (name.startsWith("doorhost-console-key ") && name !== keyName) localStorage.removeItem(name);
      }
      localStorage.setItem(keyName, key);
    } catch (e) { /* no storage: this page alone has the key */ }
    pageKey = key;
  }
  let pageKey = sessionKey();
  // #node=N opens that node at once (a bookmark of the sysop's).
  const startNode = Number((location.hash.match(/^#node=([1-9][0-9]{0,3})$/) || [])[1] || 0);

  function setState(s) { $("state").textContent = s; document.body.dataset.state = s; }
  function send(s) { if (socket && socket.readyState === WebSocket.OPEN) socket.send(s); }

  function fit() { screen.fit(Math.max(640, window.innerWidth - 560), window.innerHeight - 140); }

  function showText() {
    if (!chars) return;
    const rows = [];
    for (let row = 0; row < ROWS; row++) {
      let line = "";
      for (let col = 0; col < screen.columns; col++) line += chars[cells[(row * COLS + col) * 2]];
      rows.push(line.replace(/ +$/, ""));
    }
    text.textContent = rows.join("\n");
  }

  // A screen message applied to one screen and its cells.
  function apply(bytes, target, cellsOf) {
    const oldCursor = [target.row, target.col];
    target.columns = bytes[3]; target.col = bytes[4]; target.row = bytes[5];
    target.cells = cellsOf; target.at = 0;
    if (bytes[0] === 83) {  // "S": the whole screen
      cellsOf.set(bytes.subarray(6, 6 + cellsOf.length));
      target.draw();
    } else {  // "D": runs of changed cells
      const changed = [];
      for (let i = 6; i + 4 <= bytes.length;) {
        const first = bytes[i] | (bytes[i + 1] << 8), count = bytes[i + 2] | (bytes[i + 3] << 8);
        cellsOf.set(bytes.subarray(i + 4, i + 4 + count * 2), first * 2);
        for (let k = 0; k < count; k++) changed.push(first + k);
        i += 4 + count * 2;
      }
      target.drawCells(changed, oldCursor);
    }
  }

  function onScreen(bytes) {
    const node = bytes[1] | (bytes[2] << 8);
    const tile = tiles.get(node);
    if (tile) apply(bytes, tile.screen, tile.cells);
    if (node !== watched) return;
    apply(bytes, screen, cells);
    showText();
    stats.screens++; stats.bytes += bytes.length; stats.last = performance.now();
    if (window.consoleScreenDrawn) window.consoleScreenDrawn(bytes.length);
  }

  function cell(tr, value) { const td = document.createElement("td"); td.textContent = value; tr.appendChild(td); }

  function onNodes(nodes) {
    const body = $("nodes").tBodies[0];
    body.textContent = "";
    for (const n of nodes) {
      const tr = document.createElement("tr");
      tr.dataset.node = n.node;
      tr.className = (n.state === "idle" ? "idle" : "call") + (n.node === watched ? " watched" : "");
      tr.tabIndex = 0;
      cell(tr, n.node);
      cell(tr, n.state === "idle" ? "(idle)" : n.caller);
      cell(tr, n.peer);
      cell(tr, n.start.replace("T", " "));
      cell(tr, n.minutes === null ? "" : n.minutes);
      tr.addEventListener("click", function () { watch(n.node); });
      tr.addEventListener("keydown", function (e) { if (e.key === "Enter") watch(n.node); });
      body.appendChild(tr);
    }
    $("nocalls").hidden = nodes.length > 0;
    if (all.checked) showTiles(nodes.filter(function (n) { return n.state === "call"; }).map(function (n) { return n.node; }));
    document.body.dataset.nodes = nodes.map(function (n) { return n.node; }).join(" ");
  }

  // The small screens: one for each node given, none for any other.
  function showTiles(nodes) {
    for (const [node, tile] of tiles) {
      if (nodes.indexOf(node) < 0) { tile.figure.remove(); tiles.delete(node); send("U " + node); }
    }
    for (const node of nodes) {
      if (tiles.has(node)) continue;
      const figure = document.createElement("figure"), c = document.createElement("canvas");
      const caption = document.createElement("figcaption");
      c.width = 640; c.height = 400;
      caption.textContent = "Node " + node;
      figure.appendChild(c); figure.appendChild(caption);
      figure.addEventListener("click", function () { watch(node); });
      const tile = { screen: window.VgaScreen(c), cells: new Uint8Array(COLS * ROWS * 2), figure: figure };
      if (font) tile.screen.setFont(font);
      tiles.set(node, tile);
      grid.appendChild(figure);
      send("V " + node);
    }
    document.body.dataset.tiles = tiles.size;
  }
  all.addEventListener("change", function () {
    grid.hidden = !all.checked;
    if (!all.checked) { showTiles([]); return; }
    const nodes = [];
    for (const tr of $("nodes").tBodies[0].rows) if (tr.classList.contains("call")) nodes.push(Number(tr.dataset.node));
    showTiles(nodes);
  });

  function watch(node) {
    watched = node;
    cells.fill(0);
    screen.cells = null;
    text.textContent = "";
    message.textContent = "";
    view.hidden = node === 0;
    $("view-title").textContent = "Node " + node;
    $("picture").href = "node/" + node + ".png";
    for (const tr of $("nodes").tBodies[0].rows) tr.classList.toggle("watched", Number(tr.dataset.node) === node);
    send("W " + node);
    // "W" shows that node alone: the small screens are asked for again.
    for (const n of tiles.keys()) send("V " + n);
    fit();
    if (node) canvas.focus();
  }

  function setMode(mode) {
    control = mode === "control";
    for (const r of document.getElementsByName("mode")) r.checked = r.value === mode;
    canvas.classList.toggle("control", control);
    document.body.dataset.mode = mode;
    for (const b of $("keys").querySelectorAll("button")) b.disabled = !control;
  }

  function onText(data) {
    const m = JSON.parse(data);
    if (m.type === "nodes") {
      onNodes(m.nodes);
    } else if (m.type === "key") {
      keepKey(m.key);
    } else if (m.type === "mode") {
      if (!pinger && m.ping) pinger = setInterval(function () { send("P"); }, m.ping * 1000);
      readOnly = m.readOnly;
      $("readonly").hidden = !readOnly;
      document.getElementsByName("mode")[1].disabled = readOnly;
      setMode(m.mode);
    } else if (m.type === "watch") {
      document.body.dataset.watch = m.state;
      if (m.state === "watching") {
        message.textContent = "";
      } else if (m.node === watched && m.node !== 0) {
        message.textContent = m.text;
      }
    } else if (m.type === "error") {
      message.textContent = m.text;
    }
  }

  function onMessage(event) {
    if (typeof event.data === "string") return onText(event.data);
    const bytes = new Uint8Array(event.data);
    if (bytes[0] === 70) {  // "F": the font, then the 256 codes' characters
      font = bytes.slice(1, 1 + 256 * 16);
      screen.setFont(font);
      for (const tile of tiles.values()) tile.screen.setFont(font);
      chars = Array.from(new TextDecoder("utf-8").decode(bytes.subarray(1 + 256 * 16)));
    } else if (bytes[0] === 83 || bytes[0] === 68) {
      onScreen(bytes);
    }
  }

  // The keys as a terminal sends them; doorhost makes them the door's local keys.
  const SPECIAL = {
    F1: "\x1bOP", F2: "\x1bOQ", F3: "\x1bOR", F4: "\x1bOS", F5: "\x1b[15~", F6: "\x1b[17~", F7: "\x1b[18~",
    F8: "\x1b[19~", F9: "\x1b[20~", F10: "\x1b[21~", ArrowUp: "\x1b[A", ArrowDown: "\x1b[B",
    ArrowRight: "\x1b[C", ArrowLeft: "\x1b[D", Home: "\x1b[H", End: "\x1b[F", PageUp: "\x1b[5~",
    PageDown: "\x1b[6~", Insert: "\x1b[2~", Delete: "\x1b[3~", Enter: "\r", Backspace: "\x7f",
    Escape: "\x1b", Tab: "\t"};
  function keyBytes(event) {
    if (event.altKey && /^Key[A-Z]$/.test(event.code)) return "\x1b" + event.code.charAt(3).toLowerCase();
    if (event.altKey && /^Digit[0-9]$/.test(event.code)) return "\x1b" + event.code.charAt(5);
    if (SPECIAL[event.key]) return SPECIAL[event.key];
    if (event.ctrlKey && event.key.length === 1) {
      const c = event.key.toUpperCase().charCodeAt(0);
      return c >= 64 && c < 96 ? String.fromCharCode(c - 64) : null;
    }
    if (event.key.length === 1 && !event.metaKey) return event.key;
    return null;
  }
  function sendKey(s) { if (control && watched && s) { send("K" + s); return true; } return false; }
  document.addEventListener("keydown", function (event) {
    if (!control || !watched || event.isComposing) return;
    if (event.target.tagName === "INPUT" && event.target.type !== "radio") return;
    const s = keyBytes(event);
    if (s && sendKey(s)) event.preventDefault();
  });
  for (const b of $("keys").querySelectorAll("button")) {
    b.addEventListener("click", function () {
      const k = b.dataset.key;
      sendKey(k.startsWith("Alt-") ? "\x1b" + k.charAt(4).toLowerCase() : SPECIAL[k]);
      canvas.focus();
    });
  }
  for (const r of document.getElementsByName("mode")) {
    r.addEventListener("change", function () { send("M " + r.value); canvas.focus(); });
  }
  $("close").addEventListener("click", function () { watch(0); });
  // The picture needs the session's key, which a link cannot carry.
  $("picture").addEventListener("click", function (event) {
    event.preventDefault();
    const shown = window.open("", "_blank");
    fetch("node/" + watched + ".png", { headers: { "X-Console-Key": pageKey || "" }, cache: "no-store" })
      .then(function (r) { return r.ok ? r.blob() : r.text().then(function (t) { throw new Error(t); }); })
      .then(function (blob) { if (shown) shown.location = URL.createObjectURL(blob); },
            function (e) { if (shown) shown.close(); message.textContent = "No picture: " + e.message; });
  });

  function connect() {
    setState("connecting");
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + base, "console");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () {
      if (pageKey) send("A " + pageKey);
      setState("connected");
      if (watched) watch(watched); else if (startNode) watch(startNode);
      for (const n of tiles.keys()) send("V " + n);
    };
    socket.onmessage = onMessage;
    socket.onclose = function () {
      setState("disconnected");
      socket = null;
      clearInterval(pinger);
      pinger = null;
      // A session that has ended takes no new websocket: the page says so
      // (doorhost's answer names where the new URL is) and stops trying.
      fetch(location.pathname, { cache: "no-store" }).then(function (r) {
        if (r.status !== 401) { setTimeout(connect, 2000); return null; }
        return r.text().then(function (t) {
          const body = new DOMParser().parseFromString(t, "text/html").body;
          setState("signed out");
          $("state").textContent = "signed out: " + ((body && body.textContent.trim()) || "the session has ended");
        });
      }, function () { setTimeout(connect, 2000); });
    };
  }

  window.addEventListener("resize", fit);
  setMode("watch");
  fit();
  connect();
})();
