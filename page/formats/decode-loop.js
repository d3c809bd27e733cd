// The decoding of one file's bytes through the core's decoder, block by block, into planar float
// channels: the decode worker's work, and the page's own where no worker can start. Every
// SLICE_MS of work it lets the event loop turn (`turn`), reports the frames so far and asks
// whether to go on.
import { allocChannels } from '../audio/decoded.js';

// Frames asked of the decoder per call, and how long it works between two turns.
const BLOCK = 1 << 16;
const SLICE_MS = 40;

// Channels of `length` frames holding the first `used` frames of `old` (for audio that runs
// longer than its header said, or far shorter).
function resized(old, length, used) {
  const next = allocChannels(old.length, length);
  old.forEach((c, k) => next[k].set(c.subarray(0, used)));
  return next;
}

// `bytes`: the file (Uint8Array). `keep`: false counts the frames and keeps nothing.
// Answers {rate, channels: count, frames, expectedFrames, truncated, audio: [Float32Array] whose
// arrays may be longer than `frames`}, or null when `stopped()` said so after a turn.
export async function decodeFrames(core, bytes, { keep, turn, stopped, onInfo, onProgress }) {
  const source = {
    size: bytes.length,
    readInto(offset, dst) {
      const from = Math.max(0, Math.min(bytes.length, Number(offset)));
      const n = Math.min(dst.length, bytes.length - from);
      dst.set(bytes.subarray(from, from + n));
      return n;
    },
  };
  const dec = core.decoder(source);
  try {
    const info = dec.info();
    const rate = Number(info.rate);
    const count = Number(info.channels);
    const expected = Math.max(0, Math.floor(Number(info.expectedFrames) || 0));
    if (onInfo) onInfo({ rate, channels: count, expectedFrames: expected });
    let audio = null;
    if (keep) {
      try {
        audio = allocChannels(count, expected);
      } catch (e) {
        // A header that promises more than memory holds (a damaged length): the channels grow
        // with what is really there instead.
        if (!(e instanceof RangeError)) throw e;
        audio = allocChannels(count, BLOCK);
      }
    }
    let at = 0;
    let since = performance.now();
    for (;;) {
      const n = dec.decode(BLOCK);
      if (!n) break;
      if (keep) {
        const have = audio[0].length;
        if (at + n > have) audio = resized(audio, Math.max(at + n, Math.ceil(have * 1.25), BLOCK), at);
        for (let k = 0; k < count; k++) audio[k].set(dec.channel(k).subarray(0, n), at);
      }
      at += n;
      if (performance.now() - since >= SLICE_MS) {
        await turn();
        if (stopped()) return null;
        if (onProgress) onProgress(at);
        since = performance.now();
      }
    }
    const st = dec.status();
    // Audio far shorter than its header said (a damaged file) is held at its own length, not in
    // the arrays made for the header's.
    if (keep && at * 2 < audio[0].length) audio = resized(audio, at, at);
    return { rate, channels: count, frames: at, expectedFrames: expected, truncated: !!st.truncated, audio };
  } finally {
    dec.free();
  }
}

// One turn of the event loop: a message channel turns at once, where a timer would be held back.
export function turner() {
  const loop = new MessageChannel();
  return () =>
    new Promise((resolve) => {
      loop.port1.onmessage = () => resolve();
      loop.port2.postMessage(0);
    });
}
