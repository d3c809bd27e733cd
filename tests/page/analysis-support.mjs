// Signals for the analysis tests, built here sample by sample, and a WAV writer for the sample
// formats the page reads (8, 16, 24-bit PCM and 32-bit float).
import { writeFileSync } from 'node:fs';

// A repeatable pseudo-random sequence, so a fixture is the same on every run.
export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// A piece made of an intro and a phrase played `repeats` times, each sample of every repeat the
// same: notes of 0.25 s at pitches that do not repeat inside the phrase, over noise, so only
// whole phrases join without a trace. Answers {channels, rate, intro, phrase} (lengths in frames).
// Lengths are whole blocks of the search's normal precision (50 ms), so the block search lands
// on the phrase's own starts and the sample refinement has the exact join to find.
export function introAndPhrase({ rate = 22050, introBlocks = 60, phraseBlocks = 80, repeats = 4, channels = 2, seed = 7 } = {}) {
  const rnd = random(seed);
  const step = Math.max(1, Math.floor(rate * 0.05 + 0.5));
  const intro = introBlocks * step;
  const phrase = phraseBlocks * step;
  const note = Math.round(rate / 4);
  const pitches = [];
  for (let i = 0; i < Math.ceil(phrase / note); i++) pitches.push(180 + Math.floor(rnd() * 700));
  const introNoise = random(seed + 1);
  const out = [];
  for (let c = 0; c < channels; c++) out.push(new Float32Array(intro + phrase * repeats));
  for (let i = 0; i < intro; i++) {
    // A noisy intro that sounds like nothing in the phrase.
    const v = 0.3 * (introNoise() * 2 - 1) + 0.2 * Math.sin((2 * Math.PI * 97 * i) / rate);
    for (let c = 0; c < channels; c++) out[c][i] = v * (c ? 0.8 : 1);
  }
  // Each note is a pitch over filtered noise of its own colour: the noise keeps a shifted copy of
  // a note from joining as smoothly as the note itself.
  const noise = random(seed + 2);
  let lp = 0;
  for (let k = 0; k < phrase; k++) {
    const n = Math.floor(k / note);
    const t = (k % note) / rate;
    const env = Math.min(1, t * 200) * Math.exp(-3 * t);
    lp += (0.05 + (pitches[n] % 7) * 0.1) * (noise() * 2 - 1 - lp);
    const v = env * (0.3 * Math.sin(2 * Math.PI * pitches[n] * t) + 0.4 * lp);
    for (let r = 0; r < repeats; r++) for (let c = 0; c < channels; c++) out[c][intro + r * phrase + k] = v * (c ? 0.7 : 1);
  }
  return { channels: out, rate, intro, phrase };
}

// A sine at `hz`, `amp` of full scale, in every channel.
export function tone({ rate = 48000, seconds = 2, hz = 1000, amp = 1, channels = 2, offset = 0 } = {}) {
  const n = Math.round(seconds * rate);
  const x = new Float32Array(n);
  for (let i = 0; i < n; i++) x[i] = offset + amp * Math.sin((2 * Math.PI * hz * i) / rate);
  return { channels: Array.from({ length: channels }, () => x.slice()), rate };
}

// Clicks: a short burst every beat at `bpm`.
export function clickTrack({ rate = 44100, seconds = 20, bpm = 120 } = {}) {
  const n = Math.round(seconds * rate);
  const x = new Float32Array(n);
  const beat = (60 / bpm) * rate;
  for (let b = 0; b * beat < n; b++) {
    const at = Math.round(b * beat);
    for (let k = 0; k < 400 && at + k < n; k++) x[at + k] = 0.8 * Math.exp(-k / 60) * Math.sin((2 * Math.PI * 1500 * k) / rate);
  }
  return { channels: [x], rate };
}

// A WAV file of planar float channels: bits 8, 16, 24 (PCM) or 32 with float true (IEEE float).
export function writeWav(path, { channels, rate }, { bits = 16, float = false } = {}) {
  const nc = channels.length;
  const n = channels[0].length;
  const bytes = bits / 8;
  const data = Buffer.alloc(n * nc * bytes);
  let at = 0;
  for (let i = 0; i < n; i++) {
    for (let c = 0; c < nc; c++) {
      const v = Math.max(-1, Math.min(1, channels[c][i]));
      if (float) data.writeFloatLE(channels[c][i], at);
      else if (bits === 8) data.writeUInt8(Math.max(0, Math.min(255, Math.round(v * 128) + 128)), at);
      else if (bits === 16) data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32768))), at);
      else data.writeIntLE(Math.max(-8388608, Math.min(8388607, Math.round(v * 8388608))), at, 3);
      at += bytes;
    }
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(float ? 3 : 1, 20);
  h.writeUInt16LE(nc, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * nc * bytes, 28);
  h.writeUInt16LE(nc * bytes, 32);
  h.writeUInt16LE(bits, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([h, data]));
  return path;
}
