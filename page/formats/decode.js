// The page's side of the decode worker (page/workers/decode.js): a file's audio decoded off the
// page's thread by the core into the channels of a `DecodedAudio`.
//
// The file's bytes are lent to the worker, not copied: their buffer is transferred there and
// comes back, as a new buffer, with every answer that ends the job (the result, a failure, a
// cancel). `onBytes(view)` hands the caller the returned bytes before the promise settles, so
// the entry can hold them again; until then the lent array is empty. Without `onBytes`, and for
// bytes that cannot be lent alone (a view into a larger buffer), the worker gets a copy and
// `onBytes` is not called.
import { DecodedAudio } from '../audio/decoded.js';
import { decodeFrames, turner } from './decode-loop.js';

const CANCELLED = 'デコードを中止しました';

// A worker that has loaded and holds a core: it answers {ready} before it is given anything.
async function readyWorker() {
  // Imported when first needed: the worker scripts exist only in the bundled page, and the
  // modules that decode are also used without it (under Node).
  const { startWorker } = await import('./workers.js');
  const w = await startWorker('decode');
  try {
    await new Promise((resolve, reject) => {
      w.onerror = (ev) => {
        ev.preventDefault();
        reject(new Error((ev && ev.message) || 'デコーダーを起動できませんでした'));
      };
      w.onmessage = (ev) => {
        const d = ev.data || {};
        if (d.ready) resolve();
        else if ('error' in d) reject(new Error(String(d.error)));
      };
    });
  } catch (e) {
    w.terminate();
    throw e;
  }
  return w;
}

function lendable(bytes) {
  const b = bytes.buffer;
  return b instanceof ArrayBuffer && bytes.byteOffset === 0 && bytes.byteLength === b.byteLength;
}

// Runs one job ('decode' or 'count') of `bytes` in a worker of its own. `signal` (an AbortSignal)
// ends it: the worker is asked to stop and give the bytes back, then ended; the promise rejects
// with the cancel's error.
async function run(job, bytes, { onProgress, onInfo, onBytes, signal } = {}) {
  if (signal && signal.aborted) throw new Error(CANCELLED);
  let w;
  try {
    w = await readyWorker();
  } catch (e) {
    // No worker here: the page decodes itself, a slice at a time.
    tnLog(e);
    return runHere(job, bytes, { onProgress, onInfo, signal });
  }
  if (signal && signal.aborted) {
    w.terminate();
    throw new Error(CANCELLED);
  }
  const lend = !!onBytes && lendable(bytes);
  const sent = lend ? bytes.buffer : bytes.slice().buffer;
  const back = (d) => {
    if (lend && d.bytes instanceof ArrayBuffer) onBytes(new Uint8Array(d.bytes));
  };
  try {
    return await new Promise((resolve, reject) => {
      const abort = () => w.postMessage({ cancel: true });
      if (signal) signal.addEventListener('abort', abort, { once: true });
      w.onerror = (ev) => {
        // An uncaught failure inside the worker: the bytes did not come back (the job's own
        // failures are answered with them).
        ev.preventDefault();
        reject(new Error((ev && ev.message) || 'デコードに失敗しました'));
      };
      w.onmessage = (ev) => {
        const d = ev.data || {};
        if (d.progress != null) {
          if (onProgress) onProgress(d.progress);
          return;
        }
        if (d.info) {
          if (onInfo) onInfo(d.info);
          return;
        }
        if (signal) signal.removeEventListener('abort', abort);
        back(d);
        if (d.done) resolve(d.done);
        else if (d.cancelled) reject(new Error(CANCELLED));
        else reject(new Error('error' in d ? String(d.error) : 'デコードに失敗しました'));
      };
      w.postMessage({ job, bytes: sent, offset: 0, length: bytes.length }, [sent]);
    });
  } finally {
    w.terminate();
  }
}

// The same job on the page's own core, for where no worker can start.
async function runHere(job, bytes, { onProgress, onInfo, signal }) {
  const { coreReady } = await import('./core-load.js');
  const core = await coreReady;
  const done = await decodeFrames(core, bytes, {
    keep: job === 'decode',
    turn: turner(),
    stopped: () => !!signal && signal.aborted,
    onInfo,
    onProgress,
  });
  if (!done) throw new Error(CANCELLED);
  const { audio, ...rest } = done;
  return { ...rest, channels: audio ? audio.map((c) => c.buffer) : undefined };
}

// The file's audio as a DecodedAudio of the frames the decoder could read. `frames` is that
// count, `expectedFrames` what the file's header promised and `truncated` whether its audio
// ended before that. `onProgress(frames, expectedFrames)` reports long decodes.
export async function decodeEntry(bytes, { onProgress, onBytes, signal } = {}) {
  let expected = 0;
  const done = await run('decode', bytes, {
    onBytes,
    signal,
    onInfo: (info) => (expected = info.expectedFrames),
    onProgress: (n) => onProgress && onProgress(n, expected),
  });
  if (!done.frames) throw new Error(done.truncated ? '音声データを読み込めませんでした' : '音声データがありません');
  const channels = done.channels.map((b) => new Float32Array(b, 0, done.frames));
  return {
    audio: new DecodedAudio(channels, done.rate),
    frames: done.frames,
    expectedFrames: done.expectedFrames,
    truncated: done.truncated,
  };
}

// The number of frames the decoder reads from the file, with its rate and channel count,
// nothing kept (an MP3's length is only known by decoding it). The worker reads a copy: the
// bytes are those of a file being added, which nothing may find empty meanwhile.
export async function countFrames(bytes, { signal } = {}) {
  let info = null;
  const done = await run('count', bytes, { signal, onInfo: (i) => (info = i) });
  return { frames: done.frames, rate: done.rate, channels: info ? info.channels : 0, truncated: done.truncated };
}
