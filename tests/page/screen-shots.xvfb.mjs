// Pictures of the whole screen in the real editor's engine (WebKitGTK under a display of its own,
// through the window layer and the real service), for a person to look at: the empty screen, a
// library of a few files with one active, and every dialog open over it, each in the light and
// the dark theme, in Japanese and in English, at 1280 × 800 and at the smallest window the editor
// allows. They go to $APP_ARTIFACTS (the build folder) as screen-<size>-<lang>-<theme>-<view>.png.
// Each picture is checked to hold a drawn screen, not a blank frame; the window is checked not to
// shrink below its least size, and the start guide to be gone at that height.
//   node tests/page/screen-shots.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { failureShot, sleep, startDisplay, startHarness, until } from './support/app-window.mjs';
import { musicFile } from './editor-shots.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);
if (!bridge) throw new Error('usage: screen-shots.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT');
// The window layer's least size (host/window.h).
const LEAST = [960, 640];
const SIZES = [[1280, 800], LEAST, [1600, 1000]];
const DIALOGS = [
  // [dialog, the button that opens it]
  ['tools', 'moreTools'],
  ['saveChoice', 'save'],
  ['convert', 'convOpen'],
  ['autoDialog', 'autoOpen'],
  ['cutDialog', 'cutOpen'],
  ['fxDialog', 'openIn'],
  ['ampDialog', 'gainOpen'],
];

const work = mkdtempSync(join(tmpdir(), 'sorvinta-screen-'));
const out = process.env.APP_ARTIFACTS || work;
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
const script = join(work, 'bridge.js');
writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\nwindow.tnMusicFile = ${musicFile};\n`);
let h;
try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  h = startHarness({ harness, pageHtml, script, work, env });
  const { js } = h;
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
  const win = await until('the window', () =>
    execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tonvale Sorvinta'], { env, encoding: 'utf8' })
      .trim()
      .split('\n')[0],
  );
  const viewport = () => js(() => [window.innerWidth, window.innerHeight]);
  // The window goes to the screen's corner first: a large window left where it was would hang
  // off the screen, and the pictures would lose what lies beyond its edge.
  const resize = async ([w, hgt]) => {
    execFileSync('xdotool', ['windowmove', win, '0', '0'], { env });
    execFileSync('xdotool', ['windowsize', win, String(w), String(hgt)], { env });
    return until(`the window at ${w} × ${hgt}`, async () => {
      const [vw, vh] = await viewport();
      return vw === w && vh === hgt;
    });
  };

  // Asked for less, the window keeps its least size.
  await resize([1280, 800]);
  execFileSync('xdotool', ['windowsize', win, '700', '480'], { env });
  const least = await until('the least size', async () => {
    const [vw, vh] = await viewport();
    return vw === LEAST[0] && vh === LEAST[1] && [vw, vh];
  });
  assert.deepEqual(least, LEAST);

  // The state of the screen after the engine drew the last change: two animation frames.
  const settle = () => js(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  // What a user would see cut off: a visible button or field wider than its box, a bar of the
  // screen or an open dialog wider than the window's room for it (none scrolls sideways but the
  // list and the licence texts).
  const clipped = () =>
    js(() => {
      const seen = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
      const open = document.querySelector('dialog[open]');
      const scope = open || document.querySelector('.main');
      const out = [];
      for (const e of scope.querySelectorAll('button, label, select, .bar-title, h1, h2, summary')) {
        if (seen(e) && e.scrollWidth > e.clientWidth + 1) out.push(`${e.id || e.tagName}: ${e.textContent.trim().slice(0, 40)}`);
      }
      const boxes = open ? [open] : [...document.querySelectorAll('.main, .head, .list-foot, .editbar, .editor, .side')];
      for (const e of boxes) if (e.scrollWidth > e.clientWidth + 1) out.push(`${e.id || e.className} is ${e.scrollWidth - e.clientWidth} px too wide`);
      return out;
    });
  const shots = [];
  let lastPixels = null;
  const snap = async (name) => {
    await settle();
    assert.deepEqual(await clipped(), [], `${name}: cut off`);
    const file = join(out, `screen-${name}.png`);
    // The engine draws in a process of its own and the display gets its frame a little later:
    // every view differs from the one before, so the picture is taken again until it shows that.
    const grab = () => execFileSync('import', ['-window', win, 'rgb:-'], { env, maxBuffer: 64 << 20 });
    let pixels = grab();
    for (let i = 0; i < 40 && lastPixels && pixels.equals(lastPixels); i++) {
      await sleep(100);
      pixels = grab();
    }
    assert.ok(!lastPixels || !pixels.equals(lastPixels), `${name}: the window still shows the view before`);
    lastPixels = pixels;
    execFileSync('import', ['-window', win, file], { env });
    // A blank or half-drawn frame has a handful of colours; a drawn screen has text in several
    // shades, icons and the controls' edges.
    const colours = Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' }));
    assert.ok(colours > 40, `${name}: only ${colours} colours`);
    shots.push(file);
  };
  // Language and theme as a user sets them, with the header's two buttons.
  const look = (lang, theme) =>
    js((l, t) => {
      const b = document.getElementById('languageMode');
      if (b.value !== l) b.click();
      const tb = document.getElementById('themeMode');
      if (tb.value !== t) tb.click();
      return [document.documentElement.lang, document.documentElement.getAttribute('data-theme')];
    }, lang, theme);
  const each = async (fn) => {
    for (const size of SIZES) {
      await resize(size);
      for (const lang of ['ja', 'en']) {
        for (const theme of ['light', 'dark']) {
          assert.deepEqual(await look(lang, theme), [lang, theme]);
          await fn(`${size[0]}x${size[1]}-${lang}-${theme}`, size);
        }
      }
    }
  };
  const guideShown = () => js(() => getComputedStyle(document.getElementById('startGuide')).display !== 'none');

  await each(async (name, size) => {
    assert.equal(await guideShown(), size[1] > 670, `${name}: the start guide`);
    await snap(`${name}-empty`);
  });

  // A few files, one of them active with its loop, a selection and an unsaved change (so that
  // the save choice opens).
  await js(async () => {
    await window.tnApp.coreReady;
    const bytes = await window.tnMusicFile().arrayBuffer();
    const names = ['field_theme_loop.wav', 'ダンジョン探索のテーマ（ループ版）.wav', 'boss_battle_phase2_extended_mix.wav', 'town.wav'];
    const added = [];
    for (const name of names) added.push(await window.tnApp.addFile(new File([bytes], name)));
    await selFile(added[0]);
    return added.length;
  });
  await until('decoded audio', () => js(() => !!(buffer && buffer.length)));
  await js(() => {
    setLoop({ start: 4 * 44100 + 123, end: 16 * 44100 - 77, count: 0, type: 0, multi: 1 });
    selRange(6 * 44100, 9 * 44100);
    return true;
  });
  await until('an unsaved entry', () => js(() => files.some((f) => f.dirty)));

  await each(async (name) => {
    await snap(`${name}-library`);
    for (const [id, opener] of DIALOGS) {
      // The openers are enabled by the page's refresher once the entry is usable.
      await until(`${opener} enabled`, () => js((b) => !document.getElementById(b).disabled, opener));
      const open = await js((d, b) => {
        document.getElementById(b).click();
        return document.getElementById(d).open;
      }, id, opener);
      assert.ok(open, `${name}: ${id} opens`);
      // A dialog never reaches past the window: what does not fit scrolls inside it.
      const fits = await js((d) => {
        const r = document.getElementById(d).getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
      }, id);
      assert.ok(fits, `${name}: ${id} lies inside the window`);
      await snap(`${name}-${id}`);
      if (id === 'tools') {
        // The version box with its licence list open, scrolled into view.
        await js(() => {
          const v = document.querySelector('#tools .version');
          v.open = true;
          v.querySelector('.notices-box').open = true;
          v.querySelector('details.licence').open = true;
          const d = document.getElementById('tools');
          d.scrollTop += v.getBoundingClientRect().top - d.getBoundingClientRect().top - 16;
          return true;
        });
        await snap(`${name}-version`);
        await js(() => {
          const v = document.querySelector('#tools .version');
          v.querySelector('details.licence').open = false;
          v.querySelector('.notices-box').open = false;
          v.open = false;
          return true;
        });
      }
      await js((d) => {
        document.getElementById(d).close();
        return true;
      }, id);
    }
  });
  console.log(`${shots.length} pictures in ${out}, e.g. ${shots[0]}`);
} catch (e) {
  failureShot(join(out, 'screen-shots-failure.png'), env);
  throw e;
} finally {
  h?.proc.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
