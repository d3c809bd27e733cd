// The gain and normalise dialog: a plan of one linear gain (a number of dB, or the gain that
// brings the peak, the RMS level or the integrated loudness to a target), remade 180 ms after
// the inputs pause; a preview of the planned result; and its application as one history step
// through the core's sample edit. The dialog owns its timer and its preview source.
import { store, busy } from '../store.js';
import { byId as el, status, alertMessage } from '../shell/dom.js';
import { ampAnalyze, ampTarget, fxW } from '../formats/core.js';
import { audioOutput, cmDraft, stageAudio } from '../editor/active.js';
import { getSelection } from '../editor/selection.js';
import { editSource } from '../edit/effects.js';
import { ampDb, ampFmt } from './levels.js';

let ampNorm = false;
let ampSource = null; // the running preview, or null
let ampTimer = null;
let ampPlan = null;

function ampMode() {
  return ampNorm ? el('ampMode').value : 'gain';
}

export function ampOpen(norm) {
  const f = store.active;
  if (!f || !f.meta || !store.buffer || busy() || store.fxB) return;
  ampNorm = !!norm;
  store.emit('stopPlayback');
  el('ampTitle').textContent = ampNorm ? 'ノーマライズ' : 'ゲイン';
  el('ampFile').textContent = f.name;
  el('ampModeRow').hidden = !ampNorm;
  const sel = !!getSelection();
  el('ampScope').querySelector('option[value="sel"]').disabled = !sel;
  el('ampScope').value = sel ? 'sel' : 'all';
  ampModeSet();
  const d = el('ampDialog');
  if (!d.open) d.showModal();
}

export function ampModeSet() {
  const t = ampTarget(ampMode());
  for (const id of ['ampValue', 'ampSlider']) {
    const c = el(id);
    c.min = String(t.min);
    c.max = String(t.max);
    c.value = String(t.value);
  }
  el('ampUnit').textContent = t.unit;
  ampSchedule();
}

export function ampSchedule() {
  ampStop();
  ampPlan = null;
  el('ampApply').disabled = true;
  el('ampListen').disabled = true;
  clearTimeout(ampTimer);
  ampTimer = setTimeout(ampRefresh, 180);
}

// The plan for the dialog's inputs over the decoded audio; throws the dialog's refusals.
export function ampAnalyzePage() {
  const f = store.active;
  const buffer = store.buffer;
  if (!f || !f.meta || !buffer) throw new Error('音声を読み込んでください');
  const m = f.meta;
  if (buffer.length !== m.frames || buffer.sampleRate !== m.rate || buffer.numberOfChannels !== m.channels ||
      buffer.numberOfChannels > 2) {
    throw new Error('デコード結果が一致しないか非対応チャンネル');
  }
  let a = 0;
  let b = m.frames;
  if (el('ampScope').value === 'sel') {
    const sel = getSelection();
    if (!sel) throw new Error('範囲を選択してください');
    a = sel.start;
    b = sel.end;
  }
  const field = el('ampValue');
  const v = Number(field.value);
  if (field.value.trim() === '' || !Number.isFinite(v) || v < Number(field.min) || v > Number(field.max)) {
    throw new Error('設定値を確認してください');
  }
  const ch = [];
  for (let k = 0; k < buffer.numberOfChannels; k++) ch.push(buffer.getChannelData(k).subarray(a, b));
  const mode = ampMode();
  const plan = ampAnalyze(ch, buffer.sampleRate, { mode, value: v, dc: el('ampDC').checked, limit: el('ampSafe').checked });
  return { ...plan, mode, a, b, ch };
}

// The stats lines of a plan.
export function ampStatsText(plan, norm) {
  let s = '現在のピーク ' + ampFmt(ampDb(plan.p)) + ' dBFS / RMS ' + ampFmt(ampDb(plan.rms)) + ' dBFS' + '\n' +
    '適用ゲイン ' + ampFmt(plan.actual) + ' dB / 処理後ピーク ' + ampFmt(plan.peak) + ' dBFS';
  if (norm) s += '\n' + '測定値 ' + ampFmt(plan.current) + ' → ' + ampFmt(plan.after) + ' ' + (plan.mode === 'lufs' ? 'LUFS' : 'dBFS');
  if (plan.limited) s += '（ピーク制限により目標値未達）';
  else if (plan.peak > 0) s += '（クリッピング注意）';
  return s;
}

export function ampRefresh() {
  ampTimer = null;
  try {
    ampPlan = ampAnalyzePage();
    el('ampStats').textContent = ampStatsText(ampPlan, ampNorm);
    el('ampApply').disabled = false;
    el('ampListen').disabled = false;
  } catch (e) {
    ampPlan = null;
    el('ampStats').textContent = alertMessage(e);
    el('ampApply').disabled = true;
    el('ampListen').disabled = true;
  }
}

export function ampListen() {
  ampStop();
  const plan = ampPlan;
  if (!plan) return;
  try {
    store.emit('stopPlayback');
    const { ctx, gain } = audioOutput();
    if (!ctx || !gain) return;
    ctx.resume().catch(() => {});
    const n = plan.b - plan.a;
    const out = ctx.createBuffer(plan.ch.length, n, store.buffer.sampleRate);
    plan.ch.forEach((x, c) => {
      const y = out.getChannelData(c);
      const dc = plan.dc[c] || 0;
      for (let i = 0; i < n; i++) y[i] = (x[i] - dc) * plan.g;
    });
    const s = ctx.createBufferSource();
    s.buffer = out;
    s.connect(gain);
    s.onended = () => {
      if (ampSource === s) ampSource = null;
      s.disconnect();
    };
    ampSource = s;
    s.start();
  } catch (e) {
    alert(alertMessage(e));
  }
}

export function ampStop() {
  const s = ampSource;
  ampSource = null;
  if (!s) return;
  try {
    s.stop();
    s.disconnect();
  } catch {
    // A preview that already ended has nothing to stop.
  }
}

export async function ampApply() {
  const f = store.active;
  const plan = ampPlan;
  if (busy() || store.fxB || !plan || !f || !f.meta || !cmDraft()) return;
  if (plan.peak > 0 && !confirm('0 dBFSを超えます。整数PCMではクリッピングします。続行しますか？')) return;
  store.fxB = true;
  ampStop();
  try {
    const result = fxW(editSource(f, store.buffer), 'amp', plan.a, plan.b, { g: plan.g, dc: plan.dc });
    el('ampDialog').close();
    await stageAudio(f, result.bytes);
  } catch (e) {
    status(alertMessage(e));
    alert(alertMessage(e));
  } finally {
    store.fxB = false;
  }
}

// A plan is being waited for: the inputs changed less than 180 ms ago.
export function ampPending() {
  return ampTimer !== null;
}

export function ampState() {
  if (!ampPlan) return null;
  const { ch, ...numbers } = ampPlan;
  return { ...numbers, channels: ch.length, preview: !!ampSource };
}

export function ampStart() {
  el('gainOpen').addEventListener('click', () => ampOpen(false));
  el('normOpen').addEventListener('click', () => ampOpen(true));
  el('ampMode').addEventListener('change', ampModeSet);
  for (const id of ['ampScope', 'ampDC', 'ampSafe']) el(id).addEventListener('change', ampSchedule);
  el('ampValue').addEventListener('input', () => {
    el('ampSlider').value = el('ampValue').value;
    ampSchedule();
  });
  el('ampSlider').addEventListener('input', () => {
    el('ampValue').value = el('ampSlider').value;
    ampSchedule();
  });
  el('ampListen').addEventListener('click', ampListen);
  el('ampStop').addEventListener('click', ampStop);
  el('ampApply').addEventListener('click', ampApply);
  el('ampClose').addEventListener('click', () => el('ampDialog').close());
  // The audio is an input of the plan too: an undo or redo (Ctrl+Z works with the dialog open)
  // replaces it, and a plan or preview of the audio that was there must not outlive it.
  store.on('buffer', () => {
    if (el('ampDialog').open) ampSchedule();
  });
  el('ampDialog').addEventListener('close', () => {
    ampStop();
    clearTimeout(ampTimer);
    ampTimer = null;
  });
}
