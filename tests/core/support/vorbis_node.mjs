// Runs the WebAssembly encoder module under Node as the page's worker will: the module built
// from its .wasm bytes, encodeVorbis over the samples of a raw little-endian float file.
//   node vorbis_node.mjs MODULE.js IN.f32 RATE CHANNELS QUALITY OUT.ogg [--cancel-after K]
// Prints one "progress <fraction>" line per block. With --cancel-after, the encoding runs in a
// worker thread that is terminated after K progress messages, as the page's cancel button ends
// its worker; then "cancelled" is printed and OUT is never written.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const here = fileURLToPath(import.meta.url);
const encodePath = new URL('../../../vorbis/encode.mjs', import.meta.url);

async function encode({ modulePath, input, rate, channels, quality }, progress) {
  const { encodeVorbis } = await import(encodePath);
  const factory = createRequire(here)(modulePath);
  const mod = await factory({ wasmBinary: readFileSync(modulePath.replace(/\.js$/, '.wasm')) });
  const raw = readFileSync(input);
  const pcm = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
  return encodeVorbis(mod, { rate, channels, frames: pcm.length / channels, pcm, quality }, progress);
}

if (!isMainThread) {
  const out = await encode(workerData, (f) => parentPort.postMessage({ progress: f }));
  parentPort.postMessage({ out }, [out.buffer]);
} else {
  const [modulePath, input, rate, channels, quality, output, flag, after] = process.argv.slice(2);
  const job = { modulePath, input, rate: Number(rate), channels: Number(channels), quality: Number(quality) };
  if (flag !== '--cancel-after') {
    const out = await encode(job, (f) => console.log('progress ' + f));
    writeFileSync(output, out);
  } else {
    const worker = new Worker(here, { workerData: job });
    let seen = 0;
    let ended = false;
    await new Promise((resolve, reject) => {
      worker.on('message', async (m) => {
        // Messages the worker sent before it was ended may still arrive; like the page after its
        // cancel, nothing that comes then is handled.
        if (ended) return;
        if (m.out) return reject(new Error('the encoding finished before it was cancelled'));
        console.log('progress ' + m.progress);
        if (++seen === Number(after)) {
          ended = true;
          await worker.terminate();
          console.log('cancelled');
          resolve();
        }
      });
      worker.on('error', reject);
    });
  }
}
