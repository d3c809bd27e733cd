// The waveform of a 10-minute stereo 44.1 kHz file as the page draws it, in Chromium against the
// test server:
// - activation to the first painted waveform: decoding, the summary built in its worker, the
//   paint; with the longest stall of the page's thread while the summary was built (a 4 ms
//   heartbeat's largest gap);
// - for reference, the same summary built on the page's thread (what the worker spares it);
// - at the whole view and three zoom steps: the first paint of a new view (its columns from the
//   summary) and a repaint of the same view (columns from the cache).
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//     node bench/page_peaks_bench.mjs [runs, default 5]
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed.
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, probedContext } from '../tests/page/support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog } from '../tests/page/support-library.mjs';

const runs = Number(process.argv[2] || 5);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => v.toFixed(1) + ' ms';

const server = await startServer({ dialogs: [] });
const browser = await launchBrowser();
try {
  const context = await probedContext(browser, { viewport: { width: 1200, height: 810 } });
  const page = await context.newPage();
  pageDialogs(page);
  await page.goto(server.url);
  await page.waitForFunction(() => typeof gb !== 'undefined' && gb);
  const dir = tempFolder();
  const file = join(dir, 'ten-minutes.wav');
  execFileSync('sox', ['-r', '44100', '-n', '-r', '44100', '-c', '2', '-b', '16', file, 'synth', '600', 'pinknoise', 'sine', '440']);
  const small = join(dir, 'small.wav');
  execFileSync('sox', ['-r', '44100', '-n', '-r', '44100', '-c', '2', '-b', '16', small, 'synth', '1', 'sine', '440']);
  await addThroughDialog(page, dialogScript(server.config), [small, file], 2);

  const first = [];
  for (let r = 0; r < runs; r++) {
    first.push(
      await page.evaluate(async () => {
        await selFile(files[0]);
        const heart = { last: performance.now(), worst: 0, on: false };
        const beat = setInterval(() => {
          const now = performance.now();
          if (heart.on) heart.worst = Math.max(heart.worst, now - heart.last);
          heart.last = now;
        }, 4);
        const t0 = performance.now();
        const done = selFile(files[1]);
        await done;
        const decoded = performance.now();
        heart.on = true;
        heart.last = decoded;
        await new Promise((resolve) => {
          const wait = () => (tnApp.peaksSummary() && tnApp.peaksSummary().buffer === buffer ? resolve() : setTimeout(wait, 1));
          wait();
        });
        const summarised = performance.now();
        heart.on = false;
        clearInterval(beat);
        draw();
        const painted = performance.now();
        return { decode: decoded - t0, summary: summarised - decoded, paint: painted - summarised, total: painted - t0, stall: heart.worst };
      }),
    );
  }
  const pick = (k) => median(first.map((f) => f[k]));
  console.log(`activation to first painted waveform, 10 min stereo 44.1 kHz (median of ${runs}): ${ms(pick('total'))}`);
  console.log(`  decode ${ms(pick('decode'))}, summary in the worker ${ms(pick('summary'))}, paint ${ms(pick('paint'))}`);
  console.log(`  longest stall of the page's thread while the summary was built: ${ms(pick('stall'))}`);

  const here = [];
  for (let r = 0; r < runs; r++) {
    here.push(
      await page.evaluate(async () => {
        const core = await tnApp.coreReady;
        const t0 = performance.now();
        for (let k = 0; k < buffer.numberOfChannels; k++) {
          const feed = core.peakFeed();
          feed.add(buffer.getChannelData(k));
          feed.finish();
        }
        return performance.now() - t0;
      }),
    );
  }
  console.log(`  the same summary on the page's thread (reference): ${ms(median(here))} for both channels`);

  for (const zx of [1, 250, 500, 750]) {
    const got = await page.evaluate(
      ({ step, n }) => {
        const zxEl = document.getElementById('zx');
        const pan = document.getElementById('pan');
        const fresh = [];
        const again = [];
        for (let r = 0; r < n; r++) {
          // Another view first, so that the measured one is new to the column cache.
          zxEl.value = String(step + 1);
          draw();
          zxEl.value = String(step);
          pan.value = String(100000 + 150000 * r);
          let t = performance.now();
          draw();
          fresh.push(performance.now() - t);
          t = performance.now();
          draw();
          again.push(performance.now() - t);
        }
        const v = currentView();
        return { fresh, again, span: v.span, width: document.getElementById('wave').width };
      },
      { step: zx, n: runs },
    );
    console.log(
      `zx ${zx} (${got.span} frames over ${got.width} columns): new view ${ms(median(got.fresh))}, repaint ${ms(median(got.again))}`,
    );
  }
} finally {
  await browser.close();
  await server.stop();
  removeTempFolders();
}
