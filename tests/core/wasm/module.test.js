// The core module as the page, a worker and Node load it, and the boundary it offers: bytes in
// and out as Uint8Array, plain objects for meta and loops, core errors as Error with the core's
// message, and a loop written and read back through each writer.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');

const modulePath = process.env.SORVINTA_WASM_MODULE;
const gluePath = process.env.SORVINTA_PAGE_GLUE;
if (!modulePath || !fs.existsSync(modulePath)) {
  throw new Error('the core module is missing (build the WebAssembly tree first): ' + modulePath);
}
const wasmPath = modulePath.replace(/\.js$/, '.wasm');
const wasmBytes = fs.readFileSync(wasmPath);
const SorvintaCore = require(modulePath);
const { pathToFileURL } = require('node:url');

let core;
test.before(async () => {
  const { tnCoreBind } = await import(pathToFileURL(gluePath));
  core = tnCoreBind(await SorvintaCore({ wasmBinary: wasmBytes }));
});

// A 16-bit PCM WAV: `frames` frames of `channels` channels, samples counting up.
function wavFile(frames, channels = 2, rate = 44100) {
  const data = frames * channels * 2;
  const b = new Uint8Array(44 + data);
  const v = new DataView(b.buffer);
  const text = (o, s) => [...s].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * channels * 2, true);
  v.setUint16(32, channels * 2, true);
  v.setUint16(34, 16, true);
  text(36, 'data');
  v.setUint32(40, data, true);
  for (let i = 0; i < frames * channels; i++) v.setInt16(44 + 2 * i, (i * 37) % 30000, true);
  return b;
}

test('validity and play counts follow the loop rule', () => {
  const wav = { kind: 'WAV', frames: 100 };
  const flac = { kind: 'FLAC', frames: 2 ** 40 };
  const cases = [
    [wav, null, true],
    [{ kind: 'WAV', frames: 0 }, null, true],
    [wav, { start: 0, end: 100, count: 0 }, true],
    [wav, { start: 0, end: 101, count: 0 }, false],
    [wav, { start: 5, end: 5, count: 0 }, false],
    [wav, { start: -1, end: 10, count: 0 }, false],
    [wav, { start: 0, end: 10, count: 4294967295 }, true],
    [wav, { start: 0, end: 10, count: 4294967296 }, false],
    [wav, { start: 0, end: 10, count: 1.5 }, false],
    [wav, { start: 0, end: 10 }, false],  // a WAV loop without a play count
    [flac, { start: 0, end: 10 }, true],
    [wav, { start: 0.5, end: 10, count: 0 }, false],
    [{ kind: 'WAV', frames: 2 ** 40 }, { start: 0, end: 2 ** 32 + 1, count: 0 }, false],
    [flac, { start: 0, end: 2 ** 32 + 1, count: 0 }, true],
    [flac, { start: 0, end: 10, count: 1.5 }, true],
    [flac, { start: 0, end: 2 ** 53, count: 0 }, false],
  ];
  for (const [meta, loop, expect] of cases) assert.equal(core.valid(meta, loop), expect, JSON.stringify([meta, loop]));
  assert.equal(core.isCount({ kind: 'WAV' }), true);
  assert.equal(core.isCount({ kind: 'MP3' }), true);
  assert.equal(core.isCount({ kind: 'OGG' }), false);
  assert.equal(core.isCount(undefined), false);
});

test('core errors arrive as Error with the core message', () => {
  const cases = [
    [() => core.flac(new TextEncoder().encode('fLaX')), '不正な FLAC'],
    [() => core.ogg(new TextEncoder().encode('OggS')), '破損した Ogg'],
    [() => core.flacSave(core.toFLAC(wavFile(100)), { start: 0, end: 101, tag: 'length' }), '不正な FLAC ループ'],
    [() => core.toFLAC(wavFile(10, 3)), 'FLAC は16/24bit mono/stereoを選択してください'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (e) => e instanceof Error && e.message === message, message);
  }
  assert.throws(() => core.wav('not bytes'), Error);
});

test('bytes cross as Uint8Array copies, meta as a plain object', () => {
  const src = wavFile(1000);
  const buffer = src.buffer.slice(0);
  const meta = core.wav(buffer);  // an ArrayBuffer is taken as its bytes
  assert.equal(Object.getPrototypeOf(meta), Object.prototype);
  assert.deepEqual(
    { kind: meta.kind, rate: meta.rate, channels: meta.channels, frames: meta.frames, bits: meta.bits, loop: meta.loop },
    { kind: 'WAV', rate: 44100, channels: 2, frames: 1000, bits: 16, loop: null },
  );
  const out = core.toFLAC(src);
  assert.ok(out instanceof Uint8Array);
  const again = core.toFLAC(src);
  assert.deepEqual(again, out);  // the first result is not a view that the second call overwrote
  assert.equal(core.crc(new TextEncoder().encode('123456789')), 0x89a1897f);
});

test('a loop written through each writer reads back', async () => {
  const wav = wavFile(5000);
  const flac = core.toFLAC(wav);
  const loop = { start: 1000, end: 4000, count: 0, tag: 'both' };
  const files = [['WAV', wav], ['FLAC', flac]];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvinta-wasm-'));
  try {
    try {
      const w = path.join(dir, 'a.wav');
      const o = path.join(dir, 'a.ogg');
      fs.writeFileSync(w, wav);
      execFileSync('oggenc', ['-Q', '-c', 'TITLE=t', '-o', o, w]);
      files.push(['OGG', new Uint8Array(fs.readFileSync(o))]);
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;  // without oggenc the Ogg case is left out
    }
    for (const [kind, bytes] of files) {
      const meta = await core.audioMeta(bytes);
      assert.equal(meta.kind, kind);
      const saved = core.saveBytes({ bytes, meta, loop, loops: null, loopIndex: 0 });
      assert.ok(saved instanceof Uint8Array);
      const back = core.savedMeta(saved, meta);
      assert.equal(back.loop.start, 1000, kind);
      assert.equal(back.loop.end, 4000, kind);
      if (kind !== 'WAV') assert.equal(back.loop.tag, 'both');
      const removed = core.savedMeta(core.saveBytes({ bytes: saved, meta: back, loop: null }), back);
      assert.equal(removed.loop, null, kind);
    }
    const oggMeta = files.find(([k]) => k === 'OGG');
    if (oggMeta) {
      const m = core.ogg(oggMeta[1]);
      assert.deepEqual(m.comments, ['TITLE=t']);
      assert.match(m.bits, /^\d+ kbps$/);
      assert.equal(core.extension(m, 'song.OGA'), '.oga');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The page's loader as the page bundles it (a classic script, strict), with the module as base64
// text inside and no code generation from strings (the page's policy forbids 'unsafe-eval').
async function loaderScript() {
  const root = path.join(__dirname, '..', '..', '..');
  const { bundleEntry } = await import(pathToFileURL(path.join(root, 'tools', 'bundle.mjs')));
  const contents = "import { coreReady } from './formats/core-load.js';\nglobalThis.tnCoreReady = coreReady;\n";
  return bundleEntry({ contents, resolveDir: path.join(root, 'page'), name: 'loader.js' }, { core: path.dirname(modulePath) });
}

for (const [name, extra] of [
  ['page', (g) => (g.window = g)],
  ['worker', (g) => ((g.self = g), (g.importScripts = () => {}), (g.location = { href: 'blob:null/worker' }))],
]) {
  test(`loads from base64 in a ${name} without eval`, async () => {
    const g = { console, atob, TextDecoder, TextEncoder, WebAssembly, Promise, setTimeout, clearTimeout };
    extra(g);
    const ctx = vm.createContext(g, { codeGeneration: { strings: false, wasm: true } });
    vm.runInContext(await loaderScript(), ctx, { filename: 'application.js' });
    const api = await vm.runInContext('tnCoreReady', ctx);
    assert.ok(api);
    assert.equal(typeof api.wavSave, 'function');
    const meta = api.wav(wavFile(10));
    assert.equal(meta.frames, 10);
    assert.throws(() => api.flac(new Uint8Array(3)), (e) => e.message === '不正な FLAC');
  });
}

// A WAV of the given chunks ([id, body] pairs, pad bytes added), and a smpl body of loops
// ([cue, start, last inclusive, fraction] each) followed by sampler data.
function riffOf(chunks) {
  const parts = [];
  for (const [id, body] of chunks) {
    const head = new Uint8Array(8);
    head.set([...id].map((c) => c.charCodeAt(0)));
    new DataView(head.buffer).setUint32(4, body.length, true);
    parts.push(head, body);
    if (body.length & 1) parts.push(new Uint8Array(1));
  }
  const size = parts.reduce((n, p) => n + p.length, 4);
  const out = new Uint8Array(8 + size);
  out.set([0x52, 0x49, 0x46, 0x46]);
  new DataView(out.buffer).setUint32(4, size, true);
  out.set([0x57, 0x41, 0x56, 0x45], 8);
  let at = 12;
  for (const p of parts) (out.set(p, at), (at += p.length));
  return out;
}
function fmtOf(channels, bits) {
  const b = new Uint8Array(16);
  const v = new DataView(b.buffer);
  v.setUint16(0, 1, true);
  v.setUint16(2, channels, true);
  v.setUint32(4, 44100, true);
  v.setUint32(8, (44100 * channels * bits) / 8, true);
  v.setUint16(12, (channels * bits) / 8, true);
  v.setUint16(14, bits, true);
  return b;
}
function smplOf(loops, samplerData) {
  const b = new Uint8Array(36 + 24 * loops.length + samplerData.length);
  const v = new DataView(b.buffer);
  v.setUint32(28, loops.length, true);
  v.setUint32(32, samplerData.length, true);
  loops.forEach(([cue, start, last, fraction], i) => {
    for (const [k, x] of [cue, 0, start, last, fraction, 0].entries()) v.setUint32(36 + 24 * i + 4 * k, x, true);
  });
  b.set(samplerData, b.length - samplerData.length);
  return b;
}
function noiseOf(n, seed) {
  const b = new Uint8Array(n);
  let x = seed | 1;
  for (let i = 0; i < n; i++) (x ^= x << 13), (x ^= x >>> 17), (x ^= x << 5), (b[i] = x & 255);
  return b;
}

// The module reads a WAV without copying its sample data, and the page assembles the saved
// file from its own array: whatever the chunks' order, what is read and written must be what
// the page holds. Data chunks and the sampler data (which the writer carries over) are larger
// than the module copies ahead of its chunk walk.
test('a WAV is read and saved from the page array whatever its chunk layout', () => {
  const big = noiseOf(200000, 3);  // 50000 stereo 16-bit frames
  const smpl = smplOf([[5, 100, 40000, 9], [6, 10, 19, 0]], noiseOf(70001, 8));
  const layouts = [
    ['smpl after the data', [['fmt ', fmtOf(2, 16)], ['data', big], ['LIST', noiseOf(33, 4)], ['smpl', smpl]]],
    ['smpl before the data', [['fmt ', fmtOf(2, 16)], ['smpl', smpl], ['data', big], ['junk', noiseOf(5, 5)]]],
    ['two data chunks around smpl', [['fmt ', fmtOf(2, 16)], ['data', noiseOf(90001, 6)], ['smpl', smpl], ['data', big]]],
    ['odd-sized 8-bit data', [['fmt ', fmtOf(1, 8)], ['data', noiseOf(200001, 7)], ['smpl', smpl]]],
    ['fmt after the data', [['data', big], ['smpl', smpl], ['fmt ', fmtOf(2, 16)]]],
  ];
  for (const [name, chunks] of layouts) {
    const file = riffOf(chunks);
    const meta = core.wav(file);
    assert.deepEqual(meta.loops.map((l) => [l.cue, l.start, l.end, l.fraction]), [[5, 100, 40001, 9], [6, 10, 20, 0]], name);
    // The loop the file holds, written back: the same file, byte for byte.
    assert.deepEqual(core.wavSave(file, meta.loop, null, 0), file, name);
    assert.deepEqual(core.saveBytes({ bytes: file, meta, loop: meta.loop, loops: null, loopIndex: 0 }), file, name);
    // A moved loop changes the first record's start and last frame, and nothing else.
    const moved = core.wavSave(file, { ...meta.loop, start: 200, end: 30000 }, null, 0);
    const expect = file.slice();
    const at = expect.findIndex((_, i) => String.fromCharCode(...file.subarray(i, i + 4)) === 'smpl') + 8 + 36;
    new DataView(expect.buffer).setUint32(at + 8, 200, true);
    new DataView(expect.buffer).setUint32(at + 12, 29999, true);
    assert.deepEqual(moved, expect, name);
    assert.deepEqual(core.savedMeta(moved, meta).loop.start, 200, name);
  }
  const whole = riffOf([['fmt ', fmtOf(2, 16)], ['data', big]]);
  const offByOne = whole.slice();
  new DataView(offByOne.buffer).setUint32(4, whole.length - 7, true);
  const cut = whole.slice(0, 150000);  // the RIFF size says so, the data chunk's size does not
  new DataView(cut.buffer).setUint32(4, cut.length - 8, true);
  // Samples cut short are read as far as they go, and never written into.
  assert.equal(core.wav(cut).frames, Math.floor((cut.length - 44) / 4));
  for (const call of [() => core.wavSave(cut, null), () => core.saveBytes({ bytes: cut, meta: { kind: 'WAV' }, loop: null })]) {
    assert.throws(call, (e) => e instanceof Error && e.message === '途中で切れた WAV にはループを保存できません');
  }
  const refusals = [
    ['RIFF size off by one', offByOne, '通常の RIFF/WAVE のみ対応'],
    ['no fmt chunk', riffOf([['data', big]]), 'fmt/data がありません'],
  ];
  for (const [name, bytes, message] of refusals) {
    const calls = [
      () => core.wav(bytes),
      () => core.wavSave(bytes, null),
      () => core.saveBytes({ bytes, meta: { kind: 'WAV' }, loop: null }),
    ];
    for (const call of calls) {
      assert.throws(call, (e) => e instanceof Error && e.message === message, name);
    }
  }
});

// The same for AIFF (MARK and INST after a large SSND) and FLAC (large audio after the blocks).
// The sample bytes: an AIFF's SSND body, a FLAC file's bytes after its last metadata block.
function samplesOf(kind, b) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (kind === 'AIFF') {
    for (let at = 12; at + 8 <= b.length; at += 8 + v.getUint32(at + 4) + (v.getUint32(at + 4) & 1)) {
      if (String.fromCharCode(...b.subarray(at, at + 4)) === 'SSND') return b.subarray(at + 8, at + 8 + v.getUint32(at + 4));
    }
    return null;
  }
  let at = 4;
  for (let last = false; !last; at += 4 + ((v.getUint32(at) & 0xffffff) >>> 0)) last = (b[at] & 0x80) !== 0;
  return b.subarray(at);
}

test('AIFF and FLAC files are read and saved from the page array', () => {
  const wav = riffOf([['fmt ', fmtOf(2, 16)], ['data', noiseOf(200000, 9)], ['smpl', smplOf([[0, 100, 40000, 0]], [])]]);
  const cases = [
    ['AIFF', core.toAIFF(wav), core.aiff, core.aiffSave, { start: 200, end: 30000, type: 0 }],
    ['FLAC', core.toFLAC(wav), core.flac, core.flacSave, { start: 200, end: 30000, tag: 'length' }],
  ];
  for (const [kind, file, read, save, moved] of cases) {
    const meta = read(file);
    assert.deepEqual([meta.loop.start, meta.loop.end, meta.frames], [100, 40001, 50000], kind);
    const same = save(file, meta.loop);
    assert.deepEqual(same, file, kind);
    assert.deepEqual(core.saveBytes({ bytes: file, meta, loop: meta.loop }), file, kind);
    const out = save(file, moved);
    const back = read(out);
    assert.deepEqual([back.loop.start, back.loop.end], [200, 30000], kind);
    assert.ok(samplesOf(kind, file).length > 150000, kind);
    assert.deepEqual(samplesOf(kind, out), samplesOf(kind, file), kind);
  }
});
