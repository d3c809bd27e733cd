// One copy of the decoded audio, in Chromium: the page is served cross-origin isolated, so its
// decoded channels live in shared memory and the player's worklet, the peaks worker and a loop
// search are handed views of those very channels (nothing copied, nothing moved); an edit makes
// new channels and leaves the old ones as they were. The same page without the isolation
// headers still works on copies moved to each consumer, with the same summary and candidates.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog } from './support-library.mjs';
import { introAndPhrase, writeWav } from './analysis-support.mjs';
import { recordPosts, postsSummary } from './support/posts.mjs';

let server, browser, file;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  file = writeWav(join(tempFolder(), 'phrase.wav'), introAndPhrase({ rate: 22050 }));
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

// Adds the file, waits for the player and the summary, runs a search; answers what each
// consumer was handed, the summary, the candidates, and the page's problems.
async function road(isolated) {
  const { page, context, problems } = await openPage(browser, server, undefined, {});
  if (!isolated) {
    // The same service's page, its document answered without the two isolation headers.
    await context.route((url) => url.href === server.url, async (route) => {
      const response = await route.fetch();
      const headers = { ...response.headers() };
      delete headers['cross-origin-opener-policy'];
      delete headers['cross-origin-embedder-policy'];
      await route.fulfill({ response, headers });
    });
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => typeof gb !== 'undefined' && gb === true && gr === true);
  }
  pageDialogs(page);
  page.setDefaultTimeout(20000);
  await addThroughDialog(page, dialogScript(server.config), [file], 1);
  const ready = () =>
    page.waitForFunction(() =>
      buffer && tnApp.peaksSummary() && tnApp.peaksSummary().buffer === buffer && playbackState().engine === 'worklet');
  // The first activation's player and summary are done before the recording starts; from the
  // second activation on, everything handed over is of its buffer's audio.
  await page.evaluate(() => selFile(files[0]));
  await ready();
  await page.evaluate(recordPosts);
  await page.evaluate(() => selFile(files[0]));
  await ready();
  await page.click('#autoOpen');
  await page.click('#autoRun');
  await page.waitForFunction(() => !tnAnalysis.autoState().running);
  const got = await page.evaluate(postsSummary);
  got.candidates = await page.evaluate(() => tnAnalysis.autoState().candidates);
  got.levels = await page.evaluate(() =>
    tnApp.peaksSummary().levels.map((ls) => ls.map((l) => [Array.from(l.min), Array.from(l.max)])));
  return { page, context, problems, got };
}

const cases = [
  { name: 'isolated: every consumer reads the shared channels', isolated: true },
  { name: 'not isolated: every consumer gets moved copies', isolated: false },
];

const results = {};
for (const c of cases) {
  test(c.name, async () => {
    const { page, context, problems, got } = await road(c.isolated);
    try {
      assert.equal(got.isolated, c.isolated);
      assert.equal(got.shared, c.isolated);
      assert.equal(got.sharedType, c.isolated ? 'function' : 'undefined');
      for (const name of ['player', 'peaks', 'analysis']) {
        const g = got[name];
        assert.ok(g.arrays >= 2, `${name}: ${JSON.stringify(g)}`);
        if (c.isolated) {
          assert.deepEqual({ views: g.views, copiedBytes: g.copiedBytes, moved: g.moved },
            { views: g.arrays, copiedBytes: 0, moved: 0 }, name);
        } else {
          // Two channels' worth (or more), and never a view of the page's own channels.
          assert.equal(g.views, 0, name);
          assert.ok(g.copiedBytes >= 2 * got.channelBytes, `${name}: ${g.copiedBytes} bytes copied`);
          assert.ok(g.moved >= 2, `${name}: ${g.moved} moved`);
        }
      }
      assert.ok(got.candidates.length >= 1);
      results[c.isolated] = got;
      if (c.isolated) {
        // An edit decodes into new channels; the ones a running job may still read stay as they were.
        const edit = await page.evaluate(async () => {
          const old = buffer;
          const sums = [0, 1].map((k) => old.getChannelData(k).reduce((a, x) => a + Math.abs(x), 0));
          await stageAudio(active, active.bytes);
          const now = buffer;
          return {
            replaced: now !== old && [0, 1].every((k) => now.getChannelData(k).buffer !== old.getChannelData(k).buffer),
            shared: now.getChannelData(0).buffer instanceof SharedArrayBuffer,
            same: [0, 1].every((k) => old.getChannelData(k).reduce((a, x) => a + Math.abs(x), 0) === sums[k]),
          };
        });
        assert.deepEqual(edit, { replaced: true, shared: true, same: true });
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
}

test('the shared and the copied road give the same summary and the same candidates', () => {
  assert.ok(results[true] && results[false], 'both roads ran');
  assert.deepEqual(results[true].levels, results[false].levels);
  assert.deepEqual(results[true].candidates, results[false].candidates);
});
