// The gain and normalise dialog in Chromium: plans for peak, RMS and loudness targets with their
// warnings and refusals, the preview source, and the application as one history step, checked
// on the saved file by sox (peak, RMS, DC) and ffmpeg's EBU R128 meter (integrated loudness).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, waitIdle, addThroughDialog, run, selectEntry } from './support-library.mjs';
import { tone, writeWav } from './analysis-support.mjs';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// The 16-bit samples of a WAV file's "data" chunk, found by walking the chunks.
function pcm16(b) {
  for (let at = 12; at + 8 <= b.length; at += 8 + b.readUInt32LE(at + 4) + (b.readUInt32LE(at + 4) & 1)) {
    if (b.toString('latin1', at, at + 4) !== 'data') continue;
    const out = new Int16Array(b.readUInt32LE(at + 4) / 2);
    for (let i = 0; i < out.length; i++) out[i] = b.readInt16LE(at + 8 + 2 * i);
    return [...out];
  }
  throw new Error('no data chunk');
}

let server, browser, page, dialogs, problems, script, dir;

before(async () => {
  server = await startServer({ dialogs: [] });
  script = dialogScript(server.config);
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  page.setDefaultTimeout(15000);
  dir = tempFolder();
  const quiet = tone({ rate: 44100, seconds: 2, hz: 441, amp: Math.SQRT2 * 10 ** (-30 / 20) });
  quiet.channels[0][1000] = 0.9;
  const files = [
    ['half.wav', tone({ rate: 44100, seconds: 2, hz: 441, amp: 0.5 }), {}],
    ['quiet.wav', quiet, {}],
    ['silence.wav', { channels: [new Float32Array(44100), new Float32Array(44100)], rate: 44100 }, {}],
    ['offset.wav', tone({ rate: 44100, seconds: 2, hz: 441, amp: 0.3, offset: 0.1 }), {}],
    ['loud.wav', tone({ rate: 44100, seconds: 1, hz: 441, amp: 0.9 }), {}],
    ['sine48.wav', tone({ rate: 48000, seconds: 3, hz: 1000, amp: 0.5 }), { bits: 24 }],
  ];
  const paths = files.map(([name, audio, format]) => writeWav(join(dir, name), audio, format));
  await addThroughDialog(page, script, paths, files.length);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const select = (name) => selectEntry(page, name);

// Opens the dialog (gain or normalise) and sets its inputs; answers the stats text once the plan
// was made (or refused), with the plan's numbers.
async function plan(norm, { mode, value, scope, dc, safe } = {}) {
  if (!(await page.evaluate(() => ampDialog.open))) {
    await page.waitForFunction((id) => !document.getElementById(id).disabled, norm ? 'normOpen' : 'gainOpen');
    await page.click(norm ? '#normOpen' : '#gainOpen');
  }
  if (mode) await page.selectOption('#ampMode', mode);
  if (scope) await page.selectOption('#ampScope', scope);
  if (dc !== undefined) await page.setChecked('#ampDC', dc);
  if (safe !== undefined) await page.setChecked('#ampSafe', safe);
  if (value !== undefined) await page.fill('#ampValue', String(value));
  // The plan is made 180 ms after the last input: wait for it to have been made.
  await page.waitForFunction(() => !tnAnalysis.ampPending());
  return { stats: await page.textContent('#ampStats'), plan: await page.evaluate(() => tnAnalysis.ampState()) };
}

async function closeDialog() {
  await page.click('#ampClose');
}

// Saves the active entry as a new file at `path` (no suffix) and waits for the save to end.
async function saveAs(path) {
  await page.evaluate(() => files.forEach((f) => (f.checked = f === active)));
  script.save(path);
  await page.click('#save');
  await page.uncheck('#appendSuffix');
  await page.click('#chooseCopy');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('件保存'));
  await waitIdle(page);
}

// sox stats of a file: {peak, rms, dc} of the whole (dB, dB, linear) and the whole text.
function soxLevels(path) {
  const r = execFileSync('sh', ['-c', 'sox "$1" -n stats 2>&1', 'sh', path], { encoding: 'utf8' });
  const field = (label) => Number(r.split('\n').find((l) => l.startsWith(label)).slice(label.length).trim().split(/\s+/)[0]);
  return { peak: field('Pk lev dB'), rms: field('RMS lev dB'), dc: field('DC offset'), text: r };
}

function ffmpegLoudness(path) {
  const r = execFileSync('sh', ['-c', 'ffmpeg -hide_banner -nostats -i "$1" -af ebur128 -f null - 2>&1', 'sh', path], { encoding: 'utf8' });
  const m = [...r.matchAll(/I:\s+(-?[\d.]+) LUFS/g)];
  return Number(m[m.length - 1][1]);
}

test('gain dialog: target range, refusals and the stats of a plan', async () => {
  await select('half.wav');
  const opened = await plan(false);
  assert.equal(await page.textContent('#ampTitle'), 'ゲイン');
  assert.equal(await page.textContent('#ampFile'), 'half.wav');
  assert.equal(await page.evaluate(() => ampModeRow.hidden), true);
  assert.deepEqual(await page.evaluate(() => [ampValue.min, ampValue.max, ampValue.value, ampUnit.textContent, ampScope.value,
    ampScope.querySelector('[value=sel]').disabled]), ['-96', '24', '0', 'dB', 'all', true]);
  // 0 dB on a 0.5 peak: the levels before and after as they are.
  assert.equal(opened.stats, '現在のピーク -6.02 dBFS / RMS -9.03 dBFS\n適用ゲイン 0.00 dB / 処理後ピーク -6.02 dBFS');
  // +24 is the largest gain; beyond it and an empty field are refused, and nothing can be applied.
  const table = [
    [24, /^現在のピーク -6.02 dBFS \/ RMS -9.03 dBFS\n適用ゲイン 6.02 dB \/ 処理後ピーク 0.00 dBFS（ピーク制限により目標値未達）$/],
    [24.1, /^設定値を確認してください$/],
    ['', /^設定値を確認してください$/],
    [-96.1, /^設定値を確認してください$/],
  ];
  for (const [value, expect] of table) {
    const r = await plan(false, { value });
    assert.match(r.stats, expect, `gain ${value}`);
    assert.equal(await page.evaluate(() => ampApply.disabled), expect.source.startsWith('^設定値'), `gain ${value}`);
  }
  // Without the limit, +24 dB plans a peak far above full scale.
  const loud = await plan(false, { value: 24, safe: false });
  assert.match(loud.stats, /適用ゲイン 24.00 dB \/ 処理後ピーク 17.98 dBFS（クリッピング注意）$/);
  // The slider follows the number and the number the slider.
  await page.fill('#ampValue', '-3.5');
  assert.equal(await page.inputValue('#ampSlider'), '-3.5');
  await page.$eval('#ampSlider', (s) => {
    s.value = '6';
    s.dispatchEvent(new Event('input'));
  });
  assert.equal(await page.inputValue('#ampValue'), '6');
  await page.setChecked('#ampSafe', true);
  await closeDialog();
});

test('normalise: methods, their targets, the peak limit, silence and a selection shorter than a block', async () => {
  await select('half.wav');
  const peak = await plan(true);
  assert.equal(await page.textContent('#ampTitle'), 'ノーマライズ');
  assert.equal(await page.evaluate(() => ampModeRow.hidden), false);
  assert.deepEqual(await page.evaluate(() => [ampMode.value, ampValue.min, ampValue.max, ampValue.value, ampUnit.textContent]),
    ['peak', '-96', '0', '-1', 'dBFS']);
  // Peak 0.5 to -1 dBFS: +5.02 dB.
  assert.ok(Math.abs(peak.plan.actual - 5.0206) < 0.001, String(peak.plan.actual));
  assert.equal(peak.stats.split('\n')[2], '測定値 -6.02 → -1.00 dBFS');
  for (const [mode, value, unit] of [['rms', '-18', 'dBFS'], ['lufs', '-14', 'LUFS']]) {
    await page.selectOption('#ampMode', mode);
    assert.deepEqual(await page.evaluate(() => [ampValue.value, ampUnit.textContent]), [value, unit], mode);
  }
  await closeDialog();
  // Peak 0.9, RMS -30 dBFS to -18 dBFS RMS: the limit holds the gain at 1/0.9.
  await select('quiet.wav');
  const limited = await plan(true, { mode: 'rms', value: -18 });
  assert.equal(limited.plan.limited, true);
  assert.ok(Math.abs(limited.plan.g - 1 / 0.9) < 1e-4, String(limited.plan.g));
  assert.match(limited.stats, /\n測定値 -[23]\d\.\d\d → -29\.\d\d dBFS（ピーク制限により目標値未達）$/);
  await closeDialog();
  await select('silence.wav');
  for (const mode of ['peak', 'rms', 'lufs']) {
    const r = await plan(true, { mode });
    assert.equal(r.stats, '無音または測定できない範囲です', mode);
    assert.equal(await page.evaluate(() => [ampApply.disabled, ampListen.disabled].join()), 'true,true');
  }
  await closeDialog();
  // A selection: the scope starts at it; 300 ms cannot be measured for loudness.
  await select('half.wav');
  await page.evaluate(() => selRange(1000, 1000 + 13230));
  const short = await plan(true, { mode: 'lufs' });
  assert.equal(await page.inputValue('#ampScope'), 'sel');
  assert.equal(short.stats, '無音または測定できない範囲です');
  const whole = await plan(true, { scope: 'all' });
  assert.match(whole.stats, /^現在のピーク -6.02 dBFS/);
  await closeDialog();
  await page.evaluate(() => selRange(0, 0));
});

test('preview: one source of the planned range, stopped by an input change, a new preview and closing', async () => {
  await select('half.wav');
  await plan(true, { mode: 'peak', value: -1 });
  await page.click('#ampListen');
  assert.equal((await page.evaluate(() => tnAnalysis.ampState())).preview, true);
  await page.click('#ampStop');
  assert.equal((await page.evaluate(() => tnAnalysis.ampState())).preview, false);
  await page.click('#ampListen');
  await page.fill('#ampValue', '-2');
  // An input change forgets the plan and stops the preview at once.
  assert.equal(await page.evaluate(() => tnAnalysis.ampState()), null);
  await page.waitForFunction(() => !tnAnalysis.ampPending());
  assert.equal((await page.evaluate(() => tnAnalysis.ampState())).preview, false);
  await page.click('#ampListen');
  assert.equal((await page.evaluate(() => tnAnalysis.ampState())).preview, true);
  await closeDialog();
  await page.waitForFunction(() => !tnAnalysis.ampState().preview);
  assert.equal(await page.evaluate(() => active.dirty), false, 'a preview changes nothing');
});

test('applied peak normalisation: one history step, and the saved file read by sox', async () => {
  await select('half.wav');
  const before = await page.evaluate(() => active.bytes.length);
  await plan(true, { mode: 'peak', value: -1 });
  await page.click('#ampApply');
  await page.waitForFunction(() => !fxB && !editBusy && buffer !== null);
  assert.equal(await page.evaluate(() => ampDialog.open), false);
  assert.deepEqual(await page.evaluate(() => [active.dirty, active.undo.length, active.meta.bits, active.bytes.length]),
    [true, 1, 16, before]);
  const out = join(dir, 'half-normalised.wav');
  await saveAs(out);
  const s = soxLevels(out);
  assert.ok(Math.abs(s.peak - -1) < 0.01, s.text);
  // The RMS moved by the same gain: -9.03 + 5.02.
  assert.ok(Math.abs(s.rms - (-9.03 + 5.02)) < 0.02, s.text);
  // Undo gives the audio back; redo the normalised one.
  await page.click('#undo');
  await page.waitForFunction(() => !editBusy && buffer !== null && active.undo.length === 0);
  assert.ok(Math.abs(await page.evaluate(() => Math.max(...buffer.getChannelData(0).subarray(0, 2000))) - 0.5) < 1e-3);

  // A redo while the dialog is open changes the audio under the plan: the plan is made again for
  // the audio now shown, never applied as it was (peak -1 already: no gain left to apply).
  const stale = await plan(true, { mode: 'peak', value: -1 });
  assert.ok(Math.abs(stale.plan.actual - 5.0206) < 0.001, String(stale.plan.actual));
  await page.focus('#ampClose');
  await page.keyboard.press('Control+Shift+Z');
  await page.waitForFunction(() => !editBusy && buffer !== null && active.undo.length === 1);
  await page.waitForFunction(() => !tnAnalysis.ampPending());
  const remade = await page.evaluate(() => tnAnalysis.ampState());
  assert.ok(remade && Math.abs(remade.actual) < 0.01 && Math.abs(remade.current - -1) < 0.01, JSON.stringify(remade));
  assert.equal(remade.preview, false);
  await closeDialog();
});

test('DC removal, a gain past full scale on 16-bit PCM, and loudness normalisation, read back by sox and ffmpeg', async () => {
  await select('offset.wav');
  const dc = await plan(true, { mode: 'peak', value: -3, dc: true });
  assert.ok(Math.abs(dc.plan.dc[0] - 0.1) < 1e-3 && Math.abs(dc.plan.dc[1] - 0.1) < 1e-3, JSON.stringify(dc.plan.dc));
  await page.click('#ampApply');
  await page.waitForFunction(() => !fxB && !editBusy && buffer !== null && active.dirty);
  const outDc = join(dir, 'offset-fixed.wav');
  await saveAs(outDc);
  const s = soxLevels(outDc);
  assert.ok(Math.abs(s.dc) < 0.001 && Math.abs(s.peak - -3) < 0.01, s.text);
  await page.evaluate(() => (ampDC.checked = false));

  // +6 dB on a 0.9 sine without the limit: asked first; declined, nothing changes; accepted, the
  // 16-bit samples clip at the limits.
  await select('loud.wav');
  await plan(false, { value: 6, safe: false });
  dialogs.answers.push(false);
  await page.click('#ampApply');
  assert.equal(dialogs.messages().pop(), '0 dBFSを超えます。整数PCMではクリッピングします。続行しますか？');
  assert.deepEqual(await page.evaluate(() => [active.dirty, ampDialog.open]), [false, true]);
  dialogs.answers.push(true);
  await page.click('#ampApply');
  await page.waitForFunction(() => !fxB && !editBusy && buffer !== null && active.dirty);
  const outClip = join(dir, 'loud-clipped.wav');
  await saveAs(outClip);
  const clipped = soxLevels(outClip);
  assert.ok(clipped.peak > -0.01, clipped.text);
  // The part of the gained sine beyond full scale holds the limits: a share of 1 − (2/π) asin(1/peak).
  const held = pcm16(readFileSync(outClip)).filter((v) => v === 32767 || v === -32768).length;
  const share = 1 - (2 / Math.PI) * Math.asin(1 / (0.9 * 10 ** (6 / 20)));
  assert.ok(Math.abs(held / 88200 - share) < 0.01, `${held} samples at the limits, ${share * 88200} expected`);

  // -14 LUFS on a 1 kHz stereo sine at 48 kHz, 24-bit, measured again by ffmpeg's meter.
  await select('sine48.wav');
  const l = await plan(true, { mode: 'lufs', value: -14, safe: true });
  assert.ok(Math.abs(l.plan.after - -14) < 0.01, String(l.plan.after));
  await page.click('#ampApply');
  await page.waitForFunction(() => !fxB && !editBusy && buffer !== null && active.dirty);
  const outL = join(dir, 'sine-14.wav');
  await saveAs(outL);
  assert.ok(Math.abs(ffmpegLoudness(outL) - -14) <= 0.1, String(ffmpegLoudness(outL)));
  assert.equal(run('soxi', ['-b', outL]).trim(), '24');
  assert.deepEqual(problems, []);
});
