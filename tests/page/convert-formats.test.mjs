// The conversion dialog in Chromium: every container and sample format, rate and channel
// changes through offline rendering, loops carried into the new rate's frames; each file the
// page saves through the save-as protocol is read back by independent tools (libsndfile, sox,
// flac, metaflac). Refusals write nothing and leave the entry as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, wavWithLoops, sndfileLoops, flacTags, run,
} from './support-library.mjs';
import { chunk, smplLoops } from './support-edit.mjs';

const RATE = 44100;
const LOOPS = [[1000, 5000, 0], [6000, 9000, 2], [10000, 20000, 1]];
let server, browser, page, dialogs, script, dir, source;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  script = dialogScript(server.config);
  dir = tempFolder();
  source = wavWithLoops(join(dir, 'song.wav'), { seconds: 1, rate: RATE, channels: 2, loops: LOOPS });
  await addThroughDialog(page, script, [source], 1);
  // An unsaved edit of the first loop travels with the export.
  await page.evaluate(() => setLoop({ ...active.loop, start: 1500 }));
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const round = (x) => Math.floor(x + 0.5);

async function exportAs({ fmt, bits, rate = '0', ch = '0' }, path) {
  await page.click('#convOpen');
  await page.selectOption('#expFmt', fmt);
  if (bits) await page.selectOption('#expBits', bits);
  await page.selectOption('#expRate', rate);
  await page.selectOption('#expCh', ch);
  const seen = dialogs.seen.length;
  if (path) script.save(path);
  await page.click('#expWave');
  // An added result is activated after the export; its decoding ends with the last status.
  await page.waitForFunction(() => !saveBusy && !document.getElementById('expWave').disabled &&
    !document.getElementById('status').textContent.startsWith('音声を読み込み中…'));
  const said = await page.evaluate(() => document.getElementById('status').textContent);
  // An export whose result joined the list closed the dialog itself.
  if (await page.evaluate(() => convert.open)) await page.click('#convClose');
  return { said, alerts: dialogs.messages().slice(seen) };
}

function soxStat(file) {
  const out = execStat(file);
  return Number(/RMS\s+amplitude:\s+([\d.]+)/.exec(out)[1]);
}
function execStat(file) {
  try {
    return run('sh', ['-c', `sox "${file}" -n stat 2>&1`]);
  } catch (e) {
    return String(e.stdout || '') + String(e.stderr || '');
  }
}

test('WAV, AIFF and FLAC at every sample format, rate and channel count, read back by other tools', async () => {
  const sourceRms = soxStat(source);
  const cases = [
    { fmt: 'WAV', bits: '16' },
    { fmt: 'WAV', bits: '24', rate: '48000' },
    { fmt: 'WAV', bits: '32', ch: '1' },
    { fmt: 'WAV', bits: '16', rate: '96000', ch: '1' },
    { fmt: 'AIFF', bits: '16' },
    { fmt: 'AIFF', bits: '24', rate: '48000', ch: '1' },
    { fmt: 'FLAC', bits: '16', rate: '44100' },
    { fmt: 'FLAC', bits: '24', rate: '48000' },
  ];
  for (const [i, c] of cases.entries()) {
    const name = `${c.fmt} ${c.bits} bit ${c.rate || 'same'} Hz ${c.ch || 'same'} ch`;
    const path = join(dir, `out${i}.${c.fmt.toLowerCase()}`);
    const { said, alerts } = await exportAs(c, path);
    assert.deepEqual(alerts, [], name);
    assert.equal(said, c.fmt + ' 書き出し完了（編集状態は維持）', name);
    const rate = Number(c.rate || '0') || RATE;
    const channels = Number(c.ch || '0') || 2;
    const n = round((RATE * rate) / RATE);
    const info = run('sndfile-info', [path]);
    assert.match(info, new RegExp(`Sample Rate : ${rate}\\n`), `${name}: rate`);
    assert.match(info, new RegExp(`Frames      : ${n}\\n`), `${name}: frames`);
    assert.match(info, new RegExp(`Channels    : ${channels}\\n`), `${name}: channels`);
    assert.equal(run('soxi', ['-b', path]).trim(), c.bits, `${name}: bits`);
    // The tone survives the rendering: its loudness is the source's.
    assert.ok(Math.abs(soxStat(path) - sourceRms) < sourceRms * 0.02, `${name}: RMS ${soxStat(path)} vs ${sourceRms}`);
    const edited = [[1500, 5000, 0], LOOPS[1], LOOPS[2]];
    const scaled = edited.map(([s, e, k]) => [round((s * rate) / RATE), Math.min(n, round((e * rate) / RATE)), k]);
    if (c.fmt === 'WAV') {
      assert.deepEqual(sndfileLoops(path), scaled, `${name}: all three loops`);
    } else if (c.fmt === 'FLAC') {
      run('flac', ['-t', '-s', path]);
      assert.match(run('metaflac', ['--list', '--block-type=STREAMINFO', path]), new RegExp(`total samples: ${n}\\n`));
      const tags = flacTags(path);
      assert.deepEqual([tags.LOOPSTART, tags.LOOPLENGTH], [String(scaled[0][0]), String(scaled[0][1] - scaled[0][0])], name);
    } else {
      const marks = [...info.matchAll(/Position\s*:\s*(\d+)/g)].map((m) => Number(m[1]));
      assert.deepEqual(marks, [scaled[0][0], scaled[0][1]], `${name}: MARK of the first loop only`);
    }
  }
  // The entry itself did not change.
  const entry = await page.evaluate(() => ({ dirty: active.dirty, undo: active.undo.length, kind: active.meta.kind }));
  assert.deepEqual(entry, { dirty: true, undo: 1, kind: 'WAV' });
});

test('16-bit WAV at the source shape gives back the source samples', async () => {
  const path = join(dir, 'same.wav');
  await exportAs({ fmt: 'WAV', bits: '16' }, path);
  const a = chunk(readFileSync(source), 'data').body;
  const b = chunk(readFileSync(path), 'data').body;
  assert.equal(b.length, a.length);
  // Chromium decodes positive 16-bit values as v / 32767, so they come back up to one step high.
  let worst = 0;
  for (let i = 0; i < a.length; i += 2) worst = Math.max(worst, Math.abs(a.readInt16LE(i) - b.readInt16LE(i)));
  assert.ok(worst <= 1, `largest difference ${worst}`);
});

test('a long export WAV is built by pieces of 1,048,576 frames, one turn of the page after each', async () => {
  // 2.5 M frames of stereo: three pieces per channel. Each sample is a whole 16-bit step, so the
  // file's values are known without the core's arithmetic.
  const r = await page.evaluate(async () => {
    const n = 2500000;
    const audio = new AudioBuffer({ numberOfChannels: 2, length: n, sampleRate: 44100 });
    const step = (c, k) => ((k * (c ? 7919 : 104729)) % 65536) - 32768;
    for (let c = 0; c < 2; c++) {
      const x = audio.getChannelData(c);
      for (let k = 0; k < n; k++) x[k] = step(c, k) / 32768;
    }
    let turns = 0;
    const wav = await tnApp.exportWavBuilt(audio, n + 3, 16, [], () => {
      turns++;
      return new Promise((resolve) => setTimeout(resolve, 0));
    });
    const data = new DataView(wav.buffer, wav.byteOffset + 44);
    let wrong = 0;
    for (let k = 0; k < n + 3; k++) {
      for (let c = 0; c < 2; c++) if (data.getInt16((k * 2 + c) * 2, true) !== (k < n ? step(c, k) : 0)) wrong++;
    }
    return { turns, length: wav.length, data: new TextDecoder().decode(wav.subarray(36, 40)), wrong };
  });
  assert.deepEqual(r, { turns: 6, length: 44 + (2500000 + 3) * 4, data: 'data', wrong: 0 });
});

test('refusals write nothing: 32-bit FLAC, a cancelled save dialog, an output over 500 MiB', async () => {
  // FLAC turns a 32-bit choice into 24; choosing 32 again is refused by the FLAC writer.
  await page.click('#convOpen');
  await page.selectOption('#expBits', '32');
  await page.selectOption('#expFmt', 'FLAC');
  assert.equal(await page.evaluate(() => expBits.value), '24');
  await page.selectOption('#expFmt', 'OGG');
  assert.deepEqual(await page.evaluate(() => [expBits.disabled, compOpts.hidden]), [true, false]);
  await page.click('#convClose');
  const flac = join(dir, 'float.flac');
  let r = await exportAs({ fmt: 'FLAC', bits: '32' }, flac);
  assert.deepEqual(r, { said: '書き出し中止', alerts: ['FLAC は16/24bit mono/stereoを選択してください'] });
  assert.equal(existsSync(flac), false);
  // The refused export never asked for a destination: the scripted answer goes to the next one.
  r = await exportAs({ fmt: 'FLAC', bits: '16' }, null);
  assert.deepEqual(r, { said: 'FLAC 書き出し完了（編集状態は維持）', alerts: [] });
  run('flac', ['-t', '-s', flac]);
  script.cancel();
  r = await exportAs({ fmt: 'WAV', bits: '16' }, null);
  assert.deepEqual(r, { said: '書き出し中止', alerts: [] }, 'a cancelled save dialog is not an error');
  // Over the limit: refused before any rendering (a 20-minute entry to 96 kHz float stereo).
  const over = await page.evaluate(async () => {
    const long = { ...active, meta: { ...active.meta, frames: 20 * 60 * 44100 } };
    const t = performance.now();
    try {
      await tnApp.exportBytes(long, buffer, { format: 'WAV', rate: 96000, bits: 32, channels: 2 });
      return 'exported';
    } catch (e) {
      return [e.message, performance.now() - t < 1000];
    }
  });
  assert.deepEqual(over, ['出力サイズまたはチャンネル数が非対応です', true]);
  const entry = await page.evaluate(() => ({ dirty: active.dirty, undo: active.undo.length }));
  assert.deepEqual(entry, { dirty: true, undo: 1 });
});

test('an MP3 entry exported as WAV keeps its loop and play count; the result joins the list', async () => {
  const wav = join(dir, 'mp3src.wav');
  wavWithLoops(wav, { seconds: 1 });
  const mp3 = join(dir, 'tagged.mp3');
  run('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '3',
    '-metadata', 'LOOPSTART=2000', '-metadata', 'LOOPLENGTH=8000', '-metadata', 'LOOPCOUNT=4', mp3]);
  await addThroughDialog(page, script, [mp3], 2);
  await page.evaluate(() => selFile(files[1]));
  await page.waitForFunction(() => active === files[1] && buffer !== null);
  const meta = await page.evaluate(() => ({ frames: active.meta.frames, loop: active.loop }));
  assert.deepEqual([meta.loop.start, meta.loop.end, meta.loop.count], [2000, 10000, 4]);
  await page.evaluate(() => { document.getElementById('expAdd').checked = true; });
  const path = join(dir, 'tagged_export.wav');
  const r = await exportAs({ fmt: 'WAV', bits: '24' }, path);
  // The new entry's activation has the last word in the status line.
  assert.deepEqual(r, { said: '準備完了 • tagged_export.wav', alerts: [] });
  assert.deepEqual(smplLoops(readFileSync(path)), [[2000, 10000, 4]]);
  assert.deepEqual(sndfileLoops(path), [[2000, 10000, 4]]);
  assert.match(run('sndfile-info', [path]), new RegExp(`Frames      : ${meta.frames}\\n`));
  // The new file is the active entry now, read from what was written.
  await page.waitForFunction(() => files.length === 3 && active === files[2] && buffer !== null);
  const added = await page.evaluate(() => ({ name: active.name, kind: active.meta.kind, loop: active.loop, dialog: convert.open }));
  assert.equal(added.name, 'tagged_export.wav');
  assert.deepEqual([added.kind, added.loop.start, added.loop.end, added.loop.count, added.dialog], ['WAV', 2000, 10000, 4, false]);
  await page.evaluate(() => { document.getElementById('expAdd').checked = false; });
});
