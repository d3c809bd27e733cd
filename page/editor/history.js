// The per-entry edit history: snapshots of the entry's state (bytes shared, never copied), the
// saved state made the first time an entry changes, the dirty rule and the two stacks.
import { LoopTable } from '../formats/looptable.js';

export const HIST_STEPS = 30;
export const HIST_BYTES = 402653184; // 384 MiB of distinct audio arrays held by one entry's history

export function copyLoop(loop) {
  return loop ? { ...loop } : null;
}

// A LoopTable is never changed in place, so snapshots share it; an array of loop objects is copied.
export function copyLoops(loops) {
  if (loops instanceof LoopTable) return loops;
  return Array.isArray(loops) ? loops.map((l) => (l ? { ...l } : l)) : undefined;
}

// A snapshot of what an edit can change. The byte array and meta are shared: an installed array
// is never modified, so holding it is safe.
export function snapState(f) {
  const s = { bytes: f.bytes, meta: f.meta, loop: copyLoop(f.loop), loopIndex: f.loopIndex || 0 };
  if (f.loops) s.loops = copyLoops(f.loops);
  return s;
}

// The state the entry was loaded in, kept until a save replaces it.
export function initS(f) {
  if (f.savedState) return;
  f.savedState = { bytes: f.bytes, meta: f.meta, loop: copyLoop(f.meta && f.meta.loop), loopIndex: 0 };
  f.diskBytes = f.bytes;
}

// The loops a state would write, reduced to what is stored, for comparing two states. For WAV a
// list of rows [start, end, count, type, cue, fraction], read from the state's records as they
// are asked for: a file of a million records is compared without a million copies.
export function loopSet(state) {
  const kind = state.meta && state.meta.kind;
  if (kind !== 'WAV') return state.loop ? { ...state.loop } : null;
  return new StoredLoops(LoopTable.of(state.loops || (state.meta && state.meta.loops) || []),
    state.loopIndex || 0, state.loop);
}

const row = (l) => [l.start, l.end, l.count, l.type || 0, l.cue || 0, l.fraction || 0];

class StoredLoops {
  constructor(table, index, loop) {
    this.table = table;
    this.index = index;
    this.loop = loop || null;
    const n = table.length;
    if (this.loop) this.length = index < n ? n : n + 1;
    else this.length = n && index < n ? n - 1 : n;
  }

  row(k) {
    const { table, index, loop } = this;
    if (loop) {
      if (k === index && index < table.length) return row({ ...table.at(k), ...loop });
      if (k === table.length) return row(loop);
      return table.stored(k);
    }
    return table.stored(table.length && index < table.length && k >= index ? k + 1 : k);
  }

  map(fn) {
    const out = new Array(this.length);
    for (let k = 0; k < this.length; k++) out[k] = fn(this.row(k), k);
    return out;
  }

  same(other) {
    if (this.length !== other.length) return false;
    const overlaid = (s, k) => s.loop && (k === s.index || k >= s.table.length);
    const shift = (s, k) => (!s.loop && s.table.length && s.index < s.table.length && k >= s.index ? k + 1 : k);
    const a = this.table;
    const b = other.table;
    for (let k = 0; k < this.length; k++) {
      if (overlaid(this, k) || overlaid(other, k)) {
        if (tnCanon(this.row(k)) !== tnCanon(other.row(k))) return false;
        continue;
      }
      // Straight from the two tables: start, end, count, type, cue and fraction.
      const x = shift(this, k);
      const y = shift(other, k);
      if (a === b && x === y) continue;
      for (const f of [0, 1, 2, 3, 5, 6]) if (a.field(x, f) !== b.field(y, f)) return false;
    }
    return true;
  }
}

export function sameLoopSet(a, b) {
  if (a instanceof StoredLoops && b instanceof StoredLoops) return a.same(b);
  const plain = (v) => (v instanceof StoredLoops ? v.map((r) => r) : v);
  return tnCanon(plain(a)) === tnCanon(plain(b));
}

// Key order does not matter for a loop record: compare over sorted keys.
export function tnCanon(v) {
  if (v === null || v === undefined) return 'null';
  if (Array.isArray(v)) return '[' + v.map(tnCanon).join(',') + ']';
  if (typeof v === 'object') {
    return '{' + Object.keys(v).sort().filter((k) => v[k] !== undefined)
      .map((k) => JSON.stringify(k) + ':' + tnCanon(v[k])).join(',') + '}';
  }
  return JSON.stringify(v);
}

export function markD(f) {
  initS(f);
  f.dirty = f.bytes !== f.savedState.bytes || !sameLoopSet(loopSet(snapState(f)), loopSet(f.savedState));
}

// Keeps at most 30 steps and 384 MiB of distinct byte arrays; the newest step always stays.
export function trimHist(undo) {
  while (undo.length > HIST_STEPS) undo.shift();
  const seen = new Set();
  let sum = 0;
  for (let i = undo.length - 1; i >= 0; i--) {
    const b = undo[i].bytes;
    if (b && !seen.has(b)) {
      seen.add(b);
      sum += b.length;
    }
    if (sum > HIST_BYTES && i < undo.length - 1) {
      undo.splice(0, i + 1);
      return;
    }
  }
}

export function pushHist(f) {
  initS(f);
  f.undo.push(snapState(f));
  f.redo = [];
  trimHist(f.undo);
}

export function assignState(f, state) {
  f.bytes = state.bytes;
  f.meta = state.meta;
  f.loopIndex = state.loopIndex || 0;
  f.loop = copyLoop(state.loop);
  if (state.loops) f.loops = copyLoops(state.loops);
  else delete f.loops;
  markD(f);
}

// The entry's byte array `from` replaced by `to` wherever the entry holds it: its state, the
// saved state, the bytes on disk and every snapshot. Bytes lent to a worker come back as a new
// array of the same content; replacing every hold keeps the rules that compare arrays by
// identity (dirty, the history's size) as they were.
export function rebindBytes(f, from, to) {
  if (f.bytes === from) f.bytes = to;
  if (f.diskBytes === from) f.diskBytes = to;
  for (const s of [f.savedState, ...(f.undo || []), ...(f.redo || [])]) if (s && s.bytes === from) s.bytes = to;
}
