// What the player really renders, in Chromium: a recorder on the playback graph reads back the
// frames of a file whose samples encode their frame index, and the sequence is checked exactly:
// the intro, then IN..OUT-1 over and over, for a table of random loops; a one-time selection
// preview; the seam preview's buffer; pause and resume; a start past OUT; loop toggle off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog } from './support-library.mjs';
import { frameWav, attachRecorder, recorderContext, played, firstMismatch, loopSequence, settle } from './support/frames.mjs';

const RATE = 22050;
let server, browser, page, problems;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser, server.url, undefined, recorderContext));
  pageDialogs(page);
  const file = frameWav(join(tempFolder(), 'frames.wav'), { frames: RATE, rate: RATE });
  await addThroughDialog(page, dialogScript(server.config), [file], 1);
  await attachRecorder(page);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Clears the recording, runs `act`, lets it play `ms`, stops, and answers the frames played.
async function record(act, ms) {
  await page.evaluate(() => (window.tnFrames.length = 0));
  await act();
  await sleep(ms);
  await settle(page, true);
  return page.evaluate(() => window.tnFrames.slice());
}

async function setLoop(a, b) {
  await page.evaluate(([start, end]) => setLoop({ start, end, count: 0, type: 0, multi: 1 }), [a, b]);
}

// The runs of sound between silences.
function runs(frames) {
  const out = [];
  let cur = null;
  for (const f of frames) {
    if (f < 0) {
      if (cur) out.push(cur);
      cur = null;
    } else (cur ||= []).push(f);
  }
  if (cur) out.push(cur);
  return out;
}

test('loop playback from 0: the intro once, then IN..OUT-1 repeating, for random loops', async () => {
  let seed = 20240611;
  const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  const pairs = [[1, 2], [1000, 1001], [4095, 4095 + 2049]];
  while (pairs.length < 12) {
    const a = 1 + rnd(2000);
    pairs.push([a, a + 1 + rnd(2000)]);
  }
  for (const [a, b] of pairs) {
    await setLoop(a, b);
    await page.evaluate(() => seek(0));
    const got = played(await record(() => page.click('#play'), 600));
    assert.ok(got.length > b + 2 * (b - a), `IN ${a} OUT ${b}: only ${got.length} frames played`);
    const at = firstMismatch(got, loopSequence(0, a, b));
    assert.equal(at, -1, `IN ${a} OUT ${b}: at ${at} played ${got.slice(Math.max(0, at - 3), at + 3)}`);
  }
  // The page's own player played them (the engine's buffer source is only the fallback).
  assert.equal((await page.evaluate(() => playbackState())).engine, 'worklet');
});

test('a start past OUT starts at IN; pause and resume go on inside the loop', async () => {
  await setLoop(1001, 3007);
  await page.evaluate(() => seek(5000 / 22050));
  const got = played(await record(() => page.click('#play'), 300));
  assert.equal(got[0], 1001);
  assert.equal(firstMismatch(got, loopSequence(1001, 1001, 3007)), -1);

  await page.evaluate(() => (window.tnFrames.length = 0));
  await page.evaluate(() => seek(0));
  await page.click('#play');
  await sleep(250);
  await page.click('#play'); // pause
  const paused = await page.evaluate(() => playbackState());
  assert.equal(paused.playing, false);
  await sleep(200);
  await page.click('#play');
  await sleep(250);
  await settle(page, true);
  const parts = runs(await page.evaluate(() => window.tnFrames.slice()));
  assert.equal(parts.length, 2, 'two runs of sound around the pause');
  assert.equal(firstMismatch(parts[0], loopSequence(0, 1001, 3007)), -1);
  const resumed = parts[1][0];
  assert.ok(resumed >= 1001 && resumed < 3007, `resumed inside the loop at ${resumed}`);
  assert.equal(firstMismatch(parts[1], loopSequence(resumed, 1001, 3007)), -1);
  // The resumed frame is where the readout stood (within the output's latency of a few quanta).
  const expected = Math.round(paused.offset * RATE);
  assert.ok(Math.abs(resumed - expected) < 3000 || Math.abs(resumed - expected) > 2006 - 3000, `resumed ${resumed}, paused at ${expected}`);
});

test('a one-time selection preview plays its range once and leaves the playhead at its start', async () => {
  await setLoop(1001, 3007);
  await page.evaluate(() => selRange(2000, 5000));
  await page.evaluate(() => (window.tnFrames.length = 0));
  await page.click('#selPlay');
  await page.waitForFunction(() => !playbackState().playing);
  const s = await page.evaluate(() => playbackState());
  await settle(page, false);
  const got = played(await page.evaluate(() => window.tnFrames.slice()));
  assert.equal(got.length, 3000);
  assert.equal(firstMismatch(got, (i) => 2000 + i), -1);
  assert.equal(s.playing, false);
  assert.equal(s.preview, null);
  assert.equal(s.offset, 2000 / RATE);
  await page.evaluate(() => selRange(0, 0));
});

test('loop toggle off: playback runs to the end and the playhead returns to 0', async () => {
  assert.equal(await page.getAttribute('#loop', 'title'), 'ループ試聴');
  await setLoop(1001, 3007);
  await page.uncheck('#loop');
  try {
    await page.evaluate(() => seek(0.8));
    await page.evaluate(() => (window.tnFrames.length = 0));
    await page.click('#play');
    await page.waitForFunction(() => !playbackState().playing);
    await settle(page, false);
    const got = played(await page.evaluate(() => window.tnFrames.slice()));
    assert.equal(got[0], Math.round(0.8 * RATE));
    assert.equal(got[got.length - 1], RATE - 1);
    assert.equal(firstMismatch(got, (i) => got[0] + i), -1);
  } finally {
    await page.check('#loop');
  }
  // The end itself put the playhead at 0.
  assert.equal((await page.evaluate(() => playbackState())).offset, 0);
});

test('turning the loop off while it plays goes on from where the readout stood, inside the loop', async () => {
  await setLoop(1001, 3007);
  await page.evaluate(() => seek(0));
  await page.click('#play');
  // Played past OUT: the readout has wrapped back into the loop.
  await page.waitForFunction(() => {
    const s = playbackState();
    return s.playing && audioOutput().ctx.currentTime - s.started > 3007 / 22050 + 0.05;
  });
  await page.uncheck('#loop');
  try {
    const s = await page.evaluate(() => playbackState());
    assert.equal(s.playing, true);
    assert.ok(s.offset >= 1001 / RATE && s.offset < 3007 / RATE, `went on at frame ${s.offset * RATE}`);
  } finally {
    await page.click('#stop');
    await page.check('#loop');
  }
});

test('seam preview: the loop twice around the seam when it is shorter than 3 s, and the readout maps it', async () => {
  await setLoop(1001, 3007);
  await page.evaluate(() => (window.tnFrames.length = 0));
  await page.click('#sPlay');
  assert.equal(await page.getAttribute('#sPlay', 'aria-pressed'), 'true');
  const s = await page.evaluate(() => playbackState());
  assert.equal(s.seam.length, 2 * 2006);
  assert.deepEqual(s.seam.p.slice(1), [1001 / RATE, 3007 / RATE, 2006 / RATE]);
  await sleep(450);
  const pos = await page.evaluate(() => pos());
  assert.ok(pos >= 1001 / RATE && pos < 3007 / RATE, `readout ${pos} inside the loop`);
  await page.click('#sPlay');
  assert.equal(await page.getAttribute('#sPlay', 'aria-pressed'), 'false');
  const after = await page.evaluate(() => playbackState());
  assert.equal(after.seam, null);
  assert.ok(after.offset >= 1001 / RATE && after.offset < 3007 / RATE, 'the playhead stays at the mapped position');
  await settle(page, false);
  const got = played(await page.evaluate(() => window.tnFrames.slice()));
  assert.ok(got.length > 3 * 2006);
  // Frames b-n..b-1 then a..a+n-1; with n = OUT - IN both halves are the loop itself.
  assert.equal(firstMismatch(got, (i) => 1001 + (i % 2006)), -1);
  assert.deepEqual(problems, []);
});

test('audio longer than one of the player\'s pieces: loops around and across a piece\'s edge play exact', async () => {
  const PIECE = 1 << 18;
  const file = frameWav(join(tempFolder(), 'long-frames.wav'), { frames: 2 * PIECE + 5000, rate: RATE });
  await page.evaluate(() => (document.getElementById('status').textContent = ''));
  await addThroughDialog(page, dialogScript(server.config), [file], 2);
  await page.evaluate(() => selFile(files[1]));
  await page.waitForFunction(() => buffer && buffer.length === 2 * (1 << 18) + 5000 && playbackState().engine === 'worklet');
  await attachRecorder(page);
  for (const [a, b] of [[PIECE - 1, PIECE + 1], [PIECE - 700, PIECE + 901], [2 * PIECE, 2 * PIECE + 3001], [2 * PIECE - 2000, 2 * PIECE + 5000]]) {
    await setLoop(a, b);
    const from = Math.min(a, b - 1500);
    await page.evaluate((f) => seek(f / 22050), from);
    const got = played(await record(() => page.click('#play'), 800));
    assert.equal(got[0], from, `IN ${a} OUT ${b}: starts at ${from}`);
    assert.ok(got.length > b - from + (b - a), `IN ${a} OUT ${b}: only ${got.length} frames played`);
    const at = firstMismatch(got, loopSequence(from, a, b));
    assert.equal(at, -1, `IN ${a} OUT ${b}: at ${at} played ${got.slice(Math.max(0, at - 3), at + 3)}`);
  }
  assert.deepEqual(problems, []);
});

test('the seam button says that it plays until it stops; a zoomed view follows playback out of it, not a view moved away', async () => {
  const seamButton = () => page.evaluate(() => {
    const b = document.getElementById('sPlay');
    return [b.getAttribute('aria-pressed'), b.textContent];
  });
  await setLoop(1001, 3007);
  for (const [name, lang, ends, want] of [
    ['its own button again', 'ja', () => page.click('#sPlay'), ['■ 継ぎ目試聴を停止', '継ぎ目試聴']],
    ['the play button', 'ja', () => page.click('#play'), ['■ 継ぎ目試聴を停止', '継ぎ目試聴']],
    ['the stop button, in English', 'en', () => page.click('#stop'), ['■ Stop Seam Preview', 'Seam Preview']],
  ]) {
    await page.evaluate((l) => tnLanguage.set(l), lang);
    await page.click('#sPlay');
    assert.deepEqual(await seamButton(), ['true', want[0]], `${name}: while it plays`);
    await ends();
    assert.deepEqual(await seamButton(), ['false', want[1]], `${name}: after it`);
    await page.click('#stop');
  }
  await page.evaluate(() => tnLanguage.set('ja'));

  // About 120 ms of the active entry in view, playback from 0 without the loop.
  const zoomTo = (pan) =>
    page.evaluate((pan) => {
      document.getElementById('stop').click();
      const loop = document.getElementById('loop');
      loop.checked = false;
      loop.dispatchEvent(new Event('change'));
      const n = buffer.length;
      const zx = 1 + Math.floor((999 * Math.log(n / (buffer.sampleRate * 0.12))) / Math.log(n / 16));
      for (const [id, v] of [['zx', zx], ['pan', pan]]) {
        const input = document.getElementById(id);
        input.value = String(v);
        input.dispatchEvent(new Event('input'));
      }
      seek(0);
    }, pan);
  await zoomTo(0);
  const span = await page.evaluate(() => currentView().span);
  assert.ok(span < RATE * 0.15, `span ${span}`);
  await page.click('#play');
  // Paged on at least three times, each time to a view that holds the playhead.
  await page.waitForFunction((span) => currentView().start >= 3 * span * 0.9, span, { timeout: 5000 });
  const seen = await page.evaluate(() => ({ v: currentView(), x: pos() * buffer.sampleRate }));
  assert.ok(seen.x >= seen.v.start - 1 && seen.x < seen.v.start + seen.v.span + RATE * 0.05, JSON.stringify(seen));

  // A view moved away from the playhead stays where the user put it.
  await zoomTo(1000000);
  const moved = await page.evaluate(() => currentView());
  await page.click('#play');
  await sleep(300);
  assert.deepEqual(await page.evaluate(() => currentView()), moved);
  await page.evaluate(() => {
    document.getElementById('stop').click();
    const loop = document.getElementById('loop');
    loop.checked = true;
    loop.dispatchEvent(new Event('change'));
    const zx = document.getElementById('zx');
    zx.value = '1';
    zx.dispatchEvent(new Event('input'));
  });
  assert.deepEqual(problems, []);
});
