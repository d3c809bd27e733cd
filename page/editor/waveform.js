// The waveform canvas: drawing from the peak cache, the cursor (moved by a transform, never a
// repaint), zoom and position, the pointer gestures that seek and select, the wheel, the jumps
// to IN and OUT, the loop markers' handles, the keys that move the playhead and set IN and OUT,
// the expanded layout and the loop inspector.
import { store, busy } from '../store.js';
import { anyDialogOpen, byId as el, status } from '../shell/dom.js';
import { grouped, time } from '../shell/rows.js';
import { fill, movedLoop, setLoop } from './active.js';
import { buildPeaks, dropPeaks, viewPeaks } from './peaks.js';
import { getSelection, selRange, selClear } from './selection.js';
import {
  PAN_MAX, ZX_MAX, ZY_MAX, beatLines, centrePan, cursorX, sampleAtX, selZoomView, snapFrame, view, viewFrames, wheelZoom,
} from './view.js';

let lastCur = null;
let gesture = null;
let seekTo = () => {};
let playheadNow = () => 0;
// The loop as a marker drag shows it before the release, or null.
let loopDraft = null;
// A marker's handle: a flag at the foot of the canvas beside its line (right of IN, left of
// OUT), in CSS pixels; the selection's handles sit at the top, so the two never meet.
const FLAG_W = 28;
const FLAG_H = 18;

// Playback hands in its seek and position once it starts (it imports this module).
export function waveformPlayback(seek, pos) {
  seekTo = seek;
  playheadNow = pos;
}

const num = (id) => Number(el(id).value);

export function fillRange(c) {
  const min = Number(c.min || 0);
  const max = Number(c.max || 100);
  c.style.setProperty('--progress', (100 * (Number(c.value) - min)) / (max - min || 1) + '%');
}

function ratio() {
  const f = store.active;
  return store.buffer && f && f.meta ? store.buffer.sampleRate / f.meta.rate : 1;
}

export function currentView() {
  return view(viewFrames(store.buffer), num('zx'), num('pan'));
}

function setView(zx, pan) {
  if (zx != null) el('zx').value = String(zx);
  if (pan != null) el('pan').value = String(Math.round(pan));
  for (const id of ['zx', 'zy', 'pan']) fillRange(el(id));
}

function palette() {
  const dark = document.documentElement.getAttribute('data-theme') === 'dark';
  return dark
    ? { bg: '#20262e', loop: 'rgba(48,153,255,.16)', sel: 'rgba(80,160,255,.28)', wave: '#7d8794', inLoop: '#4aa8ff',
        grid: 'rgba(255,255,255,.12)', text: '#aeb9c8', beat: 'rgba(255,196,80,.65)', mark: '#ff8a5c', edge: '#6fb6ff' }
    : { bg: '#f7f9fc', loop: 'rgba(8,121,233,.10)', sel: 'rgba(8,121,233,.22)', wave: '#9aa3ae', inLoop: '#0879e9',
        grid: 'rgba(0,0,0,.08)', text: '#76818e', beat: 'rgba(200,120,0,.65)', mark: '#e5484d', edge: '#0969c5' };
}

function stereoLanes() {
  const b = store.buffer;
  return b && b.numberOfChannels > 1 && el('stereoShow').checked ? 2 : 1;
}

export function draw() {
  const c = el('wave');
  const d = window.devicePixelRatio || 1;
  const w = Math.round(c.clientWidth * d);
  const h = Math.round(c.clientHeight * d);
  if (!w || !h) return;
  if (c.width !== w) c.width = w;
  if (c.height !== h) c.height = h;
  const g = c.getContext('2d');
  const p = palette();
  g.fillStyle = p.bg;
  g.fillRect(0, 0, w, h);
  const buffer = store.buffer;
  const f = store.active;
  labels(false);
  if (!buffer || !f || !f.meta) return drawCur(playheadNow());
  const v = currentView();
  const r = ratio();
  const xOf = (frame) => ((frame - v.start) / v.span) * w;
  const loop = loopDraft || f.loop;
  const lanes = stereoLanes();
  labels(lanes === 2);
  if (loop) {
    const a = Math.max(0, xOf(loop.start * r));
    const b = Math.min(w, xOf(loop.end * r));
    if (b > a) {
      g.fillStyle = p.loop;
      g.fillRect(a, 0, b - a, h);
    }
  }
  const sel = getSelection();
  if (sel) {
    const a = Math.max(0, xOf(sel.start * r));
    const b = Math.min(w, xOf(sel.end * r));
    if (b > a) {
      g.fillStyle = p.sel;
      g.fillRect(a, 0, b - a, h);
    }
  }
  // Time grid.
  g.strokeStyle = p.grid;
  g.fillStyle = p.text;
  g.lineWidth = 1;
  g.font = 10 * d + 'px sans-serif';
  // Each label starts beside its line; the last one ends at the right edge, and is left out
  // where a narrow view would put it over the one before.
  let labelEnd = -Infinity;
  for (let i = 0; i <= 8; i++) {
    const x = Math.round((w * i) / 8) + 0.5;
    g.beginPath();
    g.moveTo(x, 16 * d);
    g.lineTo(x, h);
    g.stroke();
    const label = time((v.start + (v.span * i) / 8) / buffer.sampleRate);
    const width = g.measureText(label).width;
    const at = Math.min(x + 3 * d, w - 3 * d - width);
    if (at < labelEnd + 6 * d) continue;
    g.fillText(label, at, 11 * d);
    labelEnd = at + width;
  }
  // Wave per lane.
  const top = lanes === 2 ? 16 * d : 0;
  const laneH = (h - top) / lanes;
  const zy = num('zy');
  const inLoop = (frame) => loop && frame >= loop.start * r && frame < loop.end * r;
  const peaks = v.span > w ? viewPeaks(buffer, v, w, lanes) : null;
  for (let k = 0; k < lanes; k++) {
    const y0 = top + laneH * k;
    const mid = y0 + laneH / 2;
    const yOf = (s) => mid - s * zy * laneH * 0.4;
    g.save();
    g.beginPath();
    g.rect(0, y0, w, laneH);
    g.clip();
    if (v.span > w) {
      if (peaks) {
        const { min, max } = peaks[k];
        for (let i = 0; i < w; i++) {
          const frame = v.start + Math.floor((i * v.span) / w);
          g.fillStyle = inLoop(frame) ? p.inLoop : p.wave;
          const y1 = yOf(max[i]);
          const y2 = yOf(min[i]);
          g.fillRect(i, y1, 1, Math.max(1, y2 - y1));
        }
      }
    } else {
      const x = buffer.getChannelData(k);
      const last = Math.min(buffer.length - 1, v.start + v.span);
      const step = w / v.span;
      for (let i = v.start; i < last; i++) {
        g.strokeStyle = inLoop(i) ? p.inLoop : p.wave;
        g.lineWidth = Math.max(1, d);
        g.beginPath();
        g.moveTo(xOf(i), yOf(x[i]));
        g.lineTo(xOf(i + 1), yOf(x[i + 1]));
        g.stroke();
      }
      if (step >= 5) {
        for (let i = v.start; i <= last; i++) {
          g.fillStyle = inLoop(i) ? p.inLoop : p.wave;
          g.fillRect(xOf(i) - d, yOf(x[i]) - d, 2 * d, 2 * d);
        }
      }
    }
    g.restore();
    if (k === 1) {
      g.fillStyle = p.grid;
      g.fillRect(0, Math.round(y0), w, Math.max(1, d));
    }
  }
  // Beat grid.
  if (el('gridShow').checked) {
    g.strokeStyle = p.beat;
    for (const line of beatLines(v, buffer.sampleRate, r, num('bpm'), num('beats'), num('beatOrigin'))) {
      g.lineWidth = line.bar ? 2 : 1;
      const x = Math.round(xOf(line.frame)) + 0.5;
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, h);
      g.stroke();
    }
  }
  // IN and OUT.
  if (loop) {
    g.font = 10 * d + 'px sans-serif';
    for (const [frame, label, right] of [[loop.start * r, 'IN', true], [loop.end * r, 'OUT', false]]) {
      const x = xOf(frame);
      if (x < 0 || x > w) continue;
      g.fillStyle = p.mark;
      g.fillRect(Math.round(x), 0, Math.max(1, d), h);
      const bx = right ? x : x - 28 * d;
      g.fillRect(bx, 17 * d, 28 * d, 18 * d);
      // The handle: a flag with a grip at the foot of the line.
      const fx = right ? x : x - FLAG_W * d;
      const fy = h - FLAG_H * d;
      g.fillRect(fx, fy, FLAG_W * d, FLAG_H * d);
      g.fillStyle = '#fff';
      g.fillText(label, bx + 4 * d, 30 * d);
      for (const k of [-1, 0, 1]) g.fillRect(Math.round(fx + (FLAG_W / 2 + 4 * k) * d), fy + 5 * d, Math.max(1, d), 8 * d);
    }
  }
  // Selection edges with handles.
  if (sel) {
    g.fillStyle = p.edge;
    for (const frame of [sel.start * r, sel.end * r]) {
      const x = xOf(frame);
      if (x < 0 || x > w) continue;
      g.fillRect(Math.round(x), 0, Math.max(1, d), h);
      g.fillRect(Math.round(x) - 4 * d, 0, 9 * d, 6 * d);
    }
  }
  lastCur = null;
  drawCur(playheadNow());
}

function labels(on) {
  const box = el('waveBox');
  let l = box.querySelector('.lanes');
  if (!on) {
    if (l) l.hidden = true;
    return;
  }
  if (!l) {
    l = document.createElement('div');
    l.className = 'lanes';
    for (const t of ['L', 'R']) {
      const s = document.createElement('span');
      s.textContent = t;
      l.appendChild(s);
    }
    box.appendChild(l);
  }
  l.hidden = false;
}

export function drawCur(p) {
  const cur = el('cursor');
  const b = store.buffer;
  if (!b) {
    cur.hidden = true;
    lastCur = null;
    return;
  }
  if (p === lastCur) return;
  lastCur = p;
  const width = el('wave').clientWidth;
  const x = cursorX(p, b.sampleRate, currentView(), width);
  cur.hidden = x === null;
  if (x !== null) cur.style.transform = 'translateX(' + x + 'px)';
}

export function sampleAt(ev) {
  const m = store.active && store.active.meta;
  const c = el('wave');
  const r = c.getBoundingClientRect();
  return sampleAtX(currentView(), ev.clientX - r.left, r.width, m, store.buffer.sampleRate);
}

export function snapPoint(n) {
  const m = store.active.meta;
  const b = store.buffer;
  const channels = b ? Array.from({ length: b.numberOfChannels }, (_, k) => b.getChannelData(k)) : null;
  return snapFrame(n, {
    meta: m, channels, bufferRate: b ? b.sampleRate : m.rate, snap: el('snap').checked, beatSnap: el('beatSnap').checked,
    bpm: num('bpm'), beats: num('beats'), gridUnit: el('gridUnit').value, beatOrigin: num('beatOrigin'),
  });
}

export function selZoom() {
  const sel = getSelection();
  const b = store.buffer;
  if (!sel || !b) return;
  const r = ratio();
  const z = selZoomView(b.length, sel.start * r, sel.end * r);
  setView(z.zx, z.pan);
  draw();
}

export function fit() {
  el('zy').value = '1';
  setView(1, 0);
  draw();
}

export function jump(which) {
  const f = store.active;
  const b = store.buffer;
  if (!b || !f || !f.loop) return;
  el('zx').value = '650';
  const x = (which === 'start' ? f.loop.start : f.loop.end) * ratio();
  setView(650, centrePan(b.length, x, view(b.length, 650, 0).span));
  draw();
}

// Loop inspector: channel 0 around OUT (left) and IN (right).
export function inspect() {
  const f = store.active;
  const b = store.buffer;
  const c = el('seamCanvas');
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  if (!b || !f || !f.loop) return;
  const x = b.getChannelData(0);
  const p = palette();
  const r = ratio();
  [f.loop.end, f.loop.start].forEach((point, k) => {
    const centre = Math.round(point * r);
    g.strokeStyle = p.inLoop;
    g.lineWidth = 1;
    g.beginPath();
    for (let i = 0; i < 300; i++) {
      const j = centre + i - 150;
      const s = j >= 0 && j < x.length ? x[j] : 0;
      const y = 75 - 60 * s;
      if (i) g.lineTo(325 * k + i, y);
      else g.moveTo(325 * k + i, y);
    }
    g.stroke();
    g.fillStyle = p.text;
    g.font = '11px sans-serif';
    g.fillText(k ? 'IN' : 'OUT', 325 * k + 10, 14);
    g.fillStyle = p.mark;
    g.fillRect(325 * k + 150, 18, 1, 120);
  });
}

// The marker whose handle is under the pointer, {which: "start" (IN) or "end" (OUT), dx: the
// pointer's distance from its line}, or null; where the two flags overlap, the nearer line's.
function markerAt(ev) {
  const f = store.active;
  if (!f || !f.loop || !store.buffer) return null;
  const rect = el('wave').getBoundingClientRect();
  const y = ev.clientY - rect.top;
  if (y < rect.height - FLAG_H || y > rect.height) return null;
  const v = currentView();
  const r = ratio();
  const x = ev.clientX - rect.left;
  let best = null;
  for (const [which, right] of [['start', true], ['end', false]]) {
    const at = ((f.loop[which] * r - v.start) / v.span) * rect.width;
    if (at < 0 || at > rect.width) continue;
    const on = right ? x >= at - 3 && x <= at + FLAG_W : x >= at - FLAG_W && x <= at + 3;
    if (on && (!best || Math.abs(x - at) < best.distance)) best = { which, at, distance: Math.abs(x - at) };
  }
  return best ? { which: best.which, dx: x - best.at } : null;
}

function inCanvas(ev) {
  const rect = el('wave').getBoundingClientRect();
  return ev.clientX >= rect.left && ev.clientX < rect.right && ev.clientY >= rect.top && ev.clientY < rect.bottom;
}

// The loop fields and the status line follow a marker drag as it goes.
function showDraft(which) {
  const m = store.active.meta;
  el('start').value = String(loopDraft.start);
  el('end').value = String(loopDraft.end);
  el('len').value = String(loopDraft.end - loopDraft.start);
  const point = loopDraft[which];
  status((which === 'start' ? 'IN ' : 'OUT ') + grouped(point) + ' samples / ' + time(point / m.rate));
}

// A marker drag that ends outside the canvas, or is cancelled, leaves the loop as it was.
function cancelMarker() {
  const was = gesture && gesture.marker;
  gesture = null;
  if (!was) return;
  loopDraft = null;
  fill();
  status('ループ位置の変更を取り消しました');
}

function pointerDown(ev) {
  if (ev.button !== 0 || !store.buffer || !store.active || !store.active.meta) return;
  const marker = markerAt(ev);
  if (marker) {
    gesture = { x: ev.clientX, marker: marker.which, dx: marker.dx, loop: { ...store.active.loop }, moved: false };
    try {
      el('wave').setPointerCapture(ev.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; the drag works without it.
    }
    return;
  }
  const n = sampleAt(ev);
  const sel = getSelection();
  let edge = null;
  if (sel) {
    const c = el('wave');
    const rect = c.getBoundingClientRect();
    const v = currentView();
    const r = ratio();
    const px = (frame) => ((frame * r - v.start) / v.span) * rect.width + rect.left;
    if (Math.abs(ev.clientX - px(sel.start)) <= 7) edge = 'start';
    else if (Math.abs(ev.clientX - px(sel.end)) <= 7) edge = 'end';
  }
  gesture = { x: ev.clientX, n, edge, sel, moved: false };
  try {
    el('wave').setPointerCapture(ev.pointerId);
  } catch {
    // A synthetic pointer cannot be captured; the gesture works without it.
  }
}

function pointerMove(ev) {
  if (!gesture) {
    if (store.buffer) el('wave').style.cursor = markerAt(ev) ? 'ew-resize' : '';
    return;
  }
  if (!store.buffer) return;
  if (!gesture.moved && Math.abs(ev.clientX - gesture.x) <= 3) return;
  gesture.moved = true;
  if (gesture.marker) {
    // The line keeps its distance from the pointer, so a handle does not jump when it is taken.
    const rect = el('wave').getBoundingClientRect();
    const n = sampleAtX(currentView(), ev.clientX - gesture.dx - rect.left, rect.width, store.active.meta, store.buffer.sampleRate);
    const l = gesture.loop;
    const frames = store.active.meta.frames;
    loopDraft = { ...l };
    if (gesture.marker === 'start') loopDraft.start = Math.max(0, Math.min(n, l.end - 1));
    else loopDraft.end = Math.min(frames, Math.max(n, l.start + 1));
    showDraft(gesture.marker);
    draw();
    return;
  }
  const n = sampleAt(ev);
  const s = gesture.sel;
  if (gesture.edge === 'start') selRange(Math.min(n, s.end - 1), s.end);
  else if (gesture.edge === 'end') selRange(s.start, Math.max(n, s.start + 1));
  else selRange(gesture.n, n);
}

// The released marker takes its snapped place (unsnapped where snapping would meet the other
// point) as one loop edit, refused as any loop edit is.
function releaseMarker(ev, g) {
  const draft = loopDraft;
  loopDraft = null;
  if (!g.moved || !draft) return;
  if (!inCanvas(ev)) {
    gesture = g;
    cancelMarker();
    return;
  }
  const which = g.marker;
  const snapped = snapPoint(draft[which]);
  const point = (which === 'start' ? snapped < draft.end : snapped > draft.start) ? snapped : draft[which];
  fill();
  setLoop(movedLoop(which, point));
}

function pointerUp(ev) {
  const g = gesture;
  gesture = null;
  if (!g || !store.buffer) return;
  if (g.marker) return releaseMarker(ev, g);
  if (!g.moved) {
    const m = store.active.meta;
    seekTo(sampleAt(ev) / m.rate);
    return;
  }
  const sel = getSelection();
  if (sel && (el('snap').checked || el('beatSnap').checked)) {
    const a = g.edge === 'end' ? sel.start : snapPoint(sel.start);
    const b = g.edge === 'start' ? sel.end : snapPoint(sel.end);
    if (a < b) selRange(a, b);
  }
}

function wheel(ev) {
  const b = store.buffer;
  if (!b) return;
  ev.preventDefault();
  const rect = el('wave').getBoundingClientRect();
  const f = Math.min(1, Math.max(0, (ev.clientX - rect.left) / (rect.width || 1)));
  const up = ev.deltaY < 0;
  if (ev.altKey) el('zy').value = String(Math.min(ZY_MAX, Math.max(1, num('zy') + (up ? 1 : -1))));
  else if (ev.shiftKey) {
    const delta = ev.deltaY || ev.deltaX;
    setView(null, Math.min(PAN_MAX, Math.max(0, num('pan') + 50000 * Math.sign(delta))));
  } else {
    const z = wheelZoom(b.length, num('zx'), num('pan'), f, up);
    setView(z.zx, z.pan);
  }
  setView(null, null);
  draw();
}

// A zoomed view pages on when playback carries the playhead out of it: only from the view in
// which the playhead was last seen, so a view the user moved elsewhere stays where it is.
let seenIn = null;

function viewKey(v) {
  return v.start + ':' + v.span;
}

// Puts the view on the playhead at p seconds (a little of what went before stays in view).
function pageTo(p) {
  const b = store.buffer;
  const v = currentView();
  const x = p * b.sampleRate;
  const room = Math.max(1, b.length - v.span);
  const pan = Math.floor((Math.max(0, x - v.span / 20) / room) * PAN_MAX);
  setView(null, Math.min(PAN_MAX, Math.max(0, pan)));
  draw();
}

// Called with the playhead on every tick of the readout and after a key moved it; `moving`:
// playback runs; `reveal`: bring it into view whatever the view was.
export function follow(p, moving, reveal = false) {
  const b = store.buffer;
  if (!b) {
    seenIn = null;
    return;
  }
  const v = currentView();
  const x = p * b.sampleRate;
  if (x >= v.start && x < v.start + v.span) {
    seenIn = viewKey(v);
    return;
  }
  if (v.span >= b.length || !(reveal || (moving && seenIn === viewKey(v)))) return;
  pageTo(p);
  seenIn = viewKey(currentView());
}

// The playhead moved by a key: Home and End to the ends, the arrows by a screen column, with
// Shift by a beat of the shown grid (ten columns without it).
function playheadKey(ev) {
  const b = store.buffer;
  const f = store.active;
  if (!b || !f || !f.meta || busy()) return false;
  const p = playheadNow();
  let to;
  if (ev.key === 'Home') to = 0;
  else if (ev.key === 'End') to = b.duration;
  else {
    const dir = ev.key === 'ArrowRight' ? 1 : -1;
    if (ev.shiftKey && el('gridShow').checked && num('bpm') > 0) {
      const beat = 60 / num('bpm');
      const origin = num('beatOrigin') / f.meta.rate;
      // The next beat line in that direction; a playhead on a line goes on to the next one.
      const k = (p - origin) / beat;
      const near = Math.round(k);
      const at = Math.abs(k - near) < 1e-6 ? near : dir > 0 ? Math.floor(k) : Math.ceil(k);
      to = origin + (at + dir) * beat;
    } else {
      const column = currentView().span / (el('wave').clientWidth || 1) / b.sampleRate;
      to = p + dir * column * (ev.shiftKey ? 10 : 1);
    }
  }
  to = Math.min(b.duration, Math.max(0, to));
  seekTo(to);
  follow(to, false, true);
  return true;
}

// I and O: IN or OUT at the playhead, as one loop edit.
function pointKey(which) {
  const f = store.active;
  if (!store.buffer || !f || !f.meta || busy()) return;
  const frame = Math.min(f.meta.frames, Math.max(0, Math.round(playheadNow() * f.meta.rate)));
  setLoop(movedLoop(which, frame));
}

function editorKeys(ev) {
  if (ev.key === 'Escape' && gesture && gesture.marker) {
    ev.preventDefault();
    cancelMarker();
    return;
  }
  if (ev.defaultPrevented || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  // An open dialog takes the keyboard: nothing behind it plays, clears or moves.
  if (anyDialogOpen()) return;
  const t = ev.target;
  if (t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName))) return;
  // A details box's summary is a button too: Space opens or closes the box.
  const pressable = !!t && ['BUTTON', 'SUMMARY'].includes(t.tagName);
  if (ev.key === ' ' || ev.code === 'Space' || ev.key === 'Escape') {
    if (ev.repeat || pressable) return;
    if (ev.key === 'Escape') {
      if (getSelection()) selClear();
      else store.emit('stopPlayback');
      return;
    }
    ev.preventDefault();
    el('play').click();
    return;
  }
  const key = String(ev.key || '');
  if (['Home', 'End', 'ArrowLeft', 'ArrowRight'].includes(key)) {
    if (playheadKey(ev)) ev.preventDefault();
  } else if ((key === 'i' || key === 'I' || key === 'o' || key === 'O') && !ev.repeat) {
    ev.preventDefault();
    pointKey(key.toLowerCase() === 'i' ? 'start' : 'end');
  }
}

export function waveformStart() {
  const c = el('wave');
  new ResizeObserver(() => draw()).observe(c);
  for (const id of ['zx', 'zy', 'pan']) {
    el(id).addEventListener('input', () => {
      fillRange(el(id));
      draw();
    });
    fillRange(el(id));
  }
  for (const id of ['gridShow', 'stereoShow', 'bpm', 'beats', 'beatOrigin']) el(id).addEventListener('change', draw);
  el('zx').max = String(ZX_MAX);
  c.addEventListener('pointerdown', pointerDown);
  c.addEventListener('pointermove', pointerMove);
  c.addEventListener('pointerup', pointerUp);
  c.addEventListener('pointercancel', () => {
    if (gesture && gesture.marker) cancelMarker();
    gesture = null;
  });
  c.addEventListener('wheel', wheel, { passive: false });
  el('fit').addEventListener('click', fit);
  el('selZoom').addEventListener('click', selZoom);
  el('focusWave').addEventListener('click', () => {
    const on = document.body.classList.toggle('focus');
    const b = el('focusWave');
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    b.textContent = on ? '通常表示' : '波形を拡大';
    requestAnimationFrame(draw);
  });
  for (const [id, which] of [['jumpIn', 'start'], ['jumpOut', 'end']]) {
    el(id).addEventListener('click', () => {
      const t = el('tools');
      if (t.open) t.close();
      jump(which);
    });
  }
  el('inspect').addEventListener('click', inspect);
  document.addEventListener('keydown', editorKeys);
  store.on('draw', draw);
  store.on('dropPeaks', () => {
    dropPeaks();
    gesture = null;
    loopDraft = null;
  });
  store.on('clearSelection', () => {
    gesture = null;
    loopDraft = null;
  });
  store.on('resetView', () => {
    el('zy').value = '1';
    setView(1, 0);
  });
  store.on('buffer', (b) => {
    if (b) buildPeaks(b).then(() => b === store.buffer && draw());
  });
  draw();
}
