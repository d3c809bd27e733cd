// Pictures of the real editor with a piece of music loaded, for a person to look at: the whole
// file with its loop, a selection, the view zoomed to the seam at OUT, each in the light and the
// dark theme. They go to $APP_ARTIFACTS (the build folder) as editor-<view>-<theme>.png. Each
// picture is also checked to hold a drawn waveform (more than a handful of colours in the canvas).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import assert from 'node:assert/strict';

// Runs in the page: 20 s of stereo 16-bit "music" at 44.1 kHz, notes that ring and decay, the
// right channel a little behind the left, so both lanes show a shape.
export function musicFile() {
  const rate = 44100;
  const frames = 20 * rate;
  const b = new Uint8Array(44 + 4 * frames);
  const v = new DataView(b.buffer);
  const text = (at, s) => [...s].forEach((c, i) => (b[at + i] = c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + 4 * frames, true);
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
  const notes = [220, 277.18, 329.63, 440, 329.63, 277.18, 246.94, 293.66];
  const beat = Math.round(rate / 2);
  for (let k = 0; k < frames; k++) {
    const n = Math.floor(k / beat);
    const t = (k % beat) / rate;
    const f = notes[n % notes.length];
    const env = Math.exp(-3 * t) * (0.35 + 0.25 * Math.sin((2 * Math.PI * n) / 16));
    const l = env * (Math.sin(2 * Math.PI * f * t) + 0.3 * Math.sin(4 * Math.PI * f * t));
    const r = env * (Math.sin(2 * Math.PI * f * t + 0.8) + 0.2 * Math.sin(6 * Math.PI * f * t));
    v.setInt16(44 + 4 * k, Math.round(Math.max(-1, Math.min(1, l)) * 32000), true);
    v.setInt16(46 + 4 * k, Math.round(Math.max(-1, Math.min(1, r)) * 32000), true);
  }
  return new File([b], 'music.wav');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function shots(js, work, env) {
  const out = process.env.APP_ARTIFACTS || work;
  // The builder is in the page already (the test's start script carries `musicFile`).
  await js(async () => {
    const f = await window.tnApp.addFile(window.tnMusicFile());
    await selFile(f);
    setLoop({ start: 4 * 44100 + 123, end: 16 * 44100 - 77, count: 0, type: 0, multi: 1 });
    return true;
  });
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tonvale Sorvinta'], { env, encoding: 'utf8' })
    .trim()
    .split('\n')[0];
  const snap = async (name) => {
    await sleep(700);
    const file = join(out, `editor-${name}.png`);
    execFileSync('import', ['-window', win, file], { env });
    const colours = Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' }));
    assert.ok(colours > 40, `${name}: only ${colours} colours`);
    return file;
  };
  const files = [];
  for (const theme of ['light', 'dark']) {
    await js((want) => {
      const b = document.getElementById('themeMode');
      if ((document.documentElement.getAttribute('data-theme') || 'light') !== want) b.click();
      selRange(0, 0);
      document.getElementById('fit').click();
      return true;
    }, theme);
    files.push(await snap(`whole-${theme}`));
    await js(() => {
      selRange(6 * 44100, 9 * 44100);
      return true;
    });
    files.push(await snap(`selection-${theme}`));
    await js(() => {
      selRange(0, 0);
      document.getElementById('jumpOut').click();
      return true;
    });
    files.push(await snap(`seam-${theme}`));
  }
  console.log('pictures: ' + files.join(' '));
}
