// Fades and inserted silence in Chromium on WAV files made by sox: the faded samples follow the
// five curves (computed here on their own), every other byte and chunk stays; silence is zero
// bytes (128 for 8-bit), moves or lengthens the loops as the position says and names a cue list
// it cannot keep; undo gives back the exact bytes; bad values are refused and change nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, wavWithLoops, sndfileLoops, run,
} from './support-library.mjs';
import { addChunk, chunk, chunks, cueList, pageBytes, smplLoops, statusIs } from './support-edit.mjs';

const RATE = 44100;
let server, browser, page, dialogs, dir, source;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  dir = tempFolder();
  source = wavWithLoops(join(dir, 'tone.wav'), { seconds: 1, rate: RATE, channels: 2, loops: [[5000, 20000, 3]] });
  addChunk(source, 'cue ', cueList(700));
  await addThroughDialog(page, dialogScript(server.config), [source], 1);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const CURVES = {
  linear: (t) => t,
  slow: (t) => t * t,
  fast: (t) => Math.log10(1 + 9 * t),
  smooth: (t) => t * t * (3 - 2 * t),
  sine: (t) => Math.sin((t * Math.PI) / 2),
};

async function undoToSource(name) {
  await page.click('#undo');
  await statusIs(page, '元に戻しました');
  assert.ok((await pageBytes(page)).equals(readFileSync(source)), `${name}: undo gives back the file's bytes`);
}

async function fade(mode, curve, a, b) {
  await page.evaluate(([x, y]) => selRange(x, y), [a, b]);
  await page.click(mode === 'in' ? '#openIn' : '#openOut');
  await page.selectOption('#fadeCurve', curve);
  await page.click(mode === 'in' ? '#fadeIn' : '#fadeOut');
  await statusIs(page, '音声加工を反映しました（未保存）');
}

test('fades follow each curve over the selection and keep every other byte and chunk', async () => {
  const original = readFileSync(source);
  const data = chunk(original, 'data').body;
  const cases = [
    ...Object.keys(CURVES).map((curve) => ({ mode: 'in', curve, a: 1000, b: 3000 })),
    ...Object.keys(CURVES).map((curve) => ({ mode: 'out', curve, a: 40000, b: RATE })),
    { mode: 'out', curve: 'linear', a: 2000, b: 2003 }, // gains 1, 0.5, 0
    { mode: 'in', curve: 'sine', a: 2000, b: 2001 }, // one frame: silenced
  ];
  for (const c of cases) {
    const name = `${c.mode} ${c.curve} [${c.a}, ${c.b})`;
    await fade(c.mode, c.curve, c.a, c.b);
    const out = await pageBytes(page);
    assert.deepEqual(chunks(out).map((x) => x.id), chunks(original).map((x) => x.id), `${name}: the same chunks`);
    for (const x of chunks(original)) {
      if (x.id !== 'data') assert.ok(chunk(out, x.id).body.equals(x.body), `${name}: ${x.id} unchanged`);
    }
    const got = chunk(out, 'data').body;
    assert.ok(got.subarray(0, c.a * 4).equals(data.subarray(0, c.a * 4)), `${name}: before the fade`);
    assert.ok(got.subarray(c.b * 4).equals(data.subarray(c.b * 4)), `${name}: after the fade`);
    let off = 0;
    for (let i = c.a; i < c.b; i++) {
      const t = (i - c.a) / Math.max(1, c.b - c.a - 1);
      const g = c.b - c.a === 1 ? 0 : CURVES[c.curve](c.mode === 'in' ? t : 1 - t);
      for (let ch = 0; ch < 2; ch++) {
        const want = Math.floor(data.readInt16LE(i * 4 + ch * 2) * g + 0.5);
        const diff = Math.abs(got.readInt16LE(i * 4 + ch * 2) - want);
        // The C++ and JavaScript libraries may round log10 and sin a last bit apart at a half.
        assert.ok(diff <= (c.curve === 'linear' ? 0 : 1), `${name}: frame ${i} channel ${ch}`);
        off += diff;
      }
    }
    assert.ok(off <= 2, `${name}: ${off} samples one step off`);
    if (c.b - c.a === 3) {
      const v = (i) => [0, 1].map((ch) => got.readInt16LE(i * 4 + ch * 2));
      const src = (i) => [0, 1].map((ch) => data.readInt16LE(i * 4 + ch * 2));
      assert.deepEqual([v(2000), v(2001), v(2002)], [src(2000), src(2001).map((x) => Math.floor(x * 0.5 + 0.5)), [0, 0]]);
    }
    await undoToSource(name);
  }
});

test('the curve graph: 61 points rising for a fade-in, mirrored for a fade-out', async () => {
  await page.evaluate(() => selRange(1000, 2000));
  const points = async (button, curve) => {
    await page.click(button);
    await page.selectOption('#fadeCurve', curve);
    const p = await page.evaluate(() => fadeLine.getAttribute('points').split(' '));
    await page.click('#fxClose');
    return p;
  };
  const up = await points('#openIn', 'linear');
  assert.equal(up.length, 61);
  assert.deepEqual([up[0], up[30], up[60]], ['4,50', '64,27', '124,4']);
  const down = await points('#openOut', 'smooth');
  assert.deepEqual([down[0], down[30], down[60]], ['4,4', '64,27', '124,50']);

  // A stored curve the select does not offer leaves it without a choice: the dialogs still open
  // (silence needs no curve), the graph is empty, and a fade is refused and changes nothing.
  const depth = await page.evaluate(() => active.undo.length);
  await page.evaluate(() => (fadeCurve.value = 'gone'));
  try {
    for (const button of ['#effectOpen', '#openIn']) {
      await page.evaluate(() => fxDialog.close());
      await page.click(button);
      assert.equal(await page.evaluate(() => fxDialog.open), true, `${button}: the dialog opens`);
      assert.equal(await page.evaluate(() => fadeLine.getAttribute('points')), '', `${button}: no curve drawn`);
    }
    const seen = dialogs.seen.length;
    await page.click('#fadeIn');
    await page.waitForFunction(() => !fxB);
    assert.deepEqual(dialogs.messages().slice(seen), ['非対応のフェードカーブ']);
    assert.equal(await page.evaluate(() => fxDialog.open), true, 'the dialog stays open');
  } finally {
    await page.evaluate(() => {
      fxDialog.close();
      fadeCurve.value = 'linear';
    });
  }
  assert.ok((await pageBytes(page)).equals(readFileSync(source)));
  assert.equal(await page.evaluate(() => active.undo.length), depth);
});

test('silence is inserted as zero bytes and moves or lengthens the loops; a cue list is named first', async () => {
  const original = readFileSync(source);
  const data = chunk(original, 'data').body;
  const cases = [
    { at: 'start', secs: '1', a: 0, n: RATE, loops: [[5000 + RATE, 20000 + RATE, 3]] },
    { at: 'end', secs: '0.5', a: RATE, n: 22050, loops: [[5000, 20000, 3]] },
    { at: 'selection', sel: [5000, 6000], secs: '0.001', a: 5000, n: 44, loops: [[5044, 20044, 3]] }, // at IN
    { at: 'selection', sel: [10000, 12000], secs: '0.1', a: 10000, n: 4410, loops: [[5000, 24410, 3]] }, // inside
    { at: 'selection', sel: [20000, 21000], secs: '0.1', a: 20000, n: 4410, loops: [[5000, 20000, 3]] }, // at OUT
  ];
  for (const c of cases) {
    const name = `${c.secs} s at ${c.at} ${c.a}`;
    if (c.sel) await page.evaluate(([x, y]) => selRange(x, y), c.sel);
    else await page.evaluate(() => selRange(0, 0));
    await page.click('#effectOpen');
    await page.selectOption('#silenceAt', c.at);
    await page.fill('#silSecs', c.secs);
    const seen = dialogs.seen.length;
    await page.click('#insertSilence');
    await statusIs(page, '音声加工を反映しました（未保存）');
    assert.deepEqual(dialogs.messages().slice(seen), ['保持されない情報：cue \n加工を続けますか？'], name);
    const out = await pageBytes(page);
    const want = Buffer.concat([data.subarray(0, c.a * 4), Buffer.alloc(c.n * 4), data.subarray(c.a * 4)]);
    assert.ok(chunk(out, 'data').body.equals(want), `${name}: the samples`);
    assert.equal(chunk(out, 'cue '), undefined, `${name}: no cue list`);
    assert.ok(chunk(out, 'fmt ').body.equals(chunk(original, 'fmt ').body), `${name}: fmt`);
    assert.deepEqual(smplLoops(out), c.loops, `${name}: loops`);
    const file = join(dir, 'silence.wav');
    writeFileSync(file, out);
    assert.deepEqual(sndfileLoops(file), c.loops, `${name}: libsndfile's loops`);
    assert.equal(Number(run('soxi', ['-s', file]).trim()), RATE + c.n, `${name}: frames`);
    await undoToSource(name);
  }
});

test('declined, or with values it cannot use, an effect changes nothing', async () => {
  const depth = await page.evaluate(() => active.undo.length);
  await page.evaluate(() => selRange(0, 0));
  await page.click('#effectOpen');
  const cases = [
    { secs: '0', at: 'start', says: '無音の長さを確認してください' },
    { secs: '600.5', at: 'start', says: '無音の長さを確認してください' },
    { secs: '', at: 'end', says: '無音の長さを確認してください' },
    { secs: '1', at: 'selection', says: '範囲を選択してください' },
    { secs: '1', at: 'start', decline: true, says: '保持されない情報：cue \n加工を続けますか？' },
  ];
  for (const c of cases) {
    await page.selectOption('#silenceAt', c.at);
    await page.fill('#silSecs', c.secs);
    if (c.decline) dialogs.answers.push(false);
    const seen = dialogs.seen.length;
    await page.click('#insertSilence');
    await page.waitForFunction(() => !fxB);
    assert.deepEqual(dialogs.messages().slice(seen), [c.says], JSON.stringify(c));
  }
  assert.equal(await page.evaluate(() => fxDialog.open), true, 'the dialog stays open');
  await page.click('#fxClose');
  assert.ok((await pageBytes(page)).equals(readFileSync(source)));
  assert.equal(await page.evaluate(() => active.undo.length), depth);
});

test('8-bit silence is the zero level 128', async () => {
  const file = join(dir, 'eight.wav');
  run('sox', ['-n', '-r', '8000', '-c', '1', '-b', '8', '-e', 'unsigned-integer', file, 'synth', '0.5', 'sine', '300']);
  await addThroughDialog(page, dialogScript(server.config), [file], 2);
  await page.evaluate(() => selFile(files[1]));
  await page.waitForFunction(() => active === files[1] && buffer !== null);
  await page.evaluate(() => selRange(0, 0));
  await page.click('#effectOpen');
  await page.selectOption('#silenceAt', 'start');
  await page.fill('#silSecs', '0.25');
  await page.click('#insertSilence');
  await statusIs(page, '音声加工を反映しました（未保存）');
  const got = chunk(await pageBytes(page), 'data').body;
  const src = chunk(readFileSync(file), 'data').body;
  assert.ok(got.subarray(0, 2000).every((x) => x === 128));
  assert.ok(got.subarray(2000).equals(src));
});

test('the edit bar: cut and fades need a selection, silence and conversion only the audio; none while busy', async () => {
  await page.evaluate(() => selFile(files[0]));
  await page.waitForFunction(() => active === files[0] && buffer !== null);
  const ids = ['cutOpen', 'openIn', 'openOut', 'effectOpen', 'convOpen'];
  // Each button is first set the wrong way round, so only a refresh can make them all right; the
  // wait is for that state, and a refresher that never gets there shows what it left.
  const enabled = async (want) => {
    const now = () => page.evaluate((list) => list.filter((id) => !document.getElementById(id).disabled), ids);
    await page.evaluate(([list, w]) => list.forEach((id) => (document.getElementById(id).disabled = w.includes(id))), [ids, want]);
    await page
      .waitForFunction(([list, w]) => list.every((id) => document.getElementById(id).disabled === !w.includes(id)), [ids, want])
      .catch(() => {});
    return now();
  };
  const cases = [
    { name: 'no selection', set: () => selRange(0, 0), want: ['effectOpen', 'convOpen'] },
    { name: 'a selection', set: () => selRange(10, 20), want: ids },
    { name: 'an edit runs', set: () => (editBusy = true), want: [] },
    { name: 'a save runs', set: () => ((editBusy = false), (saveBusy = true)), want: [] },
    { name: 'an effect is prepared', set: () => ((saveBusy = false), (fxB = true)), want: [] },
    { name: 'a cut is prepared', set: () => ((fxB = false), (cutBusy = true)), want: [] },
    { name: 'idle again', set: () => (cutBusy = false), want: ids },
  ];
  for (const c of cases) {
    await page.evaluate(c.set);
    assert.deepEqual(await enabled(c.want), c.want, c.name);
  }
});
