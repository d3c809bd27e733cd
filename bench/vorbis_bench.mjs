// The Ogg Vorbis encoder module under Node against native oggenc on the same audio: 3 minutes
// of stereo 44.1 kHz at quality 6, fed in blocks of 16384 frames as the page's worker does.
//   node bench/vorbis_bench.mjs path/to/sorvinta-vorbis.js
// Prints the module's start-up and encoding time, oggenc's time on a 16-bit WAV of the same
// samples, their ratio, and the two output sizes.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

const modulePath = resolve(process.argv[2] || '');
const rate = 44100, channels = 2, frames = 180 * rate, quality = 6;

// Tones with a slow level change and a little noise: music-like, not constant.
const pcm = new Float32Array(frames * channels);
let x = 1;
for (let i = 0; i < frames; i++) {
  const t = i / rate, env = 0.5 + 0.4 * Math.sin(2 * Math.PI * 0.1 * t);
  x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
  const noise = ((x >>> 0) / 4294967296 - 0.5) * 0.02;
  pcm[2 * i] = env * 0.3 * (Math.sin(2 * Math.PI * 220 * t) + 0.5 * Math.sin(2 * Math.PI * 1650 * t)) + noise;
  pcm[2 * i + 1] = env * 0.3 * (Math.sin(2 * Math.PI * 330 * t) + 0.5 * Math.sin(2 * Math.PI * 2475 * t)) - noise;
}

// The same samples as a 16-bit WAV for oggenc.
function wav16() {
  const data = frames * channels * 2, b = Buffer.alloc(44 + data);
  b.write('RIFF', 0); b.writeUInt32LE(36 + data, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * channels * 2, 28); b.writeUInt16LE(channels * 2, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(data, 40);
  for (let i = 0; i < pcm.length; i++) b.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(pcm[i] * 32768))), 44 + 2 * i);
  return b;
}

const dir = mkdtempSync(join(tmpdir(), 'sorvinta-vorbis-bench-'));
try {
  const { encodeVorbis } = await import(new URL('../vorbis/encode.mjs', import.meta.url));
  const t0 = performance.now();
  const factory = createRequire(import.meta.url)(modulePath);
  const mod = await factory({ wasmBinary: readFileSync(modulePath.replace(/\.js$/, '.wasm')) });
  const t1 = performance.now();
  const out = encodeVorbis(mod, { rate, channels, frames, pcm, quality });
  const t2 = performance.now();

  const input = join(dir, 'in.wav'), native = join(dir, 'native.ogg');
  writeFileSync(input, wav16());
  const t3 = performance.now();
  execFileSync('oggenc', ['-Q', '-q', String(quality), '-o', native, input]);
  const t4 = performance.now();

  const wasmMs = t2 - t1, nativeMs = t4 - t3;
  console.log(`module start-up            ${(t1 - t0).toFixed(0)} ms`);
  console.log(`WebAssembly encode, 3 min  ${wasmMs.toFixed(0)} ms  (${out.length} bytes)`);
  console.log(`oggenc -q ${quality}, 3 min        ${nativeMs.toFixed(0)} ms  (${statSync(native).size} bytes)`);
  console.log(`WebAssembly / oggenc       ${(wasmMs / nativeMs).toFixed(2)}  (goal ≤ 2)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
