// joindoor-web's page: the board of every node and one node's screen full size, drawn cell by
// cell from what the server sends (see web/board.h for the messages). Every text from a door
// goes into the page as text, never as markup.
'use strict';

// The byte of each glyph of code page 437 (CP437 comes from cp437.js, which the page loads
// first), for the keys typed in the page.
const FROM_UNICODE = new Map(CP437.map((cp, byte) => [cp, byte]));
FROM_UNICODE.set(0x20, 0x20);

// The PC's sixteen colours, as its video card shows them.
const PALETTE = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];
const COLUMNS = 80;
const CELL_W = 10, CELL_H = 20;
const FONT = '17px "DejaVu Sans Mono", "Liberation Mono", monospace';
const BLINK_MILLIS = 500;
const THUMB_SCALE = 0.25;

// Box-drawing glyphs drawn as lines that meet their neighbours': for each, the line going up,
// down, left and right (0 none, 1 single, 2 double).
const BOX = {
  0x2500: [0, 0, 1, 1], 0x2502: [1, 1, 0, 0], 0x250c: [0, 1, 0, 1], 0x2510: [0, 1, 1, 0],
  0x2514: [1, 0, 0, 1], 0x2518: [1, 0, 1, 0], 0x251c: [1, 1, 0, 1], 0x2524: [1, 1, 1, 0],
  0x252c: [0, 1, 1, 1], 0x2534: [1, 0, 1, 1], 0x253c: [1, 1, 1, 1], 0x2550: [0, 0, 2, 2],
  0x2551: [2, 2, 0, 0], 0x2552: [0, 1, 0, 2], 0x2553: [0, 2, 0, 1], 0x2554: [0, 2, 0, 2],
  0x2555: [0, 1, 2, 0], 0x2556: [0, 2, 1, 0], 0x2557: [0, 2, 2, 0], 0x2558: [1, 0, 0, 2],
  0x2559: [2, 0, 0, 1], 0x255a: [2, 0, 0, 2], 0x255b: [1, 0, 2, 0], 0x255c: [2, 0, 1, 0],
  0x255d: [2, 0, 2, 0], 0x255e: [1, 1, 0, 2], 0x255f: [2, 2, 0, 1], 0x2560: [2, 2, 0, 2],
  0x2561: [1, 1, 2, 0], 0x2562: [2, 2, 1, 0], 0x2563: [2, 2, 2, 0], 0x2564: [0, 1, 2, 2],
  0x2565: [0, 2, 1, 1], 0x2566: [0, 2, 2, 2], 0x2567: [1, 0, 2, 2], 0x2568: [2, 0, 1, 1],
  0x2569: [2, 0, 2, 2], 0x256a: [1, 1, 2, 2], 0x256b: [2, 2, 1, 1], 0x256c: [2, 2, 2, 2],
};
// Block glyphs: the part of the cell the foreground fills, as [x, y, w, h] in halves.
const BLOCK = {
  0x2588: [0, 0, 2, 2], 0x2584: [0, 1, 2, 1], 0x2580: [0, 0, 2, 1], 0x258c: [0, 0, 1, 2],
  0x2590: [1, 0, 1, 2],
};
// Shades: one pixel in four, two in four, three in four.
const SHADE = { 0x2591: 1, 0x2592: 2, 0x2593: 3 };

// One node's screen: its cells and cursor, drawn on a canvas of its own.
class Screen {
  constructor(rows) {
    this.rows = rows;
    this.chars = new Uint32Array(rows * COLUMNS).fill(0x20);
    this.attrs = new Uint8Array(rows * COLUMNS).fill(0x07);
    this.cursor = [1, 1, 6, 7];
    this.canvas = document.createElement('canvas');
    this.canvas.width = COLUMNS * CELL_W;
    this.canvas.height = rows * CELL_H;
    this.ctx = this.canvas.getContext('2d');
    this.ctx.font = FONT;
    this.ctx.textAlign = 'center';
    this.ctx.textBaseline = 'middle';
    this.blinkOn = true;
    this.drawAll();
  }

  apply(message) {
    const old = this.cursor;
    for (const [row, col, cells] of message.runs) {
      for (let i = 0; i + 1 < cells.length; i += 2) {
        const c = col + i / 2;
        if (row < 1 || row > this.rows || c < 1 || c > COLUMNS) continue;
        const at = (row - 1) * COLUMNS + (c - 1);
        this.chars[at] = cells[i];
        this.attrs[at] = cells[i + 1];
        this.drawCell(row, c);
      }
    }
    this.cursor = message.cursor;
    this.drawCell(old[0], old[1]);
    this.drawCell(this.cursor[0], this.cursor[1]);
  }

  drawAll() {
    for (let row = 1; row <= this.rows; ++row)
      for (let col = 1; col <= COLUMNS; ++col) this.drawCell(row, col);
  }

  // Blinking cells show their glyph half of the time, as on the PC.
  blink(on) {
    this.blinkOn = on;
    for (let i = 0; i < this.attrs.length; ++i)
      if (this.attrs[i] & 0x80) this.drawCell(Math.floor(i / COLUMNS) + 1, (i % COLUMNS) + 1);
    this.drawCell(this.cursor[0], this.cursor[1]);
  }

  drawCell(row, col) {
    if (row < 1 || row > this.rows || col < 1 || col > COLUMNS) return;
    const at = (row - 1) * COLUMNS + (col - 1);
    const ch = this.chars[at], attr = this.attrs[at];
    const x = (col - 1) * CELL_W, y = (row - 1) * CELL_H, c = this.ctx;
    c.fillStyle = PALETTE[(attr >> 4) & 7];
    c.fillRect(x, y, CELL_W, CELL_H);
    const fg = PALETTE[attr & 15];
    c.fillStyle = fg;
    if (!(attr & 0x80) || this.blinkOn) drawGlyph(c, ch, x, y);
    const [crow, ccol, start, end] = this.cursor;
    // The cursor's scan lines, of the eight a character cell has in the BIOS's count; a start
    // line with bit 5 set hides it. It blinks, as the PC's does.
    if (row === crow && col === ccol && !(start & 0x20) && start <= end && this.blinkOn) {
      const top = Math.min(start, 7), bottom = Math.min(end, 7);
      c.fillStyle = cursorColour(attr & 15, (attr >> 4) & 7);
      c.fillRect(x, y + (top * CELL_H) / 8, CELL_W, ((bottom - top + 1) * CELL_H) / 8);
    }
  }
}

// The cursor's colour on a cell: of the sixteen, the one farthest from both the cell's
// foreground and its background, so that it shows on a blank cell and on a glyph's own lines
// (a rule under the cursor) alike.
const CURSOR_COLOURS = new Map();
function cursorColour(fg, bg) {
  const key = fg * 16 + bg;
  let best = CURSOR_COLOURS.get(key);
  if (best) return best;
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const distance = (a, b) => a.reduce((sum, v, i) => sum + (v - b[i]) ** 2, 0);
  const f = rgb(PALETTE[fg]), b = rgb(PALETTE[bg]);
  let far = -1;
  for (const colour of PALETTE) {
    const d = Math.min(distance(rgb(colour), f), distance(rgb(colour), b));
    if (d > far) {
      far = d;
      best = colour;
    }
  }
  CURSOR_COLOURS.set(key, best);
  return best;
}

function drawGlyph(c, ch, x, y) {
  if (ch === 0x20 || ch === 0x00a0 || ch === 0) return;
  const box = BOX[ch];
  if (box) {
    const cx = x + CELL_W / 2, cy = y + CELL_H / 2;
    const line = (kind, vertical, from, to) => {
      if (!kind) return;
      const offsets = kind === 2 ? [-2, 2] : [0];
      for (const o of offsets) {
        if (vertical) c.fillRect(cx - 1 + o, Math.min(from, to), 2, Math.abs(to - from));
        else c.fillRect(Math.min(from, to), cy - 1 + o, Math.abs(to - from), 2);
      }
    };
    const [up, down, left, right] = box;
    // Each arm reaches past the centre by the crossing lines' half width, so corners close.
    const reachV = left === 2 || right === 2 ? 3 : 1, reachH = up === 2 || down === 2 ? 3 : 1;
    line(up, true, y, cy + reachV);
    line(down, true, cy - reachV, y + CELL_H);
    line(left, false, x, cx + reachH);
    line(right, false, cx - reachH, x + CELL_W);
    return;
  }
  const block = BLOCK[ch];
  if (block) {
    const [bx, by, bw, bh] = block;
    c.fillRect(x + (bx * CELL_W) / 2, y + (by * CELL_H) / 2, (bw * CELL_W) / 2, (bh * CELL_H) / 2);
    return;
  }
  const shade = SHADE[ch];
  if (shade) {
    for (let py = 0; py < CELL_H; ++py)
      for (let px = 0; px < CELL_W; ++px) {
        const light = px % 2 === 0 && py % 2 === 0, half = (px + py) % 2 === 0;
        const dark = !(px % 2 === 1 && py % 2 === 1);
        if ((shade === 1 && light) || (shade === 2 && half) || (shade === 3 && dark))
          c.fillRect(x + px, y + py, 1, 1);
      }
    return;
  }
  c.fillText(String.fromCodePoint(ch), x + CELL_W / 2, y + CELL_H / 2 + 1);
}

// ---- Keys --------------------------------------------------------------------------------
// The sysop's keys as the PC's keyboard gives them: a character, or 0 and a scan code.
const SCAN = {
  ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77, Home: 71, End: 79,
  PageUp: 73, PageDown: 81, Insert: 82, Delete: 83,
};
const ALT_LETTER = {
  a: 30, b: 48, c: 46, d: 32, e: 18, f: 33, g: 34, h: 35, i: 23, j: 36, k: 37, l: 38, m: 50,
  n: 49, o: 24, p: 25, q: 16, r: 19, s: 31, t: 20, u: 22, v: 47, w: 17, x: 45, y: 21, z: 44,
};

function pcKey(e) {
  const f = /^F([0-9]{1,2})$/.exec(e.key);
  if (f) {
    const n = Number(f[1]);
    if (n >= 1 && n <= 10) {
      const base = e.altKey ? 104 : e.ctrlKey ? 94 : e.shiftKey ? 84 : 59;
      return [0, base + n - 1];
    }
    if (n === 11 || n === 12) {
      const base = e.altKey ? 139 : e.ctrlKey ? 137 : e.shiftKey ? 135 : 133;
      return [0, base + n - 11];
    }
    return null;
  }
  if (SCAN[e.key]) return [0, SCAN[e.key]];
  if (e.altKey && !e.ctrlKey) {
    const k = e.code.startsWith('Key') ? e.code.slice(3).toLowerCase() : '';
    if (ALT_LETTER[k]) return [0, ALT_LETTER[k]];
    const d = e.code.startsWith('Digit') ? Number(e.code.slice(5)) : -1;
    if (d >= 1) return [0, 119 + d];
    if (d === 0) return [0, 129];
    if (e.code === 'Minus') return [0, 130];
    if (e.code === 'Equal') return [0, 131];
    return null;
  }
  if (e.key === 'Tab') return e.shiftKey ? [0, 15] : [9, 0];
  const named = { Enter: 13, Escape: 27, Backspace: 8 }[e.key];
  if (named) return [named, 0];
  if (e.ctrlKey && /^Key[A-Z]$/.test(e.code)) return [e.code.charCodeAt(3) - 64, 0];
  if ([...e.key].length === 1 && !e.ctrlKey) {
    const byte = FROM_UNICODE.get(e.key.codePointAt(0));
    if (byte !== undefined && byte !== 0) return [byte, 0];
  }
  return null;
}

// ---- The page ----------------------------------------------------------------------------
// Doors are known by their id on the server's board (two boards each have a node 1).
const state = {
  nodes: new Map(),    // door id -> its entry of the last nodes message
  screens: new Map(),  // door id -> Screen
  rows: new Map(),     // door id -> its row on the board
  shown: 0,            // the door shown full size, or 0
  boards: 1,           // how many boards the doors are of
  steer: false,        // the server takes keys
  steering: false,     // the sysop has asked to steer
  clockOffset: 0,      // the server's clock less the browser's, in seconds
  socket: null,
};

const $ = (id) => document.getElementById(id);

function timeOn(started) {
  if (!started) return '';
  let s = Math.max(0, Math.floor(Date.now() / 1000 + state.clockOffset - started));
  const h = Math.floor(s / 3600);
  s -= h * 3600;
  const m = Math.floor(s / 60);
  s -= m * 60;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

function cellText(tr, i, text) {
  const td = tr.children[i];
  if (td.textContent !== text) td.textContent = text;
}

// The rows in sight: the server sends the screens of these alone (and of the node open full
// size), so that a board of many nodes costs what the few on the screen cost.
const inSight = new Set();
let sightTimer = 0;
function sendSight() {
  sightTimer = 0;
  if (state.socket && state.socket.readyState === WebSocket.OPEN)
    state.socket.send(['see', ...[...inSight].slice(0, 256)].join(' '));
}
const sight = new IntersectionObserver((entries) => {
  for (const e of entries) {
    const id = Number(e.target.dataset.id);
    if (e.isIntersecting) inSight.add(id);
    else inSight.delete(id);
  }
  if (!sightTimer) sightTimer = setTimeout(sendSight, 50);
});

function boardRow(id) {
  let tr = state.rows.get(id);
  if (tr) return tr;
  tr = document.createElement('tr');
  tr.dataset.id = String(id);
  for (let i = 0; i < 6; ++i) tr.appendChild(document.createElement('td'));
  const thumb = document.createElement('canvas');
  thumb.className = 'thumb';
  tr.children[5].appendChild(thumb);
  tr.addEventListener('click', () => show(id));
  state.rows.set(id, tr);
  sight.observe(tr);
  return tr;
}

function takeNodes(m) {
  state.steer = m.steer;
  state.clockOffset = m.now - Date.now() / 1000;
  const seen = new Set();
  const body = $('nodes');
  for (const n of m.nodes) {
    seen.add(n.id);
    state.nodes.set(n.id, n);
    const screen = state.screens.get(n.id);
    if (n.rows > 0 && (!screen || screen.rows !== n.rows)) state.screens.set(n.id, new Screen(n.rows));
    body.appendChild(boardRow(n.id));  // by board and node, as the server lists them
  }
  state.boards = new Set(m.nodes.map((n) => n.board)).size;
  for (const [id, tr] of state.rows)
    if (!seen.has(id)) {
      sight.unobserve(tr);
      inSight.delete(id);
      tr.remove();
      state.rows.delete(id);
      state.nodes.delete(id);
      state.screens.delete(id);
      if (state.shown === id) state.shown = 0;
    }
  $('empty').hidden = m.nodes.length > 0;
  takeCalls(m.calls || []);
  refreshRows();
  refreshFull();
}

// How long a call lasted, from its start to its end (seconds since 1970).
function duration(started, ended) {
  if (!started || !ended) return '';
  let s = Math.max(0, ended - started);
  const h = Math.floor(s / 3600);
  s -= h * 3600;
  const m = Math.floor(s / 60);
  s -= m * 60;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

// The calls that ended, as the server keeps them: the latest of each board, with their reasons.
function takeCalls(calls) {
  const body = $('calls-body');
  const boards = new Set(calls.map((c) => c.board)).size;
  const rows = calls.map((c) => {
    const tr = document.createElement('tr');
    const name = boards > 1 || state.boards > 1 ? `${c.node} (${c.board.split('/').pop()})`
                                                : String(c.node);
    const when = new Date((c.ended - state.clockOffset) * 1000);
    const texts = [
      c.user ? `${name} [${c.user}]` : name, c.caller || '(nobody yet)', c.program,
      when.toLocaleTimeString(), duration(c.started, c.ended), c.conference,
      (c.reason || 'no reason given') + ` (exit code ${c.code})`,
    ];
    for (const text of texts) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.appendChild(td);
    }
    tr.title = c.user ? `${c.board} (user ${c.user})` : c.board;
    return tr;
  });
  body.replaceChildren(...rows);
  $('no-calls').hidden = calls.length > 0;
}

// A node's name: its number, its board's when doors of more than one board run, and whose
// door it is when the server sees every user's.
function nodeName(n) {
  const name =
      state.boards > 1 && n.board ? `${n.node} (${n.board.split('/').pop()})` : String(n.node);
  return n.user ? `${name} [${n.user}]` : name;
}

function refreshRows() {
  for (const [id, tr] of state.rows) {
    const n = state.nodes.get(id);
    tr.classList.toggle('ended', n.ended);
    tr.title = n.user ? `${n.board} (user ${n.user})` : n.board;
    cellText(tr, 0, nodeName(n));
    cellText(tr, 1, (n.caller || '(nobody yet)') + (n.terminal ? ` (${n.terminal})` : ''));
    cellText(tr, 2, n.program);
    cellText(tr, 3, n.ended ? `ended: exit code ${n.code}` + (n.reason ? ` (${n.reason})` : '')
                            : timeOn(n.started));
    cellText(tr, 4, n.conference);
  }
}

function drawThumb(id) {
  const tr = state.rows.get(id), screen = state.screens.get(id);
  if (!tr || !screen) return;
  const thumb = tr.querySelector('canvas');
  const w = Math.round(screen.canvas.width * THUMB_SCALE);
  const h = Math.round(screen.canvas.height * THUMB_SCALE);
  if (thumb.width !== w || thumb.height !== h) {
    thumb.width = w;
    thumb.height = h;
  }
  const c = thumb.getContext('2d');
  c.imageSmoothingEnabled = true;
  c.drawImage(screen.canvas, 0, 0, w, h);
}

function drawFull() {
  const screen = state.screens.get(state.shown);
  if (!screen) return;
  const canvas = $('screen');
  if (canvas.width !== screen.canvas.width || canvas.height !== screen.canvas.height) {
    canvas.width = screen.canvas.width;
    canvas.height = screen.canvas.height;
  }
  canvas.getContext('2d').drawImage(screen.canvas, 0, 0);
}

function takeCells(m) {
  let screen = state.screens.get(m.id);
  if (!screen || screen.rows !== m.rows) {
    screen = new Screen(m.rows);
    state.screens.set(m.id, screen);
  }
  screen.apply(m);
  drawThumb(m.id);
  if (state.shown === m.id) drawFull();
}

function refreshFull() {
  const n = state.nodes.get(state.shown);
  $('full').hidden = !n;
  $('board').hidden = !!n;
  if (!n) return;
  const who = n.caller || '(nobody yet)';
  $('full-title').textContent =
      `Node ${nodeName(n)}: ${who}` + (n.ended ? ` (ended: exit code ${n.code}` + (n.reason ? `, ${n.reason})` : ")") : "");
  $('steer').hidden = !state.steer || n.ended;
  $('steer').classList.toggle('on', state.steering);
  $('steer').textContent = state.steering ? 'Steering: keys go to the door' : 'Steer';
  $('note').textContent = !state.steer ? 'This server is for watching only.'
      : state.steering ? 'Your keys go to the door as the sysop\'s keys (arrows, F-keys, Alt keys, PgUp/PgDn).'
      : 'Press Steer to send your keys to the door.';
  drawFull();
}

function sendOpen() {
  if (state.socket && state.socket.readyState === WebSocket.OPEN)
    state.socket.send(`open ${state.shown}`);
}

function show(id) {
  state.shown = id;
  state.steering = false;
  sendOpen();
  refreshFull();
  if (id) $('screen').focus();
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/ws`, 'joindoor-web');
  state.socket = socket;
  socket.onopen = () => {
    $('status').textContent = 'live';
    sendSight();
    sendOpen();
  };
  socket.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.t === 'nodes') takeNodes(m);
    else if (m.t === 'cells') takeCells(m);
  };
  socket.onclose = () => {
    $('status').textContent = 'disconnected; trying again';
    state.socket = null;
    setTimeout(connect, 2000);
  };
}

function start() {
  // The token stays in the cookie; the address bar and the history keep the plain address.
  if (location.search) history.replaceState(null, '', location.pathname);
  $('steer').addEventListener('click', () => {
    state.steering = !state.steering;
    refreshFull();
    $('screen').focus();
  });
  $('close').addEventListener('click', () => show(0));
  $('screen').addEventListener('keydown', (e) => {
    if (!state.steering || !state.steer || !state.socket) return;
    const key = pcKey(e);
    if (!key) return;
    e.preventDefault();
    state.socket.send(`key ${state.shown} ${key[0]} ${key[1]}`);
  });
  let blinkOn = true;
  setInterval(() => {
    blinkOn = !blinkOn;
    for (const [id, screen] of state.screens) {
      screen.blink(blinkOn);
      drawThumb(id);
    }
    drawFull();
  }, BLINK_MILLIS);
  setInterval(refreshRows, 1000);
  connect();
}

// What the page shows, for the end-to-end tests: a door's cells as [glyph, attribute] and its
// cursor.
window.joindoorScreen = (id) => {
  const s = state.screens.get(id);
  if (!s) return null;
  const cells = [];
  for (let i = 0; i < s.chars.length; ++i) cells.push([s.chars[i], s.attrs[i]]);
  return { rows: s.rows, cells, cursor: s.cursor };
};

start();
