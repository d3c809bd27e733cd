// Cut and trim: delete the selection or keep only the selection. A WAV entry is cut in its own
// sample format (every byte of the kept audio and every chunk a cut cannot invalidate stay as
// they are); any other kind becomes a 32-bit float WAV of its decoded audio. The result is one
// history step through `stageAudio`, after the user confirmed what changes.
import { store, busy } from '../store.js';
import { cutOggToWav, cutWavBytes, wavSave } from '../formats/core.js';
import { alertMessage, byId as el } from '../shell/dom.js';
import { grouped, time } from '../shell/rows.js';
import { cmDraft, stageAudio } from '../editor/active.js';
import { getSelection } from '../editor/selection.js';

export function openCut() {
  const f = store.active;
  const sel = getSelection();
  if (!sel || !f || !f.meta || store.cutBusy) return;
  const m = f.meta;
  el('cutInfo').textContent =
    f.name + ' / ' + grouped(sel.start) + ' – ' + grouped(sel.end) + ' samples (' + time((sel.end - sel.start) / m.rate) + ')';
  el('cutFormat').textContent =
    m.kind === 'WAV' ? 'WAV：残る音声のバイト列を維持し、保存までメモリ上で編集します。' : '非WAV：加工後は32-bit float WAVになります。';
  el('cutDialog').showModal();
}

// The question before a cut is installed: what it does, the old and new length, and what the
// new file will not carry.
export function cutQuestion(keep, oldFrames, newFrames, rate, dropped) {
  let q = (keep ? '選択範囲だけを残す' : '選択範囲を削除') + '： ' + time(oldFrames / rate) + ' → ' + time(newFrames / rate);
  if (dropped.length) q += '\n' + '保持されない情報：' + dropped.join(', ');
  return q + '\n' + '保存するまで元ファイルは変更しません。';
}

export async function cutExport(keep) {
  const f = store.active;
  if (store.cutBusy || busy() || !f || !f.meta || !getSelection() || !cmDraft()) return;
  // The form's commit may have moved the loop; the selection is read after it.
  const sel = getSelection();
  if (!sel || store.active !== f) return;
  store.cutBusy = true;
  try {
    const result =
      f.meta.kind === 'WAV'
        ? cutWavBytes(wavSave(f, f.loop), sel.start, sel.end, keep)
        : cutOggToWav(f, store.buffer, sel.start, sel.end, keep);
    if (!confirm(cutQuestion(keep, f.meta.frames, result.frames, f.meta.rate, result.dropped))) return;
    el('cutDialog').close();
    await stageAudio(f, result.bytes);
  } catch (e) {
    alert(alertMessage(e));
  } finally {
    store.cutBusy = false;
  }
}

export function cutStart() {
  el('cutOpen').addEventListener('click', openCut);
  el('cutDelete').addEventListener('click', () => cutExport(false));
  el('cutKeep').addEventListener('click', () => cutExport(true));
  el('cutClose').addEventListener('click', () => el('cutDialog').close());
}
