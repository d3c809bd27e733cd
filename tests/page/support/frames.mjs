// A WAV whose samples encode their frame index (24-bit mono, sample k holds k + 1, so silence
// stays apart from frame 0), and a recorder on the page's playback graph that reads back which
// frames were played, in order.
import { writeFileSync } from 'node:fs';

export function frameWav(path, { frames, rate = 22050 } = {}) {
  const data = Buffer.alloc(frames * 3);
  for (let k = 0; k < frames; k++) data.writeIntLE(k + 1, 3 * k, 3);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 3, 28);
  h.writeUInt16LE(3, 32);
  h.writeUInt16LE(24, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([h, data]));
  return path;
}

// A recorder on the page's playback graph: taps the gain stage (volume 100, so samples pass
// unchanged) and keeps every rendered value as a frame index (-1 for silence) in
// window.tnFrames. It is an AudioWorklet whose blocks reach the page as queued messages: a
// script processor's buffers are overwritten when the page's thread is late (seen on a loaded
// machine as frames skipped in the middle of a block), which would read as a fault of the player.
// Its module comes from a Blob URL, which the page's CSP refuses: a page that records is opened
// with `recorderContext` (the CSP is lifted in that browser context only).
const RECORDER = `registerProcessor('tn-recorder', class extends AudioWorkletProcessor {
  process(inputs) {
    const x = inputs[0] && inputs[0][0];
    this.port.postMessage({ at: currentFrame, x: x ? x.slice() : new Float32Array(128) });
    return true;
  }
});`;

export const recorderContext = { bypassCSP: true };

export function attachRecorder(page) {
  return page.evaluate(async (source) => {
    const { ctx, gain } = window.audioOutput();
    const vol = document.getElementById('vol');
    vol.value = '100';
    vol.dispatchEvent(new Event('input'));
    if (window.tnTap) window.tnTap.disconnect();
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    await ctx.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
    const tap = new AudioWorkletNode(ctx, 'tn-recorder', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    window.tnFrames = [];
    window.tnLastBlock = null;
    tap.port.onmessage = (e) => {
      const { at, x } = e.data;
      let silent = true;
      for (let i = 0; i < x.length; i++) {
        const v = Math.round(x[i] * 8388608) - 1;
        if (v >= 0) silent = false;
        window.tnFrames.push(v);
      }
      window.tnLastBlock = { at, silent };
    };
    gain.connect(tap);
    tap.connect(ctx.destination);
    window.tnTap = tap;
    return true;
  }, RECORDER);
}

// Waits until the recorder has handed over every block up to now (pressing stop first with
// `stop`): its blocks arrive in order, so a silent one rendered after this moment closes them.
export async function settle(page, stop) {
  await page.evaluate((press) => {
    if (press) document.getElementById('stop').click();
    const { ctx } = window.audioOutput();
    window.tnEndAt = Math.round(ctx.currentTime * ctx.sampleRate);
  }, stop);
  await page.waitForFunction(() => window.tnLastBlock && window.tnLastBlock.at >= window.tnEndAt && window.tnLastBlock.silent);
}

// The played frames without the silence before the first and after the last.
export function played(frames) {
  let a = 0;
  while (a < frames.length && frames[a] < 0) a++;
  let b = frames.length;
  while (b > a && frames[b - 1] < 0) b--;
  return frames.slice(a, b);
}

// The first position where `got` leaves the sequence `next` gives (next(i) is the i-th frame),
// or -1 when all of it matches.
export function firstMismatch(got, next) {
  for (let i = 0; i < got.length; i++) if (got[i] !== next(i)) return i;
  return -1;
}

// The i-th frame of loop playback from `from` with the loop [a, b): up to b - 1, then a..b - 1.
export function loopSequence(from, a, b) {
  return (i) => {
    const k = from + i;
    return k < b ? k : a + ((k - b) % (b - a));
  };
}
