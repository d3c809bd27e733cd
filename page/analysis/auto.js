// The automatic loop search dialog: the request from the dialog's fields, the search on a worker
// of its own with progress and cancel, the candidates as rows, and their preview, display as the
// selection and use as the loop. The search never changes the entry: only "set as loop" does,
// through the selection bar's own action.
import { store } from '../store.js';
import { byId as el, pressWith, status, alertMessage } from '../shell/dom.js';
import { grouped, time } from '../shell/rows.js';
import { getSelection, selApply, selRange } from '../editor/selection.js';
import { audition, stop } from '../editor/playback.js';
import { analysisJob, jobChannels, movable } from './jobs.js';

let aW = null; // the running search ({done, cancel}), or null
let autoCandidates = []; // file frames: {start, end, cost, score}
let autoChoice = -1;
// The decoded audio when the dialog opened: a new decoding (another entry, an edit, undo) is a
// new buffer, after which the dialog's actions wait for it to be opened again.
let autoToken = null;
let autoOriginal = null; // the selection when the dialog opened

export function autoState() {
  return {
    running: !!aW, candidates: autoCandidates.map((c) => ({ ...c })), choice: autoChoice,
    original: autoOriginal ? { ...autoOriginal } : null, current: store.buffer === autoToken,
  };
}

function durationOf(buffer) {
  return buffer.length / buffer.sampleRate;
}

export function autoOpen() {
  const f = store.active;
  const buffer = store.buffer;
  if (!buffer || !f || !f.meta) {
    status('解析する音声ファイルを選択してください。');
    return;
  }
  if (aW) autoEnd('キャンセルしました');
  autoToken = buffer;
  autoOriginal = getSelection();
  autoCandidates = [];
  autoChoice = -1;
  el('autoRows').replaceChildren();
  el('autoProgress').value = 0;
  const d = durationOf(buffer);
  el('autoMax').value = String(Math.max(0.1, Math.round(d * 10) / 10));
  el('autoMin').value = String(Math.min(2, Math.max(0.1, Math.floor(d * 5) / 10)));
  // The piece's own cycle first: what a user opening the search on a whole track wants.
  el('autoMode').value = 'song';
  el('autoStatus').textContent = '準備完了';
  autoButtons();
  const dialog = el('autoDialog');
  if (!dialog.open) dialog.showModal();
}

// The search request in buffer frames, or a refusal {refused: text}; null when the bar prompt of
// "beat" was cancelled or answered with nothing usable.
export function autoRequest(f, buffer, fields) {
  const rate = buffer.sampleRate;
  const ratio = rate / f.meta.rate;
  const mode = fields.mode;
  let lo = 0;
  let hi = buffer.length;
  let existing = null;
  let minSec = fields.min;
  let maxSec = fields.max;
  const loopIn = () => ({ start: Math.round(f.loop.start * ratio), end: Math.round(f.loop.end * ratio) });
  if (mode === 'range') {
    if (!fields.original) return { refused: '先に波形上で範囲を選択してください。' };
    lo = Math.round(fields.original.start * ratio);
    hi = Math.round(fields.original.end * ratio);
  } else if (mode === 'fixstart' || mode === 'fixend') {
    if (!f.loop) return { refused: '先にループ位置を設定してください' };
    existing = loopIn();
  } else if (mode === 'beat') {
    const bars = fields.bars();
    if (bars === null) return null;
    const n = Number(bars);
    if (!(fields.bpm > 0 && fields.beats > 0 && n > 0)) return null;
    const duration = (60 / fields.bpm) * fields.beats * n;
    minSec = Math.max(0.001, duration - 0.05);
    maxSec = duration + 0.05;
  } else if (mode === 'opt') {
    if (!f.loop) return { refused: '既存のループがありません。' };
    existing = loopIn();
    const len = existing.end - existing.start;
    minSec = Math.max(0.001, (len - 4096) / rate);
    maxSec = (len + 4096) / rate;
  }
  if (!(minSec > 0 && maxSec >= minSec && minSec * rate <= hi - lo)) return { refused: 'ループ時間の範囲を確認してください。' };
  return { lo, hi, existing, minSec, maxSec, mode, rate, precision: fields.precision, intro: fields.intro };
}

// Candidates of the search in buffer frames → file frames, those outside the file dropped.
export function toFileFrames(list, ratio, frames) {
  const out = [];
  for (const c of list || []) {
    const start = Math.round(c.start / ratio);
    const end = Math.round(c.end / ratio);
    if (start < 0 || end > frames || end <= start) continue;
    out.push({ start, end, cost: c.cost, score: c.score });
  }
  return out;
}

function showRows(meta) {
  const rows = autoCandidates.map((c, i) => {
    const tr = document.createElement('tr');
    for (const text of [String(i + 1), grouped(c.start), grouped(c.end), time((c.end - c.start) / meta.rate), c.score.toFixed(1)]) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.append(td);
    }
    tr.addEventListener('click', () => autoSelect(i));
    // From the keyboard: Tab reaches each candidate, Enter or Space chooses it.
    tr.tabIndex = 0;
    pressWith(tr, () => autoSelect(i));
    return tr;
  });
  el('autoRows').replaceChildren(...rows);
}

export function autoRun() {
  const f = store.active;
  const buffer = store.buffer;
  if (aW || !buffer || !f || !f.meta || buffer !== autoToken) return;
  let job;
  try {
    const request = autoRequest(f, buffer, {
      mode: el('autoMode').value,
      min: Number(el('autoMin').value),
      max: Number(el('autoMax').value),
      precision: el('autoPrecision').value,
      intro: el('autoIntro').checked,
      original: autoOriginal,
      bpm: Number(el('bpm').value),
      beats: Number(el('beats').value),
      bars: () => prompt('ループの小節数', '8'),
    });
    if (!request) return;
    if (request.refused) {
      el('autoStatus').textContent = request.refused;
      return;
    }
    autoCandidates = [];
    autoChoice = -1;
    el('autoRows').replaceChildren();
    const channels = jobChannels(buffer);
    job = analysisJob({ job: 'detect', input: { channels, ...request } }, movable(channels), (p) => {
      if (aW === job) el('autoProgress').value = p;
    });
  } catch (e) {
    autoEnd('解析エラー：' + alertMessage(e));
    return;
  }
  aW = job;
  store.searchBusy = true;
  el('autoRun').disabled = true;
  el('autoCancel').disabled = false;
  el('autoProgress').value = 0;
  el('autoStatus').textContent = '解析中…';
  autoButtons();
  const meta = f.meta;
  const ratio = buffer.sampleRate / meta.rate;
  job.done.then(
    (list) => {
      if (aW !== job) return;
      // The dialog was closed while the answer was on its way (its close event comes later):
      // closing cancels, so the answer is not used.
      if (!el('autoDialog').open) {
        closedWhileRunning();
        return;
      }
      autoCandidates = toFileFrames(list, ratio, meta.frames);
      showRows(meta);
      if (autoCandidates.length) autoSelect(0);
      el('autoProgress').value = 100;
      autoEnd(autoCandidates.length ? autoCandidates.length + ' 件の候補を検出' : '候補が見つかりませんでした。時間範囲を変更してください。');
    },
    (e) => {
      if (aW !== job) return;
      if (!el('autoDialog').open) closedWhileRunning();
      else autoEnd('解析エラー：' + alertMessage(e));
    },
  );
}

// Closing the dialog in any way cancels a running search; the status line says so, since the
// dialog's own line goes with the dialog.
function closedWhileRunning() {
  autoEnd('キャンセルしました');
  status('キャンセルしました');
}

export function autoEnd(message) {
  if (aW) aW.cancel();
  aW = null;
  store.searchBusy = false;
  el('autoRun').disabled = false;
  el('autoCancel').disabled = true;
  el('autoStatus').textContent = message;
  autoButtons();
}

export function autoButtons() {
  const usable = autoChoice >= 0 && !aW;
  for (const id of ['autoListen', 'autoShow', 'autoApply']) el(id).disabled = !usable;
}

export function autoSelect(i) {
  autoChoice = i >= 0 && i < autoCandidates.length ? i : -1;
  [...el('autoRows').children].forEach((tr, k) => {
    tr.classList.toggle('chosen', k === autoChoice);
    tr.setAttribute('aria-selected', k === autoChoice ? 'true' : 'false');
  });
  autoButtons();
}

export function autoRange() {
  if (store.buffer !== autoToken || !store.buffer || !store.active || autoChoice < 0) return false;
  const c = autoCandidates[autoChoice];
  selRange(c.start, c.end);
  return !!getSelection();
}

export function autoListen() {
  if (autoRange()) audition(true);
}

export function autoShow() {
  if (autoRange()) el('autoDialog').close();
}

export function autoApply() {
  if (!autoRange()) return;
  selApply();
  el('autoDialog').close();
}

export function autoStart() {
  el('autoOpen').addEventListener('click', autoOpen);
  el('autoRun').addEventListener('click', autoRun);
  el('autoCancel').addEventListener('click', () => {
    if (aW) autoEnd('キャンセルしました');
  });
  el('autoListen').addEventListener('click', autoListen);
  el('autoStop').addEventListener('click', () => stop());
  el('autoShow').addEventListener('click', autoShow);
  el('autoApply').addEventListener('click', autoApply);
  el('autoClose').addEventListener('click', () => el('autoDialog').close());
  // Closing the dialog in any way (its button, Escape) while the search runs cancels it.
  el('autoDialog').addEventListener('close', () => {
    if (aW) closedWhileRunning();
  });
  autoButtons();
}
