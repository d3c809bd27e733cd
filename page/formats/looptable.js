// A WAV file's loop records kept compact: in the file's own 24-byte layout, or seven
// numbers a record (start, end exclusive, count, type, multi, cue, fraction) in one Float64Array. A file may hold a
// million records; one object each would take gigabytes. A table is never changed in place: every
// change makes a new one, so history snapshots share tables instead of copying them.
const W = 7;

function put(d, i, l) {
  const o = i * W;
  d[o] = Number(l.start);
  d[o + 1] = Number(l.end);
  d[o + 2] = l.count === undefined ? 0 : Number(l.count);
  d[o + 3] = Number(l.type || 0);
  d[o + 4] = l.multi === undefined ? 1 : Number(l.multi);
  d[o + 5] = Number(l.cue || 0);
  d[o + 6] = Number(l.fraction || 0);
}

// The fields of a record as the WAV file stores them: little-endian u32 cue, type, start, last
// frame (end − 1), fraction and play count, 24 bytes a record.
const RECORD = 24;
function fileField(v, o, f, multi) {
  switch (f) {
    case 0: return v.getUint32(o + 8, true);
    case 1: return v.getUint32(o + 12, true) + 1;
    case 2: return v.getUint32(o + 20, true);
    case 3: return v.getUint32(o + 4, true);
    case 4: return multi;
    case 5: return v.getUint32(o, true);
    default: return v.getUint32(o + 16, true);
  }
}

export class LoopTable {
  constructor(data = new Float64Array(0)) {
    this.own = data;
    this.file = null;
    this.length = Math.floor(data.length / W);
  }

  // The records of a file's smpl chunk in the file's own layout, 24 bytes a record: a copy of
  // that stretch of the file, since the entry's bytes are lent to the decoder and come back as
  // another array.
  static over(bytes, at, count) {
    const t = new LoopTable();
    const records = bytes.slice(at, at + count * RECORD);
    t.file = { view: new DataView(records.buffer), multi: count };
    t.length = count;
    return t;
  }

  // A table of the records of an array of loop objects (a table is returned as it is).
  static of(list) {
    if (list instanceof LoopTable) return list;
    const items = list || [];
    const d = new Float64Array(items.length * W);
    items.forEach((l, i) => put(d, i, l || {}));
    return new LoopTable(d);
  }

  // Field f (0 start, 1 end, 2 count, 3 type, 4 multi, 5 cue, 6 fraction) of record i.
  field(i, f) {
    if (this.file) return fileField(this.file.view, i * RECORD, f, this.file.multi);
    return this.own[i * W + f];
  }

  // Every record's seven numbers in one Float64Array, as the core module takes a table: a new
  // array for a table over a file's bytes, made only when it is asked for.
  get data() {
    if (!this.file) return this.own;
    const d = new Float64Array(this.length * W);
    for (let i = 0; i < this.length; i++) for (let f = 0; f < W; f++) d[i * W + f] = this.field(i, f);
    return d;
  }

  // Record i as a loop object (a fresh one each time), undefined past the end; -1 is the last.
  at(i) {
    const k = i < 0 ? this.length + i : i;
    if (!(k >= 0 && k < this.length)) return undefined;
    const v = (f) => this.field(k, f);
    return { start: v(0), end: v(1), count: v(2), type: v(3), multi: v(4), cue: v(5), fraction: v(6) };
  }

  map(fn) {
    const out = new Array(this.length);
    for (let i = 0; i < this.length; i++) out[i] = fn(this.at(i), i);
    return out;
  }

  // The stored fields of record i (start, end, count, type, cue, fraction), as the dirty rule
  // compares them.
  stored(i) {
    return [0, 1, 2, 3, 5, 6].map((f) => this.field(i, f));
  }

  with(i, loop) {
    const d = this.data.slice();
    put(d, i, loop);
    return new LoopTable(d);
  }

  added(loop) {
    const d = new Float64Array((this.length + 1) * W);
    d.set(this.data);
    put(d, this.length, loop);
    return new LoopTable(d);
  }

  without(i) {
    if (!(i >= 0 && i < this.length)) return this;
    const all = this.data;
    const d = new Float64Array(all.length - W);
    d.set(all.subarray(0, i * W));
    d.set(all.subarray((i + 1) * W), i * W);
    return new LoopTable(d);
  }
}
