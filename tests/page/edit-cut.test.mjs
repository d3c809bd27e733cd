// Cut and trim in Chromium, on WAV files made by sox: the kept audio's bytes are the source's
// bytes, the chunks a cut cannot invalidate come through unchanged, a cue list is named as not
// kept, loops are remapped, undo gives back the exact bytes and redo the exact cut; a non-WAV
// entry becomes a 32-bit float WAV. The results are read back by libsndfile too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, wavWithLoops, oggWithTags, flacWithTags, sndfileLoops, run,
} from './support-library.mjs';
import { addChunk, chunk, chunks, cueList, infoList, pageBytes, smplLoops, statusIs } from './support-edit.mjs';

const RATE = 44100;
let server, browser, page, dialogs, dir, source;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  dir = tempFolder();
  source = wavWithLoops(join(dir, 'tone.wav'), { seconds: 1, rate: RATE, channels: 2, loops: [[500, 3000, 2]] });
  addChunk(source, 'LIST', infoList('Tone'));
  addChunk(source, 'cue ', cueList(700));
  await addThroughDialog(page, dialogScript(server.config), [source], 1);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

async function cut(a, b, keep) {
  await page.evaluate(([x, y]) => selRange(x, y), [a, b]);
  await page.click('#cutOpen');
  await page.click(keep ? '#cutKeep' : '#cutDelete');
}

const undoDepth = () => page.evaluate(() => active.undo.length);

test('a WAV cut keeps the bytes of the kept audio and the carried chunks; undo and redo are exact', async () => {
  const original = readFileSync(source);
  const data = chunk(original, 'data').body;
  const block = 4; // 16-bit stereo
  const cases = [
    { a: 1000, b: 2000, keep: false, loops: [[500, 2000, 2]] },
    { a: 400, b: 600, keep: false, loops: [[400, 2800, 2]] },
    { a: 1000, b: 2000, keep: true, loops: [[0, 1000, 2]] },
    { a: 100, b: 4000, keep: false, loops: [] }, // the loop lies inside the deleted range
    { a: 0, b: 1, keep: false, loops: [[499, 2999, 2]] },
    { a: RATE - 1, b: RATE, keep: true, loops: [] },
  ];
  for (const c of cases) {
    const name = `${c.keep ? 'keep' : 'delete'} [${c.a}, ${c.b})`;
    await cut(c.a, c.b, c.keep);
    await statusIs(page, '音声加工を反映しました（未保存）');
    const out = await pageBytes(page);
    const want = c.keep
      ? data.subarray(c.a * block, c.b * block)
      : Buffer.concat([data.subarray(0, c.a * block), data.subarray(c.b * block)]);
    assert.ok(chunk(out, 'data').body.equals(want), `${name}: the kept sample bytes`);
    for (const id of ['fmt ', 'LIST']) assert.ok(chunk(out, id).body.equals(chunk(original, id).body), `${name}: ${id}`);
    assert.equal(chunk(out, 'cue '), undefined, `${name}: the cue list is left out`);
    assert.deepEqual(smplLoops(out), c.loops, `${name}: loops`);
    // libsndfile reads the same loops and length.
    const file = join(dir, 'cut.wav');
    writeFileSync(file, out);
    assert.deepEqual(sndfileLoops(file), c.loops, `${name}: libsndfile's loops`);
    assert.equal(Number(run('soxi', ['-s', file]).trim()), c.keep ? c.b - c.a : RATE - (c.b - c.a), `${name}: frames`);
    const entry = await page.evaluate(() => ({ kind: active.meta.kind, frames: active.meta.frames, dirty: active.dirty }));
    assert.deepEqual(entry, { kind: 'WAV', frames: want.length / block, dirty: true }, name);

    await page.click('#undo');
    await statusIs(page, '元に戻しました');
    assert.ok((await pageBytes(page)).equals(original), `${name}: undo gives back the file's bytes`);
    assert.equal(await page.evaluate(() => active.dirty), false, `${name}: undone, not dirty`);
    await page.click('#redo');
    await statusIs(page, 'やり直しました');
    assert.ok((await pageBytes(page)).equals(out), `${name}: redo gives back the cut`);
    await page.click('#undo');
    await statusIs(page, '元に戻しました');
  }
});

test('the question names the lengths and what is not kept; declining changes nothing', async () => {
  const before = await pageBytes(page);
  const depth = await undoDepth();
  dialogs.answers.push(false);
  const seen = dialogs.seen.length;
  await cut(1000, 2000, false);
  await page.waitForFunction((n) => !cutBusy && document.getElementById('cutDialog').open, seen);
  assert.deepEqual(dialogs.seen.slice(seen), [
    { type: 'confirm', message: '選択範囲を削除： 0:01.000 → 0:00.977\n保持されない情報：cue \n保存するまで元ファイルは変更しません。' },
  ]);
  assert.ok((await pageBytes(page)).equals(before));
  assert.equal(await undoDepth(), depth);
  await page.click('#cutClose');
});

test('the dialog says what the cut does to this entry', async () => {
  await page.evaluate(() => selRange(1000, 44100));
  await page.click('#cutOpen');
  const texts = await page.evaluate(() => [cutInfo.textContent, cutFormat.textContent]);
  await page.click('#cutClose');
  assert.deepEqual(texts, ['tone.wav / 1,000 – 44,100 samples (0:00.977)', 'WAV：残る音声のバイト列を維持し、保存までメモリ上で編集します。']);
});

test('a cut of the whole file, either way, is refused and changes nothing', async () => {
  const before = await pageBytes(page);
  const depth = await undoDepth();
  for (const keep of [false, true]) {
    const seen = dialogs.seen.length;
    await cut(0, RATE, keep);
    await page.waitForFunction((n) => !cutBusy, seen);
    assert.deepEqual(dialogs.messages().slice(seen), ['削除する範囲と残す範囲を確認してください']);
    await page.click('#cutClose');
  }
  assert.ok((await pageBytes(page)).equals(before));
  assert.equal(await undoDepth(), depth);
});

test('an unapplied loop typed in the form is committed first and moves with the cut', async () => {
  await page.fill('#start', '2000');
  await page.fill('#end', '5000');
  await cut(0, 1000, false);
  await statusIs(page, '音声加工を反映しました（未保存）');
  assert.deepEqual(smplLoops(await pageBytes(page)), [[1000, 4000, 2]]);
  assert.deepEqual(await page.evaluate(() => [start.value, end.value]), ['1000', '4000']);
  // Two steps back: the cut, then the typed loop.
  await page.click('#undo');
  await statusIs(page, '元に戻しました');
  await page.click('#undo');
  await statusIs(page, '元に戻しました');
  assert.ok((await pageBytes(page)).equals(readFileSync(source)));
});

test('a FLAC entry is cut into a 32-bit float WAV whose loop has no count', async () => {
  const flac = flacWithTags(join(dir, 'tone.flac'), { LOOPSTART: '1000', LOOPLENGTH: '2000' });
  await addThroughDialog(page, dialogScript(server.config), [flac], 2);
  await page.evaluate(() => selFile(files[1]));
  await page.waitForFunction(() => active === files[1] && buffer !== null);
  const seen = dialogs.seen.length;
  await page.evaluate(() => selRange(0, 500));
  await page.click('#cutOpen');
  assert.equal(await page.evaluate(() => cutFormat.textContent), '非WAV：加工後は32-bit float WAVになります。');
  await page.click('#cutDelete');
  await page.waitForFunction(() => !cutBusy);
  assert.match(dialogs.messages().slice(seen).join('|'), /^選択範囲を削除： [^|]*\n保持されない情報：元形式のメタデータ（ループ以外）\n[^|]*$/);
  await statusIs(page, '音声加工を反映しました（未保存）');
  const out = await pageBytes(page);
  assert.deepEqual(chunks(out).map((c) => c.id), ['fmt ', 'fact', 'data', 'smpl']);
  const fmt = chunk(out, 'fmt ').body;
  assert.deepEqual([fmt.readUInt16LE(0), fmt.readUInt16LE(2), fmt.readUInt32LE(4), fmt.readUInt16LE(14)], [3, 2, RATE, 32]);
  assert.equal(chunk(out, 'data').body.length, (RATE - 500) * 8);
  assert.equal(chunk(out, 'fact').body.readUInt32LE(0), RATE - 500);
  assert.deepEqual(smplLoops(out), [[500, 2500, 0]]);
  const file = join(dir, 'flac-cut.wav');
  writeFileSync(file, out);
  assert.deepEqual(sndfileLoops(file), [[500, 2500, 0]]);
  assert.match(run('sndfile-info', [file]), /WAVE_FORMAT_IEEE_FLOAT/);
  // The float samples are the FLAC's own after the cut point, as sox decodes them
  const raw = join(dir, 'flac-tail.f32');
  run('sox', [flac, '-t', 'raw', '-e', 'floating-point', '-b', '32', '-L', raw, 'trim', '500s']);
  // (Chromium scales positive 16-bit values by 1/32767 where sox takes 1/32768.)
  const got = new Float32Array(Uint8Array.from(chunk(out, 'data').body).buffer);
  const want = new Float32Array(Uint8Array.from(readFileSync(raw)).buffer);
  assert.equal(got.length, want.length);
  assert.ok(got.every((x, i) => Math.abs(x - want[i]) <= 1 / 16384), 'the samples after the cut');
  assert.equal(await page.evaluate(() => active.meta.kind), 'WAV');
  await page.click('#undo');
  await statusIs(page, '元に戻しました');
  assert.ok((await pageBytes(page)).equals(readFileSync(flac)));
  assert.equal(await page.evaluate(() => active.meta.kind), 'FLAC');
});

// Chromium decodes an oggenc file 128 frames short of its granule length; a cut of such audio
// could not keep the loop points where they are, so it is refused.
test('a non-WAV entry whose decoded length differs from the file is refused', async () => {
  const ogg = oggWithTags(join(dir, 'tone.ogg'), { LOOPSTART: '1000', LOOPLENGTH: '2000' });
  await addThroughDialog(page, dialogScript(server.config), [ogg], 3);
  await page.evaluate(() => selFile(files[2]));
  await page.waitForFunction(() => active === files[2] && buffer !== null);
  const decoded = await page.evaluate(() => buffer.length);
  if (decoded === RATE) return; // an engine that decodes exactly has nothing to refuse here
  const seen = dialogs.seen.length;
  await page.evaluate(() => selRange(0, 500));
  await page.click('#cutOpen');
  await page.click('#cutDelete');
  await page.waitForFunction(() => !cutBusy);
  await page.click('#cutClose');
  assert.deepEqual(dialogs.messages().slice(seen), [
    'デコード結果のサンプル数・レートが一致しないか、モノラル・ステレオ以外のため安全にカットできません',
  ]);
  assert.ok((await pageBytes(page)).equals(readFileSync(ogg)));
  assert.equal(await undoDepth(), 0);
});
