// The module's decoders (core.Decoder) against the same decoders built natively: the frames
// sorvinta-cli decodes, written out as a 32-bit float WAV, for files of other programs of
// every kind. Lossless kinds give the same floats; Vorbis and MP3 to the rounding of another
// build of their float decoders. Also the source the page hands in: read in pieces, never whole.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const modulePath = process.env.SORVINTA_WASM_MODULE;
const cli = process.env.SORVINTA_CLI;
if (!modulePath || !fs.existsSync(modulePath)) {
  throw new Error('the core module is missing (build the WebAssembly tree first): ' + modulePath);
}
const SorvintaCore = require(modulePath);

let core;
let dir;
test.before(async () => {
  core = await SorvintaCore({ wasmBinary: fs.readFileSync(modulePath.replace(/\.js$/, '.wasm')) });
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvinta-decode-'));
});
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// A file as the page's source: reads of an offset and length, counted.
function sourceOf(bytes) {
  const source = {
    size: bytes.length,
    reads: 0,
    largest: 0,
    readInto(offset, dst) {
      const n = Math.max(0, Math.min(dst.length, bytes.length - offset));
      dst.set(bytes.subarray(offset, offset + n));
      source.reads++;
      source.largest = Math.max(source.largest, dst.length);
      return n;
    },
  };
  return source;
}

function decodeModule(bytes) {
  const source = sourceOf(bytes);
  const dec = new core.Decoder(source);
  try {
    const info = dec.info();
    if (info.error) return { error: info.error };
    const channels = [];
    for (let k = 0; k < info.ok.channels; k++) channels.push([]);
    for (;;) {
      const r = dec.decode(4099);
      assert.ok(!r.error, r.error);
      if (r.ok === 0) break;
      // A view into the module's memory: copied before the next call.
      for (let k = 0; k < channels.length; k++) channels[k].push(dec.channel(k).slice());
    }
    const joined = channels.map((parts) => {
      const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) {
        out.set(p, at);
        at += p.length;
      }
      return out;
    });
    return { info: info.ok, status: dec.status(), channels: joined, source };
  } finally {
    dec.delete();
  }
}

// The native decoders' frames, through sorvinta-cli's conversion to a 32-bit float WAV.
function decodeNative(file, channels) {
  const out = file + '.native.wav';
  execFileSync(cli, ['convert', file, out, '--to', 'wav', '--bits', '32']);
  const b = fs.readFileSync(out);
  let at = 12;
  while (b.toString('latin1', at, at + 4) !== 'data') at += 8 + b.readUInt32LE(at + 4);
  const n = b.readUInt32LE(at + 4) / 4 / channels;
  const planes = [];
  for (let k = 0; k < channels; k++) planes.push(new Float32Array(n));
  for (let i = 0; i < n; i++) for (let k = 0; k < channels; k++) planes[k][i] = b.readFloatLE(at + 8 + (i * channels + k) * 4);
  return planes;
}

const sh = (cmd) => execFileSync('bash', ['-c', cmd], { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] });

test('the module decodes every kind to the native frames', () => {
  sh('sox -D -n -r 44100 -c 2 -b 16 s16.wav synth 2 sine 440 sine 661 synth 2 whitenoise amod 0.05 1');
  sh('sox -D -n -r 48000 -c 1 -b 24 s24.wav synth 1 sine 440 synth 1 whitenoise amod 0.05 1');
  const cases = [
    ['s16.wav', '', 0],
    ['f32.wav', 'sox s16.wav -e floating-point -b 32 f32.wav', 0],
    ['s24.aiff', 'sox s24.wav s24.aiff', 0],
    ['s24.flac', 'flac -s -f -o s24.flac s24.wav', 0],
    ['s16.ogg', 'oggenc -Q -o s16.ogg s16.wav', 1e-5],
    ['lame.mp3', 'lame --quiet -b 128 s16.wav lame.mp3', 1e-4],
    ['ffmpeg.mp3', 'ffmpeg -v error -i s24.wav -c:a libmp3lame ffmpeg.mp3', 1e-4],
  ];
  for (const [name, command, tolerance] of cases) {
    if (command) sh(command);
    const file = path.join(dir, name);
    const bytes = fs.readFileSync(file);
    const d = decodeModule(bytes);
    assert.ok(!d.error, `${name}: ${d.error}`);
    assert.equal(d.status.truncated, false, name);
    assert.equal(d.status.framesRead, d.channels[0].length, name);
    // Read in windows of the decoder's own size, not as one copy of the file.
    assert.ok(d.source.largest <= 256 * 1024, `${name}: a read of ${d.source.largest} bytes`);
    const native = decodeNative(file, d.info.channels);
    assert.equal(d.channels[0].length, native[0].length, name);
    let most = 0;
    for (let k = 0; k < native.length; k++)
      for (let i = 0; i < native[k].length; i++) most = Math.max(most, Math.abs(d.channels[k][i] - native[k][i]));
    assert.ok(most <= tolerance, `${name}: ${most} apart`);
  }
});

test('the module says what it cannot decode and what was cut short', () => {
  assert.deepEqual(decodeModule(Buffer.from('just text, named .wav\n')), { error: '音声ファイルではありません' });
  assert.deepEqual(decodeModule(Buffer.alloc(0)), { error: '空のファイルです' });
  sh('flac -s -f -o cut.flac s16.wav');
  const whole = fs.readFileSync(path.join(dir, 'cut.flac'));
  const d = decodeModule(whole.subarray(0, Math.floor(whole.length / 3)));
  assert.equal(d.status.truncated, true);
  assert.equal(d.status.expectedFrames, 88200);
  assert.ok(d.status.framesRead > 0 && d.status.framesRead < 88200 / 2, String(d.status.framesRead));
});
