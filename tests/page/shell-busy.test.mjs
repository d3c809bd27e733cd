// The page-wide busy rules in Chromium: while a save, a report or an export runs, no click reaches
// anything but the tools dialog's close button, the conversion dialog's close button and the
// encoder's abort button, and no key starts a second action; a dialog closes on a click beside it
// only when the press was beside it too and no job runs; Escape never loses a running job's result.
// Jobs are held running by the test: a save by holding its destination request until released,
// a search or an encoding by holding the job's message to its worker.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, wavWithLoops, waitIdle, sndfileLoops,
} from './support-library.mjs';

let server, browser, page, dialogs, script, dir;
const destinations = []; // every native-save-target request the page sent

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  script = dialogScript(server.config);
  dir = tempFolder();
  const a = wavWithLoops(join(dir, 'busy-a.wav'), { seconds: 2 });
  const b = wavWithLoops(join(dir, 'busy-b.wav'), { seconds: 0.5 });
  await addThroughDialog(page, script, [a, b], 2);
  page.on('request', (r) => {
    if (r.url().includes('/native-save-target')) destinations.push(r.url());
  });
  await page.evaluate(() => {
    // Every click that reached the page's own handlers (this one runs after them, at the document).
    window.tnReached = [];
    document.addEventListener('click', (e) => tnReached.push(e.target.id || e.target.className || e.target.tagName));
    // Jobs sent to a worker wait here while a test holds them (an analysis, an encoding); the
    // decoding of an entry's audio (a job that carries the file's bytes) goes on.
    window.tnHeld = null;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      const decoding = message && message.bytes instanceof ArrayBuffer;
      const job = message && !decoding && (typeof message.job === 'string' || message.form === 'OGG');
      if (job && window.tnHold) {
        window.tnHeld = () => post.call(this, message, ...rest);
        return undefined;
      }
      return post.call(this, message, ...rest);
    };
  });
});
// A test that failed while holding a job lets it go, so that the next one starts idle.
afterEach(async () => {
  for (const release of holds.splice(0)) release();
  await page.evaluate(() => {
    window.tnHold = false;
    window.tnHeld = null;
  });
  await waitIdle(page);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

const status = () => page.textContent('#status');
const openDialogs = () => page.$$eval('dialog[open]', (ds) => ds.map((d) => d.id));

// The next destination request waits until the answered function is called (or the test ends).
const holds = [];
async function holdSaveTarget() {
  let release;
  const held = new Promise((r) => (release = r));
  holds.push(release);
  await page.route('**/native-save-target*', async (route) => {
    await held;
    await route.continue();
  }, { times: 1 });
  return release;
}

// A point beside a dialog (left of it, else above it, else right of it), and one inside it near
// its top left corner, in the dialog's own padding.
async function points(id) {
  const box = await page.$eval('#' + id, (d) => {
    const r = d.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
  let beside;
  if (box.left > 20) beside = { x: box.left - 10, y: (box.top + box.bottom) / 2 };
  else if (box.top > 20) beside = { x: (box.left + box.right) / 2, y: box.top - 10 };
  else beside = { x: box.right + 10, y: (box.top + box.bottom) / 2 };
  return { beside, inside: { x: box.left + 12, y: box.top + 12 } };
}

async function gesture(from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

// Entry i of the list made active (a save as a copy renames the entry).
async function activate(i) {
  await page.evaluate((k) => selFile(files[k]), i);
  await page.waitForFunction((k) => active === files[k], i);
  await waitIdle(page);
}

test('while a save runs no click reaches the page and no key starts a second save', async () => {
  await activate(0);
  await page.evaluate(() => setLoop({ start: 100, end: 1000, count: 0, type: 0, multi: 1 }));
  const release = await holdSaveTarget();
  const saved = join(dir, 'busy-a_edited.wav');
  script.save(saved);
  await page.click('#save');
  await page.click('#chooseCopy');
  await page.waitForFunction(() => saveBusy);
  const opens = [];
  page.on('request', (r) => r.url().includes('/native-open') && opens.push(r.url()));
  const before = () =>
    page.evaluate(() => ({
      active: active.name,
      checked: files.map((f) => f.checked),
      all: document.getElementById('all').checked,
      filter: document.querySelector('.nav.active').dataset.filter,
      order: [...document.querySelectorAll('#rows tr')].map((tr) => tr.cells[1].textContent),
      loopToggle: document.getElementById('loop').checked,
      snap: document.getElementById('snap').checked,
      language: document.getElementById('languageMode').value,
      theme: document.getElementById('themeMode').value,
      focus: document.body.classList.contains('focus'),
      playing: playbackState().playing,
      undo: active.undo.length,
    }));
  const was = await before();
  await page.evaluate(() => (tnReached.length = 0));
  const targets = [
    '#rows tr:nth-child(2) td:nth-child(2)', '#rows tr:nth-child(2) .row-check', '#all', '.nav[data-filter="1"]',
    'table.library thead th:nth-child(2)', '#add', '#dropbox', '#save', '#moreTools', '#loop', '#snap', '#search',
    '#start', '#languageMode', '#themeMode', '#focusWave', '#play',
  ];
  for (const t of targets) await page.click(t);
  // The keys of a second save and of undo.
  await page.keyboard.press('Control+s');
  await page.keyboard.press('Control+Shift+S');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Control+z');
  assert.deepEqual(await page.evaluate(() => tnReached.slice()), []);
  assert.deepEqual(await before(), was);
  assert.deepEqual(await openDialogs(), []);
  assert.deepEqual([opens.length, destinations.length], [0, 1]);

  release();
  await page.waitForFunction(() => !saveBusy);
  assert.equal(await status(), '1 件保存');
  assert.deepEqual(sndfileLoops(saved), [[100, 1000, 0]]);
  // The rule ends with the save: the same click now reaches the row.
  await page.click('#rows tr:nth-child(2) td:nth-child(2)');
  await page.waitForFunction(() => active.name === 'busy-b.wav');
  await waitIdle(page);
  assert.deepEqual(dialogs.messages(), []);
});

test('a report from the tools dialog: clicks inside and beside it do nothing, its close button closes it', async () => {
  await page.click('#moreTools');
  const grid = await page.isChecked('#gridShow');
  const release = await holdSaveTarget();
  const csv = join(dir, 'loop-info.csv');
  script.save(csv);
  await page.click('#csv');
  await page.waitForFunction(() => saveBusy);
  await page.evaluate(() => (tnReached.length = 0));
  await page.click('#gridShow');
  const { beside } = await points('tools');
  await page.mouse.click(beside.x, beside.y);
  assert.deepEqual(await openDialogs(), ['tools']);
  assert.equal(await page.isChecked('#gridShow'), grid);
  await page.click('#toolsClose');
  assert.deepEqual(await openDialogs(), []);
  assert.deepEqual(await page.evaluate(() => tnReached.slice()), ['toolsClose']);
  release();
  await page.waitForFunction(() => !saveBusy);
  assert.equal(await status(), 'CSV 保存完了');
  assert.match(readFileSync(csv, 'utf8'), /busy-a_edited\.wav/);
});

test('an export keeps its dialog: Escape, a click beside it, its close button; the encoder\'s abort still works', async () => {
  await activate(0);
  await page.click('#convOpen');
  await page.selectOption('#expFmt', 'WAV');
  const release = await holdSaveTarget();
  const out = join(dir, 'busy-a_export.wav');
  script.save(out);
  await page.click('#expWave');
  await page.waitForFunction(() => saveBusy);
  await page.evaluate(() => (tnReached.length = 0));
  // Twice: a browser closes a dialog without asking at a second Escape with no click between.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  const { beside } = await points('convert');
  await page.mouse.click(beside.x, beside.y);
  await page.click('#convClose');
  assert.deepEqual(await openDialogs(), ['convert']);
  // The close button heard the click and refused while the export runs.
  assert.deepEqual(await page.evaluate(() => tnReached.slice()), ['convClose']);
  release();
  await page.waitForFunction(() => !saveBusy);
  assert.equal(await status(), 'WAV 書き出し完了（編集状態は維持）');
  assert.equal(existsSync(out), true);
  await page.keyboard.press('Escape');
  assert.deepEqual(await openDialogs(), []);

  // An encoding held before its worker starts: Escape and a click beside keep the dialog, abort
  // ends it and nothing is asked of the host.
  await page.click('#convOpen');
  await page.selectOption('#expFmt', 'OGG');
  await page.evaluate(() => (window.tnHold = true));
  const asked = destinations.length;
  const seen = dialogs.seen.length;
  await page.click('#expWave');
  await page.waitForFunction(() => tnHeld !== null && tnApp.encoderRunning());
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.mouse.click(beside.x, beside.y);
  assert.deepEqual(await openDialogs(), ['convert']);
  await page.click('#encodeCancel');
  await page.waitForFunction(() => !saveBusy);
  await page.evaluate(() => {
    window.tnHold = false;
    window.tnHeld = null;
  });
  assert.equal(await status(), '書き出し中止');
  assert.deepEqual(dialogs.messages().slice(seen), ['エンコードを中止しました']);
  assert.equal(destinations.length, asked);
  await page.click('#convClose');
  assert.deepEqual(await openDialogs(), []);
});

test('while the search runs undo waits; Escape on its dialog cancels the search and says so', async () => {
  await activate(0);
  await page.evaluate(() => setLoop({ start: 600, end: 1000, count: 0, type: 0, multi: 1 }));
  await page.click('#autoOpen');
  await page.evaluate(() => (window.tnHold = true));
  await page.click('#autoRun');
  await page.waitForFunction(() => tnHeld !== null && tnAnalysis.autoState().running);
  const { beside } = await points('autoDialog');
  await page.mouse.click(beside.x, beside.y);
  assert.deepEqual(await openDialogs(), ['autoDialog'], 'a click beside does not close it while it searches');
  await page.keyboard.press('Control+z');
  await waitIdle(page);
  assert.equal(await page.evaluate(() => active.loop.start), 600, 'no step back under the search');
  await page.keyboard.press('Escape');
  assert.deepEqual(await openDialogs(), []);
  // The dialog's close event, which cancels the search, comes in a task after the dialog closed.
  await page.waitForFunction(() => document.getElementById('status').textContent === 'キャンセルしました').catch(() => {});
  assert.equal(await status(), 'キャンセルしました');
  assert.equal(await page.textContent('#autoStatus'), 'キャンセルしました');
  assert.equal(await page.evaluate(() => tnAnalysis.autoState().running), false);
  // The held job goes to the ended worker; a new search runs as usual.
  await page.evaluate(() => {
    window.tnHold = false;
    tnHeld();
    tnHeld = null;
  });
  await page.click('#autoOpen');
  await page.click('#autoRun');
  await page.waitForFunction(() => !tnAnalysis.autoState().running);
  assert.match(await page.textContent('#autoStatus'), / 件の候補を検出$|^候補が見つかりませんでした/);
  await page.click('#autoClose');
});

test('Escape on the tools dialog while it measures loses nothing: the reading is there when it opens again', async () => {
  await activate(0);
  await page.click('#moreTools');
  await page.evaluate(() => (window.tnHold = true));
  await page.click('#lufs');
  await page.waitForFunction(() => tnHeld !== null);
  await page.keyboard.press('Escape');
  assert.deepEqual(await openDialogs(), []);
  await page.evaluate(() => {
    window.tnHold = false;
    tnHeld();
    tnHeld = null;
  });
  await page.waitForFunction(() => document.getElementById('lufsResult').textContent.endsWith(' LUFS (Integrated / 参考値)'));
  await page.click('#moreTools');
  assert.match(await page.textContent('#lufsResult'), /^-?\d+\.\d\d LUFS \(Integrated \/ 参考値\)$/);
  assert.equal(await page.isDisabled('#lufs'), false);
  await page.click('#toolsClose');
});

// The edit bar's buttons as the refresher sets them, for a table of states, each row differing
// from the one before so that only a refresh can bring it about.
test('the button refresher: which edit bar buttons are usable in which state', async () => {
  await activate(0);
  const ids = ['cutOpen', 'openIn', 'openOut', 'effectOpen', 'gainOpen', 'normOpen', 'convOpen', 'undo', 'redo'];
  const none = [];
  const whole = ['effectOpen', 'gainOpen', 'normOpen', 'convOpen'];
  const range = ['cutOpen', 'openIn', 'openOut', ...whole];
  const flags = (on) => page.evaluate((set) => {
    for (const f of ['saveBusy', 'editBusy', 'cutBusy', 'fxB', 'searchBusy', 'encodeBusy']) tnApp.store[f] = set.includes(f);
  }, on);
  const rows = [
    ['no active entry', () => page.evaluate(() => selFile(null)), none],
    ['audio, no selection, no history', async () => {
      await page.evaluate(() => {
        files[0].undo = [];
        files[0].redo = [];
      });
      await activate(0);
    }, whole],
    ['a selection', () => page.evaluate(() => selRange(1000, 5000)), range],
    ['a save runs', () => flags(['saveBusy']), none],
    ['a loop edit to undo', async () => {
      await flags([]);
      await page.evaluate(() => setLoop({ start: 400, end: 1000, count: 0, type: 0, multi: 1 }));
    }, [...range, 'undo']],
    ['an edit runs', () => flags(['editBusy']), none],
    ['undone once: both ways', async () => {
      await flags([]);
      await page.evaluate(() => setLoop({ start: 500, end: 1000, count: 0, type: 0, multi: 1 }));
      await page.click('#undo');
    }, [...range, 'undo', 'redo']],
    ['a cut is prepared', () => flags(['cutBusy']), none],
    ['no selection', async () => {
      await flags([]);
      await page.evaluate(() => selRange(0, 0));
    }, [...whole, 'undo', 'redo']],
    ['an effect is prepared', () => flags(['fxB']), none],
    ['a search and an encoding do not count', () => flags(['searchBusy', 'encodeBusy']), [...whole, 'undo', 'redo']],
  ];
  for (const [name, act, usable] of rows) {
    await act();
    const want = Object.fromEntries(ids.map((id) => [id, usable.includes(id)]));
    try {
      await page.waitForFunction(
        ([list, w]) => list.every((id) => !document.getElementById(id).disabled === w[id]),
        [ids, want], { timeout: 15000 },
      );
    } catch {
      const got = await page.evaluate((list) => Object.fromEntries(list.map((id) => [id, !document.getElementById(id).disabled])), ids);
      assert.deepEqual(got, want, name);
    }
  }
  await flags([]);
});

// Each dialog with what opens it.
const openers = [
  ['tools', '#moreTools'], ['saveChoice', '#save'], ['convert', '#convOpen'], ['autoDialog', '#autoOpen'],
  ['cutDialog', '#cutOpen'], ['fxDialog', '#openIn'], ['ampDialog', '#gainOpen'],
];

test('a dialog closes on a click beside it only when the press was beside it and no job runs', async () => {
  await activate(0);
  await page.evaluate(() => setLoop({ start: 300, end: 1000, count: 0, type: 0, multi: 1 }));
  const seen = dialogs.seen.length;
  for (const [id, opener] of openers) {
    await page.evaluate(() => selRange(1000, 5000));
    await page.click(opener);
    await page.waitForSelector(`#${id}[open]`);
    const { beside, inside } = await points(id);
    await gesture(inside, beside);
    assert.deepEqual(await openDialogs(), [id], `${id}: pressed inside, released beside`);
    await gesture(beside, inside);
    assert.deepEqual(await openDialogs(), [id], `${id}: pressed beside, released inside`);
    await page.mouse.click(beside.x, beside.y, { button: 'right' });
    assert.deepEqual(await openDialogs(), [id], `${id}: the secondary button`);
    for (const flag of ['saveBusy', 'editBusy', 'cutBusy', 'fxB', 'searchBusy', 'encodeBusy']) {
      await page.evaluate((f) => (tnApp.store[f] = true), flag);
      await page.mouse.click(beside.x, beside.y);
      await page.evaluate((f) => (tnApp.store[f] = false), flag);
      assert.deepEqual(await openDialogs(), [id], `${id}: while ${flag} is set`);
    }
    await page.mouse.click(beside.x, beside.y);
    assert.deepEqual(await openDialogs(), [], `${id}: pressed and released beside`);
  }
  assert.deepEqual(dialogs.messages().slice(seen), []);
});

test('while a save runs every kind of press is held: a select does not open, a field takes no focus or typing, the waveform no drag', async () => {
  await page.click('#moreTools');
  const release = await holdSaveTarget();
  const csv = join(dir, 'loop-info-presses.csv');
  script.save(csv);
  await page.click('#csv');
  await page.waitForFunction(() => saveBusy);
  await page.focus('#bpm');
  await page.evaluate(() => {
    window.tnPressed = [];
    for (const type of ['mousedown', 'pointerdown', 'keydown']) {
      document.getElementById('gridUnit').addEventListener(type, () => tnPressed.push(type));
      document.getElementById('bpm').addEventListener(type, () => tnPressed.push('bpm ' + type));
    }
  });
  const look = () =>
    page.evaluate(() => ({
      focus: document.activeElement.id,
      bpm: document.getElementById('bpm').value,
      unit: document.getElementById('gridUnit').value,
      pressed: tnPressed.slice(),
    }));
  const was = await look();
  // Typing into the field that had the focus, and a press on a select, which opens on mousedown.
  await page.keyboard.type('9');
  await page.keyboard.press('ArrowUp');
  const unit = await page.$eval('#gridUnit', (s) => {
    const r = s.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(unit.x, unit.y);
  await page.mouse.down();
  await page.mouse.up();
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await look(), was);
  assert.deepEqual(was.focus, 'bpm');
  await page.click('#toolsClose');
  // Behind the dialog the waveform takes no gesture.
  const selection = await page.evaluate(() => getSelection());
  const wave = await page.$eval('#wave', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.left + r.width / 3, y: r.top + r.height / 2, w: r.width };
  });
  await gesture({ x: wave.x, y: wave.y }, { x: wave.x + wave.w / 4, y: wave.y });
  assert.deepEqual(await page.evaluate(() => getSelection()), selection);
  release();
  await page.waitForFunction(() => !saveBusy);
  assert.equal(await status(), 'CSV 保存完了');
});
