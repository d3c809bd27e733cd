// Tooltips in the real editor's engine (WebKitGTK under a display of its own, through the window
// layer, at the least window): the page draws them, inside the window even for the control at
// its right edge, and a press puts one away until the pointer has left that control.
//   node tests/page/tooltips.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { failureShot, sleep, startDisplay, startHarness, until } from './support/app-window.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);
if (!bridge) throw new Error('usage: tooltips.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT');

const work = mkdtempSync(join(tmpdir(), 'sorvinta-tips-'));
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
const script = join(work, 'bridge.js');
writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\n`);
const x = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
let h;
try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  h = startHarness({ harness, pageHtml, script, work, env });
  const { js } = h;
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
  const win = await until('the window', () => x('search', '--onlyvisible', '--name', '^Tonvale Sorvinta').split('\n')[0]);
  x('windowmove', win, '0', '0');
  x('windowsize', win, '960', '640');
  await until('the window at 960 × 640', async () => (await js(() => window.innerWidth)) === 960);
  x('windowfocus', '--sync', win);
  const geo = x('getwindowgeometry', '--shell', win);
  const origin = [Number(/X=(\d+)/.exec(geo)[1]), Number(/Y=(\d+)/.exec(geo)[1])];
  const screen = (px, py) => [String(Math.round(origin[0] + px)), String(Math.round(origin[1] + py))];

  // The search field, its title made long enough to run past the window's edge if the tooltip
  // were simply put at a pointer near the field's right end (a press there only focuses it).
  const control = await js(() => {
    const e = document.getElementById('search');
    e.title = e.title + ' — ' + 'a long line of text to put beside the pointer, '.repeat(3);
    const r = e.getBoundingClientRect();
    return { id: e.id, title: e.title, x: r.right - 6, y: r.top + r.height / 2, right: r.right };
  });
  const tip = () =>
    js(() => {
      const t = document.getElementById('tooltip');
      if (!t || !t.matches(':popover-open')) return null;
      const r = t.getBoundingClientRect();
      return { text: t.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight };
    });

  x('mousemove', '--sync', ...screen(control.x, control.y));
  const shown = await until('the tooltip', tip, 5);
  assert.equal(shown.text, control.title);
  assert.ok(shown.left >= 0 && shown.top >= 0 && shown.right <= shown.w && shown.bottom <= shown.h,
    'inside the window: ' + JSON.stringify(shown));
  assert.ok(control.x + (shown.right - shown.left) > shown.w, 'the pointer is near enough to the edge to need moving it');
  x('mousemove', '--sync', ...screen(control.x + 2, control.y + 1));
  await sleep(200);
  assert.ok(await tip(), 'a small move over the same control keeps it');

  // A press puts it away, and it stays away while the pointer rests on that control.
  x('mousedown', '1');
  x('mouseup', '1');
  await sleep(100);
  assert.equal(await tip(), null, 'gone at the press');
  x('mousemove', '--sync', ...screen(control.x + 1, control.y));
  await sleep(1200);
  assert.equal(await tip(), null, 'still gone over the pressed control');

  // Once the pointer has left it, it shows again.
  x('mousemove', '--sync', ...screen(480, 630));
  await sleep(300);
  x('mousemove', '--sync', ...screen(control.x, control.y));
  assert.equal((await until('the tooltip again', tip, 5)).text, (await js((id) => document.getElementById(id).title, control.id)));
  console.log('tooltips stay inside the window and go away at a press in WebKitGTK');
} catch (e) {
  failureShot(join(process.env.APP_ARTIFACTS || work, 'tooltips-failure.png'), env);
  throw e;
} finally {
  h?.proc.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
