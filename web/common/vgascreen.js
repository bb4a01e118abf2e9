// A VGA text screen on a canvas, shared by the caller page and the sysop's
// console: 80 x 25 cells of code page 437 (character, attribute) drawn in
// the VGA 8 x 16 font and the 16 colours, blink shown, the cursor as the
// underline a VGA draws, at whole-pixel scales.
"use strict";
window.VgaScreen = function (canvas, options) {
  const COLS = 80, ROWS = 25, GW = 8, GH = 16;
  const PALETTE = [
    [0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170], [170, 85, 0], [170, 170, 170],
    [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255], [255, 85, 85], [255, 85, 255], [255, 255, 85],
    [255, 255, 255]];
  const context = canvas.getContext("2d");
  const image = context.createImageData(COLS * GW, ROWS * GH);
  // bright background: bit 7 is the background's intensity rather than blink.
  const brightBackground = !!(options && options.brightBackground);
  const self = { font: null, cells: null, at: 0, columns: 80, col: 0, row: 0, blinkOn: true };

  function drawCell(row, col) {
    const cells = self.cells, px = image.data, wide = self.columns === 40 ? 2 : 1;
    const at = self.at + (row * COLS + col) * 2, ch = cells[at], attr = cells[at + 1];
    let fg = attr & 15;
    const bg = brightBackground ? attr >> 4 : (attr >> 4) & 7;
    if (!brightBackground && (attr & 128) && !self.blinkOn) fg = bg;
    const cursor = row === self.row && col === self.col && self.blinkOn;
    for (let y = 0; y < GH; y++) {
      let bits = self.font[ch * GH + y];
      if (cursor && y >= 14) bits = 255;
      for (let x = 0; x < GW * wide; x++) {
        const on = bits & (128 >> Math.floor(x / wide));
        const c = PALETTE[on ? fg : bg];
        const o = (((row * GH + y) * COLS * GW) + col * GW * wide + x) * 4;
        px[o] = c[0]; px[o + 1] = c[1]; px[o + 2] = c[2]; px[o + 3] = 255;
      }
    }
  }

  // The whole screen.
  self.draw = function () {
    if (!self.font || !self.cells) return;
    for (let row = 0; row < ROWS; row++)
      for (let col = 0; col < self.columns; col++) drawCell(row, col);
    context.putImageData(image, 0, 0);
  };
  // Only the cells given (indexes row * 80 + col), and the cursor's.
  self.drawCells = function (indexes, oldCursor) {
    if (!self.font || !self.cells) return;
    for (const i of indexes) if (i % COLS < self.columns) drawCell(Math.floor(i / COLS), i % COLS);
    if (oldCursor && oldCursor[1] < self.columns) drawCell(oldCursor[0], oldCursor[1]);
    if (self.col < self.columns) drawCell(self.row, self.col);
    context.putImageData(image, 0, 0);
  };
  self.setFont = function (bytes) { self.font = bytes; self.draw(); };
  // The size on the page for a room of width x height CSS pixels: whole
  // device pixels per dot, as large as the room allows. With fill, a room of
  // less than 2 device pixels a dot is filled instead (a phone's 390 CSS
  // pixels are 1170 device pixels, 1.8 a dot: a whole 1 would leave the
  // screen half as wide as the phone), each dot its nearest device pixels,
  // and smoothed below 1 device pixel a dot, where the nearest would drop
  // whole columns of dots.
  self.fit = function (width, height, fill) {
    const ratio = window.devicePixelRatio || 1;
    const room = Math.max(0, Math.min(width * ratio / 640, height * ratio / 400));
    const scale = fill && room < 2 ? room : Math.max(1, Math.floor(room));
    canvas.style.imageRendering = scale < 1 ? "auto" : "";
    canvas.style.width = (Math.floor(640 * scale) / ratio) + "px";
    canvas.style.height = (Math.floor(400 * scale) / ratio) + "px";
  };
  // Blink: only the blinking cells and the cursor are drawn again.
  function blink() {
    self.blinkOn = !self.blinkOn;
    if (!self.font || !self.cells) return;
    const changed = [];
    if (!brightBackground)
      for (let i = 0; i < COLS * ROWS; i++) if (self.cells[self.at + i * 2 + 1] & 128) changed.push(i);
    self.drawCells(changed, null);
  }
  setInterval(blink, 267);
  return self;
};
