// The module's decoders under Node, as the page's worker drives them: core.Decoder over a
// source that copies the file's bytes (held in memory here) into the module in windows, the
// blocks copied out of the module's memory into planar Float32Arrays. Prints one line per file:
// name, frames, ms.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [modulePath, ...files] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const core = await require(modulePath)({ wasmBinary: readFileSync(modulePath.replace(/\.js$/, '.wasm')) });

for (const file of files) {
  const bytes = readFileSync(file);
  const t0 = performance.now();
  const dec = new core.Decoder({
    size: bytes.length,
    readInto(offset, dst) {
      const n = Math.max(0, Math.min(dst.length, bytes.length - offset));
      dst.set(bytes.subarray(offset, offset + n));
      return n;
    },
  });
  const info = dec.info();
  if (info.error) throw new Error(`${file}: ${info.error}`);
  // Planar channels of the header's length where it gives one (grown by doubling past it, or
  // from 1 M frames where it gives none).
  const channels = info.ok.channels;
  let cap = Math.min(Math.max(info.ok.expectedFrames, 1 << 20), 1 << 27);
  let planes = Array.from({ length: channels }, () => new Float32Array(cap));
  let length = 0;
  for (;;) {
    const r = dec.decode(65536);
    if (r.error) throw new Error(`${file}: ${r.error}`);
    if (r.ok === 0) break;
    if (length + r.ok > cap) {
      cap *= 2;
      planes = planes.map((p) => {
        const q = new Float32Array(cap);
        q.set(p.subarray(0, length));
        return q;
      });
    }
    for (let k = 0; k < channels; k++) planes[k].set(dec.channel(k), length);
    length += r.ok;
  }
  dec.delete();
  console.log(`${file}\t${length}\t${(performance.now() - t0).toFixed(1)}`);
}
