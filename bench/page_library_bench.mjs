// Adding and overwriting one large WAV through the page in Chromium, against the test server:
// the time of each step and the peak resident memory of the browser's processes.
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//     node bench/page_library_bench.mjs [megabytes, default 500]
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed.
import { openSync, writeSync, closeSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, openPage } from '../tests/page/support/harness.mjs';
import { tempFolder, dialogScript, pageDialogs } from '../tests/page/support-library.mjs';

const megabytes = Number(process.argv[2] || 500);

// A 16-bit stereo 44.1 kHz WAV of about the given size, written in pieces (a quiet saw wave).
function bigWav(path, bytes) {
  const frames = Math.floor((bytes - 44) / 4);
  const data = frames * 4;
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(44100, 24);
  head.writeUInt32LE(44100 * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data, 40);
  const fd = openSync(path, 'w');
  writeSync(fd, head);
  const chunk = Buffer.alloc(4 * 1048576);
  for (let i = 0; i < chunk.length; i += 2) chunk.writeInt16LE(((i >> 1) % 200) * 40 - 4000, i);
  for (let left = data; left > 0; left -= chunk.length) writeSync(fd, chunk, 0, Math.min(left, chunk.length));
  closeSync(fd);
  return frames;
}

// Resident memory of every chromium process, in MiB.
function browserRss() {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!/chrom/.test(cmd.split('\0')[0])) continue;
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {
      // The process ended while being looked at.
    }
  }
  return total / 1024;
}

const dir = tempFolder();
const file = join(dir, 'big.wav');
const frames = bigWav(file, megabytes * 1048576);
const server = await startServer({ dialogs: [] });
const script = dialogScript(server.config);
const browser = await launchBrowser();
let peak = 0;
const sampler = setInterval(() => (peak = Math.max(peak, browserRss())), 100);
try {
  const { page } = await openPage(browser, server.url);
  pageDialogs(page);
  const base = browserRss();
  script.open(file);
  let t = performance.now();
  await page.click('#add');
  await page.waitForFunction(() => files.length === 1, null, { timeout: 600000 });
  const listed = performance.now() - t;
  await page.waitForFunction(() => buffer || /試聴不可/.test(document.getElementById('status').textContent), null, { timeout: 600000 });
  const decoded = performance.now() - t;
  const peakAdding = peak;
  peak = 0;
  await page.fill('#start', '1000');
  await page.fill('#end', String(frames - 1000));
  await page.click('#stage');
  t = performance.now();
  await page.evaluate(() => saveProj('overwrite'));
  await page.waitForFunction(() => !saveBusy, null, { timeout: 600000 });
  const saved = performance.now() - t;
  const statusText = await page.textContent('#status');
  const loop = execFileSync('sndfile-info', [file], { encoding: 'utf8' }).match(/Start :\s*\d+\s+End :\s*\d+/)?.[0];
  console.log(JSON.stringify({
    megabytes, frames, listedMs: Math.round(listed), decodedMs: Math.round(decoded), overwriteMs: Math.round(saved),
    status: statusText, loop, browserRssBeforeMiB: Math.round(base), peakAddingMiB: Math.round(peakAdding), peakSavingMiB: Math.round(peak),
  }, null, 1));
} finally {
  clearInterval(sampler);
  await browser.close();
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
