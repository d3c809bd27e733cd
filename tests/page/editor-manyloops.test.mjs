// A WAV holding a million smpl loop records in Chromium: the page stays responsive while the file
// is added and chosen (a 50 ms interval timer never waits more than 500 ms), the renderer's memory
// grows by less than 200 MB (its processes' proportional sets, read from /proc), and the loop list
// shows a capped number of records and says how many it leaves out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, wavWithLoops, dialogScript, addThroughDialog } from './support-library.mjs';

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

// The renderer processes below this one, and the sum of their proportional sets in MB.
function rendererMB() {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while being looked at.
    }
  }
  let kb = 0;
  for (const pid of parent.keys()) {
    let p = pid;
    while (p > 1 && p !== process.pid) p = parent.get(p) ?? 0;
    if (p !== process.pid || pid === process.pid) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] || 0);
    } catch {
      // The process ended while being looked at.
    }
  }
  return kb / 1024;
}

const RECORDS = 1_000_000;

test('a WAV of a million loop records is added and chosen without stalling the page', async () => {
  const loops = Array.from({ length: RECORDS }, (_, i) => [i % 40000, (i % 40000) + 100 + (i % 7), i % 3]);
  const src = wavWithLoops(join(dir, 'many.wav'), { loops });
  const other = wavWithLoops(join(dir, 'other.wav'), { loops: [[10, 20, 0]] });
  const { page } = await openPage(browser, server.url);
  await addThroughDialog(page, script, [other], 1);
  await page.evaluate(() => window.gc?.());
  const idle = rendererMB();

  await page.evaluate(() => {
    window.stalls = { last: performance.now(), worst: 0 };
    window.stallTimer = setInterval(() => {
      const now = performance.now();
      stalls.worst = Math.max(stalls.worst, now - stalls.last);
      stalls.last = now;
    }, 50);
  });
  await addThroughDialog(page, script, [src], 2);
  await page.click('#rows tr:has-text("many.wav")');
  await page.waitForFunction(() => active && active.name === 'many.wav');
  await page.click('#moreTools');
  await page.waitForFunction(() => document.querySelectorAll('#loopIndex option').length > 0);
  // One more turn of the timer after the work, so a stall at its very end is counted too.
  await page.waitForTimeout(120);
  const worst = await page.evaluate(() => {
    clearInterval(stallTimer);
    return stalls.worst;
  });
  const grown = rendererMB() - idle;

  const shown = await page.evaluate(() => ({
    records: active.meta.loops.length,
    options: document.querySelectorAll('#loopIndex option').length,
    first: document.querySelector('#loopIndex option').textContent,
    more: document.getElementById('loopIndexMore').textContent,
    hidden: document.getElementById('loopIndexMore').hidden,
  }));
  assert.equal(shown.records, RECORDS);
  assert.equal(shown.first, 'Loop 1 · 0 – 100');
  assert.ok(shown.options <= 1001, `${shown.options} options`);
  assert.equal(shown.more, `${RECORDS - shown.options} 件のループは一覧にありません`);
  assert.equal(shown.hidden, false);
  assert.ok(worst <= 500, `the interval timer waited ${Math.round(worst)} ms`);
  console.log(`worst wait of the 50 ms timer ${Math.round(worst)} ms; the renderer grew by ${Math.round(grown)} MB`);
  assert.ok(grown < 200, `the renderer grew by ${Math.round(grown)} MB`);
});
