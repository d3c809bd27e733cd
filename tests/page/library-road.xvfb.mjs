// The road of one file in the real editor under its own Xvfb: the add dialog driven by
// keystrokes, the loop typed into the form and applied, "上書き保存" confirmed, the file read back
// by libsndfile with the new loop, and nothing else new in its folder.
// Then a real drag from a second program (DRAG_SOURCE) onto a fresh editor: this engine gives the
// page no File objects, so the dropped file arrives through its grant and can be overwritten in
// place.
//   node tests/page/library-road.xvfb.mjs EDITOR DRAG_SOURCE
// (also needs SORVINTA_TESTSERVER, SORVINTA_PAGE_HTML and SORVINTA_NOTICES_TXT: where the form's
// controls lie is measured on the same page in Chromium at the editor's window size).
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, probedContext } from './support/harness.mjs';
import { tempFolder, wavWithLoops, dialogScript, pageDialogs, waitIdle, sndfileLoops, run } from './support-library.mjs';

const editor = process.argv[2];
const dragSource = process.argv[3];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, seconds = 20) {
  for (let end = Date.now() + seconds * 1000; Date.now() < end; await sleep(200)) {
    try {
      const v = fn();
      if (v) return v;
    } catch {
      // Not there yet.
    }
  }
  throw new Error('timed out waiting for ' + what);
}

const work = tempFolder();
const music = join(work, 'music');
mkdirSync(music);
const file = wavWithLoops(join(music, 'road.wav'), { seconds: 2 });
const dragged = join(work, 'dragged');
mkdirSync(dragged);
const dropFile = wavWithLoops(join(dragged, 'dropped.wav'), { seconds: 2 });

// 1. Where the controls are, on the same page at 1200 x 810 with one file active.
async function layout() {
  const server = await startServer({ dialogs: [] });
  const browser = await launchBrowser();
  try {
    const context = await probedContext(browser, { viewport: { width: 1200, height: 810 } });
    const page = await context.newPage();
    pageDialogs(page);
    await page.goto(server.url);
    await page.waitForFunction(() => typeof gb !== 'undefined' && gb);
    const centre = async (sel) => {
      const b = await page.locator(sel).boundingBox();
      return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];
    };
    const at = { add: await centre('#add') };
    dialogScript(server.config).open(file);
    await page.click('#add');
    await page.waitForFunction(() => files.length === 1 && active);
    await waitIdle(page);
    for (const id of ['start', 'end', 'stage', 'save']) at[id] = await centre('#' + id);
    await page.click('#newloop');
    await page.click('#save');
    await page.waitForSelector('#saveChoice[open]');
    at.chooseOverwrite = await centre('#chooseOverwrite');
    return at;
  } finally {
    await browser.close();
    await server.stop();
  }
}

function startDisplay() {
  for (let n = 140; n < 240; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const x = spawn('Xvfb', [`:${n}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    return { display: `:${n}`, proc: x, n };
  }
  throw new Error('no free display');
}

const at = await layout();
if (process.env.ROAD_DEBUG) console.log(JSON.stringify(at));
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
const x = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
let app;
// Starts the editor on the display; resolves with its window's position.
async function startEditor() {
  if (app && app.exitCode === null && app.signalCode === null) {
    const ended = new Promise((r) => app.once('exit', r));
    app.kill('SIGKILL');
    await ended;
  }
  app = spawn(editor, [], { env, stdio: 'ignore' });
  // The window of the editor just started (a window of an ended one may linger for a moment).
  const geo = await until('window', () => {
    const win = x('search', '--all', '--pid', String(app.pid), '--name', '^Tonvale Sorvinta \\| Ver\\.1\\.00$').split('\n')[0];
    return win && x('getwindowgeometry', '--shell', win);
  }, 30);
  if (process.env.ROAD_DEBUG) console.log(geo.replace(/\n/g, ' '));
  await sleep(3000); // the page loads and starts
  return [Number(/X=(\d+)/.exec(geo)[1]), Number(/Y=(\d+)/.exec(geo)[1])];
}
const type = (text) => x('type', '--delay', '40', text);
function clicker([wx, wy]) {
  return ([cx, cy]) => {
    x('mousemove', '--sync', String(wx + cx), String(wy + cy));
    x('click', '1');
  };
}
// Types the loop, applies it, saves with "上書き保存" and accepts the confirmation.
async function loopAndOverwrite(click, start, end) {
  click(at.start);
  x('key', 'ctrl+a');
  type(String(start));
  click(at.end);
  x('key', 'ctrl+a');
  type(String(end));
  click(at.stage);
  await sleep(500);
  click(at.save);
  await sleep(800);
  click(at.chooseOverwrite);
  await sleep(1000);
  x('key', 'Return');
}
const loopOnDisk = (path, seconds = 20) =>
  until('the loop on disk', () => {
    const l = sndfileLoops(path);
    return l.length ? l : null;
  }, seconds);

try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  const click = clicker(await startEditor());

  // The add button, then the open dialog by keystrokes.
  // A click that lands before the page has started does nothing: press again until the dialog shows.
  let dlg = null;
  for (let attempt = 0; attempt < 5 && !dlg; attempt++) {
    click(at.add);
    dlg = await until('open dialog', () => x('search', '--name', '^音声ファイルを選択 / Add files$').split('\n')[0], 6)
      .catch(() => null);
  }
  assert.ok(dlg, 'the add button opened no dialog');
  x('windowfocus', '--sync', dlg);
  await sleep(500);
  x('key', 'ctrl+l');
  await sleep(300);
  type(music + '/');
  x('key', 'Return');
  await sleep(1000);
  x('key', 'ctrl+a');
  await sleep(300);
  x('key', 'Return');
  await sleep(3000); // read, listed, decoded
  await loopAndOverwrite(click, 4410, 66150);
  assert.deepEqual(await loopOnDisk(file), [[4410, 66150, 0]]);
  // The loop is on disk once the move is done; the backup goes after the check that follows it.
  await until('only the saved file in its folder', () => readdirSync(music).length === 1, 10).catch(() => {});
  assert.deepEqual(readdirSync(music), ['road.wav']);
  console.log('road of one file: passed');

  if (dragSource) {
    // A drag from another program; synthesised pointer input can miss a drag's start, so a drag
    // that brought nothing is tried again (at most three times), each on a fresh editor.
    let loops = null;
    for (let attempt = 0; attempt < 3 && !loops; attempt++) {
      const clickHere = clicker(await startEditor());
      const src = spawn(dragSource, [dropFile], { env, stdio: 'ignore' });
      try {
        await until('drag source', () => x('search', '--onlyvisible', '--name', '^drag source$'), 10);
        await sleep(300);
        x('mousemove', '100', '100', 'mousedown', '1');
        for (const px of [120, 160, 220, 300, 420, 600, 800]) {
          x('mousemove', String(px), '400');
          await sleep(100);
        }
        x('mouseup', '1');
      } finally {
        src.kill();
      }
      await sleep(3000);
      await loopAndOverwrite(clickHere, 2205, 44100);
      loops = await loopOnDisk(dropFile, 8).catch(() => null);
    }
    assert.deepEqual(loops, [[2205, 44100, 0]], 'the dropped file was overwritten in place');
    await until('only the saved file in its folder', () => readdirSync(dragged).length === 1, 10).catch(() => {});
    assert.deepEqual(readdirSync(dragged), ['dropped.wav']);
    console.log('drag from another program: passed');
  }
} catch (e) {
  const shot = join(process.env.APP_ARTIFACTS || tmpdir(), 'library-road-failure.png');
  try {
    execFileSync('import', ['-window', 'root', shot], { env });
    console.error('screen at the failure: ' + shot);
  } catch {
    // No picture; the message below still says what failed.
  }
  throw e;
} finally {
  app?.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
