// English mode in the real editor under its own display: after the save-as dialog is cancelled
// and after the service refuses a save, the status line and the alert read whole in English, and
// the file on disk is untouched. The editor is driven as a user drives it, with clicks and keys
// (xdotool); what it shows is read from its accessibility tree (AT-SPI: the texts and places a
// screen reader gets from the web view), and pictures of the window are kept in APP_ARTIFACTS.
//   node tests/page/english-messages.xvfb.mjs EDITOR
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { tempFolder, wavWithLoops } from './support-library.mjs';

const editor = process.argv[2];
if (!editor) throw new Error('usage: english-messages.xvfb.mjs EDITOR');
const artifacts = process.env.APP_ARTIFACTS || tmpdir();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, seconds = 20) {
  let last;
  for (let end = Date.now() + seconds * 1000; Date.now() < end; await sleep(250)) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e.message; // not there yet
    }
  }
  throw new Error(`timed out waiting for ${what} (last seen: ${JSON.stringify(last)})`);
}

// Prints the accessible objects of the application with process id argv[1] as JSON: id (the
// element id the web view exposes), role, name, text, and the place on the screen.
const A11Y_DUMP = `
import sys, json, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
pid = int(sys.argv[1])
# A page held by an open alert does not answer; a call to it gives up after two seconds.
Atspi.set_timeout(2000, 10000)
out = []
def walk(a, depth):
    if a is None or depth > 80:
        return
    try:
        attrs = a.get_attributes() or {}
    except Exception:
        attrs = {}
    text = None
    try:
        n = Atspi.Text.get_character_count(a)
        text = Atspi.Text.get_text(a, 0, n)
    except Exception:
        pass
    try:
        r = Atspi.Component.get_extents(a, Atspi.CoordType.SCREEN)
        box = [r.x, r.y, r.width, r.height]
    except Exception:
        box = None
    out.append({'id': attrs.get('id'), 'role': a.get_role_name(), 'name': a.get_name(),
                'text': text, 'box': box})
    for i in range(a.get_child_count()):
        try:
            walk(a.get_child_at_index(i), depth + 1)
        except Exception:
            pass
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        walk(app, 0)
print(json.dumps(out))
`;

const work = tempFolder();
const music = join(work, 'music');
mkdirSync(music);
const file = wavWithLoops(join(music, 'road.wav'), { seconds: 2 });
const original = readFileSync(file);

// A display of its own: Xvfb picks a free number and writes it to fd 3.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    x.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ proc: x, display: ':' + text.trim() });
    });
    x.once('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
  });
}

// A session bus of its own, which starts the accessibility bus of this display with its own
// environment.
function startBus(env) {
  return new Promise((resolve, reject) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let text = '';
    bus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ proc: bus, address: text.trim() });
    });
    bus.once('exit', (code) => reject(new Error('dbus-daemon ended with ' + code)));
  });
}

const { proc: xvfb, display } = await startDisplay();
// The accessibility bus keeps its socket in the runtime folder: one of its own, so that runs side
// by side never meet there.
const runtime = join(work, 'runtime');
mkdirSync(runtime, { mode: 0o700 });
const env = { ...process.env, DISPLAY: display, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(work, 'config') };
delete env.NO_AT_BRIDGE;
const { proc: bus, address } = await startBus(env);
env.DBUS_SESSION_BUS_ADDRESS = address;
const x = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
const type = (text) => x('type', '--delay', '40', text);
const app = spawn(editor, [], { env, stdio: 'ignore' });

function tree(seconds = 60) {
  const python = ['/usr/bin/python3', 'python3'].find((p) => {
    try {
      execFileSync(p, ['-c', 'import gi'], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  });
  return JSON.parse(execFileSync(python, ['-c', A11Y_DUMP, String(app.pid)], { env, encoding: 'utf8', timeout: seconds * 1000 }));
}
const byId = (nodes, id) => nodes.find((n) => n.id === id);
const statusText = () => byId(tree(), 'status')?.text;
// A click in the middle of the element with this id, where the screen shows it.
async function click(id) {
  const node = await until(`#${id} on the screen`, () => {
    const n = byId(tree(), id);
    return n && n.box && n.box[2] > 0 && n.box[3] > 0 ? n : null;
  });
  const [bx, by, w, h] = node.box;
  x('mousemove', '--sync', String(Math.round(bx + w / 2)), String(Math.round(by + h / 2)));
  x('click', '1');
}
async function statusBecomes(want, seconds = 20) {
  let got;
  await until(`the status ${JSON.stringify(want)}`, () => (got = statusText()) === want, seconds).catch(() => {});
  assert.equal(got, want, 'the status line');
}
const JAPANESE = /[\u3041-\u3093\u30A1-\u30F6\u4E00-\u9FAF\u3000-\u303F\uFF00-\uFFEF]/;
let editorWindow;
function shot(name, whole = false) {
  const path = join(artifacts, name);
  execFileSync('import', ['-window', whole || !editorWindow ? 'root' : editorWindow, path], { env });
  console.log('picture: ' + path);
}
const dialogNamed = (title) =>
  until(`the dialog "${title}"`, () => x('search', '--onlyvisible', '--name', `^${title.replace(/[|.]/g, '\\$&')}$`).split('\n')[0]);
// The save choice, then "Save As New File", then the save dialog that it opens.
async function saveAsDialog() {
  await click('save');
  await click('chooseCopy');
  const dlg = await dialogNamed('別名で保存 / Save as');
  x('windowfocus', '--sync', dlg);
  await sleep(700);
  return dlg;
}

try {
  editorWindow = await until('the editor window', () =>
    x('search', '--all', '--pid', String(app.pid), '--name', '^Tonvale Sorvinta \\| Ver\\.1\\.00$').split('\n')[0], 30);
  // The page has started once its ready text is in the status line.
  await statusBecomes('準備完了 • 読み込みだけではファイルを変更しません', 30);

  // English, by the language button.
  await click('languageMode');
  await statusBecomes('Ready • Loading does not modify files');
  assert.equal(byId(tree(), 'languageMode').name, '日本語');

  // One file through the add dialog, by keystrokes.
  await click('add');
  const open = await dialogNamed('音声ファイルを選択 / Add files');
  x('windowfocus', '--sync', open);
  await sleep(500);
  x('key', 'ctrl+l');
  await sleep(300);
  type(music + '/');
  x('key', 'Return');
  await sleep(1000);
  x('key', 'ctrl+a');
  await sleep(300);
  x('key', 'Return');
  await statusBecomes('Ready • road.wav');

  // A loop typed into the form and applied: one unsaved edit.
  for (const [id, value] of [['start', 4410], ['end', 66150]]) {
    await click(id);
    x('key', 'ctrl+a');
    type(String(value));
  }
  await click('stage');
  await statusBecomes('Edits applied. The original file is not changed until you save.');

  // 1. The save dialog closed without a choice.
  await saveAsDialog();
  x('key', 'Escape');
  await statusBecomes('Destination selection was canceled. Unsaved edits are kept.');
  shot('english-cancelled-dialog.png');

  // 2. A name whose extension differs from the file's format: the service refuses the save; the
  // page says so in an alert and in the status line.
  await saveAsDialog();
  x('key', 'ctrl+a');
  type(join(music, 'road_edited.ogg'));
  x('key', 'Return');
  // While an alert is open the page answers nothing: its tree ends at the web view, or the
  // question does not come back at all. That is how the alert is seen here; its text is in the
  // picture, and the status line reads the same message once the alert is closed.
  await until('the alert', () => {
    try {
      return !byId(tree(8), 'status');
    } catch (e) {
      if (e.code === 'ETIMEDOUT') return true;
      throw e;
    }
  }, 60);
  await sleep(500);
  shot('english-refused-save-alert.png');
  x('key', 'Return');
  await statusBecomes('0 files saved / road.wav: Make the format and the extension match');
  shot('english-refused-save.png');

  // Whatever was shown, nothing of the page reads in Japanese but the file's own name.
  const japanese = tree()
    .filter((n) => n.role !== 'application' && n.role !== 'frame')
    .flatMap((n) => [n.name, n.text])
    .filter((t) => t && JAPANESE.test(t) && t !== '日本語');
  assert.deepEqual([...new Set(japanese)], [], 'Japanese texts left in English mode');

  // Neither save wrote anything.
  assert.deepEqual(readdirSync(music), ['road.wav']);
  assert.ok(readFileSync(file).equals(original), 'the file is unchanged');
  console.log('English messages in the editor: passed');
} catch (e) {
  try {
    shot('english-messages-failure.png', true);
  } catch {
    // No picture; the message below still says what failed.
  }
  throw e;
} finally {
  app.kill('SIGKILL');
  bus.kill();
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
