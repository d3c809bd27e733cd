// Ogg Vorbis export through the built-in encoder in Chromium: the encoder module runs in its
// worker, progress advances block by block, the file is read back by ogginfo, oggdec and
// vorbiscomment with the input's exact length and the loop tags; cancelling ends the worker,
// writes nothing, and the next export works.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, wavWithLoops, oggWithTags, run,
} from './support-library.mjs';

const RATE = 44100;
let server, browser, page, dialogs, script, dir;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  script = dialogScript(server.config);
  dir = tempFolder();
  const song = wavWithLoops(join(dir, 'song.wav'), { seconds: 2, rate: RATE, channels: 2, loops: [[4410, 70000, 0]] });
  const long = wavWithLoops(join(dir, 'long.wav'), { seconds: 40, rate: RATE, channels: 2 });
  const tagged = oggWithTags(join(dir, 'tagged.ogg'), { LOOPSTART: '1000', LOOPEND: '30000', LOOPLENGTH: '29000' });
  await addThroughDialog(page, script, [song, long, tagged], 3);
  // Every value the progress text shows.
  await page.evaluate(() => {
    window.tnProgress = [];
    new MutationObserver(() => tnProgress.push(encodeProgressText.textContent)).observe(encodeProgressText, { childList: true });
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

async function activate(i) {
  await page.evaluate((k) => selFile(files[k]), i);
  await page.waitForFunction((k) => active === files[k] && buffer !== null, i);
}

async function exportOgg({ quality = '6', rate = '0', ch = '0' } = {}, path) {
  await page.click('#convOpen');
  await page.selectOption('#expFmt', 'OGG');
  await page.selectOption('#oggQuality', quality);
  await page.selectOption('#expRate', rate);
  await page.selectOption('#expCh', ch);
  if (path) script.save(path);
  const seen = dialogs.seen.length;
  await page.evaluate(() => (tnProgress.length = 0));
  await page.click('#expWave');
  await page.waitForFunction(() => !saveBusy && !document.getElementById('expWave').disabled, null, { timeout: 60000 });
  const r = await page.evaluate(() => ({
    said: document.getElementById('status').textContent,
    progress: tnProgress.slice(),
    box: encodeProgressBox.hidden,
    running: tnApp.encoderRunning(),
  }));
  await page.click('#convClose');
  return { ...r, alerts: dialogs.messages().slice(seen) };
}

function comments(path) {
  return run('vorbiscomment', ['-l', path]).split('\n').filter((l) => /^LOOP/.test(l)).sort();
}

function decodedFrames(path) {
  const wav = path + '.wav';
  run('oggdec', ['-Q', '-o', wav, path]);
  return Number(run('soxi', ['-s', wav]).trim());
}

test('a WAV entry encodes at the chosen quality with progress, the exact length and its loop as tags', async () => {
  await activate(0);
  const sizes = {};
  for (const quality of ['0', '6', '10']) {
    const path = join(dir, `song-q${quality}.ogg`);
    const r = await exportOgg({ quality }, path);
    assert.deepEqual([r.alerts, r.said, r.box, r.running], [[], 'OGG 書き出し完了（編集状態は維持）', true, false], quality);
    // 2 s are 6 blocks of 16384 frames: 0% first, then after each block.
    assert.deepEqual(r.progress, ['0%', '19%', '37%', '56%', '74%', '93%', '100%'], `q${quality}: ${r.progress}`);
    const info = run('ogginfo', [path]);
    assert.match(info, /Rate: 44100\n/);
    assert.match(info, /Channels: 2\n/);
    assert.doesNotMatch(info, /WARNING|ERROR/i);
    assert.equal(decodedFrames(path), 2 * RATE, `q${quality}: frames`);
    // The loop form's style for a WAV entry is START + LENGTH.
    assert.deepEqual(comments(path), ['LOOPLENGTH=65590', 'LOOPSTART=4410']);
    sizes[quality] = statSync(path).size;
  }
  assert.ok(sizes['0'] < sizes['6'] && sizes['6'] < sizes['10'], JSON.stringify(sizes));
});

test('an Ogg entry with all three tags keeps them; rate and channels change through offline rendering', async () => {
  await activate(2);
  assert.equal(await page.evaluate(() => document.getElementById('tag').value), 'both');
  const cases = [
    { rate: '0', ch: '0', frames: RATE, channels: 2, tags: ['LOOPEND=30000', 'LOOPLENGTH=29000', 'LOOPSTART=1000'] },
    { rate: '48000', ch: '1', frames: 48000, channels: 1, tags: ['LOOPEND=32653', 'LOOPLENGTH=31565', 'LOOPSTART=1088'] },
  ];
  for (const c of cases) {
    const path = join(dir, `tagged-${c.rate}-${c.ch}.ogg`);
    const r = await exportOgg({ rate: c.rate, ch: c.ch }, path);
    assert.deepEqual(r.alerts, []);
    const info = run('ogginfo', [path]);
    assert.match(info, new RegExp(`Rate: ${c.frames === RATE ? RATE : 48000}\\n`));
    assert.match(info, new RegExp(`Channels: ${c.channels}\\n`));
    assert.equal(decodedFrames(path), c.frames);
    assert.deepEqual(comments(path), c.tags);
  }
});

test('cancelling ends the worker at once and writes nothing; the next export works', async () => {
  await activate(1);
  const path = join(dir, 'long.ogg');
  script.save(path);
  await page.click('#convOpen');
  await page.selectOption('#expFmt', 'OGG');
  await page.selectOption('#expRate', '0');
  await page.selectOption('#expCh', '0');
  const seen = dialogs.seen.length;
  await page.click('#expWave');
  await page.waitForFunction(() => tnApp.encoderRunning() && encodeProgress.value > 0.05, null, { timeout: 60000 });
  // While it runs the dialog stays: neither its close button nor Escape closes it, and a click
  // on the list reaches nothing.
  await page.click('#convClose');
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.querySelector('#rows tr').click());
  assert.deepEqual(await page.evaluate(() => [convert.open, active === files[1], tnApp.encoderRunning()]), [true, true, true]);
  await page.click('#encodeCancel');
  await page.waitForFunction(() => !saveBusy);
  const r = await page.evaluate(() => ({
    said: document.getElementById('status').textContent,
    box: encodeProgressBox.hidden,
    running: tnApp.encoderRunning(),
    entry: [active.dirty, active.undo.length],
  }));
  assert.deepEqual(r, { said: '書き出し中止', box: true, running: false, entry: [false, 0] });
  assert.deepEqual(dialogs.messages().slice(seen), ['エンコードを中止しました']);
  await page.click('#convClose');
  assert.equal(existsSync(path), false);
  // The destination scripted for the cancelled export is asked for by the next one.
  await activate(0);
  const next = await exportOgg({}, null);
  assert.deepEqual([next.alerts, next.said], [[], 'OGG 書き出し完了（編集状態は維持）']);
  assert.equal(decodedFrames(path), 2 * RATE);
});

test('a cancel before the worker ever spoke leaves no address of its script behind', async () => {
  await activate(1);
  await page.click('#convOpen');
  await page.selectOption('#expFmt', 'OGG');
  const seen = dialogs.seen.length;
  // The page's object URLs are counted, and the cancel is pressed in the same turn as the
  // progress box appears: no message of the worker can have arrived by then.
  await page.evaluate(() => {
    const live = (window.tnLiveUrls = new Set());
    const make = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = (b) => {
      const u = make.call(URL, b);
      live.add(u);
      return u;
    };
    URL.revokeObjectURL = (u) => {
      live.delete(u);
      revoke.call(URL, u);
    };
    const box = document.getElementById('encodeProgressBox');
    const seenBox = new MutationObserver(() => {
      if (box.hidden) return;
      seenBox.disconnect();
      document.getElementById('encodeCancel').click();
    });
    seenBox.observe(box, { attributes: true });
  });
  await page.click('#expWave');
  await page.waitForFunction(() => !saveBusy);
  await page.waitForFunction(() => !tnApp.encoderRunning());
  assert.deepEqual(dialogs.messages().slice(seen), ['エンコードを中止しました']);
  // The worker arrives after the cancel and is ended at once; its address goes with it.
  await page.waitForFunction(() => window.tnLiveUrls.size === 0, null, { timeout: 10000 }).catch(() => {});
  assert.equal(await page.evaluate(() => window.tnLiveUrls.size), 0);
  await page.click('#convClose');
});

test('an MP3 entry exports to Ogg Vorbis with its decoded length and its loop as tags', async () => {
  const src = join(dir, 'mp3src.wav');
  wavWithLoops(src, { seconds: 1, rate: RATE, channels: 2 });
  const mp3 = join(dir, 'tagged.mp3');
  run('lame', ['--quiet', '-b', '128', '--tv', 'TXXX=LOOPSTART=2000', '--tv', 'TXXX=LOOPLENGTH=8000', src, mp3]);
  const count = await page.evaluate(() => files.length);
  await addThroughDialog(page, script, [mp3], count + 1);
  await activate(count);
  const meta = await page.evaluate(() => ({ kind: active.meta.kind, frames: active.meta.frames, loop: active.loop }));
  assert.deepEqual([meta.kind, meta.loop.start, meta.loop.end], ['MP3', 2000, 10000]);
  const path = join(dir, 'tagged-mp3.ogg');
  const r = await exportOgg({}, path);
  assert.deepEqual([r.alerts, r.said], [[], 'OGG 書き出し完了（編集状態は維持）']);
  const info = run('ogginfo', [path]);
  assert.doesNotMatch(info, /WARNING|ERROR/i);
  assert.equal(decodedFrames(path), meta.frames);
  assert.deepEqual(comments(path), ['LOOPLENGTH=8000', 'LOOPSTART=2000']);
});
