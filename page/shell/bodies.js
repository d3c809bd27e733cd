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

// A word view needs both sides at the same offset modulo 4; a chunk that is not (the engine's
// chunks have any length, so once one ends off a word every later one is) is first copied, a
// mebibyte at a time, to an offset that is. The copy runs at memory speed, far faster than
// comparing bytes one by one.
const WORDS_FROM = 64;
let realigned = null;

// True when `chunk` equals `want` from `at` on (the caller has checked that it fits). Four bytes
// at a time for all but the few bytes before the first whole word of `want` and after the last.
export function sameAt(want, at, chunk) {
  const n = chunk.length;
  if (n < WORDS_FROM) return sameBytes(want, at, chunk, 0, n);
  const a = want.byteOffset + at;
  if ((a - chunk.byteOffset) % 4 === 0) return sameWords(want, at, chunk);
  realigned ??= new ArrayBuffer(SLICE + 4);
  for (let off = 0; off < n; off += SLICE) {
    const m = Math.min(SLICE, n - off);
    const copy = new Uint8Array(realigned, (a + off) % 4, m);
    copy.set(chunk.subarray(off, off + m));
    if (!sameWords(want, at + off, copy)) return false;
  }
  return true;
}

function sameBytes(want, at, chunk, from, to) {
  for (let i = from; i < to; i++) if (want[at + i] !== chunk[i]) return false;
  return true;
}

// `sameAt` for a chunk at the same offset modulo 4 as its place in `want`.
function sameWords(want, at, chunk) {
  const n = chunk.length;
  const a = want.byteOffset + at;
  const head = Math.min(n, (4 - (a % 4)) % 4);
  if (!sameBytes(want, at, chunk, 0, head)) return false;
  const words = (n - head) >> 2;
  const x = new Int32Array(want.buffer, a + head, words);
  const y = new Int32Array(chunk.buffer, chunk.byteOffset + head, words);
  for (let k = 0; k < words; k++) if (x[k] !== y[k]) return false;
  return sameBytes(want, at, chunk, head + (words << 2), n);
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
function matcher(bytes, progress) {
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
      if (progress) progress(at, length);
      return true;
    },
  };
}

// True when the body is exactly `bytes` (one array or consecutive arrays). A length that differs
// answers false before anything is read; so does the first piece that differs, and the rest is
// not fetched. `progress(done, total)` hears the bytes compared so far after every piece.
export async function bodyEquals(res, bytes, progress) {
  const want = matcher(bytes, progress);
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
export async function bodyKept(res, bytes, progress) {
  const want = matcher(bytes, progress);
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
