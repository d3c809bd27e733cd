// The keyboard table of the screen, in Chromium: each key with the state it is pressed in (where
// the focus is, whether a dialog is open, a selection, playback, a held key repeating) and what it
// must do, including what it must leave alone and whether the browser's own handling of the key
// was suppressed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, wavWithLoops, waitIdle,
} from './support-library.mjs';

let server, browser, page, dialogs, script;

before(async () => {
  server = await startServer({ dialogs: [] });
  browser = await launchBrowser();
  ({ page } = await openPage(browser, server.url));
  dialogs = pageDialogs(page);
  script = dialogScript(server.config);
  const dir = tempFolder();
  const a = wavWithLoops(join(dir, 'keys-a.wav'), { seconds: 2 });
  const b = wavWithLoops(join(dir, 'keys-b.wav'), { seconds: 0.5 });
  await addThroughDialog(page, script, [a, b], 2);
  // Observers of the test, registered after the page's own handlers so that they see the end of
  // each key's handling: whether its default was prevented, and every press of the play button.
  await page.evaluate(() => {
    window.tnPrevented = [];
    addEventListener('keydown', (e) => tnPrevented.push(e.defaultPrevented));
    window.tnPlays = 0;
    document.getElementById('play').addEventListener('click', () => tnPlays++);
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

// What a key can change.
function state() {
  return page.evaluate(() => {
    const s = document.getElementById('search');
    return {
      plays: tnPlays,
      playing: playbackState().playing,
      selection: getSelection(),
      focus: document.activeElement === document.body ? 'body' : document.activeElement.id,
      search: s.value,
      searchSelected: s.selectionStart === 0 && s.selectionEnd === s.value.length && s.value.length > 0,
      rows: document.querySelectorAll('#rows tr').length,
      dialogs: [...document.querySelectorAll('dialog[open]')].map((d) => d.id),
      loop: active.loop && active.loop.start,
      undo: active.undo.length,
      redo: active.redo.length,
      prevented: tnPrevented.slice(),
    };
  });
}

// Before every row: no dialog, no playback, no selection, an empty search, the focus on the page
// itself, and the active entry's loop taken away and then set twice (IN 100, then IN 200), so
// that it is dirty and undo goes back to 100, then to no loop.
async function reset() {
  await page.evaluate(() => {
    for (const d of document.querySelectorAll('dialog[open]')) d.close();
    document.getElementById('stop').click();
    selRange(0, 0);
    const s = document.getElementById('search');
    s.value = '';
    s.dispatchEvent(new Event('input'));
    document.activeElement.blur();
    setLoop(null);
    setLoop({ start: 100, end: 1000, count: 0, type: 0, multi: 1 });
    setLoop({ start: 200, end: 1000, count: 0, type: 0, multi: 1 });
    tnPrevented.length = 0;
  });
  await waitIdle(page);
}

// What a row's state may add before the keys.
const given = {
  playing: async () => {
    await page.click('#play');
    await page.waitForFunction(() => playbackState().playing);
    await page.evaluate(() => document.activeElement.blur());
  },
  selection: () => page.evaluate(() => selRange(1000, 5000)),
  searchText: async () => {
    await page.fill('#search', 'zzz');
    assert.equal(await page.$$eval('#rows tr', (r) => r.length), 0, 'no row matches "zzz"');
  },
  searchEmpty: () => page.focus('#search'),
  inField: () => page.focus('#start'),
  onButton: () => page.focus('#fit'),
  tools: async () => {
    await page.click('#moreTools');
    await page.focus('#jumpIn');
  },
  // A dialog open and the focus on the page's body behind it.
  toolsOnBody: async () => {
    await page.click('#moreTools');
    await page.evaluate(() => document.activeElement.blur());
  },
};

// A key of the table: "Control+s" is pressed and released; ["down", k] and ["up", k] hold and
// release, and a second "down" of a held key is a repeat; a function runs between two keys.
async function keys(list) {
  for (const k of list) {
    if (typeof k === 'string') await page.keyboard.press(k);
    else if (typeof k === 'function') await k();
    else await page.keyboard[k[0]](k[1]);
  }
}

// Held keys; `between` runs after the first press, before the repeat.
const repeat = (mod, key, between = () => {}) => [['down', mod], ['down', key], between, ['down', key], ['up', key], ['up', mod]];
const closeDialogs = () => page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));
const spaceRepeat = [['down', 'Space'], ['down', 'Space'], ['up', 'Space']];

// name, states, keys, expected change (fields of `state()`; `plays`, `undone`, `redone` count
// what happened; `prevented` lists the defaultPrevented of each keydown).
const table = [
  ['Space presses play', [], ['Space'], { plays: 1, playing: true, prevented: [true] }],
  ['Space in a field types', ['inField'], ['Space'], { plays: 0, playing: false, prevented: [false] }],
  ['Space on a button is the button\'s', ['onButton'], ['Space'], { plays: 0, playing: false, prevented: [false] }],
  ['Alt+Space does not play', [], ['Alt+Space'], { plays: 0, prevented: [false, false] }],
  ['Ctrl+Space does not play', [], ['Control+Space'], { plays: 0, prevented: [false, false] }],
  ['Meta+Space does not play', [], ['Meta+Space'], { plays: 0, prevented: [false, false] }],
  ['a held Space plays once', [], spaceRepeat, { plays: 1, playing: true, prevented: [true, false] }],
  ['Space with a dialog open and the focus on the page plays nothing', ['toolsOnBody'], ['Space'],
    { plays: 0, playing: false, dialogs: ['tools'] }],
  ['Escape with a dialog open closes it and leaves the selection and playback behind it', ['playing', 'selection', 'toolsOnBody'],
    ['Escape'], { selection: { start: 1000, end: 5000 }, playing: true, dialogs: [] }],
  ['Escape clears the selection and playback goes on', ['playing', 'selection'], ['Escape'],
    { selection: null, playing: true }],
  ['Escape without a selection stops playback', ['playing'], ['Escape'], { playing: false }],
  ['Escape in a field neither clears nor stops', ['playing', 'selection', 'inField'], ['Escape'],
    { selection: { start: 1000, end: 5000 }, playing: true }],
  ['Escape in the search box empties it and redraws the list', ['playing', 'selection', 'searchText'], ['Escape'],
    { search: '', rows: 2, selection: { start: 1000, end: 5000 }, playing: true, prevented: [true] }],
  ['Escape in an empty search box does nothing', ['playing', 'selection', 'searchEmpty'], ['Escape'],
    { search: '', rows: 2, selection: { start: 1000, end: 5000 }, playing: true, focus: 'search', prevented: [false] }],
  ['Ctrl+F focuses the search box with its text selected', ['searchText'], ['Tab', 'Control+f'],
    { focus: 'search', searchSelected: true, prevented: [false, false, true] }],
  ['Meta+F focuses the search box', [], ['Meta+f'], { focus: 'search', prevented: [false, true] }],
  ['Ctrl+Shift+F does not', [], ['Control+Shift+F'], { focus: 'body', prevented: [false, false, false] }],
  ['Ctrl+Alt+F does not', [], ['Control+Alt+f'], { focus: 'body', prevented: [false, false, false] }],
  ['Ctrl+F with a dialog open leaves the focus where it is', ['tools'], ['Control+f'],
    { focus: 'jumpIn', dialogs: ['tools'], prevented: [false, false] }],
  ['Ctrl+S opens the save choice', [], ['Control+s'], { dialogs: ['saveChoice'], prevented: [false, true] }],
  ['Meta+S opens the save choice', [], ['Meta+s'], { dialogs: ['saveChoice'], prevented: [false, true] }],
  ['Ctrl+S with the tools dialog open only keeps the browser from saving', ['tools'], ['Control+s'],
    { dialogs: ['tools'], focus: 'jumpIn', prevented: [false, true] }],
  ['Ctrl+S held: the repeat only keeps the browser from saving', [], repeat('Control', 's', closeDialogs),
    { dialogs: [], prevented: [false, true, true] }],
  ['Ctrl+Z undoes', [], ['Control+z'], { undone: 1, loop: 100, prevented: [false, true] }],
  ['Ctrl+Z with the tools dialog open still undoes', ['tools'], ['Control+z'],
    { undone: 1, loop: 100, dialogs: ['tools'], prevented: [false, true] }],
  ['Ctrl+Z in a field is the field\'s', ['inField'], ['Control+z'], { undone: 0, loop: 200, prevented: [false, false] }],
  ['Ctrl+Z in the search box is the box\'s', ['searchEmpty'], ['Control+z'], { undone: 0, loop: 200 }],
  ['Meta+Z does not undo', [], ['Meta+z'], { undone: 0, loop: 200, prevented: [false, false] }],
  ['Ctrl+Z held undoes at every repeat', [], repeat('Control', 'z'), { undone: 2, loop: null, prevented: [false, true, true] }],
  ['Ctrl+Shift+Z redoes', [], ['Control+z', 'Control+Shift+Z'],
    { undone: 0, redone: 0, loop: 200, prevented: [false, true, false, false, true] }],
];

test('the keyboard table', async () => {
  for (const [name, states, press, expect] of table) {
    await reset();
    for (const s of states) await given[s]();
    await page.evaluate(() => (tnPrevented.length = 0));
    const before = await state();
    await keys(press);
    await waitIdle(page);
    const after = await state();
    const seen = {
      ...after,
      plays: after.plays - before.plays,
      undone: before.undo - after.undo,
      redone: before.redo - after.redo,
    };
    for (const [field, value] of Object.entries(expect)) assert.deepEqual(seen[field], value, `${name}: ${field}`);
    // What a row does not name stays as it was.
    for (const field of ['selection', 'search', 'rows', 'dialogs', 'playing']) {
      if (!(field in expect)) assert.deepEqual(after[field], before[field], `${name}: ${field} unchanged`);
    }
  }
});

test('Ctrl+Shift+S saves copies at once; held, or with a dialog open, it starts nothing', async () => {
  await reset();
  const path = join(tempFolder(), 'keys-a_edited.wav');
  const requests = [];
  page.on('request', (r) => {
    if (r.url().includes('/native-save-target')) requests.push(r.url());
  });
  script.save(path);
  await page.keyboard.press('Control+Shift+S');
  await page.waitForFunction(() => document.getElementById('status').textContent === '1 件保存');
  assert.equal(requests.length, 1);
  assert.equal(await page.evaluate(() => active.name), 'keys-a_edited.wav');

  // Edited again, so that there is something to save.
  await reset();
  await page.evaluate(() => setLoop({ start: 300, end: 1000, count: 0, type: 0, multi: 1 }));
  await page.click('#moreTools');
  await page.keyboard.press('Control+Shift+S');
  await page.evaluate(() => document.getElementById('tools').close());
  await keys([['down', 'Control'], ['down', 'Shift'], ['down', 'S']]);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('キャンセル'));
  const said = await page.textContent('#status');
  // The first press of the held keys asked for a destination (none was scripted: cancelled); the
  // repeat asked for nothing more.
  await keys([['down', 'S'], ['up', 'S'], ['up', 'Shift'], ['up', 'Control']]);
  await waitIdle(page);
  assert.equal(said, '保存先の選択をキャンセルしました。未保存の編集は残っています。');
  assert.equal(requests.length, 2);
  assert.deepEqual(dialogs.messages(), []);
});

// The playhead keys and I and O, each from the playhead at 0.6 s (frame 26460) of the 2 s entry
// (88200 frames) with the loop 200..1000; a column is what one CSS pixel of the canvas shows.
test('the playhead keys: a column, a beat of the shown grid, the ends; I and O set the loop at the playhead', async () => {
  const H = 26460;
  const cases = [
    // name, set-up, keys, expected: head (frames, or a function of the column), loop, focus...
    ['Home goes to the start', {}, ['Home'], { head: 0 }],
    ['End goes to the end', {}, ['End'], { head: 88200 }],
    ['ArrowRight moves one column', {}, ['ArrowRight'], { head: (c) => H + c }],
    ['ArrowLeft moves one column back', {}, ['ArrowLeft'], { head: (c) => H - c }],
    ['ArrowLeft held repeats', {}, [['down', 'ArrowLeft'], ['down', 'ArrowLeft'], ['up', 'ArrowLeft']], { head: (c) => H - 2 * c }],
    ['Shift+ArrowRight without the grid moves ten columns', {}, ['Shift+ArrowRight'], { head: (c) => H + 10 * c }],
    ['Shift+ArrowRight with the grid goes to the next beat', { grid: true }, ['Shift+ArrowRight'], { head: 44100 }],
    ['Shift+ArrowLeft with the grid goes to the beat before', { grid: true }, ['Shift+ArrowLeft'], { head: 22050 }],
    ['a playhead on a beat goes on to the next one', { grid: true, at: 1 }, ['Shift+ArrowRight'], { head: 66150 }],
    ['the grid keeps to its origin', { grid: true, origin: 4410 }, ['Shift+ArrowRight'], { head: 48510 }],
    ['ArrowLeft at the start stays there', { at: 0 }, ['ArrowLeft'], { head: 0 }],
    ['End in a zoomed view brings the end into view', { zoom: 700 }, ['End'], { head: 88200, endInView: true }],
    ['an arrow in a field is the field\'s', { focus: 'start' }, ['ArrowRight'], { head: H, focus: 'start' }],
    ['the arrows with a dialog open move nothing', { dialog: true }, ['ArrowRight', 'Home'], { head: H }],
    ['O sets OUT at the playhead', {}, ['o'], { loop: [200, H], fields: ['200', String(H)] }],
    ['I sets IN at the playhead', { loop: [100, 40000] }, ['i'], { loop: [H, 40000], fields: [String(H), '40000'] }],
    ['Shift+O too', {}, ['Shift+O'], { loop: [200, H] }],
    ['I past OUT is refused and the fields show the loop as it stands', {}, ['i'],
      { loop: [200, 1000], fields: ['200', '1000'], alert: 'ループ位置または回数が範囲外です。' }],
    ['I and O with a dialog open do nothing', { dialog: true }, ['i', 'o'], { loop: [200, 1000] }],
    ['Ctrl+O is not O', {}, ['Control+o'], { loop: [200, 1000] }],
  ];
  for (const [name, given, press, want] of cases) {
    await reset();
    await page.evaluate((g) => {
      document.getElementById('gridShow').checked = !!g.grid;
      document.getElementById('bpm').value = '120';
      document.getElementById('beatOrigin').value = String(g.origin || 0);
      const zx = document.getElementById('zx');
      zx.value = String(g.zoom || 1);
      zx.dispatchEvent(new Event('input'));
      if (g.loop) setLoop({ start: g.loop[0], end: g.loop[1], count: 0, type: 0, multi: 1 });
      seek(g.at ?? 0.6);
      if (g.focus) document.getElementById(g.focus).focus();
      if (g.dialog) {
        document.getElementById('tools').showModal();
        document.activeElement.blur();
      }
    }, given);
    const alerts = dialogs.messages().length;
    await keys(press);
    await waitIdle(page);
    const seen = await page.evaluate(() => {
      const v = currentView();
      return {
        head: Math.round(pos() * active.meta.rate),
        column: v.span / document.getElementById('wave').clientWidth,
        endInView: v.start + v.span >= buffer.length && v.span < buffer.length,
        loop: [active.loop.start, active.loop.end],
        fields: [document.getElementById('start').value, document.getElementById('end').value],
        focus: document.activeElement === document.body ? 'body' : document.activeElement.id,
      };
    });
    if (typeof want.head === 'function') {
      assert.ok(Math.abs(seen.head - want.head(seen.column)) <= 1, `${name}: head ${seen.head}, want ${want.head(seen.column)}`);
    } else if (want.head !== undefined) assert.equal(seen.head, want.head, `${name}: head`);
    for (const field of ['loop', 'fields', 'focus', 'endInView']) {
      if (field in want) assert.deepEqual(seen[field], want[field], `${name}: ${field}`);
    }
    if (!('loop' in want)) assert.deepEqual(seen.loop, given.loop || [200, 1000], `${name}: the loop stays`);
    assert.deepEqual(dialogs.messages().slice(alerts), want.alert ? [want.alert] : [], `${name}: alerts`);
  }
  await page.evaluate(() => {
    document.getElementById('gridShow').checked = false;
    document.getElementById('zx').value = '1';
    document.getElementById('zx').dispatchEvent(new Event('input'));
  });
});
