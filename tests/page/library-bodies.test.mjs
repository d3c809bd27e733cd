// Reading and comparing the host's answers as they arrive, without a browser: real fetch
// Responses over streams cut into pieces of awkward sizes, so that the word comparison meets
// misaligned pieces, a difference in the word part and in the tail, bodies that break off and
// bodies of another length than announced.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { bodyEquals, bodyKept, bodyLength, readBody, sameAt } = await import('../../page/shell/bodies.js');

// A file of `n` bytes that is not periodic in words.
function bytesOf(n, seed = 7) {
  const b = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

// A Response whose body arrives in pieces of the given sizes (cycled), announcing `length`
// (none when null); `fail` makes the stream break off with an error after that many bytes.
// `filling` makes it a byte stream, whose reader fills the arrays the reading side hands it (as
// a fetch body in Chromium); otherwise each piece is an array of its own (as in engines without
// such a reader).
function answer(bytes, { sizes = [65536], length = bytes.length, fail = null, filling = false } = {}) {
  let at = 0;
  let k = 0;
  let pulled = 0;
  const body = new ReadableStream({
    type: filling ? 'bytes' : undefined,
    pull(controller) {
      pulled++;
      if (fail !== null && at >= fail) {
        controller.error(new TypeError('network error'));
        return;
      }
      if (at >= bytes.length) {
        controller.close();
        // A byte stream answers a read that waits in a handed array with its end.
        if (controller.byobRequest) controller.byobRequest.respond(0);
        return;
      }
      const n = Math.min(sizes[k++ % sizes.length], bytes.length - at, fail !== null ? fail - at : Infinity);
      // A piece in a buffer of its own, at an odd offset when the size is odd.
      const room = new Uint8Array(n + 3);
      const piece = room.subarray(n % 2, n % 2 + n);
      piece.set(bytes.subarray(at, at + n));
      at += n;
      controller.enqueue(piece);
    },
  });
  const headers = new Headers();
  if (length !== null) headers.set('Content-Length', String(length));
  const res = new Response(body, { headers });
  res.pulled = () => pulled;
  return res;
}

test('sameAt: word and byte comparison at every alignment', () => {
  const want = bytesOf(4096);
  for (const at of [0, 1, 2, 3, 4, 63, 64, 1000, 1001]) {
    for (const n of [0, 1, 63, 64, 65, 257, 1024]) {
      if (at + n > want.length) continue;
      const chunk = want.slice(at, at + n);
      assert.equal(sameAt(want, at, chunk), true, `equal at ${at}, ${n} bytes`);
      // One differing byte at the start, inside the word part and in the tail.
      for (const pos of [0, n >> 1, n - 1]) {
        if (n === 0) continue;
        const bad = chunk.slice();
        bad[pos] ^= 0x80;
        assert.equal(sameAt(want, at, bad), false, `differs at ${at} + ${pos} of ${n}`);
      }
    }
  }
  // Chunks larger than the realigning copy's mebibyte, off by 1 to 3 from their place: a
  // difference in a later mebibyte and in the last byte is still found.
  const big = bytesOf(2621447);
  for (const at of [1, 2, 3]) {
    const chunk = big.slice(at, big.length - 1);
    assert.equal(sameAt(big, at, chunk), true, `large chunk at ${at}`);
    for (const pos of [1048576 + 5, chunk.length - 1]) {
      const bad = chunk.slice();
      bad[pos] ^= 1;
      assert.equal(sameAt(big, at, bad), false, `large chunk at ${at} differs at ${pos}`);
    }
  }
  // A view that starts inside its buffer compares from its own start.
  const holder = new Uint8Array(4100);
  holder.set(want, 4);
  assert.equal(sameAt(holder.subarray(4), 0, want), true);
  assert.equal(sameAt(want, 0, holder.subarray(4, 4 + 2048)), true);
});

for (const filling of [false, true]) {
const kind = filling ? 'filled by the engine' : 'piece by piece';

test(`bodyEquals, ${kind}: the same bytes, a difference anywhere, another length, a broken body`, async () => {
  const file = bytesOf(300001);
  const flip = (pos) => {
    const b = file.slice();
    b[pos] ^= 1;
    return b;
  };
  const cases = [
    { what: 'same bytes, engine-sized pieces', body: file, want: file, expect: true },
    { what: 'same bytes, odd pieces', body: file, want: file, sizes: [1, 4093, 65537, 3], expect: true },
    { what: 'same bytes, no length announced', body: file, want: file, length: null, sizes: [999], expect: true },
    { what: 'first byte differs', body: flip(0), want: file, expect: false },
    { what: 'a byte in the middle differs, odd pieces', body: flip(150000), want: file, sizes: [4093, 7], expect: false },
    { what: 'last byte differs', body: flip(300000), want: file, sizes: [65536], expect: false },
    { what: 'shorter file', body: file.subarray(0, 300000), want: file, expect: false },
    { what: 'longer file', body: bytesOf(300002), want: file, expect: false },
    { what: 'longer file, no length announced', body: file, want: file.subarray(0, 300000), length: null, expect: false },
    { what: 'shorter file, no length announced', body: file.subarray(0, 299999), want: file, length: null, expect: false },
    { what: 'empty against empty', body: new Uint8Array(0), want: new Uint8Array(0), expect: true },
  ];
  for (const c of cases) {
    const res = answer(c.body, { filling, sizes: c.sizes, length: c.length === undefined ? c.body.length : c.length });
    assert.equal(await bodyEquals(res, c.want), c.expect, c.what);
  }
  // A length that differs answers before the body is read; a difference early stops the reading.
  const short = answer(file.subarray(0, 10), { filling, sizes: [1] });
  assert.equal(await bodyEquals(short, file), false);
  assert.equal(short.pulled() <= 1, true, 'nothing of the body was needed');
  const early = answer(flip(5), { filling, sizes: [1024] });
  assert.equal(await bodyEquals(early, file), false);
  assert.ok(early.pulled() < 10, 'the rest of the body was not fetched');
  // A body that breaks off is a read failure, not an answer.
  await assert.rejects(bodyEquals(answer(file, { filling, fail: 100000 }), file), { message: 'ファイルを読み込めませんでした' });
});

test(`bodyEquals and bodyKept, ${kind}: against a file held as pieces`, async () => {
  const file = bytesOf(300001);
  // The file as a writer's plan gives it: views of another array and a few new bytes, cut
  // where the body's pieces are not, one of them empty.
  const holder = new Uint8Array(file.length + 10);
  holder.set(file, 5);
  const cut = (at) => holder.subarray(5 + at[0], 5 + at[1]);
  const parts = (f) => ({ pieces: [cut([0, 44]), f.slice(44, 61), cut([61, 61]), cut([61, 250000]), f.slice(250000)], length: f.length });
  const want = parts(file);
  const flip = (pos) => {
    const b = file.slice();
    b[pos] ^= 1;
    return b;
  };
  const cases = [
    { what: 'same bytes', body: file, sizes: [65536], same: true },
    { what: 'same bytes, odd pieces', body: file, sizes: [1, 4093, 65537, 3], same: true },
    { what: 'same bytes, no length announced', body: file, length: null, sizes: [999], same: true },
    { what: 'differs in a new piece', body: flip(50), sizes: [7, 4093], same: false },
    { what: 'differs right after a boundary', body: flip(61), sizes: [1000], same: false },
    { what: 'differs in the last piece', body: flip(300000), same: false },
    { what: 'shorter file', body: file.subarray(0, 300000), same: false },
    { what: 'longer file, no length announced', body: bytesOf(300002), length: null, same: false },
    { what: 'longer than announced', body: bytesOf(300002), length: 300001, same: false },
  ];
  for (const c of cases) {
    const res = () => answer(c.body, { filling, sizes: c.sizes, length: c.length === undefined ? c.body.length : c.length });
    assert.equal(await bodyEquals(res(), want), c.same, c.what);
    const kept = await bodyKept(res(), want);
    if (c.same) {
      assert.deepEqual(Buffer.from(kept), Buffer.from(file), c.what);
      assert.equal(kept.byteLength, kept.buffer.byteLength, `${c.what}: the array is the file alone`);
    } else assert.equal(kept, null, c.what);
  }
  // One array is taken as it is, too; a body that breaks off is a read failure.
  assert.deepEqual(Buffer.from(await bodyKept(answer(file, { filling }), file)), Buffer.from(file));
  await assert.rejects(bodyKept(answer(file, { filling, fail: 100000 }), want), { message: 'ファイルを読み込めませんでした' });
  const early = answer(flip(5), { filling, sizes: [1024] });
  assert.equal(await bodyKept(early, want), null);
  assert.ok(early.pulled() < 10, 'the rest of the body was not fetched');
});

test(`readBody, ${kind}: one array of the announced length, or a read failure`, async () => {
  const file = bytesOf(200003);
  for (const sizes of [[65536], [1, 2, 4093], [200003]]) {
    const got = await readBody(answer(file, { filling, sizes }));
    assert.equal(got.length, file.length);
    assert.equal(got.byteLength, got.buffer.byteLength, 'the whole buffer is the file');
    assert.deepEqual(Buffer.from(got), Buffer.from(file), `pieces ${sizes}`);
  }
  assert.deepEqual(Buffer.from(await readBody(answer(file, { filling, length: null, sizes: [777] }))), Buffer.from(file));
  const cases = [
    { what: 'shorter than announced', res: answer(file, { filling, length: file.length + 1 }) },
    { what: 'longer than announced', res: answer(file, { filling, length: file.length - 1, sizes: [1000] }) },
    { what: 'breaks off', res: answer(file, { filling, fail: 5000, sizes: [1000] }) },
  ];
  for (const c of cases) await assert.rejects(readBody(c.res), { message: 'ファイルを読み込めませんでした' }, c.what);
  assert.equal(bodyLength(answer(file, { length: null })), null);
  assert.equal(bodyLength(new Response('x', { headers: { 'Content-Length': '12x' } })), null);
  assert.equal(bodyLength(answer(file)), 200003);
});
}
