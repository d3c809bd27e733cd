// The built-in Ogg Vorbis encoder: the encoder module (held in the page as base64 under "ogg")
// runs in a worker of its own, which gets the samples and the module's bytes by transfer and
// answers progress after every block, then the file. Cancelling ends the worker at once; the
// output is read back and gets the loop tags here.
import vorbisWasm from '@vorbis/sorvinta-vorbis.wasm';
import { encFinish, tnCoreDecode, wav } from '../formats/core.js';
import { startWorker } from '../formats/workers.js';
import { byId as el } from '../shell/dom.js';

export const builtinWasm = { ogg: vorbisWasm };

// The running encoder worker, or null.
export let encW = null;

export function encoderRunning() {
  return encW !== null;
}

// The body of the WAV's "data" chunk (the reader has already accepted the file).
export function dataBody(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
    const size = v.getUint32(at + 4, true);
    if (id === 'data') return bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error('非対応の WAV データ構造');
}

function showProgress(fraction) {
  el('encodeProgress').value = fraction;
  el('encodeProgressText').textContent = Math.round(fraction * 100) + '%';
}

// Ogg Vorbis file bytes from a 32-bit float WAV, with `loop` (or none) written as tags in the
// loop form's tag style.
export async function encC(wavBytes, form, loop) {
  if (form !== 'OGG') throw new Error('Unsupported export format');
  const m = wav(wavBytes);
  if (m.channels !== 1 && m.channels !== 2) throw new Error('モノラル / ステレオのみ対応');
  const pcm = dataBody(wavBytes).slice().buffer;
  const tag = el('tag').value || 'length';
  const module = tnCoreDecode(builtinWasm.ogg);
  let worker = null;
  let ended = false;
  let onCancel = null;
  const box = el('encodeProgressBox');
  try {
    const cancelled = new Promise((_, reject) => {
      onCancel = () => reject(new Error('エンコードを中止しました'));
    });
    el('encodeCancel').addEventListener('click', onCancel);
    showProgress(0);
    box.hidden = false;
    // A worker that arrives after a cancel is ended on arrival.
    const started = startWorker('encoder').then((w) => {
      if (ended) w.terminate();
      else worker = encW = w;
      return w;
    });
    const w = await Promise.race([started, cancelled]);
    const answer = new Promise((resolve, reject) => {
      w.addEventListener('error', (ev) => {
        ev.preventDefault();
        reject(new Error((ev && ev.message) || '内蔵エンコーダーの起動に失敗しました'));
      });
      w.addEventListener('message', (ev) => {
        const d = ev.data || {};
        if ('error' in d) reject(new Error(String(d.error)));
        else if ('out' in d) resolve(d.out);
        else if ('progress' in d) showProgress(d.progress);
      });
    });
    w.postMessage(
      { form, rate: m.rate, channels: m.channels, frames: m.frames, pcm, wasm: module.buffer, quality: Number(el('oggQuality').value) },
      [pcm, module.buffer],
    );
    const out = await Promise.race([answer, cancelled]);
    return encFinish(out, m.frames, m.rate, loop, tag);
  } finally {
    ended = true;
    if (worker) worker.terminate();
    encW = null;
    if (onCancel) el('encodeCancel').removeEventListener('click', onCancel);
    box.hidden = true;
  }
}
