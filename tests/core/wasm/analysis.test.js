// The analyses through the core module under Node, as a page worker calls them: planar
// Float32Arrays and the rate in, {ok} or {error} out, progress through a callback that can
// cancel the search by answering true.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');

const modulePath = process.env.SORVINTA_WASM_MODULE;
if (!modulePath || !fs.existsSync(modulePath)) {
  throw new Error('the core module is missing (build the WebAssembly tree first): ' + modulePath);
}
const SorvintaCore = require(modulePath);

let core;
test.before(async () => {
  core = await SorvintaCore({ wasmBinary: fs.readFileSync(modulePath.replace(/\.js$/, '.wasm')) });
});

function sine(frames, rate, hz, amp) {
  const x = new Float32Array(frames);
  for (let i = 0; i < frames; i++) x[i] = amp * Math.sin((2 * Math.PI * hz * i) / rate);
  return x;
}

test('integrated loudness, its edge cases and its refusals', () => {
  const s = sine(96000, 48000, 1000, 1);
  assert.ok(Math.abs(core.intLoud([s, s], 48000).ok - 0.01) < 0.005);
  assert.ok(Math.abs(core.intLoud([s], 48000).ok + 3.0) < 0.005);
  assert.equal(core.intLoud([s.subarray(0, 14400)], 48000).ok, null);
  assert.equal(core.intLoud([new Float32Array(96000)], 48000).ok, -Infinity);
  assert.deepEqual(core.intLoud([s, s, s], 48000), { error: 'モノラル・ステレオのみ対応' });
  assert.deepEqual(core.intLoud([s, s.subarray(1)], 48000), { error: 'デコード結果が一致しないか非対応チャンネル' });
  const p = core.peakAnalysis([Float32Array.of(0.25, -1, 1.5), Float32Array.of(0, 0.5, -0.75)]).ok;
  assert.deepEqual(p, { peak: 1.5, clipped: 2 });
});

test('gain plan numbers and target ranges', () => {
  const x = sine(48000, 48000, 100, 0.5);
  const plan = core.ampAnalyze([x], 48000, { mode: 'peak', value: -1, dc: false, limit: true }).ok;
  assert.ok(Math.abs(plan.actual - 5.0206) < 0.01);
  assert.equal(plan.limited, false);
  assert.deepEqual(plan.dc, [0]);
  assert.deepEqual(core.ampTarget('lufs').ok, { min: -96, max: 0, value: -14, unit: 'LUFS' });
  assert.deepEqual(core.ampAnalyze([x], 48000, { mode: 'gain', value: 24.1 }), { error: '設定値を確認してください' });
  assert.deepEqual(core.ampAnalyze([new Float32Array(48000)], 48000, { mode: 'rms', value: -18 }), {
    error: '無音または測定できない範囲です',
  });
});

test('loop search: candidates, progress, cancel and refusals', () => {
  // 441 Hz at 44.1 kHz repeats every 100 frames: whole periods join without a trace.
  const tone = sine(44100 * 6, 44100, 441, 0.5);
  const input = { channels: [tone], rate: 44100, lo: 0, hi: tone.length, minSec: 2, maxSec: 6, mode: 'all',
                  existing: null, precision: 'normal', intro: true };
  const seen = [];
  const out = core.detect(input, (p) => { seen.push(p); return false; }).ok;
  assert.ok(out.length > 0 && out.length <= 8);
  assert.ok(out[0].score > 95);
  assert.equal((out[0].end - out[0].start) % 100, 0);
  assert.equal(seen[0], 0);
  assert.equal(seen[seen.length - 1], 100);
  // Cancelled once the features are in: no result, and nothing past that point reported.
  const after = [];
  assert.deepEqual(core.detect(input, (p) => { after.push(p); return p >= 20; }), { ok: null });
  assert.equal(after[after.length - 1], 20);
  assert.deepEqual(core.detect({ ...input, mode: 'opt' }, null), { error: '既存のループがありません。' });
  assert.deepEqual(core.detect({ ...input, minSec: 7 }, null), { error: 'ループ時間の範囲を確認してください。' });
  const fixed = core.detect({ ...input, mode: 'fixstart', existing: { start: 1234, end: 90000 } }, null).ok;
  assert.ok(fixed.length > 0);
  for (const c of fixed) assert.equal(c.start, 1234);
});

test('tempo estimate of a click track and tap tempo', () => {
  const rate = 44100;
  const x = new Float32Array(rate * 12);
  for (let beat = 0; beat * rate * 0.5 < x.length; beat++) {
    const at = Math.round(beat * rate * 0.5);
    for (let i = 0; i < 600 && at + i < x.length; i++) x[at + i] = (i % 30 < 15 ? 0.8 : -0.8);
  }
  const out = core.tempoAnalyze([x, x], rate, 40, 240).ok;
  assert.ok(Math.abs(out[0].bpm - 120) < 1, JSON.stringify(out));
  assert.deepEqual(core.tempoAnalyze([x], rate, 200, 100), { error: 'BPM範囲を確認してください' });
  let t = core.tapTempo([], 1000).ok;
  for (const now of [1500, 2000, 2500]) t = core.tapTempo(t.taps, now).ok;
  assert.equal(t.bpm, 120);
  t = core.tapTempo(t.taps, 5500).ok;
  assert.deepEqual(t, { taps: [5500], bpm: null });
});
