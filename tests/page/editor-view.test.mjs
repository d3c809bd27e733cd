// The waveform's and the player's arithmetic as pure functions, under Node: the view window,
// pointer to frame, the selection zoom, the anchored wheel zoom, snapping, the playhead readout,
// what a start plays, the seam halves, and the peak columns against a scan of their frames.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  view, sampleAtX, selZoomView, wheelZoom, snapFrame, playhead, startPlan, seamPlan, beatLines, jsPeakLevels, columnPeaks,
  cursorX,
} from '../../page/editor/view.js';
import { time } from '../../page/shell/rows.js';

test('view: zoom step 1 is the whole buffer whatever the position, step 1000 is 16 frames', () => {
  const n = 441000;
  for (const [zx, pan, want] of [
    [1, 0, { start: 0, span: n }],
    [1, 1000000, { start: 0, span: n }],
    [1000, 0, { start: 0, span: 16 }],
    [1000, 1000000, { start: n - 16, span: 16 }],
    [1000, 500000, { start: Math.floor((n - 16) / 2), span: 16 }],
  ]) assert.deepEqual(view(n, zx, pan), want, `zx ${zx} pan ${pan}`);
  // Without audio the view is one frame; a buffer shorter than 16 frames never zooms.
  assert.deepEqual(view(1, 1000, 1000000), { start: 0, span: 1 });
  assert.deepEqual(view(10, 1000, 0), { start: 0, span: 10 });
});

test('sampleAt: the pointer maps to file frames, converted by the rates, rounded and clamped', () => {
  const meta = { rate: 44100, frames: 44100 };
  const v = { start: 1000, span: 800 };
  for (const [x, bufferRate, want] of [
    [0, 44100, 1000],
    [400, 44100, 1400],
    [800, 44100, 1800],
    [400, 48000, Math.round((1400 * 44100) / 48000)],
    [-50, 44100, 950],
  ]) assert.equal(sampleAtX(v, x, 800, meta, bufferRate), want, `x ${x} at ${bufferRate}`);
  assert.equal(sampleAtX({ start: 44000, span: 800 }, 800, 800, meta, 44100), 44100, 'clamped to the end');
  assert.equal(sampleAtX({ start: 0, span: 800 }, -10, 800, meta, 44100), 0, 'clamped to 0');
});

test('selZoom shows the selection plus 15 % at least, centred on it', () => {
  const n = 26460000; // 10 minutes at 44.1 kHz
  for (const [a, b] of [[1000, 2000], [123456, 9876543], [n - 500, n], [0, 17], [5, 6]]) {
    const { zx, pan } = selZoomView(n, a, b);
    const v = view(n, zx, pan);
    assert.ok(zx >= 1 && zx <= 1000);
    assert.ok(v.span >= Math.min(n, Math.floor((b - a) * 1.15)) || zx === 1000, `span ${v.span} for ${a}..${b}`);
    assert.ok(v.start <= a && v.start + v.span >= b, `view ${v.start}+${v.span} holds ${a}..${b}`);
    // Centred unless an end of the buffer is in the way, within one step of the position
    // slider (a millionth of what can scroll).
    const mid = v.start + v.span / 2;
    const step = (n - v.span) / 1e6 + 1;
    if (v.start > 0 && v.start + v.span < n) assert.ok(Math.abs(mid - (a + b) / 2) <= step, `centre ${mid}`);
  }
});

test('wheel zoom keeps the frame under the pointer where it was', () => {
  const n = 1323000;
  for (const [zx, pan, f, up] of [[1, 0, 0.3, true], [300, 420000, 0.75, true], [600, 100000, 0.1, false], [100, 300000, 0.5, false]]) {
    const before = view(n, zx, pan);
    const anchor = before.start + before.span * f;
    const z = wheelZoom(n, zx, pan, f, up);
    const after = view(n, z.zx, z.pan);
    assert.equal(z.zx, Math.min(1000, Math.max(1, zx + (up ? 35 : -35))));
    // Within the rounding of `start` to a whole frame (and the position to a millionth).
    assert.ok(Math.abs(after.start + after.span * f - anchor) <= 1 + n / 1e6, `anchor ${anchor} moved`);
  }
});

test('snapPoint: zero crossing, beat grid, ends and the cost of distance', () => {
  const rate = 44100;
  const frames = 20000;
  const meta = { rate, frames };
  const k = 10000;
  const x = new Float32Array(frames).fill(0.5);
  x[k - 1] = -0.5;
  x[k] = 0;
  const base = { meta, channels: [x], bufferRate: rate, snap: true, beatSnap: false, bpm: 120, beats: 4, gridUnit: 'beat', beatOrigin: 0 };
  for (const n of [k - 2000, k - 1, k + 1, k + 2047]) assert.equal(snapFrame(n, base), k, `from ${n}`);
  assert.equal(snapFrame(k + 3000, base), k + 3000, 'out of reach: nothing costs less than staying');
  assert.equal(snapFrame(0, base), 0);
  assert.equal(snapFrame(frames, base), frames);
  assert.equal(snapFrame(frames + 50.4, base), frames, 'clamped first');
  assert.equal(snapFrame(1234, { ...base, channels: null }), 1234, 'without audio nothing snaps');
  // Grid only: at 120 BPM a beat is 22050 frames; 1.25 beats after the origin goes to beat 1.
  const long = { meta: { rate, frames: 441000 }, channels: [new Float32Array(441000).fill(0.5)], bufferRate: rate };
  const grid = { ...long, snap: false, beatSnap: true, bpm: 120, beats: 4, gridUnit: 'beat', beatOrigin: 1000 };
  assert.equal(snapFrame(1000 + 1.25 * 22050, grid), 1000 + 22050);
  assert.equal(snapFrame(1000 + 1.6 * 22050, { ...grid, gridUnit: 'bar' }), 1000, 'bar of 4 beats: 1.6 beats rounds to bar 0');
  assert.equal(snapFrame(1000 + 2.6 * 22050, { ...grid, gridUnit: 'bar' }), 1000 + 88200, '2.6 beats to bar 1');
  assert.equal(snapFrame(1000 + 2.6 * 22050, { ...grid, gridUnit: 'bar', beats: 2 }), 1000 + 44100, 'bars of 2 beats');
  // Stereo: the cost sums the channels, so the crossing must be in both.
  const l = new Float32Array(frames).fill(0.5);
  const r = new Float32Array(frames).fill(0.5);
  l[k - 1] = -0.5; l[k] = 0; r[k + 40 - 1] = -0.5; r[k + 40] = 0;
  const s = snapFrame(k + 20, { ...base, channels: [l, r] });
  assert.ok(s === k || s === k + 40, `stereo snap ${s}`);
});

test('the playhead: loop wrap, the end of the audio, pause and the seam halves', () => {
  const loop = { a: 1, b: 5 };
  const at = (elapsed, o = {}) => playhead({ seam: null, now: 100 + elapsed, playing: true, offset: 0, started: 100, loop, duration: 10, ...o });
  assert.equal(time(at(7)), '0:03.000', 'IN 1 s, OUT 5 s, after 7 s');
  for (const [elapsed, want] of [[0, 0], [4.999, 4.999], [5, 1], [9, 1], [13.5, 1.5]]) assert.ok(Math.abs(at(elapsed) - want) < 1e-9, `${elapsed} s`);
  assert.equal(at(2, { offset: 6 }), 1 + ((8 - 5) % 4), 'from past OUT it wraps at once');
  assert.equal(at(30, { loop: null }), 10, 'without a loop it stops at the end');
  assert.equal(at(3, { playing: false, offset: 4.5 }), 4.5, 'paused: the offset');
  assert.equal(playhead({ seam: null, now: null, playing: true, offset: 2, started: 0, loop, duration: 10 }), 2, 'no context');
  // Seam: [t, IN, OUT, d]: the first d seconds map before OUT, the next d after IN.
  const seam = [50, 1, 5, 0.5];
  const sp = (q) => playhead({ seam, now: 50 + q, playing: false, offset: 0, started: 0, loop, duration: 10 });
  for (const [q, want] of [[0, 4.5], [0.25, 4.75], [0.5, 1], [0.9, 1.4], [1.0, 4.5], [2.25, 4.75]]) assert.ok(Math.abs(sp(q) - want) < 1e-9, `seam ${q}`);
});

test('what a start plays: the loop, a start past OUT, previews and the end', () => {
  const base = { duration: 10, rate: 1000, fileRate: 1000, looping: true, loop: { start: 1000, end: 5000 }, preview: null, repeat: false };
  const cases = [
    ['from 0 with the loop', { offset: 0 }, { offset: 0, from: 0, loop: { a: 1000, b: 5000 }, until: 10000 }],
    ['paused at 4.5 s', { offset: 4.5 }, { offset: 4.5, from: 4500, loop: { a: 1000, b: 5000 }, until: 10000 }],
    ['playhead at 6 s starts at IN', { offset: 6 }, { offset: 1, from: 1000, loop: { a: 1000, b: 5000 }, until: 10000 }],
    ['loop off runs to the end', { offset: 6, looping: false }, { offset: 6, from: 6000, loop: null, until: 10000 }],
    ['at the very end starts over', { offset: 10, looping: false }, { offset: 0, from: 0, loop: null, until: 10000 }],
    ['one-time preview 2..3 s', { offset: 2, looping: false, loop: null, preview: { start: 2000, end: 3000 } }, { offset: 2, from: 2000, loop: null, until: 3000 }],
    ['preview outside its range starts at its start', { offset: 7, looping: false, loop: null, preview: { start: 2000, end: 3000 } }, { offset: 2, from: 2000, loop: null, until: 3000 }],
    ['looped preview', { offset: 2, loop: null, preview: { start: 2000, end: 3000 }, repeat: true }, { offset: 2, from: 2000, loop: { a: 2000, b: 3000 }, until: 10000 }],
  ];
  for (const [name, o, want] of cases) assert.deepEqual(startPlan({ ...base, ...o }), want, name);
  // Buffer frames follow the rate ratio (a 48 kHz buffer of a 44.1 kHz file).
  const r = startPlan({ ...base, rate: 48000, fileRate: 44100, loop: { start: 44100, end: 88200 }, offset: 0 });
  assert.deepEqual(r.loop, { a: 48000, b: 96000 });
});

test('seam halves: up to 3 s each side, the whole loop twice when it is shorter', () => {
  assert.deepEqual(seamPlan({ start: 44100, end: 441000 }, 44100, 44100), { a: 44100, b: 441000, n: 132300 });
  assert.deepEqual(seamPlan({ start: 1000, end: 3000 }, 44100, 44100), { a: 1000, b: 3000, n: 2000 });
  assert.deepEqual(seamPlan({ start: 22050, end: 44100 }, 48000, 44100), { a: 24000, b: 48000, n: 24000 });
});

test('beat lines: origin, bar lines, none at 500 beats or more', () => {
  const v = { start: 0, span: 44100 * 4 };
  const lines = beatLines(v, 44100, 1, 120, 4, 0);
  assert.deepEqual(lines.map((l) => l.frame), [0, 1, 2, 3, 4, 5, 6, 7, 8].map((k) => k * 22050));
  assert.deepEqual(lines.map((l) => l.bar), [true, false, false, false, true, false, false, false, true]);
  assert.equal(beatLines({ start: 0, span: 44100 * 250 }, 44100, 1, 120, 4, 0).length, 0);
  assert.equal(beatLines({ start: 30000, span: 10 }, 44100, 1, 120, 4, 0).length, 0, 'no beat inside');
});

test('peak columns equal the extremes of their frames at every zoom', () => {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
  const x = Float32Array.from({ length: 100003 }, rnd);
  const levels = jsPeakLevels(x);
  for (const [start, span, width] of [[0, 100003, 900], [4000, 3001, 700], [99990, 13, 5], [17, 1601, 1600], [50000, 40000, 333]]) {
    const { min, max } = columnPeaks(levels, x, start, span, width);
    for (let i = 0; i < width; i++) {
      const a = Math.min(x.length, start + Math.floor((i * span) / width));
      const b = Math.min(x.length, start + Math.ceil(((i + 1) * span) / width));
      let lo = Infinity;
      let hi = -Infinity;
      for (let j = a; j < b; j++) { lo = Math.min(lo, x[j]); hi = Math.max(hi, x[j]); }
      assert.equal(min[i], lo, `view ${start}+${span}/${width} column ${i}`);
      assert.equal(max[i], hi, `view ${start}+${span}/${width} column ${i}`);
    }
  }
});

test('the cursor sits at its frame, hidden out of view', () => {
  const v = { start: 44100, span: 44100 };
  assert.equal(cursorX(1.5, 44100, v, 1000), 500);
  assert.equal(cursorX(0.5, 44100, v, 1000), null);
  assert.equal(cursorX(2, 44100, v, 1000), 1000);
});
