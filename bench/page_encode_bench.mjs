// The Ogg Vorbis export in the page, in Chromium, against native oggenc on the same audio: 3
// minutes of stereo 44.1 kHz at quality 6. The page builds the export WAV from the decoded audio
// and its worker encodes it in blocks of 16384 frames, as an export from the dialog does (the
// save step is left out).
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//     node bench/page_encode_bench.mjs
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed.
import { execFileSync } from 'node:child_process';
import { statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { startServer, launchBrowser, openPage } from '../tests/page/support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog } from '../tests/page/support-library.mjs';

const rate = 44100, channels = 2, frames = 180 * rate, quality = 6;

// Tones with a slow level change and a little noise (the signal of bench/vorbis_bench.mjs), as
// a 16-bit WAV: the page's entry and oggenc's input.
function wav16(path) {
  const data = frames * channels * 2, b = Buffer.alloc(44 + data);
  b.write('RIFF', 0); b.writeUInt32LE(36 + data, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * channels * 2, 28); b.writeUInt16LE(channels * 2, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(data, 40);
  let x = 1;
  const s16 = (v) => Math.max(-32768, Math.min(32767, Math.round(v * 32768)));
  for (let i = 0; i < frames; i++) {
    const t = i / rate, env = 0.5 + 0.4 * Math.sin(2 * Math.PI * 0.1 * t);
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    const noise = ((x >>> 0) / 4294967296 - 0.5) * 0.02;
    b.writeInt16LE(s16(env * 0.3 * (Math.sin(2 * Math.PI * 220 * t) + 0.5 * Math.sin(2 * Math.PI * 1650 * t)) + noise), 44 + 4 * i);
    b.writeInt16LE(s16(env * 0.3 * (Math.sin(2 * Math.PI * 330 * t) + 0.5 * Math.sin(2 * Math.PI * 2475 * t)) - noise), 46 + 4 * i);
  }
  writeFileSync(path, b);
  return path;
}

const server = await startServer({ dialogs: [] });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server.url);
  pageDialogs(page);
  const input = wav16(join(tempFolder(), 'bench.wav'));
  await addThroughDialog(page, dialogScript(server.config), [input], 1);
  await page.evaluate((q) => (document.getElementById('oggQuality').value = q), String(quality));
  // The time from the request to the last block's progress is the worker's (module start-up
  // included); the rest of the export is the WAV build before it and the read-back after.
  const page_ = await page.evaluate(async () => {
    const marks = [];
    const text = document.getElementById('encodeProgressText');
    const seen = new MutationObserver(() => marks.push([text.textContent, performance.now()]));
    seen.observe(text, { childList: true });
    const t0 = performance.now();
    const out = await tnApp.exportBytes(active, buffer, { format: 'OGG', rate: 0, bits: 32, channels: 0 });
    const t1 = performance.now();
    seen.disconnect();
    const started = marks.find((m) => m[0] === '0%')[1];
    const done = marks.find((m) => m[0] === '100%')[1];
    return { total: t1 - t0, worker: done - started, before: started - t0, size: out.length };
  });
  const native = join(tempFolder(), 'native.ogg');
  const t3 = performance.now();
  execFileSync('oggenc', ['-Q', '-q', String(quality), '-o', native, input]);
  const nativeMs = performance.now() - t3;
  console.log(`page export to Ogg, 3 min   ${page_.total.toFixed(0)} ms  (${page_.size} bytes)`);
  console.log(`  of which the worker        ${page_.worker.toFixed(0)} ms, the WAV build before it ${page_.before.toFixed(0)} ms`);
  console.log(`oggenc -q ${quality}, 3 min         ${nativeMs.toFixed(0)} ms  (${statSync(native).size} bytes)`);
  console.log(`page / oggenc               ${(page_.total / nativeMs).toFixed(2)}  (goal ≤ 2; worker alone ${(page_.worker / nativeMs).toFixed(2)})`);
} finally {
  await browser.close();
  await server.stop();
  removeTempFolders();
}
