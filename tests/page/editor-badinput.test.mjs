// Bad input in the editor, in Chromium: an entry whose audio cannot be decoded keeps its row and
// says why, and without decoded audio every control of playback, the waveform and the selection
// does nothing and shows nothing; choosing another entry while playing, previewing or at the
// seam stops the sound, and no play pressed before the new audio is there starts the old one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, wavWithLoops, flacWithTags, dialogScript, pageDialogs, addThroughDialog, waitIdle,
} from './support-library.mjs';

let server, browser, page;

// A FLAC whose metadata is whole but whose audio frames are zeros: the container reader takes
// it, the browser's decoder cannot.
function brokenFlac(path) {
  flacWithTags(path, { LOOPSTART: 100, LOOPLENGTH: 1000 });
  const b = readFileSync(path);
  let at = 4;
  for (let last = false; !last; ) {
    last = (b[at] & 0x80) !== 0;
    at += 4 + b.readUIntBE(at + 1, 3);
  }
  b.fill(0, at);
  writeFileSync(path, b);
  return path;
}

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  pageDialogs(page);
  const dir = tempFolder();
  const good = wavWithLoops(join(dir, 'good.wav'), { seconds: 3, loops: [[4410, 88200, 0]] });
  const other = wavWithLoops(join(dir, 'other.wav'), { seconds: 2, loops: [[100, 50000, 0]] });
  const broken = brokenFlac(join(dir, 'broken.flac'));
  await addThroughDialog(page, dialogScript(server.config), [good, other, broken], 3);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const state = () =>
  page.evaluate(() => ({
    playing: playbackState().playing,
    seam: playbackState().seam,
    offset: playbackState().offset,
    buffer: !!buffer,
    now: document.getElementById('now').textContent,
    seek: document.getElementById('seek').value,
    sPlay: document.getElementById('sPlay').disabled,
    selection: getSelection(),
    selInfo: document.getElementById('selInfo').textContent,
    zx: document.getElementById('zx').value,
    zy: document.getElementById('zy').value,
    pan: document.getElementById('pan').value,
    cursor: getComputedStyle(document.getElementById('cursor')).display,
    peaks: !!tnApp.peaksSummary(),
  }));

async function activate(i) {
  await page.evaluate((k) => selFile(files[k]), i);
  await waitIdle(page);
}

test('an entry whose decoding fails keeps its row and its error; every control does nothing and shows nothing', async () => {
  await activate(2);
  const status = await page.textContent('#status');
  assert.match(status, /^試聴不可：.+（タグ編集は可能）$/);
  assert.deepEqual(await page.evaluate(() => [files.length, files[2].name, active === files[2], !!active.meta]), [3, 'broken.flac', true, true]);
  const idle = await state();
  assert.equal(idle.buffer, false);

  const wave = await page.locator('#wave').boundingBox();
  const actions = [
    ['play', () => page.click('#play')],
    ['seam', () => page.evaluate(() => document.getElementById('sPlay').click())],
    ['seek bar', () => page.evaluate(() => {
      const s = document.getElementById('seek');
      s.value = '50000';
      s.dispatchEvent(new Event('input'));
    })],
    ['click on the wave', () => page.mouse.click(wave.x + wave.width / 2, wave.y + wave.height / 2)],
    ['drag on the wave', async () => {
      await page.mouse.move(wave.x + 100, wave.y + 50);
      await page.mouse.down();
      await page.mouse.move(wave.x + 400, wave.y + 50, { steps: 5 });
      await page.mouse.up();
    }],
    ['wheel', async () => {
      await page.mouse.move(wave.x + 300, wave.y + 50);
      await page.mouse.wheel(0, -100);
      await page.keyboard.down('Alt');
      await page.mouse.wheel(0, -100);
      await page.keyboard.up('Alt');
    }],
    ['space', () => page.evaluate(() => document.body.focus()).then(() => page.keyboard.press('Space'))],
    ['selection previews', () => page.evaluate(() => {
      selRange(10, 1000);
      audition(false);
      audition(true);
    })],
  ];
  for (const [name, act] of actions) {
    await act();
    await page.waitForTimeout(120);
    const s = await state();
    assert.equal(s.playing, false, `${name}: nothing plays`);
    assert.equal(s.seam, null, `${name}: no seam preview`);
    assert.equal(s.now, '0:00.000', `${name}: the position stays at 0`);
    assert.equal(s.seek, '0', `${name}: the seek bar stays at 0`);
    assert.equal(s.sPlay, true, `${name}: the seam button is disabled`);
    assert.equal(s.cursor, 'none', `${name}: no cursor`);
    assert.deepEqual([s.zx, s.zy, s.pan], ['1', '1', '0'], `${name}: the view stays whole`);
    assert.equal(s.peaks, false, `${name}: no waveform`);
  }
  // The entry still edits its loop.
  await page.evaluate(() => setLoop({ ...active.loop, start: 200 }));
  assert.equal(await page.evaluate(() => active.loop.start), 200);
});

test('choosing another entry while playing, previewing or at the seam stops it, and play before the new audio is there does nothing', async () => {
  const starts = [
    ['playback', () => page.click('#play')],
    ['selection preview', () => page.evaluate(() => {
      selRange(1000, 100000);
      audition(true);
    })],
    ['seam preview', () => page.click('#sPlay')],
  ];
  for (const [name, start] of starts) {
    for (const next of [1, 2]) {
      await activate(0);
      await start();
      await page.waitForFunction(() => playbackState().playing || !!playbackState().seam);
      // Choose the next entry and press play at once, before its audio is decoded.
      const during = await page.evaluate(async (k) => {
        const done = selFile(files[k]);
        const now = { playing: playbackState().playing, seam: !!playbackState().seam, buffer: !!buffer };
        document.getElementById('play').click();
        now.afterPlay = playbackState().playing;
        await done;
        return now;
      }, next);
      assert.deepEqual(during, { playing: false, seam: false, buffer: false, afterPlay: false }, `${name} then entry ${next}`);
      await waitIdle(page);
      await page.waitForTimeout(150);
      const s = await state();
      assert.equal(s.playing, false, `${name} then entry ${next}: still silent`);
      assert.equal(s.seam, null);
      assert.equal(s.offset, 0);
      assert.equal(s.now, '0:00.000');
      assert.equal(s.selection, null, `${name} then entry ${next}: no selection`);
    }
  }
});
