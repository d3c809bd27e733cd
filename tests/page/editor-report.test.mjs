// The loop report of a WAV whose file holds several loops: one line per loop from the moment the
// file is listed, the edited one (the first, until the loop-list tools choose another) as the form
// holds it, and an empty line for it once it is deleted; a single-loop WAV stays one line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, wavWithLoops, dialogScript, pageDialogs, addThroughDialog } from './support-library.mjs';

let server, browser, page, script, dir;
const HEAD = '\ufeff"File","Format","Rate","Start","End exclusive","Length","PlayCount"';

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  pageDialogs(page);
  script = dialogScript(server.config);
  dir = tempFolder();
  const multi = wavWithLoops(join(dir, 'three.wav'), { loops: [[0, 100, 0], [200, 300, 1], [400, 500, 2]] });
  const one = wavWithLoops(join(dir, 'one.wav'), { loops: [[10, 20, 3]] });
  await addThroughDialog(page, script, [multi, one], 2);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

let n = 0;
async function report() {
  const out = join(dir, `loop-info-${++n}.csv`);
  script.save(out);
  await page.evaluate(() => (document.getElementById('status').textContent = ''));
  await page.click('#moreTools');
  await page.click('#csv');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'CSV 保存完了');
  await page.keyboard.press('Escape');
  return readFileSync(out, 'utf8').split('\r\n');
}

const three = (first) => [
  HEAD,
  first,
  '"three.wav","WAV","44100","200","300","100","1"',
  '"three.wav","WAV","44100","400","500","100","2"',
  '"one.wav","WAV","44100","10","20","10","3"',
];

test('a WAV holding three loops gives three lines, the edited first one as the form holds it', async () => {
  const cases = [
    ['as read', null, '"three.wav","WAV","44100","0","100","100","0"'],
    ['first loop edited', { start: 50, end: 150, count: 4, type: 0, multi: 1 }, '"three.wav","WAV","44100","50","150","100","4"'],
    ['first loop deleted', 'delete', '"three.wav","WAV","44100","","","",""'],
  ];
  for (const [name, loop, first] of cases) {
    await page.evaluate(async (l) => {
      if (l === 'delete') files[0].loop = null;
      else if (l) files[0].loop = l;
    }, loop);
    assert.deepEqual(await report(), three(first), name);
  }
});
