// The built-in Ogg Vorbis encoder in the editor's own engine (WebKitGTK under a display of its
// own, through the window layer and the real service): the encoder module starts in its worker
// from the page's own bytes, progress advances block by block, the file has the input's exact
// length and is read back by ogginfo and oggdec; a cancel ends the worker and leaves nothing,
// and the next export works. A rate change renders offline in this engine too.
//   node tests/page/convert-encoder.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { sleep, startDisplay, startHarness, until } from './support/app-window.mjs';
import { smplLoops } from './support-edit.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);
const RATE = 44100;
const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// Runs in the page before its scripts: a builder of a 16-bit stereo WAV of two tones with one
// loop, and a recorder of the progress text.
function pageHelpers() {
  window.tnToneFile = (seconds, rate, name) => {
    const frames = Math.round(seconds * rate);
    const b = new Uint8Array(44 + 4 * frames + 68);
    const v = new DataView(b.buffer);
    const text = (at, s) => [...s].forEach((c, i) => (b[at + i] = c.charCodeAt(0)));
    text(0, 'RIFF');
    v.setUint32(4, b.length - 8, true);
    text(8, 'WAVEfmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 2, true);
    v.setUint32(24, rate, true);
    v.setUint32(28, rate * 4, true);
    v.setUint16(32, 4, true);
    v.setUint16(34, 16, true);
    text(36, 'data');
    v.setUint32(40, 4 * frames, true);
    for (let k = 0; k < frames; k++) {
      v.setInt16(44 + 4 * k, Math.round(12000 * Math.sin((2 * Math.PI * 440 * k) / rate)), true);
      v.setInt16(46 + 4 * k, Math.round(12000 * Math.sin((2 * Math.PI * 660 * k) / rate)), true);
    }
    const s = 44 + 4 * frames;
    text(s, 'smpl');
    v.setUint32(s + 4, 60, true);
    v.setUint32(s + 8 + 28, 1, true);
    v.setUint32(s + 8 + 36 + 8, rate, true);
    v.setUint32(s + 8 + 36 + 12, 3 * rate - 1, true);
    return new File([b], name);
  };
  window.tnBase64 = (b) => {
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
    return btoa(s);
  };
  window.tnProgress = [];
  addEventListener('DOMContentLoaded', () => {
    const t = document.getElementById('encodeProgressText');
    new MutationObserver(() => window.tnProgress.push(t.textContent)).observe(t, { childList: true });
  });
}

const work = mkdtempSync(join(tmpdir(), 'sorvinta-encoder-'));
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

  // Starts an export of the active entry (its result lands in tnResult) and answers at once.
  const start = (choice) =>
    js((c) => {
      window.tnResult = null;
      window.tnProgress.length = 0;
      window.tnApp.exportBytes(active, buffer, c).then(
        (b) => (window.tnResult = { bytes: window.tnBase64(b) }),
        (e) => (window.tnResult = { error: e.message }),
      );
      return true;
    }, choice);
  const result = async (seconds = 120) => {
    const r = await until('the export', () => js(() => window.tnResult), seconds);
    return { ...r, progress: await js(() => window.tnProgress.slice()), running: await js(() => window.tnApp.encoderRunning()) };
  };
  const activate = async (seconds, name, count) => {
    await js(async (s, r, nm) => {
      await window.tnApp.addFile(window.tnToneFile(s, r, nm));
      await selFile(files[files.length - 1]);
      return true;
    }, seconds, RATE, name);
    await until('decoded audio', () => js((k) => files.length === k && !!(buffer && buffer.length), count));
  };
  const ogg = { format: 'OGG', rate: 0, bits: 32, channels: 0 };

  // 1. Encoding: progress after every block, the exact length, the loop as tags.
  await activate(3, 'tone.wav', 1);
  await start(ogg);
  let r = await result();
  assert.equal(r.error, undefined, r.error);
  assert.equal(r.running, false);
  // 3 s are 9 blocks of 16384 frames.
  assert.equal(r.progress.length, 10, String(r.progress));
  assert.deepEqual([r.progress[0], r.progress[9]], ['0%', '100%']);
  assert.ok(r.progress.every((p, i) => i === 0 || parseFloat(p) > parseFloat(r.progress[i - 1])), String(r.progress));
  const first = join(work, 'first.ogg');
  writeFileSync(first, Buffer.from(r.bytes, 'base64'));
  const info = run('ogginfo', [first]);
  assert.match(info, /Rate: 44100\n/);
  assert.match(info, /Channels: 2\n/);
  run('oggdec', ['-Q', '-o', first + '.wav', first]);
  assert.equal(Number(run('soxi', ['-s', first + '.wav']).trim()), 3 * RATE);
  assert.deepEqual(run('vorbiscomment', ['-l', first]).split('\n').filter((l) => l.startsWith('LOOP')).sort(),
    ['LOOPLENGTH=88200', 'LOOPSTART=44100']);
  console.log('encoded 3 s in WebKitGTK: ' + r.progress.join(' '));

  // 2. Cancel in the middle of a long encoding: the worker ends, nothing is answered.
  await activate(60, 'long.wav', 2);
  await start(ogg);
  // The bar still shows the last encoding's end until this one's worker starts.
  await until('progress', () => js(() => window.tnApp.encoderRunning() && Number(document.getElementById('encodeProgress').value) > 0.05), 60);
  const at = await js(() => {
    document.getElementById('encodeCancel').click();
    return document.getElementById('encodeProgressText').textContent;
  });
  r = await result();
  assert.deepEqual([r.error, r.bytes, r.running], ['エンコードを中止しました', undefined, false]);
  assert.equal(await js(() => document.getElementById('encodeProgressBox').hidden), true);
  console.log('cancelled at ' + at);

  // 3. The next export after the cancel works, here at a new rate in mono: offline rendering,
  // then the encoder.
  await start({ format: 'OGG', rate: 48000, bits: 32, channels: 1 });
  r = await result();
  assert.equal(r.error, undefined, r.error);
  const second = join(work, 'second.ogg');
  writeFileSync(second, Buffer.from(r.bytes, 'base64'));
  assert.match(run('ogginfo', [second]), /Rate: 48000\n[^]*Channels: 1\n|Channels: 1\n[^]*Rate: 48000\n/);
  run('oggdec', ['-Q', '-o', second + '.wav', second]);
  assert.equal(Number(run('soxi', ['-s', second + '.wav']).trim()), 60 * 48000);

  // 4. A 24-bit WAV at 96 kHz: this engine's offline rendering gives exactly the new length,
  // and the loop lands on the new rate's frames.
  await start({ format: 'WAV', rate: 96000, bits: 24, channels: 2 });
  r = await result();
  const wav = Buffer.from(r.bytes, 'base64');
  const file = join(work, 'rendered.wav');
  writeFileSync(file, wav);
  assert.match(run('sndfile-info', [file]), new RegExp(`Frames      : ${60 * 96000}\\n`));
  assert.deepEqual(smplLoops(wav), [[96000, 3 * 96000, 0]]);
  console.log('the encoder and offline rendering in WebKitGTK: passed');
} finally {
  h?.proc.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
