// The editor's decoding in Chromium: every kind made by other programs (sox, ffmpeg, flac,
// oggenc, lame with and without its Xing/LAME header) decodes in the page's worker to the frames
// the command-line tool decodes, exactly for lossless files (and to exactly ffmpeg's), within
// float rounding for lossy ones; the length is `meta.frames` and the tool's, exactly. A long file shows its progress, and an activation left for another
// entry ends its decode and leaves the entry's bytes whole. A file that ends early is shown with
// how much of it was read, at that length. Where the page is cross-origin isolated, the worker
// writes the channels in shared memory and the page holds those very arrays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, probedContext } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, selectEntry, waitIdle, run } from './support-library.mjs';
import {
  DECODE_TABLE, LOSSY_TOLERANCE, cliDecoded, ffmpegDecoded, floatsFromBase64, largestDifference, truncatedFlac,
} from './support-decode.mjs';

const cli = process.env.SORVINTA_CLI;
let server, browser, page, dir;
const made = [];

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  pageDialogs(page);
  dir = tempFolder();
  for (const [name, make, lossless] of DECODE_TABLE) {
    const path = make(dir);
    made.push({ name, path, lossless, cli: cliDecoded(cli, path), own: lossless ? ffmpegDecoded(path) : null });
  }
  await addThroughDialog(page, dialogScript(server.config), made.map((m) => m.path), made.length);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

// The decoded audio of the active entry: its shape and each channel's hash (as
// `channelHash` of support-decode.mjs computes it), with `samples` its channels as base64.
const decoded = (samples) =>
  page.evaluate((withSamples) => {
    const hash = (x) => {
      const u = new Uint32Array(x.buffer, x.byteOffset, x.length);
      let a = 0x811c9dc5;
      for (let i = 0; i < u.length; i++) a = Math.imul(a ^ u[i], 16777619) >>> 0;
      return a;
    };
    const hashes = [];
    const texts = [];
    for (let k = 0; k < buffer.numberOfChannels; k++) {
      const c = buffer.getChannelData(k);
      hashes.push(hash(c));
      if (!withSamples) continue;
      const b = new Uint8Array(c.buffer, c.byteOffset, c.byteLength);
      let t = '';
      for (let i = 0; i < b.length; i += 0x8000) t += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
      texts.push(btoa(t));
    }
    const shape = { frames: active.meta.frames, length: buffer.length, rate: buffer.sampleRate, metaRate: active.meta.rate };
    return withSamples ? { ...shape, samples: texts } : { ...shape, hashes };
  }, samples);

test('every kind decodes to the frames of the command-line tool, lossless ones to ffmpeg\'s too, at the length of meta.frames', async () => {
  const faults = [];
  for (const m of made) {
    await selectEntry(page, m.name);
    const status = await page.textContent('#status');
    if (status !== '準備完了 • ' + m.name) {
      faults.push(`${m.name}: ${status}`);
      continue;
    }
    const d = await decoded(!m.lossless);
    const shape = { frames: m.cli.frames, length: m.cli.length, rate: m.cli.rate, metaRate: m.cli.rate };
    const want = m.lossless ? { ...shape, hashes: m.cli.hashes } : shape;
    try {
      if (m.lossless) {
        assert.deepEqual(d, want);
        assert.deepEqual([d.length, d.hashes], [m.own.length, m.own.hashes], 'ffmpeg');
      } else {
        const { samples, ...rest } = d;
        assert.deepEqual(rest, want);
        const off = largestDifference(floatsFromBase64(samples), m.cli.channels);
        assert.ok(off <= LOSSY_TOLERANCE, `samples differ by up to ${off}`);
      }
    } catch (e) {
      faults.push(`${m.name}: ${e.message.split('\n')[0]} page ${JSON.stringify({ ...d, samples: undefined })} cli ${JSON.stringify(want)} ffmpeg ${JSON.stringify(m.own)}`);
    }
  }
  assert.deepEqual(faults, []);
});

test('a long file shows its progress; leaving it while it decodes ends the decode and keeps its bytes whole', async () => {
  const wav = join(dir, 'long.src.wav');
  run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '600', 'sine', '440', 'sine', '660']);
  const long = join(dir, 'long.flac');
  run('flac', ['-s', '-f', '--fast', '-o', long, wav]);
  const digest = createHash('sha256').update(readFileSync(long)).digest('hex');
  await page.evaluate(() => {
    window.tnStatuses = [];
    new MutationObserver(() => window.tnStatuses.push(document.getElementById('status').textContent)).observe(
      document.getElementById('status'), { childList: true, characterData: true, subtree: true });
  });
  await addThroughDialog(page, dialogScript(server.config), [long], made.length + 1);
  await selectEntry(page, 'long.flac');
  const seen = await page.evaluate(() => window.tnStatuses.filter((t) => t.startsWith('音声を読み込み中…')));
  const shares = seen.map((t) => /… (\d+)% \([\d,]+ \/ 26,460,000\)$/.exec(t)).filter(Boolean).map((r) => Number(r[1]));
  assert.ok(shares.length >= 2 && shares.every((p, i) => i === 0 || p >= shares[i - 1]), seen.join(' | '));
  assert.equal(await page.evaluate(() => buffer.length), 26460000);

  // Another entry is chosen while the long one decodes: its decode ends, the page shows the other
  // one, and the long entry's bytes are the file's, also when it is chosen again.
  const bytesDigest = () =>
    page.evaluate(async (name) => {
      const f = files.find((e) => e.name === name);
      const h = await crypto.subtle.digest('SHA-256', f.bytes);
      return [...new Uint8Array(h)].map((b) => b.toString(16).padStart(2, '0')).join('');
    }, 'long.flac');
  await page.evaluate(() => {
    window.tnStatuses.length = 0;
    selFile(files.find((e) => e.name === 'long.flac'));
  });
  await page.waitForFunction(() => window.tnStatuses.some((t) => /… \d+%/.test(t)));
  await selectEntry(page, made[1].name);
  assert.equal(await page.evaluate(() => active.name), made[1].name);
  await page.waitForFunction(() => files.find((e) => e.name === 'long.flac').bytes.length > 0);
  assert.equal(await bytesDigest(), digest);
  await selectEntry(page, 'long.flac');
  assert.equal(await page.evaluate(() => buffer.length), 26460000);
  assert.equal(await bytesDigest(), digest);

  // An overwrite asked for while the entry's bytes are on loan to its decode waits for them: the
  // file is compared with the bytes that came home, and saved.
  await page.evaluate(() => setLoop({ start: 1000, end: 26000000, count: 0, type: 0, multi: 1 }));
  await page.evaluate(() => {
    window.tnStatuses.length = 0;
    selFile(files.find((e) => e.name === 'long.flac'));
  });
  await page.waitForFunction(() => window.tnStatuses.some((t) => /… \d+%/.test(t)));
  assert.equal(await page.evaluate(() => files.find((e) => e.name === 'long.flac').bytes.length), 0, 'on loan');
  await page.evaluate(() => saveProj('overwrite'));
  await waitIdle(page);
  assert.equal(await page.textContent('#status'), '1 件保存');
  const info = JSON.parse(run(cli, ['info', long]));
  assert.deepEqual([info.loop.start, info.loop.end], [1000, 26000000]);
});

test('a FLAC that ends early is shown at the length that could be read, and says how much that is', async () => {
  const cut = join(dir, 'cut.flac');
  writeFileSync(cut, truncatedFlac(dir, 28, 50000));
  await addThroughDialog(page, dialogScript(server.config), [cut], made.length + 2);
  await selectEntry(page, 'cut.flac');
  const d = await page.evaluate(() => ({ frames: active.meta.frames, length: buffer.length, rate: buffer.sampleRate }));
  assert.equal(d.frames, 28 * 44100);
  assert.ok(d.length > 0 && d.length < 2 * 44100, JSON.stringify(d));
  assert.equal(await page.textContent('#status'), `ファイルが途中で終わっています：28.000 秒のうち ${(d.length / 44100).toFixed(3)} 秒を読み込めました`);
  await waitIdle(page);
});

test('in a cross-origin isolated page the decoded channels are shared memory, holding the same frames', async () => {
  const context = await probedContext(browser);
  await context.route('**/*', async (route) => {
    const r = await route.fetch();
    const headers = { ...r.headers(), 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' };
    await route.fulfill({ response: r, headers });
  });
  try {
    const own = await context.newPage();
    pageDialogs(own);
    await own.goto(server.url);
    await own.waitForFunction(() => typeof gb !== 'undefined' && gb === true);
    assert.equal(await own.evaluate(() => crossOriginIsolated), true);
    const rows = made.filter((m) => /^(sox-s16-stereo-44k\.wav|oggenc-stereo-44k\.ogg)$/.test(m.name));
    await addThroughDialog(own, dialogScript(server.config), rows.map((m) => m.path), rows.length);
    for (const m of rows) {
      await selectEntry(own, m.name);
      const d = await own.evaluate(() => ({
        shared: [0, 1].map((k) => buffer.getChannelData(k).buffer instanceof SharedArrayBuffer),
        length: buffer.length,
      }));
      assert.deepEqual(d, { shared: [true, true], length: m.cli.length }, m.name);
    }
    // The same frames as the page decodes without shared memory (the first test's page).
    await selectEntry(own, rows[0].name);
    const hashes = await own.evaluate(() => {
      const hash = (x) => {
        const u = new Uint32Array(x.buffer, x.byteOffset, x.length);
        let a = 0x811c9dc5;
        for (let i = 0; i < u.length; i++) a = Math.imul(a ^ u[i], 16777619) >>> 0;
        return a;
      };
      return [0, 1].map((k) => hash(buffer.getChannelData(k)));
    });
    assert.deepEqual(hashes, rows[0].cli.hashes);
  } finally {
    await context.close();
  }
});
