// The page's side of the audio core: gives the page the container functions under their own
// names. Bytes go in and come out as Uint8Array, `meta` is a plain object (a WAV's loop records in
// a LoopTable, see looptable.js), and a core error is an Error whose message is the core's text,
// shown to the user as it is.
//
// This module holds no module instance of its own: `installCore` puts a bound core in place (the
// page's loader does it once the module runs; tests may install what they need), and the named
// functions below call it. The page's loader is core-load.js; Node and workers call
// `tnCoreBind(await SorvintaCore(...))` themselves.

import facts from '../../facts/facts.json' with { type: 'json' };
import { LoopTable } from './looptable.js';

// The module's calls answer {ok: value} or {error: message}; this is the one place that turns
// the second into a thrown Error.
export function tnCoreUnwrap(result) {
  if (result && Object.prototype.hasOwnProperty.call(result, 'error')) throw new Error(result.error);
  return result.ok;
}

// A byte argument as the module takes it: Uint8Array as is, other views and buffers wrapped.
export function tnCoreBytes(b) {
  if (b instanceof Uint8Array) return b;
  if (ArrayBuffer.isView(b)) return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
  if (b instanceof ArrayBuffer) return new Uint8Array(b);
  throw new Error('バイト列ではありません');
}

// Writers are called with the library entry (its `bytes` are what `meta` describes) or with the
// bytes themselves.
function tnCoreEntryBytes(entry) {
  return tnCoreBytes(entry && !ArrayBuffer.isView(entry) && !(entry instanceof ArrayBuffer) ? entry.bytes : entry);
}

// A writer's answer is a plan over the bytes it was given: {size, pieces}, each piece a range
// {from, size} of those bytes or a Uint8Array of new bytes. `tnCorePieces` turns it into the
// file as a list of arrays (views of the caller's own array and the new bytes, nothing copied):
// an upload takes them as they are, a comparison walks them, and the module reads the new file's
// structure through `subarray` as it reads an array's. `tnCoreAssemble` puts the file together
// in one array.
export function tnCorePieces(plan, input) {
  const pieces = [];
  let size = 0;
  for (const p of plan.pieces) {
    const part = p instanceof Uint8Array ? p : input.subarray(p.from, p.from + p.size);
    if (part.length !== (p instanceof Uint8Array ? p.length : p.size) || size + part.length > plan.size) {
      throw new Error('内部エラー: 保存データの組み立てに失敗しました');
    }
    if (part.length) pieces.push(part);
    size += part.length;
  }
  if (size !== plan.size) throw new Error('内部エラー: 保存データの組み立てに失敗しました');
  return tnCoreParts(pieces);
}

// Bytes held as consecutive arrays: {pieces, length, subarray(from, to)}. `subarray` answers a
// view where the range lies in one piece and a copy of the range where it spans several (the
// module asks for the structure around the samples only, in short ranges).
export function tnCoreParts(pieces) {
  const starts = [];
  let length = 0;
  for (const p of pieces) {
    starts.push(length);
    length += p.length;
  }
  const subarray = (from = 0, to = length) => {
    const a = Math.max(0, Math.min(length, from));
    const b = Math.max(a, Math.min(length, to));
    let k = 0;
    while (k + 1 < pieces.length && starts[k + 1] <= a) k++;
    if (!pieces.length || b - a === 0) return new Uint8Array(0);
    if (b <= starts[k] + pieces[k].length) return pieces[k].subarray(a - starts[k], b - starts[k]);
    const out = new Uint8Array(b - a);
    for (let at = a; at < b; k++) {
      const part = pieces[k].subarray(at - starts[k], Math.min(pieces[k].length, b - starts[k]));
      out.set(part, at - a);
      at += part.length;
    }
    return out;
  };
  return { pieces, length, subarray };
}

export function tnCoreAssemble(plan, input) {
  return tnCoreJoin(tnCorePieces(plan, input));
}

// Consecutive arrays in one array. A file of one piece (an Ogg file is rewritten throughout, so
// its plan is one array of new bytes) is that array itself.
export function tnCoreJoin(parts) {
  if (parts.pieces.length === 1) return parts.pieces[0];
  const out = new Uint8Array(parts.length);
  let at = 0;
  for (const p of parts.pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function isParts(b) {
  return !!b && Array.isArray(b.pieces) && typeof b.subarray === 'function';
}

// A WAV meta's records arrive as where they lie in the bytes read ({at, count}), or as one
// Float64Array where those bytes are pieces; the page reads them through a LoopTable.
function withLoopTable(result, bytes) {
  if (!result || result.kind !== 'WAV') return result;
  if (result.loops instanceof Float64Array) result.loops = new LoopTable(result.loops);
  else if (result.loops && bytes instanceof Uint8Array) {
    result.loops = LoopTable.over(bytes, result.loops.at, result.loops.count);
  }
  return result;
}

// `mp3Read` (the count of an MP3's decoded frames) completes `audioMeta` where it is given.
export function tnCoreBind(mod, { mp3Read } = {}) {
  const call = (name, ...args) => {
    if (typeof mod[name] !== 'function') throw new Error(name + ' は利用できません');
    return withLoopTable(tnCoreUnwrap(mod[name](...args)), args[0]);
  };
  const has = (name) => typeof mod[name] === 'function';
  const api = {
    isCount: (meta) => call('isCount', meta),
    valid: (meta, loop) => call('valid', meta, loop),
  };
  // Readers: bytes -> meta.
  for (const name of ['wav', 'ogg', 'aiff', 'flac', 'mp3Info']) {
    if (has(name)) api[name] = (bytes) => call(name, tnCoreBytes(bytes));
  }
  // Writers of one loop: (entry or bytes, loop) -> bytes.
  if (has('oggSave')) api.oggSave = (entry, loop) => call('oggSave', tnCoreEntryBytes(entry), loop ?? null);
  for (const name of ['aiffSave', 'flacSave']) {
    if (has(name + 'Plan')) {
      api[name] = (entry, loop) => {
        const bytes = tnCoreEntryBytes(entry);
        return tnCoreAssemble(call(name + 'Plan', bytes, loop ?? null), bytes);
      };
    }
  }
  if (has('wavSavePlan')) {
    // WAV also writes the entry's loop list: `loops` with the edited loop at `loopIndex`.
    api.wavSave = (entry, loop, loops, loopIndex) => {
      const bytes = tnCoreEntryBytes(entry);
      const plan = call('wavSavePlan', bytes, loop ?? null, loops ?? (entry && entry.loops) ?? null,
                        loopIndex ?? (entry && entry.loopIndex) ?? 0);
      return tnCoreAssemble(plan, bytes);
    };
  }
  // Bytes -> bytes.
  for (const name of ['toFLAC', 'toAIFF']) {
    if (has(name)) api[name] = (bytes) => call(name, tnCoreBytes(bytes));
  }
  if (has('crc')) api.crc = (bytes) => call('crc', tnCoreBytes(bytes));
  // The analyses: decoded audio as planar Float32Arrays (one per channel) and the rate; the
  // search's `report(p)` gets the progress and stops the search by answering true.
  for (const name of ['intLoud', 'peakAnalysis', 'ampTarget', 'ampAnalyze', 'detect', 'tempoAnalyze', 'tapTempo']) {
    if (has(name)) api[name] = (...args) => call(name, ...args);
  }
  // The waveform's summary of one channel fed in pieces: add(Float32Array) in order, then
  // finish() answers the levels [{min, max}] and frees the builder.
  if (has('PeakFeed')) {
    api.peakFeed = () => {
      const feed = new mod.PeakFeed();
      return {
        add: (piece) => tnCoreUnwrap(feed.add(piece)),
        finish: () => {
          try {
            return tnCoreUnwrap(feed.finish());
          } finally {
            feed.delete();
          }
        },
      };
    };
  }
  if (has('savePlan')) {
    // The entry's file as saved, as pieces over its own bytes (`savePieces`) or in one array.
    api.savePieces = (entry) => {
      const bytes = tnCoreBytes(entry.bytes);
      const plan = call('savePlan', bytes, entry.meta, entry.loop ?? null, entry.loops ?? null, entry.loopIndex ?? 0);
      return tnCorePieces(plan, bytes);
    };
    api.saveBytes = (entry) => tnCoreJoin(api.savePieces(entry));
  }
  if (has('savedMeta')) {
    api.savedMeta = (bytes, meta) => call('savedMeta', isParts(bytes) ? bytes : tnCoreBytes(bytes), meta);
  }
  // The loop report's CSV file from the entries' plain fields (Uint8Array, byte order mark first).
  if (has('loopReport')) api.loopReport = (entries) => call('loopReport', entries);
  if (has('mp3Bitrate')) api.mp3Bitrate = (meta, fileLength) => call('mp3Bitrate', meta, Number(fileLength));
  if (has('extension')) api.extension = (meta, name) => call('extension', meta, String(name ?? ''));
  // The audio edits and the export's steps. Decoded audio crosses as {sampleRate, length,
  // channels: [Float32Array]} (an AudioBuffer is read into that form); the module copies it in.
  for (const name of ['cutRanges', 'cutLoops', 'fadeGain', 'exportPlan', 'exportLoops']) {
    if (has(name)) api[name] = (...args) => call(name, ...args);
  }
  if (has('cutWavBytes')) api.cutWavBytes = (bytes, a, b, keep) => call('cutWavBytes', tnCoreBytes(bytes), a, b, !!keep);
  if (has('cutOggToWav')) {
    api.cutOggToWav = (entry, audio, a, b, keep) =>
      call('cutOggToWav', entry.meta, entry.loop ?? null, tnCoreAudio(audio), a, b, !!keep);
  }
  if (has('fxW')) api.fxW = (bytes, mode, a, b, curve) => call('fxW', tnCoreBytes(bytes), mode, a, b, curve ?? null);
  if (has('fxO')) api.fxO = (entry, audio) => call('fxO', entry.meta, entry.loop ?? null, tnCoreAudio(audio));
  // The export WAV written a piece at a time: put(channel, from, Float32Array) for each piece,
  // then finish(loops) answers the file; either finish or drop frees the writer.
  if (has('ExportWavFeed')) {
    api.exportWavFeed = (rate, channels, n, bits) => {
      const feed = new mod.ExportWavFeed();
      try {
        tnCoreUnwrap(feed.start(rate, channels, n, bits));
      } catch (e) {
        feed.delete();
        throw e;
      }
      return {
        put: (channel, from, piece) => tnCoreUnwrap(feed.put(channel, from, piece)),
        finish: (loops) => {
          try {
            return tnCoreUnwrap(feed.finish(loops || []));
          } finally {
            feed.delete();
          }
        },
        drop: () => feed.delete(),
      };
    };
  }
  // A file's audio decoded block by block: `source` is {size, readInto(offset, Uint8Array) →
  // bytes copied}; info() → {rate, channels, expectedFrames}, decode(max) → frames of the
  // decoder's block (0 at the end), channel(k) → those frames of channel k as a view of module
  // memory (valid until the next call), status() → {framesRead, truncated}; free() releases it.
  if (has('Decoder')) {
    api.decoder = (source) => {
      const d = new mod.Decoder(source);
      const answer = (r) => (r && typeof r === 'object' && ('ok' in r || 'error' in r) ? tnCoreUnwrap(r) : r);
      return {
        info: () => answer(d.info()),
        decode: (max) => answer(d.decode(max)),
        channel: (k) => answer(d.channel(k)),
        status: () => answer(d.status()),
        free: () => d.delete(),
      };
    };
  }
  if (has('encFinish')) {
    api.encFinish = (ogg, frames, rate, loop, tag) => call('encFinish', tnCoreBytes(ogg), frames, rate, loop ?? null, tag || 'length');
  }
  if (has('audioMeta')) {
    // The core reads every container's own structure; an MP3's length in frames comes from
    // decoding it (the core's decoder, in the decode worker), which the page's `mp3Read` adds
    // when it is present.
    api.audioMeta = async (bytes) => {
      const meta = call('audioMeta', tnCoreBytes(bytes));
      if (meta.kind === 'MP3' && mp3Read) return mp3Read(tnCoreBytes(bytes), meta, api);
      return meta;
    };
  }
  return api;
}

// Decoded audio as the module reads it; an AudioBuffer's channels are views of its own arrays.
export function tnCoreAudio(audio) {
  if (!audio) return null;
  if (typeof audio.getChannelData !== 'function') return audio;
  const channels = [];
  for (let k = 0; k < audio.numberOfChannels; k++) channels.push(audio.getChannelData(k));
  return { sampleRate: audio.sampleRate, length: audio.length, channels };
}

export function tnCoreDecode(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// The kinds whose loop is written as tags in one of the three forms (START + LENGTH, + END, both).
export const carriesTag = (meta) => !!meta && facts.tagKinds.includes(meta.kind);

let core = null;
let settle;

// Settles once a core is in place (or its loading failed): work that arrives before, such as an
// early drop, waits for it.
export const coreInPlace = new Promise((resolve, reject) => (settle = { resolve, reject }));
coreInPlace.catch(() => {});

export function installCore(api) {
  core = api;
  settle.resolve(api);
}

export function coreUnavailable(e) {
  settle.reject(e);
}

function use(name) {
  if (!core || typeof core[name] !== 'function') throw new Error(name + ' は利用できません');
  return core[name];
}

export const isCount = (meta) => use('isCount')(meta);
export const valid = (meta, loop) => use('valid')(meta, loop);
export const wav = (bytes) => use('wav')(bytes);
export const mp3Info = (bytes) => use('mp3Info')(bytes);
export const audioMeta = (bytes) => use('audioMeta')(bytes);
export const saveBytes = (entry) => use('saveBytes')(entry);
export const savePieces = (entry) => use('savePieces')(entry);
export const savedMeta = (bytes, meta) => use('savedMeta')(bytes, meta);
export const extension = (meta, name) => use('extension')(meta, name);
export const loopReport = (entries) => use('loopReport')(entries);
export const cutWavBytes = (bytes, a, b, keep) => use('cutWavBytes')(bytes, a, b, keep);
export const cutOggToWav = (entry, audio, a, b, keep) => use('cutOggToWav')(entry, audio, a, b, keep);
export const fxW = (bytes, mode, a, b, curve) => use('fxW')(bytes, mode, a, b, curve);
export const fxO = (entry, audio) => use('fxO')(entry, audio);
export const fadeGain = (t, curve) => use('fadeGain')(t, curve);
export const wavSave = (entry, loop, loops, loopIndex) => use('wavSave')(entry, loop, loops, loopIndex);
export const toAIFF = (bytes) => use('toAIFF')(bytes);
export const toFLAC = (bytes) => use('toFLAC')(bytes);
export const exportPlan = (meta, format, rate, bits, channels) => use('exportPlan')(meta, format, rate, bits, channels);
export const exportLoops = (loops, from, rate, n) => use('exportLoops')(loops, from, rate, n);
export const exportWavFeed = (rate, channels, n, bits) => use('exportWavFeed')(rate, channels, n, bits);
export const encFinish = (ogg, frames, rate, loop, tag) => use('encFinish')(ogg, frames, rate, loop, tag);
export const intLoud = (channels, rate) => use('intLoud')(channels, rate);
export const peakAnalysis = (channels) => use('peakAnalysis')(channels);
export const ampTarget = (mode) => use('ampTarget')(mode);
export const ampAnalyze = (channels, rate, options) => use('ampAnalyze')(channels, rate, options);
export const tempoAnalyze = (channels, rate, lo, hi) => use('tempoAnalyze')(channels, rate, lo, hi);
export const tapTempo = (taps, now) => use('tapTempo')(taps, now);
