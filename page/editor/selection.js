// The selection: the range (file frames, half-open) that previews, edits, the range search and
// "set as loop" work on, and its bar under the waveform.
import { store } from '../store.js';
import { byId as el } from '../shell/dom.js';
import { carriesTag } from '../formats/core.js';
import { grouped, time } from '../shell/rows.js';
import { setLoop } from './active.js';

let selection = null;

export function getSelection() {
  return selection ? { ...selection } : null;
}

export function rSel() {
  const on = !!selection;
  const f = store.active;
  const m = f && f.meta;
  for (const id of ['selA', 'selB', 'selPlay', 'selLoop', 'selZoom', 'selApply', 'selClear']) el(id).disabled = !on;
  el('selA').value = on ? String(selection.start) : '';
  el('selB').value = on ? String(selection.end) : '';
  if (m) {
    el('selA').max = String(Math.max(0, m.frames - 1));
    el('selB').max = String(m.frames);
  }
  el('selInfo').textContent = on && m
    ? grouped(selection.end - selection.start) + ' samples / ' + time((selection.end - selection.start) / m.rate)
    : '未選択';
  store.emit('selection');
}

export function selRange(a, b) {
  const m = store.active && store.active.meta;
  if (!m) return;
  const clampF = (v) => Math.min(m.frames, Math.max(0, Math.round(v)));
  a = clampF(a);
  b = clampF(b);
  selection = a === b ? null : { start: Math.min(a, b), end: Math.max(a, b) };
  rSel();
  store.emit('draw');
}

export function selClear() {
  store.emit('stopPreview');
  selection = null;
  rSel();
  store.emit('draw');
}

export function selApply() {
  const f = store.active;
  if (!selection || !f || !f.meta) return;
  store.emit('stopPreview');
  const m = f.meta;
  const loop = { ...(f.loop || {}), start: selection.start, end: selection.end, count: f.loop ? f.loop.count || 0 : 0 };
  if (carriesTag(m)) loop.tag = el('tag').value;
  else if (m.kind === 'MP3') loop.tag = 'length';
  else {
    if (loop.type == null) loop.type = 0;
    if (loop.multi == null) loop.multi = 1;
  }
  setLoop(loop);
}

// Typed bounds apply only as a whole valid pair; anything else shows the selection again.
function typed() {
  const m = store.active && store.active.meta;
  if (!selection || !m) return rSel();
  const a = Number(el('selA').value);
  const b = Number(el('selB').value);
  if (el('selA').value.trim() !== '' && el('selB').value.trim() !== '' && Number.isInteger(a) &&
      Number.isInteger(b) && a >= 0 && a < b && b <= m.frames) selRange(a, b);
  else rSel();
}

export function selectionStart() {
  store.on('clearSelection', () => {
    selection = null;
    rSel();
  });
  el('selA').addEventListener('change', typed);
  el('selB').addEventListener('change', typed);
  el('selApply').addEventListener('click', selApply);
  el('selClear').addEventListener('click', selClear);
  rSel();
}
