// A WAV file's loop records kept compact: seven numbers a record (start, end exclusive, count,
// type, multi, cue, fraction) in one Float64Array, as the core hands them over. A file may hold a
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

export class LoopTable {
  constructor(data = new Float64Array(0)) {
    this.data = data;
    this.length = Math.floor(data.length / W);
  }

  // A table of the records of an array of loop objects (a table is returned as it is).
  static of(list) {
    if (list instanceof LoopTable) return list;
    const items = list || [];
    const d = new Float64Array(items.length * W);
    items.forEach((l, i) => put(d, i, l || {}));
    return new LoopTable(d);
  }

  // Record i as a loop object (a fresh one each time), undefined past the end; -1 is the last.
  at(i) {
    const k = i < 0 ? this.length + i : i;
    if (!(k >= 0 && k < this.length)) return undefined;
    const d = this.data;
    const o = k * W;
    return { start: d[o], end: d[o + 1], count: d[o + 2], type: d[o + 3], multi: d[o + 4], cue: d[o + 5], fraction: d[o + 6] };
  }

  map(fn) {
    const out = new Array(this.length);
    for (let i = 0; i < this.length; i++) out[i] = fn(this.at(i), i);
    return out;
  }

  // The stored fields of record i (start, end, count, type, cue, fraction), as the dirty rule
  // compares them.
  stored(i) {
    const o = i * W;
    const d = this.data;
    return [d[o], d[o + 1], d[o + 2], d[o + 3], d[o + 5], d[o + 6]];
  }

  with(i, loop) {
    const d = this.data.slice();
    put(d, i, loop);
    return new LoopTable(d);
  }

  added(loop) {
    const d = new Float64Array(this.data.length + W);
    d.set(this.data);
    put(d, this.length, loop);
    return new LoopTable(d);
  }

  without(i) {
    if (!(i >= 0 && i < this.length)) return this;
    const d = new Float64Array(this.data.length - W);
    d.set(this.data.subarray(0, i * W));
    d.set(this.data.subarray((i + 1) * W), i * W);
    return new LoopTable(d);
  }
}
