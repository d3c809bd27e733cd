// The editor's decoding in its own engine (WebKitGTK under a display of its own, through the
// window layer and the real service): the table of files made by other programs decodes to the
// command-line tool's frames (exactly for lossless files, within float rounding for lossy ones)
// at the length of `meta.frames`; a 24-bit mono WAV plays
// sound; an Ogg Vorbis entry takes a fade, a gain, a normalisation and a cut, and the file its
// save writes is read back by libsndfile and matches oggdec's decoding of the original under
// those edits; a FLAC that ends early and a text file named .wav say what they are.
//   node tests/page/decode-webkit.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT CLI
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { failureShot, startDisplay, startHarness, until } from './support/app-window.mjs';
import {
  DECODE_TABLE, LOSSY_TOLERANCE, cliDecoded, floatWavChannels, floatsFromBase64, largestDifference, truncatedFlac,
} from './support-decode.mjs';

const [harness, pageHtml, bridge, cli] = process.argv.slice(2);
const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// Runs in the page before its scripts: files from base64, the decoded audio's hashes, alerts
// collected and confirmations answered yes, and a recorder of what the player sends out.
function pageHelpers() {
  window.tnFile = (text, name) => {
    const s = atob(text);
    const b = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);
    return new File([b], name);
  };
  window.tnBase64 = (b) => {
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
    return btoa(s);
  };
  window.tnHashes = () => {
    const hash = (x) => {
      const u = new Uint32Array(x.buffer, x.byteOffset, x.length);
      let a = 0x811c9dc5;
      for (let i = 0; i < u.length; i++) a = Math.imul(a ^ u[i], 16777619) >>> 0;
      return a;
    };
    const out = [];
    for (let k = 0; k < buffer.numberOfChannels; k++) out.push(hash(buffer.getChannelData(k)));
    return out;
  };
  window.tnSamples = () => {
    const out = [];
    for (let k = 0; k < buffer.numberOfChannels; k++) {
      const c = buffer.getChannelData(k);
      out.push(window.tnBase64(new Uint8Array(c.buffer, c.byteOffset, c.byteLength)));
    }
    return out;
  };
  window.tnAlerts = [];
  window.alert = (m) => window.tnAlerts.push(String(m));
  window.confirm = () => true;
  window.tnLoudest = 0;
  window.tnRecord = () => {
    const { ctx, gain } = window.audioOutput();
    const tap = ctx.createScriptProcessor(4096, 1, 1);
    tap.onaudioprocess = (e) => {
      const x = e.inputBuffer.getChannelData(0);
      for (let i = 0; i < x.length; i++) window.tnLoudest = Math.max(window.tnLoudest, Math.abs(x[i]));
    };
    gain.connect(tap);
    tap.connect(ctx.destination);
    window.tnTap = tap;
    return true;
  };
}

const work = mkdtempSync(join(tmpdir(), 'sorvinta-decode-'));
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
const script = join(work, 'bridge.js');
writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\n(${pageHelpers})();\n`);
let h;
try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  h = startHarness({ harness, pageHtml, script, work, env });
  const { js } = h;
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
  await js(async () => (await window.tnApp.coreReady, true));

  // Adds the file at `path` under `name` and makes it the active entry; answers the status once
  // its decoding has settled.
  const activate = async (path, name) => {
    await js(async (text, nm) => {
      await window.tnApp.addFile(window.tnFile(text, nm));
      const f = files[files.length - 1];
      if (f.meta) await selFile(f);
      return true;
    }, readFileSync(path).toString('base64'), name);
    await until('decoding', () => js(() => !document.getElementById('status').textContent.startsWith('音声を読み込み中…')), 60);
    return { status: await js(() => document.getElementById('status').textContent) };
  };

  // 1. The table: the frames of the command-line tool, at the length of meta.frames.
  const faults = [];
  for (const [name, make, lossless] of DECODE_TABLE) {
    const path = make(work);
    const want = cliDecoded(cli, path);
    const { status } = await activate(path, name);
    const got = await js(() => ({ frames: active.meta.frames, length: buffer ? buffer.length : null, hashes: buffer ? window.tnHashes() : null }));
    const expect = { frames: want.frames, length: want.length, hashes: want.hashes };
    try {
      assert.equal(status, '準備完了 • ' + name);
      if (lossless) assert.deepEqual(got, expect);
      else {
        assert.deepEqual([got.frames, got.length], [expect.frames, expect.length]);
        const off = largestDifference(floatsFromBase64(await js(() => window.tnSamples())), want.channels);
        assert.ok(off <= LOSSY_TOLERANCE, `samples differ by up to ${off}`);
      }
    } catch (e) {
      faults.push(`${name}: ${status} page ${JSON.stringify(got)} cli ${JSON.stringify(expect)}`);
    }
  }
  assert.deepEqual(faults, [], 'every file decodes as the command-line tool decodes it');
  console.log(`WebKitGTK decodes ${DECODE_TABLE.length} files as the command-line tool`);

  // 2. A 24-bit mono WAV plays sound.
  await activate(DECODE_TABLE.find(([name]) => name === 'sox-s24-mono-48k.wav')[1](work), 'played-s24.wav');
  await js(() => window.tnRecord());
  await js(() => (document.getElementById('play').click(), true));
  await until('sound', () => js(() => window.tnLoudest > 0.3), 20);
  await js(() => (document.getElementById('stop').click(), window.tnTap.disconnect(), true));

  // 3. An Ogg Vorbis entry: fade in over its first 0.25 s, a cut of 0.5 s to 1 s, gain -6 dB,
  // then peak normalisation to -3 dBFS; the file its save writes, read back by libsndfile.
  const src = join(work, 'edit.src.wav');
  run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', src, 'synth', '2', 'sine', '440', 'sine', '660', 'gain', '-9']);
  const ogg = join(work, 'edit.ogg');
  run('oggenc', ['-Q', '-q', '4', '-o', ogg, src]);
  await activate(ogg, 'edit.ogg');
  const settled = (text) => until(text, () => js((t) => !editBusy && !!buffer && document.getElementById('status').textContent === t, text), 60);
  await js(() => (selRange(0, 11025), document.getElementById('openIn').click(), document.getElementById('fadeIn').click(), true));
  await settled('音声加工を反映しました（未保存）');
  const amp = async (open, mode, value) => {
    await js((o, m, v) => {
      document.getElementById(o).click();
      if (m) document.getElementById('ampMode').value = m;
      document.getElementById('ampMode').dispatchEvent(new Event('change'));
      const field = document.getElementById('ampValue');
      field.value = String(v);
      field.dispatchEvent(new Event('input'));
      return true;
    }, open, mode, value);
    await until('the gain plan', () => js(() => !document.getElementById('ampApply').disabled), 30);
    await js(() => (document.getElementById('ampApply').click(), true));
    await settled('音声加工を反映しました（未保存）');
    await js(() => (document.getElementById('ampDialog').open && document.getElementById('ampClose').click(), true));
  };
  await js(() => (selRange(22050, 44100), document.getElementById('cutOpen').click(), document.getElementById('cutDelete').click(), true));
  await settled('音声加工を反映しました（未保存）');
  await js(() => (selRange(0, 0), true));
  await amp('gainOpen', null, -6);
  await amp('normOpen', 'peak', -3);
  assert.deepEqual(await js(() => window.tnAlerts), []);
  const saved = join(work, 'edit-saved.wav');
  writeFileSync(saved, Buffer.from(await js(() => window.tnBase64(window.tnApp.saveBytes(active))), 'base64'));
  assert.match(run('sndfile-info', [saved]), /Frames\s+: 66150\n/);
  // What libsndfile reads of the saved file against oggdec's decoding of the original: zero at
  // the start, rising through the fade, then the original under one gain, with 0.5 s cut out.
  const float = join(work, 'edit-saved.f32.wav');
  run('sndfile-convert', ['-float32', saved, float]);
  run('oggdec', ['-Q', '-o', join(work, 'edit.dec.wav'), ogg]);
  run('sox', [join(work, 'edit.dec.wav'), '-e', 'floating-point', '-b', '32', join(work, 'edit.dec.f32.wav')]);
  const savedChannels = floatWavChannels(float);
  const [after] = savedChannels;
  const [before] = floatWavChannels(join(work, 'edit.dec.f32.wav'));
  assert.equal(before.length, 88200);
  const original = (i) => (i < 22050 ? before[i] : before[i + 22050]);
  let num = 0, den = 0;
  for (let i = 11025; i < after.length; i++) {
    num += after[i] * original(i);
    den += original(i) * original(i);
  }
  const g = num / den;
  let worst = 0;
  for (let i = 11025; i < after.length; i++) worst = Math.max(worst, Math.abs(after[i] - g * original(i)));
  const peak = Math.max(...savedChannels.map((c) => c.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));
  console.log(`edited Ogg: gain ${g.toFixed(4)}, largest difference from oggdec ${worst.toExponential(2)}, peak ${peak.toFixed(4)}`);
  assert.ok(worst < 2e-4, `the saved audio follows the original under one gain (worst ${worst})`);
  assert.ok(Math.abs(20 * Math.log10(peak) + 3) < 0.05, `peak ${peak}`);
  let faded = 0, whole = 0;
  for (let i = 0; i < 11025; i++) {
    faded += after[i] * after[i];
    whole += g * g * original(i) * original(i);
  }
  assert.ok(faded / whole > 0.05 && faded / whole < 0.7, `the fade keeps ${faded / whole} of the energy`);

  // 4. A FLAC that ends early, and a text file named .wav.
  const cut = join(work, 'cut.flac');
  writeFileSync(cut, truncatedFlac(work, 28, 50000));
  const early = await activate(cut, 'cut.flac');
  const length = await js(() => buffer.length);
  assert.ok(length > 0 && length < 2 * 44100, String(length));
  assert.equal(early.status, `ファイルが途中で終わっています：28.000 秒のうち ${(length / 44100).toFixed(3)} 秒を読み込めました`);
  const text = join(work, 'notes.wav');
  writeFileSync(text, 'These are notes, not audio.\n');
  await activate(text, 'notes.wav');
  const refused = await js(() => ({ meta: !!files[files.length - 1].meta, error: files[files.length - 1].error }));
  assert.equal(refused.meta, false);
  assert.equal(refused.error, '音声ファイルではありません');
  console.log(`damaged and foreign files: "${early.status}", "${refused.error}"`);
  console.log('decoding in WebKitGTK: passed');
} catch (e) {
  failureShot(join(process.env.APP_ARTIFACTS || tmpdir(), 'decode-webkit-failure.png'), env);
  throw e;
} finally {
  h?.proc.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
