// Runs the edit and export bindings of the core module under Node, for comparison with the
// native core on the same input.
//   node edit_node.mjs CORE.js JOBS.json
// JOBS.json: [{fn, args, out}], where an argument {"file": path} is that file's bytes, and
// {"f32": [path, ...], "sampleRate", "length"} decoded audio with one raw float file per channel.
// Prints one JSON line per job: {ok} with the result (byte arrays written to `out`, others
// shown) or {error: message}.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [modulePath, jobsPath] = process.argv.slice(2);
const factory = createRequire(import.meta.url)(modulePath);
const core = await factory({ wasmBinary: readFileSync(modulePath.replace(/\.js$/, '.wasm')) });

function arg(a) {
  if (a && typeof a === 'object' && a.file) return new Uint8Array(readFileSync(a.file));
  if (a && typeof a === 'object' && a.f32) {
    const channels = a.f32.map((p) => {
      const b = readFileSync(p);
      return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));
    });
    return { sampleRate: a.sampleRate, length: a.length, channels };
  }
  return a;
}

for (const job of JSON.parse(readFileSync(jobsPath, 'utf8'))) {
  const r = core[job.fn](...job.args.map(arg));
  if (r.error !== undefined) {
    console.log(JSON.stringify({ error: r.error }));
    continue;
  }
  let v = r.ok;
  if (v instanceof Uint8Array) {
    writeFileSync(job.out, v);
    v = { bytes: v.length };
  } else if (Array.isArray(v) && v[0] instanceof Float32Array) {
    writeFileSync(job.out, Buffer.concat(v.map((c) => Buffer.from(c.buffer, c.byteOffset, c.byteLength))));
    v = { planes: v.length };
  } else if (v && v.bytes instanceof Uint8Array) {
    writeFileSync(job.out, v.bytes);
    v = { ...v, bytes: v.bytes.length };
  }
  console.log(JSON.stringify({ ok: v }));
}
