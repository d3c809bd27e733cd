// The WAV multiple-loop tools in Chromium: the list of the file's loop records, choosing the one
// the form edits, adding one from the selection or the whole file, deleting one, undo, and the
// saved file's smpl records as libsndfile reads them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, wavWithLoops, sndfileLoops, dialogScript, pageDialogs, waitIdle, addThroughDialog,
} from './support-library.mjs';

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

const options = (page) => page.$$eval('#loopIndex option', (os) => os.map((o) => o.textContent));
const form = (page) => page.evaluate(() => [start.value, end.value, active.loopIndex]);

test('choose, add, delete and undo loop records; the saved file holds the list', async () => {
  const src = wavWithLoops(join(dir, 'multi.wav'), { loops: [[1000, 20000, 0], [30000, 40000, 3]] });
  const { page, problems } = await openPage(browser, server.url);
  const dialogs = pageDialogs(page);
  await addThroughDialog(page, script, [src], 1);
  await page.click('#moreTools');
  assert.deepEqual(await options(page), ['Loop 1 · 1000 – 20000', 'Loop 2 · 30000 – 40000']);
  // The section says on screen (not only in a tooltip) which loop the form edits.
  const shown = await page.evaluate(() => document.getElementById('loopIndex').closest('fieldset').innerText);
  assert.ok(shown.includes('メイン画面で選択したループを編集します。'), shown);

  // The second record becomes the one the form edits, its play count with it.
  await page.selectOption('#loopIndex', '1');
  await page.click('#multiSwitch');
  assert.deepEqual(await form(page), ['30000', '40000', 1]);
  assert.equal(await page.inputValue('#count'), '3');

  // Without a selection a new record spans the whole file and becomes the edited one.
  await page.click('#multiAdd');
  assert.deepEqual(await options(page), [
    'Loop 1 · 1000 – 20000', 'Loop 2 · 30000 – 40000', 'Loop 3 · 0 – 44100',
  ]);
  assert.deepEqual(await form(page), ['0', '44100', 2]);

  // Deleting the first record, confirmed.
  await page.selectOption('#loopIndex', '0');
  await page.click('#multiRemove');
  assert.equal(dialogs.messages().at(-1), '選択ループを削除しますか？');
  assert.deepEqual(await options(page), ['Loop 1 · 30000 – 40000', 'Loop 2 · 0 – 44100']);
  assert.equal(await page.evaluate(() => active.dirty), true);

  // Undo brings the deleted record back; redo takes it away again.
  await page.click('#toolsClose');
  await waitIdle(page);
  await page.waitForFunction(() => !document.getElementById('undo').disabled);
  await page.click('#undo');
  await page.waitForFunction(() => active.loops && active.loops.length === 3);
  await page.click('#redo');
  await page.waitForFunction(() => active.loops && active.loops.length === 2);

  // Saved as a new file: both records, the play count kept.
  const out = join(dir, 'multi_edited.wav');
  script.save(out);
  await page.click('#save');
  await page.check('#appendSuffix');
  await page.click('#chooseCopy');
  await page.waitForFunction(() => document.getElementById('status').textContent === '1 件保存');
  assert.deepEqual(sndfileLoops(out), [[30000, 40000, 3], [0, 44100, 0]]);
  assert.deepEqual(problems, []);
});
