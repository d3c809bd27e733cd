// The waveform's summary as the page builds it, in its worker, in Chromium: every level of every
// channel equals the summary computed here from the same decoded samples (a length that fills
// no whole block, and pieces of the channel cut across blocks); the columns drawn from it equal a
// scan of their frames; choosing another entry while a summary is being built drops it, and the
// summary that follows belongs to the new entry's audio; where no worker can start, the page
// builds the same summary itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, probedContext } from './support/harness.mjs';
import { tempFolder, removeTempFolders, run, dialogScript, pageDialogs, addThroughDialog } from './support-library.mjs';
import { jsPeakLevels, columnPeaks } from '../../page/editor/view.js';

let server, browser, page, problems, files;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser, server.url));
  pageDialogs(page);
  const dir = tempFolder();
  // 600,037 frames: more than two of the worker's pieces per channel, and a ragged last block.
  const long = join(dir, 'long.wav');
  run('sox', ['-r', '44100', '-n', '-r', '44100', '-c', '2', '-b', '16', long, 'synth', '600037s', 'pinknoise', 'sine', '300']);
  const short = join(dir, 'short.wav');
  run('sox', ['-r', '22050', '-n', '-r', '22050', '-c', '1', '-b', '16', short, 'synth', '1001s', 'whitenoise']);
  files = [long, short];
  await addThroughDialog(page, dialogScript(server.config), files, 2);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const summaryOf = () =>
  page.evaluate(() => {
    const s = tnApp.peaksSummary();
    if (!s || s.buffer !== buffer) return null;
    const channels = [];
    for (let k = 0; k < buffer.numberOfChannels; k++) channels.push(Array.from(buffer.getChannelData(k)));
    return { channels, levels: s.levels.map((ls) => ls.map((l) => ({ min: Array.from(l.min), max: Array.from(l.max) }))) };
  });

async function settled() {
  await page.waitForFunction(() => buffer && tnApp.peaksSummary() && tnApp.peaksSummary().buffer === buffer);
  return summaryOf();
}

test('the worker builds the exact summary of every channel, and the columns from it are the extremes of their frames', async () => {
  for (const i of [0, 1]) {
    await page.evaluate((k) => selFile(files[k]), i);
    const got = await settled();
    assert.equal(got.levels.length, got.channels.length);
    got.channels.forEach((x, k) => {
      const want = jsPeakLevels(Float32Array.from(x));
      assert.equal(got.levels[k].length, want.length, `channel ${k}: levels`);
      want.forEach((l, j) => {
        assert.deepEqual(got.levels[k][j].min, Array.from(l.min), `channel ${k} level ${j} min`);
        assert.deepEqual(got.levels[k][j].max, Array.from(l.max), `channel ${k} level ${j} max`);
      });
      const levels = got.levels[k].map((l) => ({ min: Float32Array.from(l.min), max: Float32Array.from(l.max) }));
      for (const [start, span, width] of [[0, x.length, 1000], [12345, 70001, 777], [x.length - 5000, 4999, 300]]) {
        if (start < 0 || start + span > x.length || span <= width) continue;
        const { min, max } = columnPeaks(levels, x, start, span, width);
        for (let c = 0; c < width; c++) {
          const a = start + Math.floor((c * span) / width);
          const b = Math.min(x.length, start + Math.ceil(((c + 1) * span) / width));
          let lo = x[a];
          let hi = x[a];
          for (let f = a + 1; f < b; f++) {
            lo = Math.min(lo, x[f]);
            hi = Math.max(hi, x[f]);
          }
          assert.equal(min[c], lo, `column ${c} of ${start}+${span}/${width}`);
          assert.equal(max[c], hi, `column ${c} of ${start}+${span}/${width}`);
        }
      }
    });
  }
});

test('choosing another entry while the summary is built drops it; the next summary is of the new audio', async () => {
  // Activate the long file and, as soon as its audio is there (its summary just started),
  // switch to the short one.
  await page.evaluate(async () => {
    const done = selFile(files[0]);
    await done;
    await selFile(files[1]);
  });
  const got = await settled();
  assert.equal(got.channels.length, 1);
  assert.equal(got.channels[0].length, 1001);
  assert.deepEqual(got.levels[0][0].max, Array.from(jsPeakLevels(Float32Array.from(got.channels[0]))[0].max));
  // Back to the long file: its summary is built again, for its own buffer.
  await page.evaluate(() => selFile(files[0]));
  const again = await settled();
  assert.equal(again.channels[0].length, 600037);
  assert.deepEqual(problems, []);
});

test('where no worker can start, the page builds the same summary itself', async () => {
  const context = await probedContext(browser);
  await context.addInitScript(() => {
    window.Worker = function Worker() {
      throw new Error('no workers here');
    };
  });
  const own = await context.newPage();
  try {
    await own.goto(server.url);
    await own.waitForFunction(() => typeof gb !== 'undefined' && gb === true);
    await own.evaluate(() => tnApp.coreReady);
    dialogScript(server.config).open(files[1]);
    await own.click('#add');
    await own.waitForFunction(() => buffer && tnApp.peaksSummary() && tnApp.peaksSummary().buffer === buffer);
    const got = await own.evaluate(() => ({
      x: Array.from(buffer.getChannelData(0)),
      levels: tnApp.peaksSummary().levels[0].map((l) => ({ min: Array.from(l.min), max: Array.from(l.max) })),
    }));
    const want = jsPeakLevels(Float32Array.from(got.x));
    assert.deepEqual(got.levels, want.map((l) => ({ min: Array.from(l.min), max: Array.from(l.max) })));
  } finally {
    await context.close();
  }
});
