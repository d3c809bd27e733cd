// The conversion dialog: the active entry's decoded audio, with its loops, written as a new file
// (WAV 16/24/32-bit float, AIFF or FLAC 16/24, Ogg Vorbis 0-10) at a chosen rate and channel
// count, saved through the save-as protocol and optionally added to the list. The entry itself
// (bytes, loops, history, dirty) never changes; any failure writes no file.
import { store, busy } from '../store.js';
import { exportLoops, exportPlan, exportWavFeed, toAIFF, toFLAC, tnCoreAudio } from '../formats/core.js';
import { alertMessage, byId as el, status } from '../shell/dom.js';
import { alternateSave, isSaveCancelled, mkHandle, nativeSave } from '../shell/files.js';
import { addFile, render } from '../shell/library.js';
import { cmDraft, selFile } from '../editor/active.js';
import { renderOffline } from './render.js';
import { encC } from './encode.js';
import { keepOpen } from '../shell/busy.js';

// Ogg has its own options line and is always encoded from 32-bit float; AIFF and FLAC have no
// float samples, so a choice of 32 becomes 24 for them.
export function expOpts() {
  const fmt = el('expFmt').value;
  const ogg = fmt === 'OGG';
  el('compOpts').hidden = !ogg;
  el('expBits').disabled = ogg;
  if ((fmt === 'AIFF' || fmt === 'FLAC') && el('expBits').value === '32') el('expBits').value = '24';
}

export function convOpen() {
  const f = store.active;
  if (!f || !f.meta || !store.buffer) return;
  expOpts();
  el('convert').showModal();
}

// The loops an export carries, as records: for a WAV entry its whole current loop set with
// unsaved edits (the list with the edited loop at its index), for the other kinds the current
// loop. A missing count is 0.
export function exportSource(f) {
  let loops;
  if (f.meta.kind === 'WAV') {
    loops = (f.loops || f.meta.loops || []).map((l) => ({ ...l }));
    const i = f.loopIndex || 0;
    if (f.loop) {
      if (i < loops.length) loops[i] = { ...loops[i], ...f.loop };
      else loops.push({ ...f.loop });
    } else if (i < loops.length) {
      loops.splice(i, 1);
    }
  } else {
    loops = f.loop ? [{ ...f.loop }] : [];
  }
  return loops.map((l) => ({ ...l, count: l.count || 0 }));
}

// One turn of the page's event loop: a message task, which (unlike a nested timer) is not
// held back by the engine's minimum delay.
function nextTurn() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// The export WAV of `n` frames: each channel's samples go in by pieces of 1,048,576 frames with
// one turn of the page's event loop after each, so a long export never holds the page.
export const exportPiece = 1048576;
export async function exportWavBuilt(audio, n, bits, loops, turn = nextTurn) {
  const a = tnCoreAudio(audio);
  const writer = exportWavFeed(a.sampleRate, a.channels.length, n, bits);
  let finishing = false;
  try {
    for (const [c, samples] of a.channels.entries()) {
      const have = Math.min(samples.length, n);
      for (let from = 0; from < have; from += exportPiece) {
        writer.put(c, from, samples.subarray(from, Math.min(have, from + exportPiece)));
        await turn();
      }
    }
    finishing = true;
    return writer.finish(loops);
  } finally {
    if (!finishing) writer.drop();
  }
}

// The new file's bytes: the export WAV (at the target's rate, channels and sample format, the
// loops carried into the new rate's frames), then the target container.
export async function exportBytes(f, buffer, choice) {
  const plan = exportPlan(f.meta, choice.format, choice.rate, choice.bits, choice.channels);
  const audio =
    buffer.sampleRate === plan.rate && buffer.numberOfChannels === plan.channels
      ? buffer
      : await renderOffline(buffer, plan.channels, plan.rate, plan.frames);
  const loops = exportLoops(exportSource(f), f.meta.rate, plan.rate, plan.frames);
  const made = await exportWavBuilt(audio, plan.frames, plan.bits, loops);
  if (plan.format === 'AIFF') return toAIFF(made);
  if (plan.format === 'FLAC') return toFLAC(made);
  if (plan.format === 'OGG') {
    status('エンコード中…');
    return encC(made, 'OGG', loops[0] || null);
  }
  return made;
}

function choice() {
  return {
    format: el('expFmt').value,
    rate: Number(el('expRate').value),
    bits: Number(el('expBits').value),
    channels: Number(el('expCh').value),
  };
}

export async function expWave() {
  const f = store.active;
  const buffer = store.buffer;
  if (!f || !f.meta || !buffer) return;
  if (!cmDraft()) return;
  if (busy() || el('expWave').disabled) return;
  store.saveBusy = true;
  store.encodeBusy = true;
  el('expWave').disabled = true;
  let added;
  try {
    const c = choice();
    const bytes = await exportBytes(f, buffer, c);
    const fresh = el('expAdd').checked;
    const append = el('appendSuffix') ? el('appendSuffix').checked : true;
    const res = await nativeSave(alternateSave(f, '.' + c.format.toLowerCase(), '_export', fresh, append), bytes);
    if (fresh) {
      const answer = await res.json();
      added = await addFile(new File([bytes], String(answer.name)), mkHandle(answer));
    }
    status(c.format + ' 書き出し完了（編集状態は維持）');
  } catch (e) {
    status('書き出し中止');
    if (!isSaveCancelled(e)) alert(alertMessage(e));
  } finally {
    store.saveBusy = false;
    store.encodeBusy = false;
    el('expWave').disabled = false;
  }
  if (added && added.meta) {
    el('convert').close();
    el('search').value = '';
    const all = document.querySelector('.nav[data-filter="0"]');
    if (all) all.click();
    else render();
    await selFile(added);
    store.emit('multiRef');
  }
}

export function convertStart() {
  el('convOpen').addEventListener('click', convOpen);
  el('expFmt').addEventListener('change', expOpts);
  el('expWave').addEventListener('click', expWave);
  el('convClose').addEventListener('click', () => {
    if (!store.saveBusy) el('convert').close();
  });
  // An export in progress shows its progress and its abort button here: Escape leaves it open.
  keepOpen(el('convert'), () => store.saveBusy);
  expOpts();
}

