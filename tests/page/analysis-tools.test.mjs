// The tools dialog's analyses in Chromium, on signals built here: the integrated loudness on its
// worker against the reference values of a full-scale 1 kHz sine, its refusals and short files;
// the sample peak and clipping count; the tempo estimate of a click track and its refusals; tap
// tempo; and the tempo range fields' bounds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, selectEntry } from './support-library.mjs';
import { tone, clickTrack, writeWav } from './analysis-support.mjs';

let server, browser, page, dialogs, problems;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  page.setDefaultTimeout(15000);
  const dir = tempFolder();
  const sine = tone({ rate: 48000, seconds: 2, hz: 1000, amp: 1 });
  const float = { bits: 32, float: true };
  const peaks = new Float32Array(48000);
  peaks[10] = 1.5;
  peaks[20] = -1;
  peaks[30] = 0.99;
  const files = [
    ['sine-stereo.wav', sine, float],
    ['sine-mono.wav', { channels: [sine.channels[0]], rate: 48000 }, float],
    ['short.wav', tone({ rate: 48000, seconds: 0.3 }), float],
    ['silence.wav', { channels: [new Float32Array(96000)], rate: 48000 }, {}],
    ['three.wav', { channels: [0, 1, 2].map(() => sine.channels[0].subarray(0, 48000)), rate: 48000 }, float],
    ['peaks.wav', { channels: [peaks, new Float32Array(48000)], rate: 48000 }, float],
    ['clicks.wav', clickTrack({ rate: 44100, seconds: 20, bpm: 120 }), {}],
    ['second.wav', tone({ rate: 44100, seconds: 1, hz: 440, amp: 0.5 }), {}],
  ];
  const paths = files.map(([name, audio, format]) => writeWav(join(dir, name), audio, format));
  await addThroughDialog(page, dialogScript(server.config), paths, files.length);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const select = (name) => selectEntry(page, name);

async function openTools() {
  if (!(await page.evaluate(() => tools.open))) await page.click('#moreTools');
}

async function closeTools() {
  await page.click('#toolsClose');
}

const text = (id) => page.textContent('#' + id);

test('integrated loudness on its worker: reference sines, silence, short and multichannel audio', async () => {
  const cases = [
    ['sine-stereo.wav', '0.01 LUFS (Integrated / 参考値)'],
    ['sine-mono.wav', '-3.00 LUFS (Integrated / 参考値)'],
    ['short.wav', '400 ms 未満のため測定不可'],
    ['silence.wav', '−∞ LUFS (Integrated / 参考値)'],
    ['three.wav', 'モノラル・ステレオのみ対応'],
  ];
  for (const [name, expect] of cases) {
    await select(name);
    await openTools();
    assert.equal(await text('lufsResult'), '', `${name}: activation clears the reading`);
    await page.click('#lufs');
    await page.waitForFunction(() => !lufs.disabled && lufsResult.textContent !== '測定中…');
    assert.equal(await text('lufsResult'), expect, name);
    await closeTools();
  }
  // A reading in flight is dropped when another entry is activated meanwhile: the click and the
  // activation happen in one turn of the page, so the reading cannot come back in between.
  await select('sine-stereo.wav');
  await openTools();
  const shown = await page.evaluate(() => {
    lufs.click();
    const t = lufsResult.textContent;
    toolsClose.click();
    selFile(files.find((f) => f.name === 'sine-mono.wav'));
    return t;
  });
  assert.equal(shown, '測定中…');
  await page.waitForFunction(() => active.name === 'sine-mono.wav' && buffer && !lufs.disabled);
  assert.equal(await text('lufsResult'), '');
});

test('sample peak and the count of samples at or beyond full scale', async () => {
  await select('peaks.wav');
  await openTools();
  await page.click('#analyze');
  assert.equal(await text('analysisResult'), 'Sample peak: 3.52 dBFS / ±1以上: 2 samples（クリッピングの可能性）');
  await closeTools();
  await select('silence.wav');
  await openTools();
  assert.equal(await text('analysisResult'), '');
  await page.click('#analyze');
  assert.equal(await text('analysisResult'), 'Sample peak: −∞ dBFS / ±1以上: 0 samples（クリッピングの可能性）');
  await closeTools();
});

test('tempo estimate: a 120 BPM click track, candidate buttons, refusals and a file too short', async () => {
  await openTools();
  // The range fields' bounds and defaults.
  assert.deepEqual(await page.evaluate(() => [tempoLo, tempoHi].map((f) => [f.value, f.min, f.max])),
    [['40', '30', '299'], ['240', '31', '300']]);
  await closeTools();
  await select('clicks.wav');
  await openTools();
  await page.fill('#bpm', '90');
  await page.click('#estimate');
  await page.waitForFunction(() => !estimate.disabled);
  const buttons = await page.$$eval('#tempoCandidates button', (bs) => bs.map((b) => b.textContent));
  assert.ok(buttons.length >= 1 && buttons.length <= 6, buttons.join());
  const [bpm, share] = buttons[0].split(' / ');
  assert.ok(Math.abs(Number(bpm) - 120) < 1, `first candidate ${buttons[0]}`);
  assert.equal(share, '100%');
  assert.ok((await text('tempoCandidates')).startsWith('候補（相対スコア）: '));
  // The best is set at once; a candidate's button sets its own tempo.
  assert.equal(await page.inputValue('#bpm'), bpm);
  if (buttons.length > 1) {
    await page.click('#tempoCandidates button:nth-child(2)');
    assert.equal(await page.inputValue('#bpm'), buttons[1].split(' / ')[0]);
  }
  // A range that is not one is refused before anything runs.
  await page.fill('#tempoLo', '200');
  await page.fill('#tempoHi', '100');
  const before = await text('tempoCandidates');
  await page.click('#estimate');
  assert.equal(dialogs.messages().pop(), 'BPM範囲を確認してください');
  assert.equal(await text('tempoCandidates'), before);
  await page.fill('#tempoLo', '40');
  await page.fill('#tempoHi', '240');
  await closeTools();
  // One second is fewer than 100 hops: no estimate, and `bpm` stays.
  await select('second.wav');
  await openTools();
  const kept = await page.inputValue('#bpm');
  await page.click('#estimate');
  await page.waitForFunction(() => !estimate.disabled);
  assert.equal(await text('tempoCandidates'), '推定できませんでした');
  assert.equal(await page.inputValue('#bpm'), kept);
  await closeTools();
});

test('tap tempo: four taps 500 ms apart set 120.00; a tap 3 s later starts a new count', async () => {
  await openTools();
  await page.fill('#bpm', '100');
  // The button taps at the page's clock; the series below starts long after it.
  await page.click('#tempoTap');
  assert.equal(await text('tempoCandidates'), 'Tap: 1 回');
  assert.equal(await page.inputValue('#bpm'), '100');
  const t0 = 1e9;
  for (const t of [0, 500, 1000, 1500]) await page.evaluate((at) => tnAnalysis.tap(at), t0 + t);
  assert.equal(await page.inputValue('#bpm'), '120.00');
  assert.equal(await text('tempoCandidates'), 'Tap: 4 回');
  await page.evaluate((at) => tnAnalysis.tap(at), t0 + 4500);
  assert.equal(await text('tempoCandidates'), 'Tap: 1 回');
  assert.equal(await page.inputValue('#bpm'), '120.00');
  // Taps too far apart for 30 BPM count but set nothing.
  await page.evaluate((at) => tnAnalysis.tap(at), t0 + 6600);
  assert.equal(await text('tempoCandidates'), 'Tap: 2 回');
  assert.equal(await page.inputValue('#bpm'), '120.00');
  await closeTools();
  assert.deepEqual(problems, []);
});
