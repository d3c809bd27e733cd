// Bodies of the host's answers read as they arrive: into one array of the announced length, or
// compared piece by piece with bytes the page holds, so that a large file never sits whole in a
// response buffer or a blob beside the page's own copy. No DOM; `res` is a fetch Response.

const READ_FAILED = 'ファイルを読み込めませんでした';
const SLICE = 1048576;

// The body length the host announced (Content-Length), or null when it gave none usable.
export function bodyLength(res) {
  const text = res.headers && res.headers.get('Content-Length');
  return text != null && /^\d+$/.test(text) ? Number(text) : null;
}

// True when `chunk` equals `want` from `at` on (the caller has checked that it fits). Four bytes
// at a time where both sides allow an aligned word view, which is the usual case for the
// engine's chunks; byte by byte otherwise and for the tail.
export function sameAt(want, at, chunk) {
  const n = chunk.length;
  let i = 0;
  const a = want.byteOffset + at;
  const b = chunk.byteOffset;
  if (n >= 64 && a % 4 === 0 && b % 4 === 0) {
    const words = n >> 2;
    const x = new Int32Array(want.buffer, a, words);
    const y = new Int32Array(chunk.buffer, b, words);
    for (let k = 0; k < words; k++) if (x[k] !== y[k]) return false;
    i = words << 2;
  }
  for (; i < n; i++) if (want[at + i] !== chunk[i]) return false;
  return true;
}

// A reader that fills arrays the caller hands it, where the engine offers one for the body:
// then no piece is a new array, and nothing is left for the collector to find later.
function fillingReader(res) {
  try {
    return res.body.getReader({ mode: 'byob' });
  } catch {
    return null;
  }
}

async function step(reader, view) {
  try {
    return await (view ? reader.read(view) : reader.read());
  } catch {
    throw new Error(READ_FAILED);
  }
}

// Calls `take(chunk)` for every piece of the body in order; `take` answers false to stop early
// (the rest of the body is cancelled). With a filling reader the pieces arrive, one after the
// other, in one slice of 1,048,576 bytes. A body that breaks off is a read failure.
async function eachChunk(res, take) {
  let reader = fillingReader(res);
  let slice = reader ? new ArrayBuffer(SLICE) : null;
  if (!reader) reader = res.body.getReader();
  for (;;) {
    const got = await step(reader, slice && new Uint8Array(slice, 0, SLICE));
    if (got.done) return true;
    if (slice) slice = got.value.buffer;
    if (take(got.value) === false) {
      reader.cancel().catch(() => {});
      return false;
    }
  }
}

// The whole body in one array. With a length announced the array is made once and filled as
// the pieces arrive (by the engine itself where it offers a filling reader); a body of another
// length is a read failure.
export async function readBody(res) {
  const size = bodyLength(res);
  if (size === null || !res.body) return new Uint8Array(await res.arrayBuffer());
  const reader = fillingReader(res);
  if (!reader) return readPieces(res, size);
  let buf = new ArrayBuffer(size);
  let at = 0;
  while (at < size) {
    const got = await step(reader, new Uint8Array(buf, at, size - at));
    if (got.value) buf = got.value.buffer;
    if (got.done) break;
    at += got.value.length;
  }
  // The body must end here: one byte more is a body longer than announced.
  const more = at === size ? await step(reader, new Uint8Array(1)) : { done: true };
  if (at !== size || !more.done) {
    reader.cancel().catch(() => {});
    throw new Error(READ_FAILED);
  }
  return new Uint8Array(buf);
}

async function readPieces(res, size) {
  const out = new Uint8Array(size);
  let at = 0;
  const whole = await eachChunk(res, (chunk) => {
    if (chunk.length > size - at) return false;
    out.set(chunk, at);
    at += chunk.length;
    return true;
  });
  if (!whole || at !== size) throw new Error(READ_FAILED);
  return out;
}

// True when the body is exactly `bytes`. A length that differs answers false before anything is
// read; so does the first piece that differs, and the rest is not fetched.
export async function bodyEquals(res, bytes) {
  const size = bodyLength(res);
  if (size !== null && size !== bytes.length) {
    if (res.body) res.body.cancel().catch(() => {});
    return false;
  }
  if (!res.body) {
    const all = new Uint8Array(await res.arrayBuffer());
    return all.length === bytes.length && sameAt(bytes, 0, all);
  }
  let at = 0;
  const same = await eachChunk(res, (chunk) => {
    if (chunk.length > bytes.length - at || !sameAt(bytes, at, chunk)) return false;
    at += chunk.length;
    return true;
  });
  return same && at === bytes.length;
}
