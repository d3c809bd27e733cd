// An MP3's loop, in Chromium, on a file written by ffmpeg (libmp3lame, whose encoder delay the
// gapless decoder removes): the loop read from its tags plays from OUT - 1 straight into IN, each
// sample the one the page decoded at that frame, and the command-line tool's export puts the
// loop on the same frames, holding the same audio.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import { tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, run } from './support-library.mjs';
import { recorderContext, settle } from './support/frames.mjs';
import { smplLoops } from './support-edit.mjs';
import { LOSSY_TOLERANCE, floatWavChannels } from './support-decode.mjs';

const [IN, OUT] = [30011, 90017];
let server, browser, page, dir, mp3;

// The raw samples the gain stage renders (volume 100, so they pass unchanged), in order.
const RECORDER = `registerProcessor('tn-raw', class extends AudioWorkletProcessor {
  process(inputs) {
    const x = inputs[0] && inputs[0][0];
    this.port.postMessage({ at: currentFrame, x: x ? x.slice() : new Float32Array(128) });
    return true;
  }
});`;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url, undefined, recorderContext));
  pageDialogs(page);
  dir = tempFolder();
  // A rising sweep: every stretch of samples occurs once, so where the loop joins is plain.
  const wav = join(dir, 'sweep.wav');
  run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '3', 'sine', '200-3000', 'sine', '300-4000', 'gain', '-6']);
  mp3 = join(dir, 'sweep.mp3');
  run('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'libmp3lame', '-b:a', '192k', '-id3v2_version', '3',
    '-metadata', `LOOPSTART=${IN}`, '-metadata', `LOOPLENGTH=${OUT - IN}`, mp3]);
  await addThroughDialog(page, dialogScript(server.config), [mp3], 1);
  await page.evaluate(async (source) => {
    const { ctx, gain } = window.audioOutput();
    const vol = document.getElementById('vol');
    vol.value = '100';
    vol.dispatchEvent(new Event('input'));
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    await ctx.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
    const tap = new AudioWorkletNode(ctx, 'tn-raw', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    window.tnRaw = [];
    window.tnLastBlock = null;
    tap.port.onmessage = (e) => {
      const { at, x } = e.data;
      window.tnRaw.push(...x);
      window.tnLastBlock = { at, silent: x.every((v) => v === 0) };
    };
    gain.connect(tap);
    tap.connect(ctx.destination);
  }, RECORDER);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

test('an MP3 loop plays OUT - 1 into IN in the decoded frames, and the tool exports it on the same frames', async () => {
  const info = await page.evaluate(() => ({ frames: active.meta.frames, loop: active.loop, length: buffer.length }));
  assert.deepEqual([info.loop.start, info.loop.end], [IN, OUT]);
  assert.equal(info.length, info.frames);
  await page.evaluate((from) => {
    window.tnRaw.length = 0;
    seek(from / 44100);
    document.getElementById('play').click();
  }, IN - 3000);
  await page.waitForFunction((n) => window.tnRaw.length > n, OUT - IN + 6000, { timeout: 20000 });
  await settle(page, true);
  const [heard, decoded] = await page.evaluate(() => [window.tnRaw.slice(), Array.from(buffer.getChannelData(0))]);

  // Where the recording holds the 64 frames before OUT, the 64 from IN must follow at once.
  const span = 64;
  const at = (x, from, want) => want.every((v, i) => x[from + i] === v);
  const beforeOut = decoded.slice(OUT - span, OUT);
  const fromIn = decoded.slice(IN, IN + span);
  let joins = 0;
  for (let p = 0; p + 2 * span <= heard.length; p++) {
    if (!at(heard, p, beforeOut)) continue;
    assert.ok(at(heard, p + span, fromIn), `after OUT - 1 the player went on with ${heard.slice(p + span, p + span + 4)}`);
    joins++;
  }
  assert.ok(joins >= 1, 'the join from OUT - 1 to IN was heard');

  // The tool's export of the same file: the loop on the same frames, the same audio there.
  const out = join(dir, 'sweep-cli.wav');
  run(process.env.SORVINTA_CLI, ['convert', mp3, out, '--to', 'wav', '--bits', '32']);
  assert.deepEqual(smplLoops(readFileSync(out)), [[IN, OUT, 0]]);
  const [exported] = floatWavChannels(out);
  assert.equal(exported.length, info.frames);
  let off = 0;
  for (const k of [IN, OUT - 1]) for (let i = -span; i < span; i++) off = Math.max(off, Math.abs(exported[k + i] - decoded[k + i]));
  assert.ok(off <= LOSSY_TOLERANCE, `the export differs around the loop by up to ${off}`);
});
