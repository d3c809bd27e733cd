// A user's paths through the library, the loop form and saving, in Chromium against the test
// server, with every saved file read back by independent tools.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, readdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, wavWithLoops, oggWithTags, flacWithTags, mp3, sndfileLoops, flacTags, cliInfo, dialogScript, pageDialogs, rowTexts, waitIdle, addThroughDialog, run, lowRateFrames, selectEntry as select } from './support-library.mjs';

let server, browser, dir, script;

before(async () => {
  server = await startServer({ dialogs: [] });
  script = dialogScript(server.config);
  browser = await launchBrowser();
  dir = tempFolder();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

async function fresh() {
  const { page, problems } = await openPage(browser, server.url);
  return { page, problems, dialogs: pageDialogs(page) };
}

const status = (page) => page.textContent('#status');

// A cut or effect job keeps the undo button off while its flag (in the page's store) is set.
async function jobFlagsHoldUndo(page) {
  await page.waitForFunction(() => !document.getElementById('undo').disabled);
  await page.evaluate(() => {
    cutBusy = true;
    fxB = false;
  });
  await page.waitForFunction(() => document.getElementById('undo').disabled);
  await page.evaluate(() => {
    cutBusy = false;
    fxB = true;
  });
  await page.waitForTimeout(250);
  assert.equal(await page.evaluate(() => document.getElementById('undo').disabled), true);
  await page.evaluate(() => {
    fxB = false;
  });
  await page.waitForFunction(() => !document.getElementById('undo').disabled);
}

async function applyLoop(page, { start, end, count }) {
  await page.fill('#start', String(start));
  await page.fill('#end', String(end));
  if (count !== undefined) await page.fill('#count', String(count));
  await page.click('#stage');
}

test('three files through the add button: columns, filters, search, sort, duplicates, bad loop', async () => {
  const wav = wavWithLoops(join(dir, 'list-a.wav'), { loops: [[1000, 30000, 0]] });
  const ogg = oggWithTags(join(dir, 'list-b.ogg'), { LOOPSTART: 4410, LOOPLENGTH: 22050 }, 2);
  const flac = flacWithTags(join(dir, 'list-c.flac'), {}, 0.5);
  const bad = wavWithLoops(join(dir, 'list-bad.wav'), { loops: [[100, 50000, 0]] });
  const { page, problems } = await fresh();
  await addThroughDialog(page, script, [wav, ogg, flac], 3);
  const rows = await rowTexts(page);
  assert.deepEqual(rows[0], ['list-a.wav', 'WAV', '44.1 kHz', '16 bit', '0:01.000', '1,000', '30,000', '∞', '確認済み']);
  assert.deepEqual(rows[1].slice(0, 3), ['list-b.ogg', 'OGG', '44.1 kHz']);
  assert.match(rows[1][3], /^\d+ kbps$/);
  assert.deepEqual(rows[1].slice(4), ['0:02.000', '4,410', '26,460', '—', '確認済み']);
  assert.deepEqual(rows[2], ['list-c.flac', 'FLAC', '44.1 kHz', '16 bit', '0:00.500', '—', '—', '—', 'ループなし']);
  assert.equal(await page.textContent('#summary'), '3 ファイル / 未保存 0');
  assert.equal(await page.isHidden('#startGuide'), true);
  // The first file with audio became active.
  assert.equal(await page.evaluate(() => active.name), 'list-a.wav');

  // The same grant with the same bytes again: skipped.
  await addThroughDialog(page, script, [wav], 3);
  // The list already held three entries, so wait for the add itself to have answered.
  await page.waitForFunction(() => document.getElementById('status').textContent === '重複ファイルをスキップしました');
  assert.equal(await status(page), '重複ファイルをスキップしました');

  // A stored loop that ends past the last frame is listed, marked, with its points shown.
  await addThroughDialog(page, script, [bad], 4);
  const badRow = (await rowTexts(page))[3];
  assert.deepEqual(badRow.slice(5), ['100', '50,000', '∞', '既存ループ位置が不正（編集で修正可能）']);

  // Filters count without regard to the search; the badge counts shown rows.
  const counts = async () => page.$$eval(['#n0', '#n1', '#n2', '#n3'].join(','), (els) => els.map((e) => e.textContent));
  assert.deepEqual(await counts(), ['4', '3', '1', '0']);
  await page.click('.nav[data-filter="2"]');
  assert.equal(await page.textContent('#heading'), 'ループなし');
  assert.deepEqual((await rowTexts(page)).map((r) => r[0]), ['list-c.flac']);
  await page.click('.nav[data-filter="0"]');
  await page.fill('#search', 'T-B.OGG');
  assert.deepEqual((await rowTexts(page)).map((r) => r[0]), ['list-b.ogg']);
  assert.equal(await page.textContent('#visibleCount'), '1');
  assert.deepEqual(await counts(), ['4', '3', '1', '0']);
  await page.fill('#search', '');

  // Sorting: the first click on 再生時間 ascends, the second descends; another column right after
  // a single click sorts descending.
  const durationHead = page.locator('table.library thead th', { hasText: '再生時間' });
  await durationHead.click();
  assert.deepEqual((await rowTexts(page)).map((r) => r[4]), ['0:00.500', '0:01.000', '0:01.000', '0:02.000']);
  await durationHead.click();
  assert.deepEqual((await rowTexts(page)).map((r) => r[4]), ['0:02.000', '0:01.000', '0:01.000', '0:00.500']);
  await durationHead.click();
  await page.locator('table.library thead th', { hasText: 'ファイル名' }).click();
  assert.deepEqual((await rowTexts(page)).map((r) => r[0]), ['list-c.flac', 'list-bad.wav', 'list-b.ogg', 'list-a.wav']);
  assert.equal(await page.getAttribute('table.library thead th:nth-child(2)', 'title'), 'クリックで並べ替え');
  assert.deepEqual(problems, []);
});

test('a file name reaches the list as text, never as markup', async () => {
  const name = join(dir, '<img src=x onerror=alert(1)>.wav');
  wavWithLoops(name);
  const { page, dialogs } = await fresh();
  await addThroughDialog(page, script, [name], 1);
  assert.equal(await page.$$eval('#rows img', (i) => i.length), 0);
  assert.equal((await rowTexts(page))[0][0], '<img src=x onerror=alert(1)>.wav');
  assert.equal(await page.textContent('#track'), '<img src=x onerror=alert(1)>.wav');
  assert.deepEqual(dialogs.seen, []);
});

test('loop form: apply, undo, redo, the dirty rule and the 31st edit', async () => {
  const wav = wavWithLoops(join(dir, 'form.wav'), { loops: [[100, 40000, 0]] });
  const ogg = oggWithTags(join(dir, 'form.ogg'), { LOOPSTART: 1000, LOOPLENGTH: 20000 });
  const { page, dialogs } = await fresh();
  await addThroughDialog(page, script, [wav, ogg], 2);
  const dirty = () => page.evaluate(() => active.dirty);
  assert.equal(await page.inputValue('#start'), '100');
  assert.equal(await page.inputValue('#len'), '39900');
  const limits = await page.evaluate(() =>
    ['start', 'end', 'len', 'count'].map((id) => [id, document.getElementById(id).min, document.getElementById(id).max]),
  );
  assert.deepEqual(limits, [['start', '0', ''], ['end', '1', ''], ['len', '1', ''], ['count', '0', '4294967295']]);

  await applyLoop(page, { start: 200, end: 40000 });
  assert.equal(await dirty(), true);
  assert.equal(await status(page), '編集内容を適用しました。保存するまで元ファイルは変更されません。');
  assert.equal((await rowTexts(page))[0][8], '未保存');
  await applyLoop(page, { start: 100, end: 40000 });
  assert.equal(await dirty(), false, 'IN back at 100 is clean again');
  assert.equal(await page.evaluate(() => active.undo.length), 2);
  // The same loop again adds no step.
  await applyLoop(page, { start: 100, end: 40000 });
  assert.equal(await page.evaluate(() => active.undo.length), 2);

  await jobFlagsHoldUndo(page);
  await page.click('#undo');
  await page.waitForFunction(() => active.loop.start === 200);
  assert.equal(await status(page), '元に戻しました');
  assert.equal(await page.inputValue('#start'), '200');
  assert.equal(await dirty(), true);
  await page.click('#redo');
  await page.waitForFunction(() => active.loop.start === 100);
  assert.equal(await status(page), 'やり直しました');
  assert.equal(await dirty(), false);

  // Out of range: refused with the alert, nothing changes.
  await applyLoop(page, { start: 100, end: 44101 });
  assert.equal(dialogs.messages().at(-1), 'ループ位置または回数が範囲外です。');
  assert.equal(await status(page), 'ループ位置・回数を確認してください');
  await applyLoop(page, { start: 100, end: 40000, count: 4294967296 });
  assert.equal(dialogs.messages().at(-1), 'ループ位置または回数が範囲外です。');
  assert.equal(await page.evaluate(() => active.loop.count), 0);
  await applyLoop(page, { start: 100, end: 44100, count: 0 });
  assert.equal(await page.evaluate(() => active.loop.end), 44100, 'OUT = frames is allowed');

  // 31 edits keep 30 steps, the oldest dropped.
  await page.evaluate(() => {
    active.undo = [];
  });
  for (let i = 1; i <= 31; i++) await applyLoop(page, { start: i, end: 40000 });
  assert.equal(await page.evaluate(() => active.undo.length), 30);
  assert.equal(await page.evaluate(() => active.undo[0].loop.start), 1);

  // Typed but unapplied IN is applied when another row is chosen.
  await page.fill('#start', '500');
  await select(page, 'form.ogg');
  assert.equal(await page.evaluate(() => files[0].loop.start), 500);

  // On Ogg, the tag style alone makes the entry dirty.
  assert.equal(await dirty(), false);
  await page.selectOption('#tag', 'end');
  await page.click('#stage');
  assert.equal(await dirty(), true);
  assert.equal(await page.evaluate(() => active.loop.tag), 'end');

  // Invalid unapplied values keep the entry active and say why.
  await page.fill('#start', '');
  await page.click('#rows tr:has-text("form.wav")');
  assert.equal(dialogs.messages().at(-1), '開始・終了を入力してください。適用またはリセットしてください。');
  assert.equal(await page.evaluate(() => active.name), 'form.ogg');
});

test('overwrite a WAV and a FLAC after the confirmation, read back by independent tools', async () => {
  const wav = wavWithLoops(join(dir, 'over.wav'), { loops: [[100, 20000, 0]] });
  const flac = flacWithTags(join(dir, 'over.flac'), { TITLE: 'kept' });
  const before = new Set(readdirSync(dir));
  const { page, dialogs } = await fresh();
  await addThroughDialog(page, script, [wav, flac], 2);
  await applyLoop(page, { start: 300, end: 40000, count: 2 });
  await select(page, 'over.flac');
  await page.click('#newloop');
  await applyLoop(page, { start: 1234, end: 30000 });
  await page.click('#save');
  await page.waitForSelector('#saveChoice[open]');
  assert.equal(await page.isDisabled('#chooseOverwrite'), false);
  assert.equal(await page.isHidden('#saveOverwriteNotice'), true);
  await page.click('#chooseOverwrite');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('件保存'));
  await waitIdle(page);
  assert.equal(dialogs.seen[0].type, 'confirm');
  assert.equal(dialogs.seen[0].message, '2 件の編集内容を保存します。\n上書き保存（失敗時のみバックアップ保持）');
  assert.equal(await status(page), '2 件保存');
  assert.deepEqual(sndfileLoops(wav), [[300, 40000, 2]]);
  const tags = flacTags(flac);
  assert.equal(tags.LOOPSTART, '1234');
  assert.equal(tags.LOOPLENGTH, String(30000 - 1234));
  assert.equal(tags.TITLE, 'kept');
  run('flac', ['-t', '-s', flac]);
  const info = cliInfo(wav);
  assert.equal(info.loop.start, 300);
  assert.equal(info.loop.end, 40000);
  // Clean after the save, and the folder holds nothing new.
  assert.deepEqual(await page.evaluate(() => files.map((f) => f.dirty)), [false, false]);
  assert.deepEqual(new Set(readdirSync(dir)), before);
});

test('copies with and without the suffix; cancelling the second of three', async () => {
  const a = wavWithLoops(join(dir, 'copy-a.wav'), { loops: [[0, 1000, 0]] });
  const b = wavWithLoops(join(dir, 'copy-b.wav'));
  const c = wavWithLoops(join(dir, 'copy-c.wav'));
  const { page } = await fresh();
  await addThroughDialog(page, script, [a, b, c], 3);
  for (const name of ['copy-a.wav', 'copy-b.wav', 'copy-c.wav']) {
    await select(page, name);
    await applyLoop(page, { start: 10, end: 2000 });
  }
  // Suffix on: proposed copy-a_edited.wav; the dialog answers that path.
  const outA = join(dir, 'copy-a_edited.wav');
  script.save(outA);
  script.cancel();
  await page.click('#save');
  await page.check('#appendSuffix');
  await page.click('#chooseCopy');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('キャンセル'));
  await waitIdle(page);
  assert.equal(await status(page), '1 件保存 / 保存先の選択をキャンセルしました。未保存の編集は残っています。');
  assert.deepEqual(await page.evaluate(() => files.map((f) => [f.name, f.dirty])), [
    ['copy-a_edited.wav', false], ['copy-b.wav', true], ['copy-c.wav', true],
  ]);
  assert.deepEqual(sndfileLoops(outA), [[10, 2000, 0]]);
  assert.deepEqual(sndfileLoops(a), [[0, 1000, 0]], 'the original stays as it was');

  // Suffix off: the name stays, and an existing file is never replaced (noReplace).
  await page.evaluate(() => {
    files[0].checked = false;
    files[2].checked = false;
  });
  await page.click('#save');
  await page.uncheck('#appendSuffix');
  const outB = join(tempFolder(), 'copy-b.wav');
  script.save(outB);
  await page.click('#chooseCopy');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('件保存'));
  await waitIdle(page);
  assert.equal(await status(page), '1 件保存');
  assert.deepEqual(sndfileLoops(outB), [[10, 2000, 0]]);
  assert.equal(await page.evaluate(() => files[1].name), 'copy-b.wav');
  assert.deepEqual(sndfileLoops(b), []);
});

test('an MP3 is as long as its stream: junk frames of another rate before or after it add nothing', async () => {
  const clean = mp3(join(dir, 'stream.mp3'));
  const junkWav = join(dir, 'junk.wav');
  run('sox', ['-n', '-r', '11025', '-c', '1', '-b', '16', junkWav, 'synth', '0.3', 'sine', '300']);
  run('lame', ['--quiet', '-t', junkWav, join(dir, 'junk.mp3')]);
  const junk = lowRateFrames(readFileSync(join(dir, 'junk.mp3')), 2);
  const before = join(dir, 'junk-before.mp3');
  const after = join(dir, 'junk-after.mp3');
  writeFileSync(before, Buffer.concat([junk, readFileSync(clean)]));
  writeFileSync(after, Buffer.concat([readFileSync(clean), junk]));
  const { page } = await fresh();
  await addThroughDialog(page, script, [clean, before, after], 3);
  const rows = await rowTexts(page);
  // The stream's rate, channels and length (lame's gapless second), whatever surrounds it.
  for (const row of rows) assert.deepEqual(row.slice(1, 3).concat(row[4]), ['MP3', '44.1 kHz', '0:01.000'], row[0]);
  assert.deepEqual(await page.evaluate(() => files.map((f) => [f.meta.frames, f.meta.channels])), [
    [44100, 2],
    [44100, 2],
    [44100, 2],
  ]);
});

test('MP3 refused by both modes; a WAV named .aif cannot be overwritten', async () => {
  const m = mp3(join(dir, 'refuse.mp3'));
  const { page, dialogs } = await fresh();
  await addThroughDialog(page, script, [m], 1);
  await page.waitForFunction(() => active && active.meta);
  await page.click('#newloop');
  await page.click('#save');
  assert.equal(dialogs.messages().at(-1), 'MP3は読み込みのみ対応しています。別形式にする場合は「ファイル形式変換」を使ってください。');
  assert.equal(await page.$('#saveChoice[open]'), null);
  await page.evaluate(() => saveProj('copy'));
  assert.equal(dialogs.messages().at(-1), 'MP3は読み込みのみ対応しています。別形式にする場合は「ファイル形式変換」を使ってください。');
  assert.equal(await page.evaluate(() => active.dirty), true);

  const aif = join(dir, 'wave-named.aif');
  wavWithLoops(aif);
  await page.evaluate(() => { files[0].checked = false; });
  await addThroughDialog(page, script, [aif], 2);
  await select(page, 'wave-named.aif');
  await page.click('#newloop');
  await page.click('#save');
  await page.waitForSelector('#saveChoice[open]');
  assert.equal(await page.isDisabled('#chooseOverwrite'), true);
  assert.equal(await page.isVisible('#saveOverwriteNotice'), true);
  // As a copy it is proposed with the extension of what it is.
  const asked = page.waitForRequest((r) => r.url().includes('native-save-target'));
  const out = join(tempFolder(), 'wave-named_edited.wav');
  script.save(out);
  await page.check('#appendSuffix'); // an earlier test may have stored it unchecked
  await page.click('#chooseCopy');
  assert.equal(new URL((await asked).url()).searchParams.get('name'), 'wave-named_edited.wav');
  await page.waitForFunction(() => document.getElementById('status').textContent === '1 件保存');
  assert.equal(cliInfo(out).kind, 'WAV');

  // Later overwrites of the entry go to the copy; the file it came from stays as it was.
  const original = readFileSync(aif);
  await applyLoop(page, { start: 7, end: 70 });
  await page.evaluate(() => saveProj('overwrite'));
  await waitIdle(page);
  assert.equal(await status(page), '1 件保存');
  assert.deepEqual(sndfileLoops(out), [[7, 70, 0]]);
  assert.deepEqual(readFileSync(aif), original);
});

test('a file changed on disk after loading is refused and left untouched', async () => {
  const wav = wavWithLoops(join(dir, 'changed.wav'), { loops: [[0, 100, 0]] });
  const { page, dialogs } = await fresh();
  await addThroughDialog(page, script, [wav], 1);
  await applyLoop(page, { start: 5, end: 500 });
  const other = readFileSync(wav);
  other[60] ^= 0xff; // another program changes one sample
  writeFileSync(wav, other);
  await page.evaluate(() => saveProj('overwrite'));
  await waitIdle(page);
  assert.equal(await status(page), '0 件保存 / changed.wav: 元ファイルが変更されました');
  assert.equal(dialogs.messages().at(-1), 'changed.wav: 元ファイルが変更されました');
  assert.deepEqual(readFileSync(wav), other);
  assert.equal(await page.evaluate(() => active.dirty), true);
});

test('relink gives a handle-less entry its file again, then it can be overwritten', async () => {
  const wav = wavWithLoops(join(dir, 'relink.wav'));
  const decoy = wavWithLoops(join(dir, 'relink-other.wav'), { seconds: 0.5 });
  const { page, dialogs } = await fresh();
  // A drop without the host's bridge: the file is added without a handle.
  const bytes = [...readFileSync(wav)];
  await page.evaluate(async (b) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(b)], 'relink.wav'));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, bytes);
  await page.waitForFunction(() => files.length === 1);
  await waitIdle(page);
  assert.equal(await page.evaluate(() => files[0].handle), null);
  await page.click('#newloop');
  await page.click('#save');
  await page.waitForSelector('#saveChoice[open]');
  assert.equal(await page.isDisabled('#chooseOverwrite'), true);
  await page.click('#cancelSaveChoice');

  script.open(decoy, wav);
  await page.evaluate(() => relink());
  await page.waitForFunction(() => document.getElementById('status').textContent === '元ファイルを確認しました');
  assert.equal(dialogs.messages().at(-1), '上書き保存できます。');
  await page.evaluate(() => saveProj('overwrite'));
  await waitIdle(page);
  assert.equal(await status(page), '1 件保存');
  assert.deepEqual(sndfileLoops(wav), [[0, 44100, 0]]);

  // No chosen file with the same bytes: said so, the handle stays.
  script.open(decoy);
  const count = dialogs.seen.length;
  await page.evaluate(() => relink());
  await page.waitForFunction(() => !saveBusy);
  assert.equal(dialogs.seen.length, count + 1);
  assert.equal(dialogs.messages().at(-1), '一致する元ファイルがありません');
});

test('loop report: exact bytes', async () => {
  const w = wavWithLoops(join(dir, 'rep-multi.wav'), { loops: [[0, 100, 0], [200, 300, 1], [400, 500, 2]] });
  const eq = wavWithLoops(join(dir, '=rep.wav'));
  const q = oggWithTags(join(dir, 'rep "q".ogg'), { LOOPSTART: 10, LOOPLENGTH: 20 });
  const { page } = await fresh();
  await addThroughDialog(page, script, [w, eq, q], 3);
  // The multiple-loop tools keep the entry's own list; the second record is being edited.
  await page.evaluate(() => {
    const f = files[0];
    f.loops = f.meta.loops.map((l) => ({ ...l }));
    f.loopIndex = 1;
    f.loop = { ...f.loops[1], start: 250 };
  });
  const out = join(dir, 'loop-info.csv');
  script.save(out);
  await page.click('#moreTools');
  await page.click('#csv');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'CSV 保存完了');
  const want =
    '\ufeff"File","Format","Rate","Start","End exclusive","Length","PlayCount"\r\n' +
    '"rep-multi.wav","WAV","44100","0","100","100","0"\r\n' +
    '"rep-multi.wav","WAV","44100","250","300","50","1"\r\n' +
    '"rep-multi.wav","WAV","44100","400","500","100","2"\r\n' +
    '"\'=rep.wav","WAV","44100","","","",""\r\n' +
    '"rep ""q"".ogg","OGG","44100","10","30","20",""';
  assert.equal(readFileSync(out, 'utf8'), want);
  script.cancel();
  await page.click('#csv');
  await page.waitForFunction(() => document.getElementById('status').textContent === '書き出し中止');
});

test('exit button and the leave-page guard', async () => {
  // Quitting ends the test server, so this path has one of its own.
  const own = await startServer({ dialogs: [] });
  const ownScript = dialogScript(own.config);
  const wav = wavWithLoops(join(dir, 'exit.wav'));
  const { page } = await openPage(browser, own.url);
  const dialogs = pageDialogs(page);
  await addThroughDialog(page, ownScript, [wav], 1);
  await page.click('#newloop');
  dialogs.answers.push(false);
  await page.click('#quit');
  assert.equal(dialogs.messages().at(-1), '未保存の変更を破棄して終了しますか？');
  assert.equal(await page.isHidden('#exitMessage'), true);
  // Leaving with unsaved edits asks (the guard cancels the unload).
  const prevented = await page.evaluate(() => {
    const ev = new Event('beforeunload', { cancelable: true });
    dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(prevented, true);
  dialogs.answers.push(true);
  await page.click('#quit');
  assert.equal(await page.isVisible('#exitMessage'), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('exiting')), true);
  assert.equal(await page.isVisible('#drop'), false);
  await new Promise((r) => (own.proc.exitCode !== null ? r() : own.proc.once('exit', r)));
  await own.stop();
});

test('an AIFF is decoded by the core; an unreadable file is listed with its error', async () => {
  const aif = join(dir, 'tone.aiff');
  run('sox', ['-n', '-r', '22050', '-c', '1', '-b', '16', '-t', 'aiff', aif, 'synth', '0.5', 'sine', '300']);
  const junk = join(dir, 'junk.wav');
  writeFileSync(junk, Buffer.from('RIFF\x10\x00\x00\x00WAVEjunkjunk', 'latin1'));
  const { page } = await fresh();
  await addThroughDialog(page, script, [junk, aif], 2);
  const rows = await rowTexts(page);
  assert.equal(rows[0][0], 'junk.wav');
  assert.equal(rows[0][1], '—');
  assert.notEqual(rows[0][8], 'ループなし', 'the reason is shown');
  assert.equal(await page.evaluate(() => active.name), 'tone.aiff', 'only an entry with meta becomes active');
  assert.equal(await status(page), '準備完了 • tone.aiff');
  assert.deepEqual(await page.evaluate(() => [buffer.numberOfChannels, buffer.length, buffer.sampleRate]), [1, 11025, 22050]);
  // The broken entry's row can still be chosen; the editor then has no audio.
  await page.click('#rows tr:has-text("junk.wav")');
  await page.waitForFunction(() => active.name === 'junk.wav');
  assert.equal(await page.isDisabled('#start'), true);
  assert.equal(await page.textContent('#trackmeta'), 'WAV / AIFF / FLAC / Ogg / MP3');
});

test('keys and the busy guard: Ctrl+S, Ctrl+Z, Ctrl+F, clicks while a save runs', async () => {
  const a = wavWithLoops(join(dir, 'keys-a.wav'));
  const b = wavWithLoops(join(dir, 'keys-b.wav'), { seconds: 0.5 });
  const { page } = await fresh();
  await addThroughDialog(page, script, [a, b], 2);
  await page.click('#newloop');
  await page.waitForFunction(() => !document.getElementById('undo').disabled);
  await page.click('#wave');
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => active.loop === null);
  await page.keyboard.press('Control+Shift+Z');
  await page.waitForFunction(() => active.loop !== null);
  await page.keyboard.press('Control+s');
  await page.waitForSelector('#saveChoice[open]');
  // With a dialog open, Ctrl+S does nothing more.
  await page.keyboard.press('Control+s');
  await page.click('#cancelSaveChoice');
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.keyboard.type('zzz');
  assert.equal((await rowTexts(page)).length, 0);
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal((await rowTexts(page)).length, 2);

  // While a save runs, a row click selects nothing; the tools dialog can still be closed.
  await page.click('#moreTools');
  await page.evaluate(() => {
    saveBusy = true;
  });
  await page.click('#toolsClose');
  assert.equal(await page.$('#tools[open]'), null);
  await page.click('#rows tr:has-text("keys-b.wav")', { force: true });
  assert.equal(await page.evaluate(() => active.name), 'keys-a.wav');
  await page.evaluate(() => {
    saveBusy = false;
  });
  await select(page, 'keys-b.wav');
});

test('transfer by time to checked entries, and revert to saved that can itself be undone', async () => {
  const src = wavWithLoops(join(dir, 'tr-src.wav'), { seconds: 3, loops: [[44100, 88200, 0]] });
  const at48 = join(dir, 'tr-48k.wav');
  wavWithLoops(at48, { seconds: 3, rate: 48000 });
  const short = join(dir, 'tr-short.wav');
  wavWithLoops(short, { seconds: 1, rate: 48000 });
  const { page, dialogs } = await fresh();
  await addThroughDialog(page, script, [src, at48, short], 3);
  await page.evaluate(() => transfer());
  assert.equal(dialogs.seen.at(-1).message, '2件にループ位置を転送しますか？');
  assert.equal(await status(page), '1件に転送（未保存）');
  assert.deepEqual(await page.evaluate(() => files.map((f) => f.loop && [f.loop.start, f.loop.end, f.dirty])), [
    [44100, 88200, false], [48000, 96000, true], null,
  ]);

  await applyLoop(page, { start: 10, end: 20 });
  await page.click('#reset');
  await page.waitForFunction(() => document.getElementById('status').textContent === '保存時の状態へ戻しました');
  assert.equal(dialogs.seen.at(-1).message, '保存済みの状態へ戻しますか？');
  assert.deepEqual(await page.evaluate(() => [active.loop.start, active.dirty]), [44100, false]);
  await jobFlagsHoldUndo(page);
  await page.click('#undo');
  await page.waitForFunction(() => active.loop.start === 10);
  assert.equal(await page.evaluate(() => active.dirty), true);
});

test('next and previous walk the shown entries with audio; remove and clear', async () => {
  const names = ['nb-a.wav', 'nb-b.wav', 'nb-c.wav'];
  const paths = names.map((n) => wavWithLoops(join(dir, n), { seconds: 0.2 }));
  const { page, dialogs } = await fresh();
  await addThroughDialog(page, script, paths, 3);
  const activeName = () => page.evaluate(() => active && active.name);
  // Readings of the previous entry's audio do not stay beside the next entry.
  await page.evaluate(() => {
    document.getElementById('lufsResult').textContent = '-14.00 LUFS (Integrated / 参考値)';
    document.getElementById('analysisResult').textContent = 'Sample peak: -1.00 dBFS';
  });
  await page.click('#next');
  await page.waitForFunction(() => active.name === 'nb-b.wav');
  await waitIdle(page);
  assert.deepEqual(await page.evaluate(() => [lufsResult.textContent, analysisResult.textContent]), ['', '']);
  await page.click('#prev');
  await page.waitForFunction(() => active.name === 'nb-a.wav');
  await waitIdle(page);
  await page.click('#prev');
  await page.waitForFunction(() => active.name === 'nb-c.wav');
  await waitIdle(page);
  // The active entry not among the candidates: next goes to the second one.
  await page.evaluate(() => {
    active = { name: 'gone' };
  });
  await page.click('#next');
  await page.waitForFunction(() => active.name === 'nb-b.wav');
  await waitIdle(page);

  // Remove the active, edited entry after the question; the first remaining with audio is chosen.
  await page.evaluate(() => setLoop({ start: 1, end: 2, count: 0, type: 0, multi: 1 }));
  dialogs.answers.push(false);
  await page.click('#remove');
  assert.equal(await page.evaluate(() => files.length), 3, 'declined: nothing removed');
  await page.click('#remove');
  await page.waitForFunction(() => files.length === 2 && active && active.name === 'nb-a.wav');
  assert.equal(dialogs.messages().at(-1), '未保存の変更を破棄しますか？');
  await waitIdle(page);
  await page.click('#clear');
  await page.waitForFunction(() => files.length === 0 && active === null);
  assert.equal(await page.isVisible('#startGuide'), true);
  assert.equal(await page.textContent('#track'), 'ファイルを選択してください');
  assert.equal(await activeName(), null);
});
