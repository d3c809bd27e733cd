// The decode worker: one file's audio through the core's decoder into planar float channels.
// After the start message it answers {ready: true}; only then does the page lend it the file's
// bytes ({job: 'decode' | 'count', bytes: ArrayBuffer, offset, length}, transferred), so that bytes
// are never lent to a worker that failed to load. Every answer that ends the job gives the bytes
// back (transferred again), also a failure and a cancel:
//   {info: {rate, channels, expectedFrames}}, then {progress: frames}… while it runs;
//   {done: {rate, frames, expectedFrames, truncated, channels: [ArrayBuffer | SharedArrayBuffer]},
//    bytes}; for 'count' the same without channels;
//   {error: message, bytes} or {cancelled: true, bytes} after a {cancel: true}.
// The channels are allocated here (shared when the page is cross-origin isolated, so the page
// takes the very arrays written here; transferred otherwise) and may be longer than `frames`:
// the page views the first `frames` of each.
import { workerCore } from '../formats/worker-core.js';
import { decodeFrames, turner } from '../formats/decode-loop.js';

const ready = workerCore();
const turn = turner();
let cancelled = false;

addEventListener('message', async (ev) => {
  const d = ev.data;
  if (!d) return;
  if (d.tnStart === true) {
    try {
      await ready;
      postMessage({ ready: true });
    } catch (e) {
      postMessage({ error: e && e.message ? e.message : String(e) });
    }
    return;
  }
  if (d.cancel === true) {
    cancelled = true;
    return;
  }
  if (d.job !== 'decode' && d.job !== 'count') return;
  const lent = d.bytes;
  const give = (answer, more = []) => postMessage({ ...answer, bytes: lent }, [lent, ...more]);
  try {
    const { core } = await ready;
    const done = await decodeFrames(core, new Uint8Array(lent, d.offset, d.length), {
      keep: d.job === 'decode',
      turn,
      stopped: () => cancelled,
      onInfo: (info) => postMessage({ info }),
      onProgress: (frames) => postMessage({ progress: frames }),
    });
    if (!done) {
      give({ cancelled: true });
      return;
    }
    const { audio, ...rest } = done;
    const channels = audio ? audio.map((c) => c.buffer) : undefined;
    const transfer = channels && channels[0] instanceof ArrayBuffer ? channels : [];
    give({ done: { ...rest, channels } }, transfer);
  } catch (e) {
    give({ error: e && e.message ? e.message : String(e) });
  }
});
