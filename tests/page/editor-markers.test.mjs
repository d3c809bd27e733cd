// The loop by hand, in Chromium: the IN and OUT handles dragged with the pointer (snapping, the
// live fields, one step on release, cancelled drags, a refused loop), Enter in the loop fields,
// the fields after a refused loop, the play count field of kinds without one, and a dragged loop
// saved and read back by libsndfile and our command-line tool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';
import {
  tempFolder, removeTempFolders, dialogScript, pageDialogs, addThroughDialog, wavWithLoops, oggWithTags, flacWithTags,
  run, sndfileLoops, cliInfo, selectEntry, waitIdle,
} from './support-library.mjs';

let server, browser, script, dir;

before(async () => {
  server = await startServer({ dialogs: [] });
  script = dialogScript(server.config);
  browser = await launchBrowser();
  dir = tempFolder();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeTempFolders();
});

// A page with one 2 s WAV (88200 frames) whose loop is `loop`.
async function withWav(name, loop = [22050, 66150, 0]) {
  const { page } = await openPage(browser, server.url);
  const dialogs = pageDialogs(page);
  const path = wavWithLoops(join(dir, name), { seconds: 2, loops: [loop] });
  await addThroughDialog(page, script, [path], 1);
  await selectEntry(page, name);
  return { page, dialogs, path };
}

// Where a loop point's line and its handle are, in page pixels.
async function handle(page, which) {
  return page.evaluate((which) => {
    const r = document.getElementById('wave').getBoundingClientRect();
    const v = currentView();
    const line = r.left + ((active.loop[which] - v.start) / v.span) * r.width;
    const x = Math.round(which === 'start' ? line + 14 : line - 14);
    return { line, x, y: Math.round(r.bottom - 9), rect: { top: r.top, left: r.left, width: r.width } };
  }, which);
}

// The frame a line dragged to page x stands on, at the whole-file view.
const frameAt = (h, x) => Math.min(88200, Math.max(0, Math.round((88200 * (x - h.rect.left)) / h.rect.width)));

const form = (page) =>
  page.evaluate(() => ['start', 'end', 'len'].map((id) => document.getElementById(id).value));
const state = (page) =>
  page.evaluate(() => ({ loop: [active.loop.start, active.loop.end], undo: active.undo.length, dirty: active.dirty, selection: getSelection() }));

test('a handle drags its loop point: live in the fields, one step on release, snapped, clamped; cancelled drags change nothing', async () => {
  const { page, dialogs } = await withWav('drag.wav');
  const cases = [
    // name, marker, pixels moved (or a function of the handle), how the drag ends, options,
    // expected loop (a function of the frame the line was dragged to, f) or null for "as it was"
    ['IN to the right', 'start', 100, 'up', {}, (f) => [f, 66150]],
    ['OUT to the left', 'end', -100, 'up', {}, (f) => [22050, f]],
    ['IN past OUT stops one frame before it', 'start', (h) => h.rect.width * 0.75 + 40 - (h.line - h.rect.left), 'up', {},
      () => [66149, 66150]],
    ['OUT past the end of the file stops at it', 'end', (h) => h.rect.left + h.rect.width - 2 - h.x, 'up', {}, () => [22050, 88200]],
    ['IN with the beat grid snaps to the nearest beat', 'start', (h) => h.rect.width * 0.2, 'up', { beatSnap: true },
      () => [44100, 66150]],
    ['IN beside a selection edge at the same frame moves the loop, not the selection', 'start', 100, 'up', { selection: [22050, 40000] },
      (f) => [f, 66150]],
    ['released above the canvas', 'start', 100, 'outside', {}, null],
    ['Escape before the release, with a selection that stays', 'start', 100, 'escape', { selection: [1000, 5000] }, null],
    ['a pointer cancel', 'end', -100, 'cancel', {}, null],
  ];
  for (const [name, which, by, end, opts, want] of cases) {
    await page.evaluate((o) => {
      setLoop({ start: 22050, end: 66150, count: 0, type: 0, multi: 1 });
      selRange(...(o.selection || [0, 0]));
      document.getElementById('beatSnap').checked = !!o.beatSnap;
      document.getElementById('snap').checked = false;
    }, opts);
    const before = await state(page);
    const h = await handle(page, which);
    const px = Math.round(typeof by === 'function' ? by(h) : by);
    const to = h.x + px;
    await page.mouse.move(h.x, h.y);
    await page.mouse.down();
    await page.mouse.move(to, h.y, { steps: 5 });
    // While it moves, the fields and the status line follow; the loop itself is not touched.
    const live = await form(page);
    const dragged = Math.max(which === 'start' ? 0 : before.loop[0] + 1, Math.min(frameAt(h, h.line + px), which === 'start' ? before.loop[1] - 1 : 88200));
    assert.equal(live[which === 'start' ? 0 : 1], String(dragged), `${name}: live field`);
    assert.match(await page.textContent('#status'), which === 'start' ? /^IN [\d,]+ samples \/ / : /^OUT [\d,]+ samples \/ /, `${name}: readout`);
    assert.deepEqual((await state(page)).loop, before.loop, `${name}: nothing applied before the release`);
    if (end === 'outside') {
      await page.mouse.move(to, h.rect.top - 40);
      await page.mouse.up();
    } else if (end === 'escape') {
      await page.keyboard.press('Escape');
      await page.mouse.up();
    } else if (end === 'cancel') {
      await page.evaluate(() => document.getElementById('wave').dispatchEvent(new PointerEvent('pointercancel', { bubbles: true })));
      await page.mouse.up();
    } else await page.mouse.up();
    const after = await state(page);
    assert.deepEqual(after.selection, before.selection, `${name}: the selection stays`);
    if (!want) {
      assert.deepEqual([after.loop, after.undo], [before.loop, before.undo], `${name}: the loop as it was`);
      assert.deepEqual(await form(page), ['22050', '66150', '44100'], `${name}: the fields as they were`);
      assert.equal(await page.textContent('#status'), 'ループ位置の変更を取り消しました', `${name}: said`);
      continue;
    }
    assert.deepEqual(after.loop, want(dragged), name);
    assert.equal(after.undo, before.undo + 1, `${name}: one step`);
    assert.deepEqual(await form(page), [...after.loop.map(String), String(after.loop[1] - after.loop[0])], `${name}: fields`);
  }
  assert.deepEqual(dialogs.messages(), []);

  // With zero-crossing snapping the released point is the snap of where it was dragged.
  await page.evaluate(() => {
    setLoop({ start: 22050, end: 66150, count: 0, type: 0, multi: 1 });
    document.getElementById('beatSnap').checked = false;
    document.getElementById('snap').checked = true;
  });
  const h = await handle(page, 'start');
  await page.mouse.move(h.x, h.y);
  await page.mouse.down();
  await page.mouse.move(h.x + 77, h.y, { steps: 5 });
  const dragged = Number((await form(page))[0]);
  await page.mouse.up();
  const snapped = await page.evaluate(() => active.loop.start);
  assert.equal(snapped, await page.evaluate((n) => snapPoint(n), dragged));
  // The 440 Hz tone crosses zero there: the snapped frame follows a change of sign.
  const [a, b] = await page.evaluate((i) => [buffer.getChannelData(0)[i - 1], buffer.getChannelData(0)[i]], snapped);
  assert.ok(a * b <= 0 || Math.abs(b) < 0.01, `frame ${snapped}: ${a}, ${b}`);
  assert.notEqual(snapped, dragged);
  await page.context().close();
});

test('a loop refused as any loop edit is: the alert, and the fields show the loop as it stands', async () => {
  // The file's own loop runs past its end (the list says so); dragging IN keeps the bad OUT.
  const { page, dialogs } = await withWav('refused.wav', [1000, 100000, 0]);
  const h = await handle(page, 'start');
  await page.mouse.move(h.x, h.y);
  await page.mouse.down();
  await page.mouse.move(h.x + 60, h.y, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(dialogs.messages(), ['ループ位置または回数が範囲外です。']);
  assert.deepEqual((await state(page)).loop, [1000, 100000]);
  assert.deepEqual(await form(page), ['1000', '100000', '99000']);

  // Typed numbers: applied by the button or by Enter; refused ones give way to the loop.
  await page.evaluate(() => setLoop({ start: 22050, end: 66150, count: 0, type: 0, multi: 1 }));
  const undo = (await state(page)).undo;
  const cases = [
    // name, typed [field, value] pairs, how it is applied, expected loop, alert
    ['Enter in IN', [['start', '3000']], 'Enter', [3000, 66150], null],
    ['Enter in the length', [['len', '1000']], 'Enter', [3000, 4000], null],
    ['OUT before IN by the button', [['end', '1000']], 'button', [3000, 4000], 'ループ位置または回数が範囲外です。'],
    ['OUT past the end by Enter', [['end', '900000']], 'Enter', [3000, 4000], 'ループ位置または回数が範囲外です。'],
    ['an empty IN by Enter', [['start', '']], 'Enter', [3000, 4000], '開始・終了を入力してください'],
    ['Shift+Enter applies nothing', [['start', '10']], 'Shift+Enter', [3000, 4000], null],
  ];
  let steps = undo;
  for (const [name, typed, how, want, alert] of cases) {
    const seen = dialogs.messages().length;
    for (const [id, value] of typed) await page.fill('#' + id, value);
    if (how === 'button') await page.click('#stage');
    else await page.press('#' + typed.at(-1)[0], how);
    const s = await state(page);
    assert.deepEqual(s.loop, want, name);
    assert.deepEqual(dialogs.messages().slice(seen), alert ? [alert] : [], `${name}: alert`);
    if (how !== 'Shift+Enter') {
      assert.deepEqual(await form(page), [...want.map(String), String(want[1] - want[0])], `${name}: fields`);
    }
    if (!alert && how === 'Enter') steps++;
    assert.equal(s.undo, steps, `${name}: steps`);
  }
  await page.context().close();
});

test('the play count field: editable for WAV, shown as not editable with its reason for AIFF, Ogg and FLAC', async () => {
  const { page } = await openPage(browser, server.url);
  const wav = wavWithLoops(join(dir, 'count.wav'));
  const aiff = join(dir, 'count.aiff');
  run('sox', [wav, aiff]);
  const ogg = oggWithTags(join(dir, 'count.ogg'), { LOOPSTART: 100, LOOPLENGTH: 1000 });
  const flac = flacWithTags(join(dir, 'count.flac'), { LOOPSTART: 100, LOOPLENGTH: 1000 });
  await addThroughDialog(page, script, [wav, aiff, ogg, flac], 4);
  const look = () =>
    page.evaluate(() => {
      const c = document.getElementById('count');
      const s = getComputedStyle(c);
      return { disabled: c.disabled, title: c.title, label: c.closest('label').title, background: s.backgroundColor, cursor: s.cursor };
    });
  await selectEntry(page, 'count.wav');
  const editable = await look();
  assert.deepEqual([editable.disabled, editable.title, editable.label], [false, '', '']);
  const reason = 'この形式はループの再生回数を持ちません';
  for (const name of ['count.aiff', 'count.ogg', 'count.flac']) {
    await selectEntry(page, name);
    const c = await look();
    assert.deepEqual([c.disabled, c.title, c.label, c.cursor], [true, reason, reason, 'not-allowed'], name);
    assert.notEqual(c.background, editable.background, `${name}: looks different from an editable field`);
    await page.click('#count', { force: true });
    await page.keyboard.type('7');
    assert.equal(await page.inputValue('#count'), '', `${name}: typing does nothing`);
  }
  await page.evaluate(() => tnLanguage.set('en'));
  assert.equal((await look()).title, 'This format does not store a loop play count');
  await selectEntry(page, 'count.wav');
  assert.equal((await look()).title, '');
  await page.context().close();
});

test('a loop dragged by its handles is what the saved file holds', async () => {
  const { page, dialogs, path } = await withWav('saved.wav');
  for (const [which, by] of [['start', 120], ['end', -80]]) {
    const h = await handle(page, which);
    await page.mouse.move(h.x, h.y);
    await page.mouse.down();
    await page.mouse.move(h.x + by, h.y, { steps: 4 });
    await page.mouse.up();
  }
  const loop = (await state(page)).loop;
  assert.notDeepEqual(loop, [22050, 66150]);
  assert.equal(await page.evaluate(() => active.undo.length), 2);
  await page.click('#save');
  await page.waitForSelector('#saveChoice[open]');
  await page.click('#chooseOverwrite');
  await page.waitForFunction(() => document.getElementById('status').textContent === '1 件保存');
  await waitIdle(page);
  assert.deepEqual(dialogs.messages(), ['1 件の編集内容を保存します。\n上書き保存（失敗時のみバックアップ保持）']);
  assert.deepEqual(sndfileLoops(path), [[loop[0], loop[1], 0]]);
  const info = cliInfo(path);
  assert.deepEqual([info.loop.start, info.loop.end], loop);
  await page.context().close();
});
