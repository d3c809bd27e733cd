// The library's and the history's rules without a browser: row texts, sorting, filters, the
// dirty rule and the history limits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerNativeRequests, pageModules } from './support/modules.mjs';

const m = await pageModules();

// The functions under test by name, the store's fields through get/set, and `nReq` replaced
// through the requests it makes.
function page() {
  const g = { ...m.rows, ...m.library, ...m.history, ...m.files };
  g.get = (name) => (name in m.store.store ? m.store.store[name] : g[name]);
  g.set = (name, value) => (m.store.store[name] = value);
  Object.defineProperty(g, 'nReq', { set: (fn) => answerNativeRequests(fn) });
  return g;
}

const wavMeta = (loop, extra = {}) => ({ kind: 'WAV', rate: 44100, channels: 2, frames: 441000, bits: 16, loop, loops: loop ? [loop] : [], ...extra });

test('row texts per column', () => {
  const g = page();
  const wl = { start: 1000, end: 400000, count: 0, type: 0, multi: 1, cue: 0, fraction: 0 };
  const cases = [
    {
      what: 'WAV with an endless loop',
      f: { name: 'a.wav', meta: wavMeta(wl), loop: wl },
      cells: ['a.wav', 'WAV', '44.1 kHz', '16 bit', '0:10.000', '1,000', '400,000', '∞', '確認済み'],
    },
    {
      what: 'WAV with a count, dirty',
      f: { name: 'b.wav', dirty: true, meta: wavMeta(wl), loop: { ...wl, count: 3 } },
      cells: ['b.wav', 'WAV', '44.1 kHz', '16 bit', '0:10.000', '1,000', '400,000', '3', '未保存'],
    },
    {
      what: 'Ogg shows its bit rate text and no play count',
      f: { name: 'c.ogg', meta: { kind: 'OGG', rate: 48000, channels: 2, frames: 96000, bits: '128 kbps', loop: null }, loop: { start: 0, end: 5, count: 0, tag: 'length' } },
      cells: ['c.ogg', 'OGG', '48 kHz', '128 kbps', '0:02.000', '0', '5', '—', '確認済み'],
    },
    {
      what: 'FLAC without loop',
      f: { name: 'd.flac', meta: { kind: 'FLAC', rate: 22050, channels: 1, frames: 2205, bits: 24, loop: null }, loop: null },
      cells: ['d.flac', 'FLAC', '22.05 kHz', '24 bit', '0:00.100', '—', '—', '—', 'ループなし'],
    },
    {
      what: 'unreadable file: only its name and error',
      f: { name: '<b>x</b>.wav', error: '非対応 WAV 形式', loop: null },
      cells: ['<b>x</b>.wav', '—', '—', '—', '—', '—', '—', '—', '非対応 WAV 形式'],
    },
    {
      what: 'error wins over dirty',
      f: { name: 'e.wav', error: '既存ループ位置が不正（編集で修正可能）', dirty: true, meta: wavMeta(null), loop: null },
      cells: ['e.wav', 'WAV', '44.1 kHz', '16 bit', '0:10.000', '—', '—', '—', '既存ループ位置が不正（編集で修正可能）'],
    },
  ];
  for (const c of cases) assert.deepEqual(Array.from(g.rowCells(c.f)), c.cells, c.what);
});

test('time text', () => {
  const g = page();
  const cases = [
    [0, '0:00.000'],
    [-3, '0:00.000'],
    [undefined, '0:00.000'],
    [83.5, '1:23.500'],
    [61.2345, '1:01.234'],
    [0.9996, '0:00.999'],
    [1.001, '0:01.001'],
    [44144 / 44100, '0:01.000'],
    [600, '10:00.000'],
    [3725.25, '62:05.250'],
  ];
  for (const [s, t] of cases) {
    assert.equal(g.time(s), t, String(s));
  }
});

test('sorting: one direction for all columns, flipped by every click', () => {
  const g = page();
  const mk = (name, secs) => ({ name, meta: { kind: 'WAV', rate: 1000, frames: secs * 1000, bits: 16 }, loop: null });
  const list = [mk('b', 3), mk('a', 1), { name: 'c', loop: null }, mk('d', 2)];
  g.set('files', list);
  const names = () => g.get('files').map((f) => f.name).join('');
  g.sortBy(5); // duration ascending; no meta counts as 0
  assert.equal(names(), 'cadb');
  g.sortBy(5); // then descending
  assert.equal(names(), 'bdac');
  g.sortBy(1); // next click on another column: ascending again (the direction alternates globally)
  assert.equal(names(), 'abcd');
  g.sortBy(1);
  assert.equal(names(), 'dcba');
});

test('numbers compare as numbers, anything else as text', () => {
  const g = page();
  assert.ok(g.compareKeys(9, 10) < 0);
  assert.ok(g.compareKeys('9', '10') > 0);
  assert.ok(g.compareKeys(false, true) < 0); // "false" < "true"
  assert.ok(g.compareKeys('', 5) < 0);
});

test('filters and search', () => {
  const g = page();
  const entries = [
    { name: 'Intro.wav', loop: { start: 0, end: 1 } },
    { name: 'battle.ogg', loop: null, dirty: true },
    { name: 'INTRO2.flac', loop: null },
  ];
  const pick = (filter, text) => entries.filter((f) => g.inFilter(f, filter) && g.nameMatches(f, text)).map((f) => f.name);
  assert.deepEqual(pick(0, ''), ['Intro.wav', 'battle.ogg', 'INTRO2.flac']);
  assert.deepEqual(pick(1, ''), ['Intro.wav']);
  assert.deepEqual(pick(2, ''), ['battle.ogg', 'INTRO2.flac']);
  assert.deepEqual(pick(3, ''), ['battle.ogg']);
  assert.deepEqual(pick(0, 'intro'), ['Intro.wav', 'INTRO2.flac']);
  assert.deepEqual(pick(3, 'intro'), []);
});

function entry(meta) {
  return { name: 'x', bytes: new Uint8Array(4), meta, loop: meta.loop ? { ...meta.loop } : null, undo: [], redo: [], dirty: false };
}

test('dirty: an edit and its reversal is clean again; tag style alone counts on Ogg', () => {
  const g = page();
  const wl = { start: 100, end: 1000, count: 0, type: 0, multi: 1, cue: 0, fraction: 0 };
  const f = entry(wavMeta(wl));
  g.pushHist(f);
  f.loop = { ...wl, start: 200 };
  g.markD(f);
  assert.equal(f.dirty, true);
  g.pushHist(f);
  f.loop = { ...wl, start: 100 };
  g.markD(f);
  assert.equal(f.dirty, false);
  assert.equal(f.undo.length, 2);
  // For WAV the stored tuple decides: multi and tag do not make it dirty.
  f.loop = { ...wl, multi: 3, tag: 'end' };
  g.markD(f);
  assert.equal(f.dirty, false);

  const ol = { start: 10, end: 20, count: 0, tag: 'length' };
  const o = entry({ kind: 'OGG', rate: 44100, channels: 2, frames: 100, bits: '96 kbps', loop: ol });
  o.loop = { ...ol, tag: 'end' };
  g.markD(o);
  assert.equal(o.dirty, true);
  // New bytes are dirty even with the same loop.
  o.loop = { ...ol };
  o.bytes = new Uint8Array(4);
  g.markD(o);
  assert.equal(o.dirty, true);
});

test('WAV loop list: editing the second record, removing the edited one', () => {
  const g = page();
  const a = { start: 0, end: 10, count: 0, type: 0, cue: 1, fraction: 0, multi: 2 };
  const b = { start: 20, end: 30, count: 0, type: 0, cue: 2, fraction: 0, multi: 2 };
  const meta = wavMeta(a, { loops: [a, b] });
  assert.deepEqual(g.loopSet({ meta, loop: { ...b, start: 21 }, loopIndex: 1 }).map((t) => Array.from(t)),
    [[0, 10, 0, 0, 1, 0], [21, 30, 0, 0, 2, 0]]);
  assert.deepEqual(g.loopSet({ meta, loop: null, loopIndex: 0 }).map((t) => Array.from(t)), [[20, 30, 0, 0, 2, 0]]);
});

test('history keeps 30 steps; the 31st edit drops the oldest', () => {
  const g = page();
  const f = entry(wavMeta({ start: 0, end: 10, count: 0, type: 0, multi: 1 }));
  for (let i = 1; i <= 31; i++) {
    g.pushHist(f);
    f.loop = { ...f.loop, start: i };
  }
  assert.equal(f.undo.length, 30);
  assert.equal(f.undo[0].loop.start, 1); // the snapshot with start 0 went
  assert.equal(f.redo.length, 0);
});

test('history keeps at most 384 MiB of distinct audio, the newest step always', () => {
  const g = page();
  const MiB = 1048576;
  // Only identity and length of the arrays count, so stand-ins spare the memory.
  const big = (n) => ({ length: n * MiB });
  const f = entry(wavMeta(null));
  f.bytes = big(200);
  g.pushHist(f);
  f.bytes = big(200);
  g.pushHist(f); // 200 + 200 MiB > 384 MiB: the older snapshot goes
  assert.equal(f.undo.length, 1);
  assert.equal(f.undo[0].bytes, f.bytes);

  const s = entry(wavMeta(null));
  const shared = big(300);
  s.bytes = shared;
  for (let i = 0; i < 5; i++) g.pushHist(s); // one array shared by all: counted once
  assert.equal(s.undo.length, 5);

  const h = entry(wavMeta(null));
  h.bytes = big(500);
  g.pushHist(h); // a single step above the limit is still kept
  assert.equal(h.undo.length, 1);
});

test('save-as query: suffix, extension, replace rule', () => {
  const g = page();
  const q = (name, ext, append, fresh = true) => Object.fromEntries(g.alternateSave({ name }, ext, '_edited', fresh, append));
  assert.deepEqual(q('song.wav', '.wav', true), { name: 'song_edited.wav', fresh: '1' });
  assert.deepEqual(q('song.wav', '.wav', false), { name: 'song.wav', fresh: '1', noReplace: '1' });
  assert.deepEqual(q('a.b.aif', '.wav', true, false), { name: 'a.b_edited.wav' });
  assert.deepEqual(q('noext', '.flac', true), { name: 'noext_edited.flac', fresh: '1' });
  assert.deepEqual(q('trailing.', '.ogg', false), { name: 'trailing..ogg', fresh: '1', noReplace: '1' });
});

test('save-as: a cancelled dialog fails with the one marker value; a foreign ticket is refused', async () => {
  const calls = [];
  const answers = [];
  const g = page();
  g.nReq = async (path) => {
    calls.push(path);
    return answers.shift();
  };
  const q = new URLSearchParams({ name: 'a.wav' });

  answers.push({ status: 204 });
  const cancelled = await g.nativeSave(q, new Uint8Array(4)).then(
    () => 'resolved',
    (e) => e,
  );
  assert.equal(cancelled, g.get('saveCancelled'));
  assert.equal(typeof cancelled, 'symbol');
  assert.equal(cancelled.description, 'save-dialog-cancelled');
  assert.ok(g.isSaveCancelled(cancelled));
  assert.ok(!g.isSaveCancelled(new Error('保存先の選択をキャンセルしました。')));
  assert.equal(calls.length, 1, 'nothing is sent after a cancel');
  assert.match(calls[0], /^native-save-target\?name=a\.wav&request=[0-9a-f]{32}$/);

  calls.length = 0;
  answers.push({ status: 200, json: async () => ({ ticket: 'f'.repeat(32) }) });
  await assert.rejects(g.nativeSave(q, new Uint8Array(4)), { message: '保存先の指定が無効です。保存操作をやり直してください' });
  assert.equal(calls.length, 1);

  calls.length = 0;
  const sent = {};
  g.nReq = async (path, options) => {
    calls.push(path);
    if (path.startsWith('native-save-target?')) {
      return { status: 200, json: async () => ({ ticket: new URLSearchParams(path.split('?')[1]).get('request') }) };
    }
    sent.body = options.body;
    return { status: 200 };
  };
  await g.nativeSave(q, new Uint8Array([1, 2, 3]));
  assert.equal(calls.length, 2);
  assert.match(calls[1], /^native-save\?ticket=[0-9a-f]{32}$/);
  assert.equal(calls[1].slice(-32), new URLSearchParams(calls[0].split('?')[1]).get('request'));
  assert.deepEqual([...new Uint8Array(await sent.body.arrayBuffer())], [1, 2, 3]);
});
