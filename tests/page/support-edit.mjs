// Helpers of the edit and conversion tests: RIFF chunks read and added by a small builder of
// our own (independent of the core's reader), and the active entry's bytes fetched from the page.
import { readFileSync, writeFileSync } from 'node:fs';

// The chunks of a RIFF/WAVE file in order: {id, body (Buffer), at (offset of the body)}.
export function chunks(buf) {
  if (buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== 'WAVE') throw new Error('not a RIFF/WAVE file');
  const out = [];
  for (let at = 12; at + 8 <= buf.length; ) {
    const id = buf.toString('latin1', at, at + 4);
    const size = buf.readUInt32LE(at + 4);
    out.push({ id, body: buf.subarray(at + 8, at + 8 + size), at: at + 8 });
    at += 8 + size + (size & 1);
  }
  return out;
}

export function chunk(buf, id) {
  return chunks(buf).find((c) => c.id === id);
}

// Appends one chunk to a WAV file and fixes the RIFF size.
export function addChunk(path, id, body) {
  const b = readFileSync(path);
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  const out = Buffer.concat([b, head, body, Buffer.alloc(body.length & 1)]);
  out.writeUInt32LE(out.length - 8, 4);
  writeFileSync(path, out);
  return path;
}

// A "LIST" chunk of type INFO holding one name (INAM), which a cut carries over.
export function infoList(name) {
  const text = Buffer.from(name + '\0', 'latin1');
  const sub = Buffer.alloc(8 + text.length + (text.length & 1));
  sub.write('INAM', 0, 'latin1');
  sub.writeUInt32LE(text.length, 4);
  text.copy(sub, 8);
  return Buffer.concat([Buffer.from('INFO', 'latin1'), sub]);
}

// A cue list with one point, which a cut or silence leaves out and names.
export function cueList(frame) {
  const b = Buffer.alloc(4 + 24);
  b.writeUInt32LE(1, 0);
  b.writeUInt32LE(1, 4);
  b.writeUInt32LE(frame, 8);
  b.write('data', 12, 'latin1');
  b.writeUInt32LE(frame, 24);
  return b;
}

// The smpl loops of a WAV as stored: [start, end exclusive, count].
export function smplLoops(buf) {
  const s = chunk(buf, 'smpl');
  if (!s) return [];
  const n = s.body.readUInt32LE(28);
  const out = [];
  for (let i = 0; i < n; i++) {
    const o = 36 + 24 * i;
    out.push([s.body.readUInt32LE(o + 8), s.body.readUInt32LE(o + 12) + 1, s.body.readUInt32LE(o + 20)]);
  }
  return out;
}

// Bytes in the page as a Buffer: the active entry's, or what `pick` (run in the page) answers.
export async function pageBytes(page, pick = () => active.bytes) {
  const text = await page.evaluate(`(() => {
    const b = (${pick.toString()})();
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
    return btoa(s);
  })()`);
  return Buffer.from(text, 'base64');
}

// Waits until the status line reads `text` and the page is idle again; a wait that ends
// without it says what the status line read instead.
export async function statusIs(page, text, timeout = 20000) {
  try {
    await page.waitForFunction(
      (t) => document.getElementById('status').textContent === t && !editBusy && !saveBusy && buffer !== null,
      text,
      { timeout },
    );
  } catch (e) {
    const now = await page.evaluate(() => document.getElementById('status').textContent);
    throw new Error(`status ${JSON.stringify(now)}, not ${JSON.stringify(text)}`);
  }
}
