// Fades over the selection with one of five curves, and inserted silence at the start, the end
// or the selection's start. Fades keep every chunk of a WAV; silence moves the loops at or
// after it and leaves out what it cannot keep (the user is asked first then).
import { store, busy } from '../store.js';
import { fadeGain, fxO, fxW, wavSave } from '../formats/core.js';
import { alertMessage, byId as el, status } from '../shell/dom.js';
import { time } from '../shell/rows.js';
import { cmDraft, stageAudio } from '../editor/active.js';
import { getSelection } from '../editor/selection.js';

// What an effect works on: a WAV entry's own bytes with its current loops written in (so unsaved
// loop edits travel with the audio), or any other kind rendered from its decoded audio into a
// 32-bit float WAV.
export function editSource(f, buffer) {
  return f.meta.kind === 'WAV' ? wavSave(f, f.loop) : fxO(f, buffer);
}

const TITLES = { in: 'フェードイン', out: 'フェードアウト', silence: '無音の挿入' };
const GRAPH_POINTS = 61;

// The curve's picture in a 128 × 54 box: 61 points rising left to right, mirrored in time for a
// fade-out.
export function fadePoints(curve, mirrored) {
  const pts = [];
  for (let i = 0; i < GRAPH_POINTS; i++) {
    const t = i / (GRAPH_POINTS - 1);
    const g = fadeGain(mirrored ? 1 - t : t, curve);
    pts.push(4 + 2 * i + ',' + +(50 - 46 * g).toFixed(3));
  }
  return pts.join(' ');
}

// A stored curve the select does not offer leaves it without a choice: nothing is drawn then,
// so the dialog still opens (silence needs no curve) and a fade says what is wrong.
export function fadeGraph() {
  const curve = el('fadeCurve');
  el('fadeLine').setAttribute('points', curve.selectedIndex < 0 ? '' : fadePoints(curve.value, !el('fadeOut').hidden));
}

export function openEffect(mode) {
  const f = store.active;
  const sel = getSelection();
  if (!f || !f.meta || !store.buffer || store.fxB) return;
  const fade = mode === 'in' || mode === 'out';
  if (fade && !sel) return;
  el('fxTitle').textContent = TITLES[mode];
  el('fxInfo').textContent = f.name + (sel ? ' / 選択 ' + time((sel.end - sel.start) / f.meta.rate) : '');
  el('fadeControls').hidden = !fade;
  el('fadeIn').hidden = mode !== 'in';
  el('fadeOut').hidden = mode !== 'out';
  el('silenceControls').hidden = fade;
  el('fxNote').textContent = fade
    ? '選択範囲に指定カーブを適用します。保存までは元ファイルを変更しません。'
    : '指定位置に無音を挿入し、ループ位置も補正します。保存までは元ファイルを変更しません。';
  fadeGraph();
  el('fxDialog').showModal();
}

// The frames an effect works on: [a, b) of a fade, or b frames of silence at a; null (after
// telling the user) when the dialog's values do not allow it.
function effectRange(f, mode) {
  const sel = getSelection();
  if (mode !== 'silence') {
    if (!sel) {
      alert('範囲を選択してください');
      return null;
    }
    return [sel.start, sel.end];
  }
  const seconds = Number(el('silSecs').value);
  if (el('silSecs').value.trim() === '' || !Number.isFinite(seconds) || seconds <= 0 || seconds > 600) {
    alert('無音の長さを確認してください');
    return null;
  }
  const count = Math.round(seconds * f.meta.rate);
  const at = el('silenceAt').value;
  if (at === 'selection') {
    if (!sel) {
      alert('範囲を選択してください');
      return null;
    }
    return [sel.start, count];
  }
  return [at === 'end' ? f.meta.frames : 0, count];
}

export async function fxE(mode) {
  const f = store.active;
  if (busy() || store.fxB || !f || !f.meta || !cmDraft()) return;
  const range = effectRange(f, mode);
  if (!range) return;
  store.fxB = true;
  try {
    const result = fxW(editSource(f, store.buffer), mode, range[0], range[1], el('fadeCurve').value);
    if (result.dropped.length && !confirm('保持されない情報：' + result.dropped.join(', ') + '\n' + '加工を続けますか？')) {
      return;
    }
    el('fxDialog').close();
    await stageAudio(f, result.bytes);
  } catch (e) {
    status(alertMessage(e));
    alert(alertMessage(e));
  } finally {
    store.fxB = false;
  }
}

export function effectsStart() {
  el('openIn').addEventListener('click', () => openEffect('in'));
  el('openOut').addEventListener('click', () => openEffect('out'));
  el('effectOpen').addEventListener('click', () => openEffect('silence'));
  el('fadeIn').addEventListener('click', () => fxE('in'));
  el('fadeOut').addEventListener('click', () => fxE('out'));
  el('insertSilence').addEventListener('click', () => fxE('silence'));
  el('fadeCurve').addEventListener('change', fadeGraph);
  el('fxClose').addEventListener('click', () => el('fxDialog').close());
}
