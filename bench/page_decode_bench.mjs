// Decoding 10 minutes of stereo 44.1 kHz in the page's decode worker, per kind, beside the native
// decoders run to /dev/null in the same run (`flac -d`, `oggdec`, `mpg123`, and `cat` of the
// WAV), and the time from a click on the row to the first painted waveform; in Chromium against
// the test server and, given the window layer's harness, in the real editor's WebKitGTK.
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//     node bench/page_decode_bench.mjs [--webkit HARNESS BRIDGE-SCRIPT] [--seconds N]
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed.
import { execFileSync, execSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { startServer, launchBrowser, openPage } from '../tests/page/support/harness.mjs';
import { tempFolder, dialogScript, pageDialogs, removeTempFolders } from '../tests/page/support-library.mjs';
import { installProbe } from '../tests/page/support/probe.mjs';
import { startDisplay, startHarness, until } from '../tests/page/support/app-window.mjs';

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args.slice(i + 1) : null;
};
const seconds = Number((opt('--seconds') || [600])[0]);
const webkit = opt('--webkit');
const run = (cmd, a) => execFileSync(cmd, a, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 30 });

// Music-like material: chords that change every half second under a little noise, so that the
// lossless and lossy encoders work as on real music.
const dir = tempFolder();
const src = join(dir, 'music.wav');
run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(dir, 'bar.wav'), 'synth', '2', 'pluck', 'C3', 'pluck', 'G3', 'gain', '-6']);
run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(dir, 'hiss.wav'), 'synth', String(seconds), 'pinknoise', 'gain', '-40']);
run('sox', [join(dir, 'bar.wav'), join(dir, 'bars.wav'), 'repeat', String(Math.ceil(seconds / 2) - 1)]);
run('sox', ['-m', join(dir, 'bars.wav'), join(dir, 'hiss.wav'), src, 'trim', '0', String(seconds)]);
const files = {
  'WAV 16-bit': src,
  'WAV 24-bit': join(dir, 'music24.wav'),
  'AIFF 16-bit': join(dir, 'music.aiff'),
  FLAC: join(dir, 'music.flac'),
  'Ogg Vorbis': join(dir, 'music.ogg'),
  MP3: join(dir, 'music.mp3'),
};
run('sox', [src, '-b', '24', files['WAV 24-bit']]);
run('sox', [src, files['AIFF 16-bit']]);
run('flac', ['-s', '-f', '-o', files.FLAC, src]);
run('oggenc', ['-Q', '-q', '5', '-o', files['Ogg Vorbis'], src]);
run('lame', ['--quiet', '-V', '2', src, files.MP3]);

// The native reference of each kind, to /dev/null, best of three.
const native = {
  'WAV 16-bit': `cat "${files['WAV 16-bit']}" > /dev/null`,
  'WAV 24-bit': `cat "${files['WAV 24-bit']}" > /dev/null`,
  'AIFF 16-bit': `cat "${files['AIFF 16-bit']}" > /dev/null`,
  FLAC: `flac -s -d -c "${files.FLAC}" > /dev/null`,
  'Ogg Vorbis': `oggdec -Q -o /dev/null "${files['Ogg Vorbis']}"`,
  MP3: `mpg123 -q -s "${files.MP3}" > /dev/null`,
};
const best = (fn, n = 3) => {
  let m = Infinity;
  for (let i = 0; i < n; i++) m = Math.min(m, fn());
  return m;
};
const nativeMs = {};
for (const [kind, cmd] of Object.entries(native)) {
  nativeMs[kind] = best(() => {
    const t = performance.now();
    execSync(cmd, { shell: '/bin/bash' });
    return performance.now() - t;
  });
}

// In the page: each entry activated three times (`selFile` until its audio is in `buffer`), the
// best time kept; then a click on the row of the 16-bit WAV to the first frame painted after its
// waveform's summary is there.
const decodeInPage = async (evaluate) => {
  const out = {};
  for (const [kind, path] of Object.entries(files)) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    out[kind] = await evaluate(async (n) => {
      const f = files.find((e) => e.name === n);
      let m = Infinity;
      for (let i = 0; i < 3; i++) {
        await selFile(null);
        const t = performance.now();
        const ok = await selFile(f);
        const ms = performance.now() - t;
        if (ok !== true) return { error: document.getElementById('status').textContent };
        m = Math.min(m, ms);
      }
      return { ms: m, frames: buffer.length };
    }, name);
  }
  out.click = await evaluate(async (n) => {
    let m = Infinity;
    for (let i = 0; i < 3; i++) {
      await selFile(null);
      const row = [...document.querySelectorAll('#rows tr')].find((tr) => tr.textContent.includes(n));
      const t = performance.now();
      row.click();
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      for (;;) {
        await frame();
        const s = tnApp.peaksSummary();
        if (buffer && s && s.buffer === buffer) break;
      }
      await frame();
      m = Math.min(m, performance.now() - t);
    }
    return { ms: m };
  }, 'music.wav');
  return out;
};

const results = {};

// Chromium.
{
  const server = await startServer({ dialogs: [] });
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser, server.url);
    pageDialogs(page);
    await page.evaluate(() => tnCoreReady);
    dialogScript(server.config).open(...Object.values(files));
    await page.click('#add');
    await page.waitForFunction((n) => files.length === n && files.every((f) => f.meta || f.error), Object.keys(files).length, { timeout: 300000 });
    results.Chromium = await decodeInPage((fn, a) => page.evaluate(fn, a));
    results.Chromium.isolated = await page.evaluate(() => globalThis.crossOriginIsolated === true);
  } finally {
    await browser.close();
    await server.stop();
  }
}

// WebKitGTK through the window layer: the files reach the page in pieces of base64 text.
if (webkit) {
  const [harness, bridge] = webkit;
  const work = mkdtempSync(join(tmpdir(), 'sorvinta-decode-bench-'));
  const { display, proc: xvfb, n } = startDisplay();
  const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
  const script = join(work, 'bridge.js');
  writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\nwindow.tnPieces = [];\n`);
  let h;
  try {
    await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
    h = startHarness({ harness, pageHtml: process.env.SORVINTA_PAGE_HTML, script, work, env });
    const { js } = h;
    await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
    await js(async () => (await window.tnApp.coreReady, true));
    for (const path of Object.values(files)) {
      const bytes = readFileSync(path);
      await js(() => ((window.tnPieces = []), true));
      for (let at = 0; at < bytes.length; at += 3 << 20) {
        await js((t) => {
          const s = atob(t);
          const b = new Uint8Array(s.length);
          for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);
          window.tnPieces.push(b);
          return true;
        }, bytes.subarray(at, at + (3 << 20)).toString('base64'));
      }
      await js(async (name) => {
        await window.tnApp.addFile(new File(window.tnPieces, name));
        window.tnPieces = [];
        await selFile(null);
        return true;
      }, path.slice(path.lastIndexOf('/') + 1));
    }
    results.WebKitGTK = await decodeInPage(js);
    results.WebKitGTK.isolated = await js(() => globalThis.crossOriginIsolated === true);
  } finally {
    h?.proc.kill('SIGKILL');
    xvfb.kill();
    rmSync(work, { recursive: true, force: true });
  }
}

const engines = Object.keys(results);
console.log(`Decoding ${seconds} s of stereo 44.1 kHz (best of 3), page's worker vs native to /dev/null`);
console.log(['kind', 'size MB', ...engines.map((e) => e + ' ms'), 'native ms', ...engines.map((e) => e + ' / native')].join(' | '));
for (const kind of Object.keys(files)) {
  const size = (readFileSync(files[kind]).length / 1048576).toFixed(1);
  const cells = engines.map((e) => (results[e][kind].error ? results[e][kind].error : results[e][kind].ms.toFixed(0)));
  const ratios = engines.map((e) => (results[e][kind].ms ? (results[e][kind].ms / nativeMs[kind]).toFixed(1) + '×' : '—'));
  console.log([kind, size, ...cells, nativeMs[kind].toFixed(0), ...ratios].join(' | '));
}
console.log('row click to first painted waveform, 16-bit WAV: ' + engines.map((e) => `${e} ${results[e].click.ms.toFixed(0)} ms`).join(', '));
console.log('cross-origin isolated: ' + engines.map((e) => `${e} ${results[e].isolated}`).join(', '));
removeTempFolders();
