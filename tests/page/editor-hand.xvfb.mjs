// The loop by hand in the real editor's engine (WebKitGTK under a display of its own, through the
// window layer): the IN handle dragged by the X pointer, O setting OUT at the playhead, and the
// keys with a dialog open and the focus on the page's body (Space plays nothing, Escape closes
// the dialog and leaves the selection behind it).
//   node tests/page/editor-hand.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { failureShot, sleep, startDisplay, startHarness, until } from './support/app-window.mjs';
import { musicFile } from './editor-shots.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);
if (!bridge) throw new Error('usage: editor-hand.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT');

const work = mkdtempSync(join(tmpdir(), 'sorvinta-hand-'));
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
const script = join(work, 'bridge.js');
writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\nwindow.tnMusicFile = ${musicFile};\n`);
const x = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
let h;
try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  h = startHarness({ harness, pageHtml, script, work, env });
  const { js } = h;
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
  const win = await until('the window', () => x('search', '--onlyvisible', '--name', '^Tonvale Sorvinta').split('\n')[0]);
  x('windowmove', win, '0', '0');
  x('windowsize', win, '1280', '800');
  await until('the window at 1280 × 800', async () => (await js(() => window.innerWidth)) === 1280);
  x('windowfocus', '--sync', win);

  await js(async () => {
    await window.tnApp.coreReady;
    const bytes = await window.tnMusicFile().arrayBuffer();
    await selFile(await window.tnApp.addFile(new File([bytes], 'hand.wav')));
    return true;
  });
  await until('decoded audio', () => js(() => !!(buffer && buffer.length)));
  await js(() => {
    setLoop({ start: 4 * 44100, end: 16 * 44100, count: 0, type: 0, multi: 1 });
    document.getElementById('snap').checked = false;
    return true;
  });
  await sleep(300);
  // Where the page lies on the screen: the web view fills the window, which has no frame here.
  const geo = x('getwindowgeometry', '--shell', win);
  const origin = [Number(/X=(\d+)/.exec(geo)[1]), Number(/Y=(\d+)/.exec(geo)[1])];
  const handle = await js(() => {
    const r = document.getElementById('wave').getBoundingClientRect();
    const v = currentView();
    const line = r.left + ((active.loop.start - v.start) / v.span) * r.width;
    return { x: Math.round(line + 14), y: Math.round(r.bottom - 9), line, left: r.left, width: r.width };
  });
  const screen = (px, py) => [String(origin[0] + px), String(origin[1] + py)];

  // 1. The IN handle dragged 100 pixels to the right by the X pointer: one step, the loop's IN
  // where the line was taken to.
  const undo = await js(() => active.undo.length);
  x('mousemove', '--sync', ...screen(handle.x, handle.y));
  x('mousedown', '1');
  for (let k = 1; k <= 5; k++) {
    x('mousemove', '--sync', ...screen(handle.x + 20 * k, handle.y));
    await sleep(40);
  }
  x('mouseup', '1');
  await sleep(300);
  const moved = await js(() => [active.loop.start, active.loop.end, active.undo.length, document.getElementById('start').value]);
  const want = Math.round((20 * 44100 * (handle.line + 100 - handle.left)) / handle.width);
  assert.ok(Math.abs(moved[0] - want) <= (20 * 44100) / handle.width, `IN ${moved[0]}, about ${want}`);
  assert.deepEqual(moved.slice(1), [16 * 44100, undo + 1, String(moved[0])]);

  // 2. O sets OUT at the playhead.
  await js(() => {
    seek(12);
    document.activeElement.blur();
    return true;
  });
  x('key', 'o');
  await sleep(200);
  assert.equal(await js(() => active.loop.end), 12 * 44100);

  // 3. A dialog open and the focus on the body behind it: Space plays nothing; Escape closes the
  // dialog and leaves the selection.
  await js(() => {
    selRange(44100, 88200);
    document.getElementById('tools').showModal();
    document.activeElement.blur();
    return true;
  });
  x('key', 'space');
  await sleep(300);
  assert.deepEqual(await js(() => [playbackState().playing, document.getElementById('tools').open]), [false, true]);
  x('key', 'Escape');
  await sleep(300);
  assert.deepEqual(await js(() => [getSelection(), document.getElementById('tools').open, playbackState().playing]),
    [{ start: 44100, end: 88200 }, false, false]);
  console.log('the handle, O and the keys behind a dialog behave in WebKitGTK');
} catch (e) {
  failureShot(join(process.env.APP_ARTIFACTS || work, 'editor-hand-failure.png'), env);
  throw e;
} finally {
  h?.proc.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
