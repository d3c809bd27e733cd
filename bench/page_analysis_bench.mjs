// The loop search as the page runs it, in Chromium against the test server: modes "all" and
// "song" on 3 minutes of stereo at 44.1 kHz, and "song" on 10 minutes (the material of analysis_bench.cpp and analysis_bench.js),
// from the click on "解析を開始" to the candidate rows: the copies of the channels, the worker's
// start with the compiled core, the copy into the module, the search and the answer.
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//     node bench/page_analysis_bench.mjs [runs, default 5]
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed.
import { openSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from '../tests/page/support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog } from '../tests/page/support-library.mjs';
import analysisPiece from './analysis_piece.js';

const { piece, rate } = analysisPiece;

const runs = Number(process.argv[2] || 5);

// 32-bit float stereo WAV, so the page decodes exactly these samples.
function floatWav(path, [a, b]) {
  const data = a.length * 8;
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(3, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 8, 28);
  head.writeUInt16LE(8, 32);
  head.writeUInt16LE(32, 34);
  head.write('data', 36);
  head.writeUInt32LE(data, 40);
  const body = Buffer.alloc(data);
  for (let i = 0; i < a.length; i++) {
    body.writeFloatLE(a[i], 8 * i);
    body.writeFloatLE(b[i], 8 * i + 4);
  }
  const fd = openSync(path, 'w');
  writeSync(fd, head);
  writeSync(fd, body);
  closeSync(fd);
}

const server = await startServer({ dialogs: [] });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server.url);
  pageDialogs(page);
  let added = 0;
  for (const [seconds, mode] of [[180, 'all'], [180, 'song'], [600, 'song']]) {
    const file = join(tempFolder(), `piece-${seconds}.wav`);
    floatWav(file, piece(seconds));
    await addThroughDialog(page, dialogScript(server.config), [file], ++added);
    await page.click(`#rows tr:last-child`);
    await page.waitForFunction((n) => buffer !== null && buffer.length === n, seconds * 44100);
    const times = [];
    let candidates = 0;
    for (let r = 0; r < runs; r++) {
      await page.click('#autoOpen');
      await page.selectOption('#autoMode', mode);
      await page.fill('#autoMin', '2');
      await page.fill('#autoMax', String(seconds));
      const ms = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const t0 = performance.now();
            const seen = new MutationObserver(() => {
              if (tnAnalysis.autoState().running) return;
              seen.disconnect();
              resolve(performance.now() - t0);
            });
            seen.observe(autoStatus, { childList: true, characterData: true, subtree: true });
            autoRun.click();
          }),
      );
      candidates = await page.evaluate(() => tnAnalysis.autoState().candidates.length);
      times.push(ms);
      await page.click('#autoClose');
    }
    const sorted = times.slice().sort((x, y) => x - y);
    console.log(`detect "${mode}", ${seconds / 60} min stereo 44.1 kHz, page worker (Chromium): best ${sorted[0].toFixed(0)} ms, ` +
      `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms over ${runs} runs; ${candidates} candidates`);
    console.log(`  runs: ${times.map((t) => t.toFixed(0)).join(', ')} ms`);
  }
} finally {
  await browser.close();
  await server.stop();
  removeTempFolders();
}
