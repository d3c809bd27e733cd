// The native benchmarks' calls through the WebAssembly module under Node, as the page makes
// them (bytes copied in and out through the page glue), plus the peak memory of a 500 MB WAV
// loop save measured in a process of its own.
//   node bench/wasm_bench.js MODULE.js [--peak [wav|aiff|flac]]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const modulePath = path.resolve(process.argv[2] || '');
if (!fs.existsSync(modulePath)) {
  console.error('usage: node bench/wasm_bench.js path/to/sorvinta-core.js [--peak]');
  process.exit(2);
}
const SorvintaCore = require(modulePath);
const { tnCoreBind } = require(path.join(__dirname, '..', 'page', 'formats', 'core.js'));
const MB = 1000 * 1000;

function noise(b, from, seed) {
  let x = seed | 1;
  for (let i = from; i < b.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    b[i] = (x >>> 7) & 255;
  }
}

// 16-bit stereo 44.1 kHz; with a smpl loop when asked.
function wavFile(dataBytes, loop) {
  dataBytes -= dataBytes % 4;
  const smpl = loop ? 8 + 36 + 24 : 0;
  const b = new Uint8Array(12 + 24 + smpl + 8 + dataBytes);
  const v = new DataView(b.buffer);
  const text = (o, s) => [...s].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, b.length - 8, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 2, true);
  v.setUint32(24, 44100, true);
  v.setUint32(28, 44100 * 4, true);
  v.setUint16(32, 4, true);
  v.setUint16(34, 16, true);
  let o = 36;
  if (loop) {
    text(o, 'smpl');
    v.setUint32(o + 4, 60, true);
    v.setUint32(o + 8 + 28, 1, true);
    v.setUint32(o + 8 + 36 + 8, 1000, true);
    v.setUint32(o + 8 + 36 + 12, dataBytes / 4 - 1, true);
    o += smpl;
  }
  text(o, 'data');
  v.setUint32(o + 4, dataBytes, true);
  noise(b, o + 8, 12345);
  return b;
}

// 16-bit stereo 44.1 kHz AIFF of about `dataBytes` sample bytes, without a loop.
function aiffFile(dataBytes) {
  dataBytes -= dataBytes % 4;
  const b = new Uint8Array(12 + 26 + 16 + dataBytes);
  const v = new DataView(b.buffer);
  const text = (o, s) => [...s].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
  text(0, 'FORM');
  v.setUint32(4, b.length - 8);
  text(8, 'AIFF');
  text(12, 'COMM');
  v.setUint32(16, 18);
  v.setUint16(20, 2);
  v.setUint32(22, dataBytes / 4);
  v.setUint16(26, 16);
  b.set([0x40, 0x0e, 0xac, 0x44], 28);  // 44100 as an 80-bit extended number
  text(38, 'SSND');
  v.setUint32(42, 8 + dataBytes);
  noise(b, 54, 777);
  return b;
}

// A FLAC file of STREAMINFO (44.1 kHz, stereo, 16 bits) and `audioBytes` bytes standing for
// the frames, which a loop save copies without reading.
function flacFile(audioBytes, frames) {
  const b = new Uint8Array(4 + 4 + 34 + audioBytes);
  const v = new DataView(b.buffer);
  b.set([0x66, 0x4c, 0x61, 0x43, 0x80, 0, 0, 34]);
  v.setUint16(8, 4096);
  v.setUint16(10, 4096);
  v.setBigUint64(18, (44100n << 44n) | (1n << 41n) | (15n << 36n) | BigInt(frames));
  noise(b, 42, 555);
  return b;
}

function oggFile(core, bytes) {
  const pages = [];
  let size = 0;
  let seq = 0;
  const page = (flag, granule, packets) => {
    const lacing = [];
    for (const p of packets) {
      for (let i = 0; i < Math.floor(p.length / 255); i++) lacing.push(255);
      lacing.push(p.length % 255);
    }
    const body = packets.reduce((n, p) => n + p.length, 0);
    const b = new Uint8Array(27 + lacing.length + body);
    const v = new DataView(b.buffer);
    b.set([0x4f, 0x67, 0x67, 0x53, 0, flag]);
    v.setBigUint64(6, BigInt(granule), true);
    v.setUint32(14, 0xbe7c4, true);
    v.setUint32(18, seq++, true);
    b[26] = lacing.length;
    b.set(lacing, 27);
    let o = 27 + lacing.length;
    for (const p of packets) (b.set(p, o), (o += p.length));
    v.setUint32(22, core.crc(b), true);
    pages.push(b);
    size += b.length;
  };
  const enc = (s) => new TextEncoder().encode(s);
  const id = new Uint8Array(30);
  id.set([1, ...enc('vorbis'), 0, 0, 0, 0, 2]);
  new DataView(id.buffer).setUint32(12, 44100, true);
  id[29] = 1;
  const tags = ['TITLE=bench', 'LOOPSTART=1000', 'LOOPLENGTH=100000'].map(enc);
  const parts = [[3], [...enc('vorbis')], [5, 0, 0, 0], [...enc('bench')], [tags.length, 0, 0, 0]];
  for (const t of tags) parts.push([t.length, 0, 0, 0], [...t]);
  parts.push([1]);
  const comment = Uint8Array.from(parts.flat());
  const setup = new Uint8Array(3000);
  setup.set([5, ...enc('vorbis')]);
  page(2, 0, [id]);
  page(0, 0, [comment, setup]);
  let granule = 0;
  while (size < bytes) {
    const p = new Uint8Array(4000);
    noise(p, 1, seq);
    granule += 1024;
    page(size + 8192 >= bytes ? 4 : 0, granule, [p]);
  }
  const out = new Uint8Array(size);
  let o = 0;
  for (const p of pages) (out.set(p, o), (o += p.length));
  return out;
}

function time(label, bytes, fn, runs = 3) {
  fn();  // warm up: compiles the call path and grows the module's memory once
  const t = [];
  for (let i = 0; i < runs; i++) {
    const s = process.hrtime.bigint();
    fn();
    t.push(Number(process.hrtime.bigint() - s) / 1e6);
  }
  t.sort((a, b) => a - b);
  const ms = t[Math.floor(t.length / 2)];
  console.log(JSON.stringify({ name: label, ms: Math.round(ms * 10) / 10, mbPerS: Math.round(bytes / MB / (ms / 1000)) }));
}

async function main() {
  const core = tnCoreBind(await SorvintaCore({ wasmBinary: fs.readFileSync(modulePath.replace(/\.js$/, '.wasm')) }));
  const loop = (start, end) => ({ start, end, count: 0, tag: 'both' });
  const peakAt = process.argv.indexOf('--peak');
  if (peakAt >= 0) {
    // One 500 MB loop save as the page makes it; the input is the page's own array. WAV by
    // default (`wav` then `wavSave`), or `--peak aiff` / `--peak flac` (`audioMeta` then
    // `saveBytes`).
    const kind = process.argv[peakAt + 1] || 'wav';
    const makers = {
      wav: () => wavFile(500 * MB, true),
      aiff: () => aiffFile(500 * MB),
      flac: () => flacFile(500 * MB, 125000000),
    };
    if (!makers[kind]) throw new Error('--peak takes wav, aiff or flac');
    const input = makers[kind]();
    const base = process.resourceUsage().maxRSS * 1024;
    const s = process.hrtime.bigint();
    let out;
    if (kind === 'wav') {
      const meta = core.wav(input);
      out = core.wavSave(input, loop(2000, meta.frames - 5), null, 0);
    } else {
      const meta = await core.audioMeta(input);
      out = core.saveBytes({ bytes: input, meta, loop: loop(2000, meta.frames - 5) });
    }
    const ms = Number(process.hrtime.bigint() - s) / 1e6;
    const peak = process.resourceUsage().maxRSS * 1024;
    console.log(JSON.stringify({
      name: `peak ${kind} read+save 500MB`, ms: Math.round(ms), fileMB: Math.round(input.length / MB),
      rssBeforeMB: Math.round(base / MB), peakRssMB: Math.round(peak / MB), peakOverFile: +(peak / input.length).toFixed(2),
      addedOverFile: +((peak - base) / input.length).toFixed(2), outMB: Math.round(out.length / MB),
    }));
    return;
  }
  const wav = wavFile(500 * MB, true);
  time('WavReadAndSave500MB', wav.length, () => {
    const m = core.wav(wav);
    core.wavSave(wav, loop(2000, m.frames - 5), null, 0);
  });
  const ogg = oggFile(core, 100 * MB);
  time('OggReadAndSave100MB', ogg.length, () => {
    const m = core.ogg(ogg);
    core.oggSave(ogg, loop(5, Math.floor(m.frames / 2)));
  });
  time('OggCrc100MB', ogg.length, () => core.crc(ogg));
  const stereo = wavFile(600 * 44100 * 4, false);
  time('ToFlac10MinStereo', stereo.length, () => core.toFLAC(stereo));
  const flac = core.toFLAC(stereo);
  time('FlacSave10MinStereo', flac.length, () => core.flacSave(flac, loop(1000, 2000000)));
  const aiff = core.toAIFF(stereo);
  time('AiffSave10MinStereo', aiff.length, () => core.aiffSave(aiff, loop(1000, 2000000)));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
