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

// The body in one new array of `size` bytes, filled as the pieces arrive (by the engine itself
// where it offers a filling reader), `take(chunk)` hearing each piece once it is in place (false
// stops the read); null when the body is shorter or longer than `size` or `take` refused a piece.
async function fillArray(res, size, take = () => true) {
  const reader = fillingReader(res);
  if (!reader) {
    const out = new Uint8Array(size);
    let at = 0;
    const whole = await eachChunk(res, (chunk) => {
      if (chunk.length > size - at || !take(chunk)) return false;
      out.set(chunk, at);
      at += chunk.length;
      return true;
    });
    return whole && at === size ? out : null;
  }
  let buf = new ArrayBuffer(size);
  let at = 0;
  while (at < size) {
    const got = await step(reader, new Uint8Array(buf, at, size - at));
    if (got.value) buf = got.value.buffer;
    if (got.done) break;
    if (!take(got.value)) {
      reader.cancel().catch(() => {});
      return null;
    }
    at += got.value.length;
  }
  if (at !== size) return null;
  // The body must end here: one byte more is a body longer than announced.
  const more = await step(reader, new Uint8Array(1));
  if (!more.done) {
    reader.cancel().catch(() => {});
    return null;
  }
  return new Uint8Array(buf);
}

// The whole body in one array. With a length announced the array is made once and filled as
// the pieces arrive; a body of another length is a read failure.
export async function readBody(res) {
  const size = bodyLength(res);
  if (size === null || !res.body) return new Uint8Array(await res.arrayBuffer());
  const out = await fillArray(res, size);
  if (!out) throw new Error(READ_FAILED);
  return out;
}

// A comparison, from the start on, of the pieces of a body with bytes the page holds: one array
// or consecutive arrays ({pieces, length}, a file as a writer's plan gives it). `take(chunk)`
// answers false at the first difference or when the chunk runs past the end.
function matcher(bytes) {
  const pieces = Array.isArray(bytes.pieces) ? bytes.pieces : [bytes];
  const length = bytes.length;
  let k = 0;
  let inPiece = 0;
  let at = 0;
  return {
    length,
    done: () => at === length,
    take(chunk) {
      if (chunk.length > length - at) return false;
      for (let off = 0; off < chunk.length; ) {
        while (inPiece === pieces[k].length) {
          k++;
          inPiece = 0;
        }
        const n = Math.min(pieces[k].length - inPiece, chunk.length - off);
        if (!sameAt(pieces[k], inPiece, off === 0 && n === chunk.length ? chunk : chunk.subarray(off, off + n))) return false;
        inPiece += n;
        off += n;
      }
      at += chunk.length;
      return true;
    },
  };
}

// True when the body is exactly `bytes` (one array or consecutive arrays). A length that differs
// answers false before anything is read; so does the first piece that differs, and the rest is
// not fetched.
export async function bodyEquals(res, bytes) {
  const want = matcher(bytes);
  const size = bodyLength(res);
  if (size !== null && size !== want.length) {
    if (res.body) res.body.cancel().catch(() => {});
    return false;
  }
  if (!res.body) {
    const all = new Uint8Array(await res.arrayBuffer());
    return all.length === want.length && want.take(all);
  }
  const same = await eachChunk(res, (chunk) => want.take(chunk));
  return same && want.done();
}

// The body in one array when it is exactly `bytes` (one array or consecutive arrays), null when
// it is not: the comparison of `bodyEquals` made while the body fills an array of its own, so
// that bytes known to be on disk are had without putting them together a second time.
export async function bodyKept(res, bytes) {
  const want = matcher(bytes);
  const size = bodyLength(res);
  if (size !== null && size !== want.length) {
    if (res.body) res.body.cancel().catch(() => {});
    return null;
  }
  if (!res.body) {
    const all = new Uint8Array(await res.arrayBuffer());
    return all.length === want.length && want.take(all) ? all : null;
  }
  const out = await fillArray(res, want.length, (chunk) => want.take(chunk));
  return out && want.done() ? out : null;
}
