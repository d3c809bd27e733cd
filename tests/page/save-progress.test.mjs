// The save's progress in the status line, in Chromium against the test server: an overwrite of
// two files shows, for each file in turn, the bytes of the check before, the upload (or, once it
// is sent, the host's backup and checks) and the check after, in order and ending at the file's
// size, then the count; in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, wavWithLoops, dialogScript, pageDialogs, addThroughDialog, waitIdle, selectEntry } from './support-library.mjs';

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

const mb = (n) => (n / 1048576).toFixed(n < 10 * 1048576 ? 1 : 0);

// Every text the status line showed from now on, in order.
async function watchStatus(page) {
  await page.evaluate(() => {
    const line = document.getElementById('status');
    window.tnStatusSeen = [];
    new MutationObserver(() => window.tnStatusSeen.push(line.textContent)).observe(line, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  return () => page.evaluate(() => window.tnStatusSeen.filter((t, i, all) => t !== all[i - 1]));
}

const languages = [
  {
    lang: 'ja',
    before: '上書き前の照合中…',
    sending: '書き込み中…',
    host: 'バックアップと書き込みの確認中…',
    after: '保存後の照合中…',
    done: '2 件保存',
  },
  {
    lang: 'en',
    before: 'Checking the file before overwriting…',
    sending: 'Writing…',
    host: 'Backing up and checking the write…',
    after: 'Checking the saved file…',
    done: '2 files saved',
  },
];

for (const t of languages) {
  test(`overwrite progress, ${t.lang}: checks and upload by bytes, file by file`, async () => {
    // One file above ten mebibytes (whole megabytes shown) and one below (tenths).
    const big = wavWithLoops(join(dir, `big-${t.lang}.wav`), { seconds: 70 });
    const small = wavWithLoops(join(dir, `small-${t.lang}.wav`), { seconds: 3 });
    const { page } = await openPage(browser, server.url);
    pageDialogs(page);
    if (t.lang === 'en') await page.click('#languageMode');
    await addThroughDialog(page, script, [big, small], 2);
    for (const name of [`big-${t.lang}.wav`, `small-${t.lang}.wav`]) {
      await selectEntry(page, name);
      await page.click('#newloop');
      await page.evaluate(() => setLoop({ start: 1000, end: 90000, count: 0, type: 0, multi: 1 }));
    }
    const seen = await watchStatus(page);
    await page.evaluate(() => saveProj('overwrite'));
    await waitIdle(page);
    const texts = await seen();
    assert.equal(texts.at(-1), t.done);
    const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const shape = new RegExp(`^\\((\\d)/2\\) (${[t.before, t.sending, t.host, t.after].map(esc).join('|')})(?: ([\\d.]+) / ([\\d.]+) MB)?$`);
    // Each file's steps, in the order they came.
    const steps = { 1: [], 2: [] };
    for (const text of texts.slice(0, -1)) {
      const m = shape.exec(text);
      assert.ok(m, `a progress text: ${JSON.stringify(text)}`);
      steps[m[1]].push({ step: m[2], done: m[3], total: m[4] });
    }
    for (const [k, file] of [[1, big], [2, small]]) {
      const size = mb(statSync(file).size);
      const list = steps[k];
      const order = [...new Set(list.map((s) => s.step))];
      assert.deepEqual(order.filter((s) => s !== t.sending), [t.before, t.host, t.after], `file ${k}: ${order}`);
      for (const s of list) {
        if (s.step === t.host) assert.equal(s.total, undefined);
        else assert.equal(s.total, size, `file ${k}: ${s.step} counts the whole file`);
      }
      // The checks end at the whole file, and never go back.
      for (const step of [t.before, t.after]) {
        const done = list.filter((s) => s.step === step).map((s) => Number(s.done));
        assert.equal(done.at(-1), Number(size));
        assert.deepEqual(done, [...done].sort((a, b) => a - b));
      }
    }
  });
}
