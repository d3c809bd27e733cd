// The loop search dialog in Chromium: a piece built here (an intro, then one phrase repeated
// sample for sample) gives a whole number of phrases after the intro as its top candidate, in
// every sample format the page reads; progress advances, cancel ends the worker and leaves the
// loop and the selection as they were; refusals and silence answer the dialog's own messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, selectEntry } from './support-library.mjs';
import { introAndPhrase, writeWav } from './analysis-support.mjs';

let server, browser, page, dialogs, problems;
const piece = introAndPhrase({ rate: 22050 });
const names = {};

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  page.setDefaultTimeout(15000);
  const dir = tempFolder();
  const mono = { channels: [piece.channels[0]], rate: piece.rate };
  const silence = { channels: [new Float32Array(piece.rate * 6), new Float32Array(piece.rate * 6)], rate: piece.rate };
  const tiny = { channels: [piece.channels[0].slice(0, 441)], rate: piece.rate };
  const files = [
    ['stereo16.wav', piece, {}],
    ['mono16.wav', mono, {}],
    ['stereo8.wav', piece, { bits: 8 }],
    ['float32.wav', piece, { bits: 32, float: true }],
    ['pcm24.wav', piece, { bits: 24 }],
    ['silence.wav', silence, {}],
    ['tiny.wav', tiny, {}],
  ];
  for (const [name, audio, format] of files) names[name] = writeWav(join(dir, name), audio, format);
  await addThroughDialog(page, dialogScript(server.config), files.map(([n]) => names[n]), files.length);
  // Every analysis worker the page ends is counted (those given a job; the page has workers of
  // other kinds), and every value the progress bar is given is kept.
  await page.evaluate(() => {
    window.tnEnded = 0;
    const jobs = new WeakSet();
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && typeof message.job === 'string') jobs.add(this);
      return post.call(this, message, ...rest);
    };
    const own = Worker.prototype.terminate;
    Worker.prototype.terminate = function () {
      if (jobs.has(this)) window.tnEnded++;
      return own.call(this);
    };
    const bar = document.getElementById('autoProgress');
    const value = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value');
    window.tnProgress = [];
    Object.defineProperty(bar, 'value', {
      get: () => value.get.call(bar),
      set: (v) => {
        window.tnProgress.push(Number(v));
        value.set.call(bar, v);
        // A test can act at the first progress of a search, while its worker surely runs.
        if (window.tnAtProgress && v > 0 && v < 100) {
          const act = window.tnAtProgress;
          window.tnAtProgress = null;
          act();
        }
        // ... or at the worker's last progress, when its answer is already on its way.
        const state = window.tnAnalysis.autoState();
        if (window.tnAtLastProgress && v === 100 && state.running && !state.candidates.length) {
          const act = window.tnAtLastProgress;
          window.tnAtLastProgress = null;
          act();
        }
      },
    });
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const select = (name) => selectEntry(page, name);

const autoStatus = () => page.textContent('#autoStatus');

// Opens the dialog, sets its fields and runs the search to its end; answers the candidates.
// Mode "all" unless the fields say otherwise: the dialog opens in "song", searched on its own.
async function search(fields = {}) {
  if (!(await page.evaluate(() => autoDialog.open))) await page.click('#autoOpen');
  for (const [id, value] of Object.entries({ autoMode: 'all', ...fields })) {
    if (id === 'autoIntro') await page.setChecked('#autoIntro', value);
    else if (id === 'autoMode' || id === 'autoPrecision') await page.selectOption('#' + id, value);
    else await page.fill('#' + id, String(value));
  }
  await page.click('#autoRun');
  await page.waitForFunction(() => !tnAnalysis.autoState().running);
  return page.evaluate(() => tnAnalysis.autoState().candidates);
}

async function close() {
  await page.click('#autoClose');
  assert.equal(await page.evaluate(() => document.getElementById('autoDialog').open), false);
}

// The top candidate is a loop of whole phrases that starts after the intro.
function wholePhrases(c, label) {
  const len = c.end - c.start;
  assert.ok(len >= piece.phrase && len % piece.phrase === 0, `${label}: length ${len} is not whole phrases of ${piece.phrase}`);
  assert.ok(c.start >= piece.intro, `${label}: starts at ${c.start}, inside the intro (${piece.intro})`);
  assert.ok(c.end <= piece.channels[0].length, label);
  assert.ok(c.score > 90, `${label}: score ${c.score}`);
}

test('opening sets the bounds from the duration; the search finds whole phrases, shown as rows', async () => {
  await select('stereo16.wav');
  await page.evaluate(() => (window.tnProgress.length = 0));
  await page.click('#autoOpen');
  // 19 s: the longest loop is the piece, the shortest 2 s; the mode starts at "song".
  assert.deepEqual(await page.evaluate(() => ['autoMax', 'autoMin', 'autoMode'].map((id) => document.getElementById(id).value)),
    ['19', '2', 'song']);
  assert.equal(await autoStatus(), '準備完了');
  // The song loop: whole phrases to the frame, after the intro.
  const song = await search({ autoMode: 'song' });
  assert.ok(song.length >= 1 && song.length <= 8, `${song.length} candidates`);
  const songLength = song[0].end - song[0].start;
  assert.ok(songLength >= piece.phrase && songLength % piece.phrase === 0, `song loop of ${songLength} frames`);
  assert.ok(song[0].start >= piece.intro && song[0].score > 50, JSON.stringify(song[0]));
  await page.evaluate(() => (window.tnProgress.length = 0));
  const list = await search();
  assert.ok(list.length >= 1 && list.length <= 8, `${list.length} candidates`);
  wholePhrases(list[0], 'stereo 16-bit');
  for (let i = 1; i < list.length; i++) assert.ok(list[i - 1].score >= list[i].score, 'best first');
  assert.equal(await autoStatus(), `${list.length} 件の候補を検出`);
  // Progress went up from 0 through the block search to 100.
  const seen = await page.evaluate(() => window.tnProgress.slice());
  assert.equal(seen[0], 0);
  assert.equal(seen[seen.length - 1], 100);
  assert.ok(seen.some((p) => p > 0 && p < 100), `progress seen: ${seen.join(', ')}`);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `progress went back: ${seen.join(', ')}`);
  // One row per candidate: number, grouped start and end, length as time, score with one decimal.
  const rows = await page.$$eval('#autoRows tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.equal(rows.length, list.length);
  const c = list[0];
  const len = (c.end - c.start) / piece.rate;
  const t = `0:${String(Math.floor(len)).padStart(2, '0')}.${String(Math.floor((len * 1000 + 1e-7) % 1000)).padStart(3, '0')}`;
  assert.deepEqual(rows[0], ['1', c.start.toLocaleString('en-US'), c.end.toLocaleString('en-US'), t, c.score.toFixed(1)]);
  assert.equal(await page.getAttribute('#autoRows tr:first-child', 'aria-selected'), 'true');
  // The worker is ended once it answered.
  assert.ok(await page.evaluate(() => window.tnEnded) >= 1);
  await close();
});

test('every sample format and a mono file give whole phrases after the intro', async () => {
  for (const name of ['mono16.wav', 'stereo8.wav', 'float32.wav', 'pcm24.wav']) {
    await select(name);
    const list = await search();
    assert.ok(list.length >= 1, `${name}: ${await autoStatus()}`);
    wholePhrases(list[0], name);
    await close();
  }
});

test('show as selection, preview and set as loop; the loop changes only through "set as loop"', async () => {
  await select('stereo16.wav');
  const before = await page.evaluate(() => active.loop);
  const list = await search({ autoPrecision: 'fast' });
  // From the keyboard a candidate is chosen with Space or Enter; Space does not start playback.
  for (const [n, key] of [[2, 'Space'], [1, 'Enter']]) {
    await page.focus(`#autoRows tr:nth-child(${n})`);
    await page.keyboard.press(key);
    assert.equal(await page.getAttribute(`#autoRows tr:nth-child(${n})`, 'aria-selected'), 'true', key);
  }
  assert.equal((await page.evaluate(() => playbackState())).playing, false);
  // The second candidate shown as the selection; the dialog closes, the loop is untouched.
  await page.click('#autoRows tr:nth-child(2)');
  await page.click('#autoShow');
  assert.deepEqual(await page.evaluate(() => getSelection()), { start: list[1].start, end: list[1].end });
  assert.deepEqual(await page.evaluate(() => active.loop), before);
  assert.equal(await page.evaluate(() => document.getElementById('autoDialog').open), false);
  // Reopened, the candidates start over; the first previews as a looping selection.
  const again = await search({ autoPrecision: 'fast' });
  await page.click('#autoListen');
  const s = await page.evaluate(() => playbackState());
  assert.deepEqual(s.preview, { range: { start: again[0].start, end: again[0].end, count: 0 }, repeat: true });
  await page.click('#autoStop');
  assert.equal((await page.evaluate(() => playbackState())).playing, false);
  // Set as loop: one undoable step, the entry unsaved, the dialog closed.
  await page.click('#autoApply');
  assert.equal(await page.evaluate(() => document.getElementById('autoDialog').open), false);
  const loop = await page.evaluate(() => active.loop);
  assert.deepEqual([loop.start, loop.end], [again[0].start, again[0].end]);
  assert.equal(await page.evaluate(() => active.dirty), true);
  await page.click('#undo');
  await page.waitForFunction((b) => JSON.stringify(active.loop) === JSON.stringify(b), before);
});

test('"beat": loops of the bars of the grid\'s tempo, all of one length; a cancelled bar prompt does nothing', async () => {
  await select('stereo16.wav');
  await page.evaluate(() => {
    bpm.value = '120';
    beats.value = '4';
  });
  // The bar prompt answers its default (8 bars), then as if cancelled.
  await page.evaluate(() => {
    const own = window.prompt;
    window.tnAsked = [];
    window.prompt = (message, value) => {
      window.tnAsked.push([message, value]);
      return window.tnAsked.length === 1 ? value : null;
    };
    window.tnOwnPrompt = own;
  });
  // 120 BPM, 4 beats, 8 bars: 16 s.
  const list = await search({ autoMode: 'beat', autoPrecision: 'fast' });
  assert.ok(list.length >= 1, await autoStatus());
  for (const c of list) assert.equal(c.end - c.start, 16 * piece.rate, JSON.stringify(c));
  await page.click('#autoRun');
  assert.deepEqual(await page.evaluate(() => window.tnAsked), [['ループの小節数', '8'], ['ループの小節数', '8']]);
  assert.equal(await page.evaluate(() => tnAnalysis.autoState().running), false);
  assert.equal(await autoStatus(), `${list.length} 件の候補を検出`);
  await page.evaluate(() => (window.prompt = window.tnOwnPrompt));
  await close();
});

test('cancel ends the worker; the loop, the selection and the rows stay as they were', async () => {
  await select('stereo16.wav');
  await page.evaluate(() => setLoop({ start: 1000, end: 50000, count: 0, type: 0, multi: 1 }));
  await page.evaluate(() => selRange(2000, 30000));
  const ended = await page.evaluate(() => window.tnEnded);
  await page.click('#autoOpen');
  await page.evaluate(() => {
    window.tnAtState = null;
    window.tnAtProgress = () => {
      window.tnAtState = [tnAnalysis.autoState().running, autoRun.disabled, autoCancel.disabled, autoApply.disabled,
        autoStatus.textContent];
      autoCancel.click();
    };
  });
  await page.click('#autoRun');
  await page.waitForFunction(() => window.tnAtState !== null);
  assert.deepEqual(await page.evaluate(() => window.tnAtState), [true, true, false, true, '解析中…']);
  assert.equal(await autoStatus(), 'キャンセルしました');
  assert.equal(await page.evaluate(() => window.tnEnded), ended + 1, 'the worker was ended');
  assert.deepEqual(await page.evaluate(() => [autoRun.disabled, autoCancel.disabled]), [false, true]);
  // Nothing the ended worker would have said arrives later.
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await autoStatus(), 'キャンセルしました');
  assert.equal(await page.$$eval('#autoRows tr', (r) => r.length), 0);
  assert.deepEqual(await page.evaluate(() => [active.loop.start, active.loop.end]), [1000, 50000]);
  assert.deepEqual(await page.evaluate(() => getSelection()), { start: 2000, end: 30000 });

  // Closing the dialog while a search runs cancels it too.
  await page.evaluate(() => (window.tnAtProgress = () => autoDialog.close()));
  await page.click('#autoRun');
  await page.waitForFunction(() => !document.getElementById('autoDialog').open);
  // The dialog's close event, which cancels the search, comes in a task after the dialog closed.
  await page
    .waitForFunction(() => document.getElementById('autoStatus').textContent === 'キャンセルしました', null, { timeout: 5000 })
    .catch(() => {});
  assert.equal(await autoStatus(), 'キャンセルしました');
  assert.deepEqual(await page.evaluate(() => [tnAnalysis.autoState().running, window.tnEnded]), [false, ended + 2]);
  // Closed just before the answer is handled (the dialog's close event comes after it): still
  // cancelled, and the candidates do not touch the selection.
  await page.click('#autoOpen');
  await page.evaluate(() => (window.tnAtLastProgress = () => autoDialog.close()));
  await page.click('#autoRun');
  await page.waitForFunction(() => !document.getElementById('autoDialog').open && !tnAnalysis.autoState().running);
  assert.equal(await autoStatus(), 'キャンセルしました');
  assert.equal(await page.textContent('#status'), 'キャンセルしました');
  assert.deepEqual(await page.evaluate(() => [tnAnalysis.autoState().candidates.length, getSelection()]), [0, { start: 2000, end: 30000 }]);
  await page.evaluate(() => selRange(0, 0));
});

test('refusals, silence and a file shorter than the blocks answer the dialog\'s messages', async () => {
  const cases = [
    { name: 'silence.wav', fields: {}, expect: '候補が見つかりませんでした。時間範囲を変更してください。' },
    { name: 'tiny.wav', fields: {}, expect: 'ループ時間の範囲を確認してください。' },
    { name: 'stereo16.wav', fields: { autoMin: 5, autoMax: 3 }, expect: 'ループ時間の範囲を確認してください。' },
    { name: 'stereo16.wav', fields: { autoMin: '', autoMax: 3 }, expect: 'ループ時間の範囲を確認してください。' },
    { name: 'stereo16.wav', fields: { autoMode: 'range' }, expect: '先に波形上で範囲を選択してください。' },
    { name: 'stereo16.wav', fields: { autoMode: 'fixstart' }, expect: '先にループ位置を設定してください', noLoop: true },
    { name: 'stereo16.wav', fields: { autoMode: 'fixend' }, expect: '先にループ位置を設定してください', noLoop: true },
    { name: 'stereo16.wav', fields: { autoMode: 'opt' }, expect: '既存のループがありません。', noLoop: true },
    // A range shorter than the shortest loop.
    { name: 'stereo16.wav', fields: { autoMode: 'range' }, selection: [44100, 66150], expect: 'ループ時間の範囲を確認してください。' },
  ];
  for (const c of cases) {
    await select(c.name);
    if (c.noLoop) await page.evaluate(() => setLoop(null));
    if (c.selection) await page.evaluate(([a, b]) => selRange(a, b), c.selection);
    const list = await search(c.fields);
    assert.equal(await autoStatus(), c.expect, `${c.name} ${JSON.stringify(c.fields)}`);
    assert.deepEqual(list, []);
    assert.equal(await page.evaluate(() => autoApply.disabled), true);
    await close();
    await page.evaluate(() => selRange(0, 0));
  }
  // "range" keeps to the selection of the opening, even when one is made afterwards.
  await select('stereo16.wav');
  await page.click('#autoOpen');
  await page.evaluate(() => selRange(0, 300000));
  await page.selectOption('#autoMode', 'range');
  await page.click('#autoRun');
  assert.equal(await autoStatus(), '先に波形上で範囲を選択してください。');
  await close();
});

test('after the audio is decoded again, the candidate actions wait for the dialog to reopen', async () => {
  await select('mono16.wav');
  await search({ autoPrecision: 'fast' });
  await page.click('#autoClose');
  // Another entry and back: a new decoding.
  await select('stereo16.wav');
  await select('mono16.wav');
  const loop = await page.evaluate(() => active.loop);
  await page.evaluate(() => document.getElementById('autoDialog').showModal());
  await page.evaluate(() => {
    for (const id of ['autoApply', 'autoShow', 'autoListen']) document.getElementById(id).disabled = false;
  });
  await page.click('#autoApply');
  await page.click('#autoShow');
  assert.deepEqual(await page.evaluate(() => active.loop), loop);
  assert.equal(await page.evaluate(() => getSelection()), null);
  await page.click('#autoRun');
  assert.equal(await page.evaluate(() => tnAnalysis.autoState().running), false, 'run waits for a reopening');
  await close();
  assert.deepEqual(problems, []);
  assert.deepEqual(dialogs.messages(), []);
});
