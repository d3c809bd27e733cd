// The active entry: activation and decoding into `buffer`, the loop form, loop edits through
// `setLoop`, undo/redo/revert as transactions, and the transfer of a loop to other entries.
import { store, busy } from '../store.js';
import { carriesTag, isCount, valid, wav } from '../formats/core.js';
import { decodeEntry } from '../formats/decode.js';
import { alertMessage, byId as el, status, statusSince } from '../shell/dom.js';
import { grouped, time } from '../shell/rows.js';
import { assignState, initS, markD, pushHist, rebindBytes, snapState, tnCanon } from './history.js';

// The active entry's audio output: its context (at the file's rate) and the volume stage.
let ctx = null;
let gain = null;
let token = 0;
// The decode of the entry being activated (its AbortController), ended when another activation
// begins; and per entry, while its bytes are lent to a decode, the promise of their return.
let decoding = null;
const lent = new WeakMap();

export function audioOutput() {
  return { ctx, gain };
}

// What `fill` shows for the current loop, as text; the commit of typed values compares with it.
function formShown(f) {
  const m = f && f.meta;
  const l = f && f.loop;
  const counted = m ? isCount(m) : false;
  return {
    start: l ? String(l.start) : '',
    end: l ? String(l.end) : '',
    count: counted ? String(l && l.count != null ? l.count : 0) : '',
    tag: (l && l.tag) || 'length',
  };
}

export function fill() {
  const f = store.active;
  const m = f && f.meta;
  el('track').textContent = f ? f.name : 'ファイルを選択してください';
  const shown = formShown(f);
  el('start').value = shown.start;
  el('end').value = shown.end;
  el('len').value = f && f.loop ? String(f.loop.end - f.loop.start) : '';
  el('count').value = shown.count;
  for (const id of ['start', 'end', 'len', 'count']) el(id).disabled = !m;
  // A kind without a play count shows the field as not editable and says why.
  const count = el('count');
  for (const holder of [count, count.closest('label')]) {
    if (m && !isCount(m)) holder.title = 'この形式はループの再生回数を持ちません';
    else holder.removeAttribute('title');
  }
  if (m && !isCount(m)) count.disabled = true;
  el('tag').value = shown.tag;
  el('tag').disabled = !carriesTag(m);
  for (const id of ['newloop', 'delloop', 'reset', 'stage']) el(id).disabled = !m;
  const total = el('total');
  if (total) total.textContent = time(m ? m.frames / m.rate : 0);
  store.emit('draw');
}

export function formLoop() {
  const active = store.active;
  const m = active.meta;
  const s = el('start').value.trim();
  const e = el('end').value.trim();
  if (s === '' || e === '') throw new Error('開始・終了を入力してください');
  const loop = { ...(active.loop || {}) };
  loop.start = Number(s);
  loop.end = Number(e);
  loop.count = isCount(m) ? Number(el('count').value.trim() || 0) : 0;
  if (carriesTag(m)) loop.tag = el('tag').value;
  else if (m.kind === 'MP3') loop.tag = 'length';
  else {
    if (loop.type == null) loop.type = 0;
    if (loop.multi == null) loop.multi = 1;
  }
  return loop;
}

function sameLoop(a, b) {
  if (!a || !b) return a == b;
  return tnCanon(a) === tnCanon(b);
}

// The current loop with IN ("start") or OUT ("end") at frame; without a loop, a new one from the
// file's start or to its end, with the defaults a loop set from the selection takes.
export function movedLoop(which, frame) {
  const f = store.active;
  const m = f.meta;
  const loop = f.loop ? { ...f.loop } : { start: 0, end: m.frames, count: 0 };
  loop[which] = frame;
  if (f.loop) return loop;
  if (carriesTag(m)) loop.tag = el('tag').value;
  else if (m.kind === 'MP3') loop.tag = 'length';
  else Object.assign(loop, { type: 0, multi: 1 });
  return loop;
}

// A refused loop leaves the form showing the loop as it stands.
export function setLoop(loop) {
  const f = store.active;
  if (!f || !f.meta) return;
  if (!valid(f.meta, loop)) {
    status('ループ位置・回数を確認してください');
    alert('ループ位置または回数が範囲外です。');
    fill();
    return;
  }
  if (sameLoop(loop, f.loop)) return;
  pushHist(f);
  f.loop = loop ? { ...loop } : null;
  markD(f);
  store.emit('entries');
  fill();
  store.emit('restartPlayback');
  status('編集内容を適用しました。保存するまで元ファイルは変更されません。');
}

export function cmDraft() {
  const f = store.active;
  if (!f || !f.meta) return true;
  const shown = formShown(f);
  const now = { start: el('start').value, end: el('end').value, count: el('count').value, tag: el('tag').value };
  if (shown.start === now.start && shown.end === now.end && shown.count === now.count && shown.tag === now.tag) {
    return true;
  }
  try {
    const loop = formLoop();
    if (!valid(f.meta, loop)) throw new Error('ループ範囲が不正です');
    setLoop(loop);
    return true;
  } catch (e) {
    alert(alertMessage(e) + '。適用またはリセットしてください。');
    return false;
  }
}

function trackMeta(m) {
  if (!m) return 'WAV / AIFF / FLAC / Ogg / MP3';
  return m.rate / 1000 + ' kHz · ' + m.channels + ' ch · ' + grouped(m.frames) + ' samples';
}

// The status line while a long file is read: the share and the frames decoded so far.
function loadingText(frames, expected) {
  const done = grouped(frames);
  if (!(expected > 0)) return '音声を読み込み中… ' + done;
  return '音声を読み込み中… ' + Math.min(100, Math.floor((100 * frames) / expected)) + '% (' + done + ' / ' + grouped(expected) + ')';
}

// What the user is told of a file whose audio ends before its header said (or, where the header
// gives no length, before its last frame ends).
export function truncatedText(read, expected, rate) {
  const got = (read / rate).toFixed(3) + ' 秒を読み込めました';
  if (!(expected > read)) return 'ファイルが途中で終わっています：' + got;
  return 'ファイルが途中で終わっています：' + (expected / rate).toFixed(3) + ' 秒のうち ' + got;
}

// Decodes the entry's bytes in the decode worker. The bytes are lent to it and come back as a
// new array, which takes the old one's place wherever the entry holds it.
function decodeLent(f, signal, onProgress) {
  const bytes = f.bytes;
  const job = decodeEntry(bytes, { signal, onProgress, onBytes: (back) => rebindBytes(f, bytes, back) });
  const home = job.then(
    () => {},
    () => {},
  );
  lent.set(f, home);
  home.then(() => lent.get(f) === home && lent.delete(f));
  return job;
}

// The entry's bytes once they are home: while a decode has them on loan, the promise of their
// return (callers that read `f.bytes` wait for it).
export function bytesHome(f) {
  return lent.get(f) || Promise.resolve();
}

export async function selFile(f) {
  const active = store.active;
  if (active && active !== f && store.files.includes(active) && !cmDraft()) return undefined;
  store.emit('stopPlayback');
  store.emit('clearSelection');
  if (decoding) decoding.abort();
  decoding = null;
  const mine = ++token;
  store.active = f || null;
  store.buffer = null;
  gain = null;
  store.emit('dropPeaks');
  // A loudness or peak reading belongs to the audio it was measured on.
  for (const id of ['lufsResult', 'analysisResult']) if (el(id)) el(id).textContent = '';
  store.emit('entries');
  fill();
  el('trackmeta').textContent = trackMeta(f && f.meta);
  store.emit('resetView');
  if (ctx) {
    const old = ctx;
    ctx = null;
    try {
      await old.close();
    } catch {
      // A context that is already closed has nothing left to release.
    }
  }
  if (mine !== token || !f || !f.meta) return undefined;
  // Bytes still lent to an ended decode of this entry come home first.
  if (lent.has(f)) await lent.get(f);
  if (mine !== token) return undefined;
  let loading = status('音声を読み込み中…');
  const job = new AbortController();
  decoding = job;
  let c = null;
  try {
    c = new AudioContext({ sampleRate: f.meta.rate });
    ctx = c;
    const got = await decodeLent(f, job.signal, (frames, expected) => {
      if (mine === token && statusSince(loading)) loading = status(loadingText(frames, expected));
    });
    if (mine !== token) return undefined;
    decoding = null;
    gain = c.createGain();
    gain.gain.value = Number(el('vol') ? el('vol').value : 75) / 100;
    gain.connect(c.destination);
    store.buffer = got.audio;
    // "Ready" ends the loading line; a message posted while decoding (a duplicate skipped, a
    // save's result) is newer news and stays. A file that ends early says how much was read.
    if (got.truncated) status(truncatedText(got.frames, Math.max(got.expectedFrames, f.meta.frames), f.meta.rate));
    else if (statusSince(loading)) status('準備完了 • ' + f.name);
    store.emit('draw');
    return true;
  } catch (e) {
    if (mine !== token) return undefined;
    decoding = null;
    if (c) c.close().catch(() => {});
    ctx = null;
    gain = null;
    store.buffer = null;
    store.emit('dropPeaks');
    tnLog(e);
    status('試聴不可：' + alertMessage(e) + '（タグ編集は可能）');
    return false;
  }
}

async function reloadEd(f) {
  const ok = await selFile(f);
  store.emit('multiRef');
  store.emit('entries');
  if (ok !== true) throw new Error('音声の再読込に失敗');
}

export async function editTxn(f, fn) {
  const snap = snapState(f);
  const undo = f.undo.slice();
  const redo = f.redo.slice();
  store.editBusy = true;
  try {
    await fn();
  } catch (e) {
    tnLog(e);
    f.undo = undo;
    f.redo = redo;
    assignState(f, snap);
    try {
      await reloadEd(f);
    } catch (e2) {
      tnLog(e2);
    }
    status(alertMessage(e));
    alert(alertMessage(e));
  } finally {
    store.editBusy = false;
  }
}

export async function stageAudio(f, bytes) {
  if (busy() || f !== store.active) return;
  const meta = wav(bytes);
  await editTxn(f, async () => {
    pushHist(f);
    store.emit('stopPlayback');
    f.bytes = bytes;
    f.meta = meta;
    f.loop = meta.loop ? { ...meta.loop } : null;
    delete f.loops;
    f.loopIndex = 0;
    markD(f);
    await reloadEd(f);
    status('音声加工を反映しました（未保存）');
  });
}

export async function histStep(direction) {
  const f = store.active;
  if (!f || busy()) return;
  const from = direction === 'undo' ? f.undo : f.redo;
  if (!from.length) return;
  await editTxn(f, async () => {
    const other = direction === 'undo' ? f.redo : f.undo;
    other.push(snapState(f));
    const state = from.pop();
    if (!state || !state.bytes) throw new Error('履歴がありません');
    const differ = state.bytes !== f.bytes;
    assignState(f, state);
    if (differ) await reloadEd(f);
    else {
      store.emit('stopPlayback');
      fill();
      store.emit('entries');
      store.emit('multiRef');
    }
    status(direction === 'undo' ? '元に戻しました' : 'やり直しました');
  });
}

export async function restoreSaved() {
  const f = store.active;
  if (!f || !f.meta || busy()) return;
  initS(f);
  if (!confirm('保存済みの状態へ戻しますか？')) return;
  await editTxn(f, async () => {
    pushHist(f);
    assignState(f, f.savedState);
    await reloadEd(f);
    status('保存時の状態へ戻しました');
  });
}

// New loop for a target of a transfer: the source points converted by time.
export function transferLoop(source, target) {
  const r = target.meta.rate / source.meta.rate;
  const loop = { ...(target.loop || {}) };
  loop.start = Math.round(source.loop.start * r);
  loop.end = Math.round(source.loop.end * r);
  loop.count = isCount(target.meta) ? Number((target.loop && target.loop.count) || 0) : 0;
  if (carriesTag(target.meta)) loop.tag = (target.loop && target.loop.tag) || 'length';
  else {
    loop.type = (target.loop && target.loop.type) || 0;
    loop.multi = (target.loop && target.loop.multi) || 1;
  }
  return loop;
}

export function transfer() {
  if (!cmDraft() || !store.active || !store.active.loop) return;
  const src = store.active;
  const targets = store.files.filter((f) => f !== src && f.checked && f.meta);
  if (!targets.length || !confirm(targets.length + '件にループ位置を転送しますか？')) return;
  let n = 0;
  for (const t of targets) {
    const loop = transferLoop(src, t);
    if (!valid(t.meta, loop)) continue;
    pushHist(t);
    t.loop = loop;
    markD(t);
    n++;
  }
  store.emit('entries');
  status(n + '件に転送（未保存）');
}

export function editorStart() {
  const dirtyNow = () => fetch('dirty?value=1', { method: 'POST' }).catch(() => {});
  const num = (id) => Number(el(id).value);
  el('start').addEventListener('input', () => {
    if (el('end').value !== '') el('len').value = String(num('end') - num('start'));
  });
  el('end').addEventListener('input', () => {
    if (el('start').value !== '') el('len').value = String(num('end') - num('start'));
  });
  el('len').addEventListener('input', () => {
    if (el('start').value !== '' && el('len').value !== '') el('end').value = String(num('start') + num('len'));
  });
  for (const id of ['start', 'end', 'len', 'count', 'tag']) el(id).addEventListener('input', dirtyNow);
  const stage = () => {
    if (!store.active || !store.active.meta) return;
    try {
      setLoop(formLoop());
    } catch (e) {
      alert(alertMessage(e));
      fill();
    }
  };
  el('stage').addEventListener('click', stage);
  // Enter in a loop field applies the form as the apply button does.
  for (const id of ['start', 'end', 'len', 'count']) {
    el(id).addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' || ev.isComposing || ev.repeat || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
      ev.preventDefault();
      if (!el('stage').disabled && !busy()) stage();
    });
  }
  el('newloop').addEventListener('click', () => {
    const f = store.active;
    if (!f || !f.meta || f.loop) return;
    const loop = { start: 0, end: f.meta.frames, count: 0 };
    if (f.meta.kind === 'WAV') Object.assign(loop, { type: 0, multi: 1 });
    else loop.tag = 'length';
    setLoop(loop);
  });
  el('delloop').addEventListener('click', () => {
    if (!store.active || !store.active.loop) return;
    if (confirm('ループ情報を削除しますか？（保存時に反映）')) setLoop(null);
  });
  el('reset').addEventListener('click', restoreSaved);
  el('undo').addEventListener('click', () => histStep('undo'));
  el('redo').addEventListener('click', () => histStep('redo'));
  const t = el('transfer');
  if (t) t.addEventListener('click', transfer);
  fill();
}
