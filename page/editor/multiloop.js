// Several loop records in one WAV file: the form edits the record at `loopIndex`; these tools
// choose which record that is, add one and delete one. The entry's own list `loops` exists once
// the tools were used; before that the file's list (`meta.loops`) applies.
import { store } from '../store.js';
import { byId as el } from '../shell/dom.js';
import { cmDraft, fill } from './active.js';
import { copyLoop, markD, pushHist, tnCanon } from './history.js';
import { getSelection } from './selection.js';
import { LoopTable } from '../formats/looptable.js';

function wavEntry() {
  const f = store.active;
  return f && f.meta && f.meta.kind === 'WAV' ? f : null;
}

// The loop records of a WAV entry as the select lists them and the loop report writes them: the
// entry's own list, else the file's; the record at `loopIndex` (0 before the tools were used)
// stands for the form's `loop`. Null for other kinds.
export function loopList(f) {
  if (!f || !f.meta || f.meta.kind !== 'WAV') return null;
  return f.loops || f.meta.loops || null;
}

export function multiInit() {
  const f = wavEntry();
  if (!f) return false;
  if (!f.loops) {
    let list = LoopTable.of(f.meta.loops || []);
    if (f.loop) list = list.length ? list.with(0, { ...list.at(0), ...f.loop }) : list.added(f.loop);
    else list = new LoopTable();
    f.loops = list;
    f.loopIndex = 0;
  }
  return true;
}

// The most records the select lists: a file may hold a million, and one option each would take
// the page down. The edited record is always listed; a note says how many are not.
export const LISTED_LOOPS = 1000;

function option(l, i) {
  const o = document.createElement('option');
  o.value = String(i);
  o.textContent = 'Loop ' + (i + 1) + ' · ' + l.start + ' – ' + l.end;
  return o;
}

export function multiRef() {
  const s = el('loopIndex');
  const more = el('loopIndexMore');
  const f = wavEntry();
  s.replaceChildren();
  more.hidden = true;
  more.textContent = '';
  if (!f) return;
  const list = loopList(f) || [];
  const n = list.length;
  const chosen = n ? Math.min(f.loopIndex || 0, n - 1) : 0;
  const listed = Math.min(n, LISTED_LOOPS);
  for (let i = 0; i < listed; i++) s.appendChild(option(list.at(i), i));
  if (chosen >= listed && n) s.appendChild(option(list.at(chosen), chosen));
  if (n > listed) {
    more.textContent = String(n - listed - (chosen >= listed ? 1 : 0)) + ' 件のループは一覧にありません';
    more.hidden = false;
  }
  if (n) s.value = String(chosen);
}

export function multiSync() {
  const f = wavEntry();
  if (!f || !f.loops || !f.loop) return;
  const i = f.loopIndex || 0;
  const was = f.loops.at(i);
  const next = { ...(was || {}), ...f.loop };
  if (tnCanon(next) === tnCanon(was)) return;
  f.loops = LoopTable.of(f.loops).with(i, next);
  markD(f);
}

export function multiChoose(i) {
  const f = wavEntry();
  if (!f) return;
  f.loopIndex = i;
  f.loop = copyLoop(f.loops && f.loops.at(i));
  markD(f);
  store.emit('stopPlayback');
  fill();
  store.emit('entries');
  multiRef();
}

function switchLoop() {
  if (!cmDraft() || !multiInit()) return;
  multiSync();
  multiChoose(Number(el('loopIndex').value) || 0);
}

function addLoop() {
  if (!cmDraft() || !multiInit()) return;
  const f = store.active;
  multiSync();
  pushHist(f);
  const sel = getSelection();
  const record = { start: sel ? sel.start : 0, end: sel ? sel.end : f.meta.frames, count: 0, type: 0 };
  f.loops = LoopTable.of(f.loops).added(record);
  multiChoose(f.loops.length - 1);
}

function removeLoop() {
  if (!multiInit() || !confirm('選択ループを削除しますか？')) return;
  const f = store.active;
  multiSync();
  pushHist(f);
  const at = Number(el('loopIndex').value);
  if (Number.isInteger(at) && at >= 0 && at < f.loops.length) f.loops = LoopTable.of(f.loops).without(at);
  multiChoose(Math.max(0, Math.min(f.loopIndex || 0, f.loops.length - 1)));
}

export function multiloopStart() {
  store.on('multiRef', multiRef);
  el('multiSwitch').addEventListener('click', switchLoop);
  el('multiAdd').addEventListener('click', addLoop);
  el('multiRemove').addEventListener('click', removeLoop);
  el('moreTools').addEventListener('click', multiRef);
  store.on('active', multiRef);
}
