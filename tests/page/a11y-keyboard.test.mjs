// The screen from the keyboard in Chromium: the library list (reach a row, move between rows,
// make one active, toggle its check box) beside its mouse behaviour; Tab kept inside an open
// dialog and the focus back on its opener when it closes; a visible focus ring in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitIdle, addThroughDialog, wavWithLoops } from './support-library.mjs';
import { a11ySuite, focused, setLook } from './support-a11y.mjs';

let s;
before(async () => (s = await a11ySuite()));
after(async () => s?.close());

test('the library list works from the keyboard and still from the mouse', async () => {
  const { page, context } = await s.open();
  const paths = ['b.wav', 'a.wav', 'c.wav'].map((n) => wavWithLoops(join(s.dir, n), { seconds: 1 }));
  await addThroughDialog(page, s.script, paths, 3);
  const state = () =>
    page.evaluate(() => ({
      active: active && active.name,
      checked: files.map((f) => f.checked),
      boxes: [...document.querySelectorAll('#rows .row-check')].map((b) => b.checked),
    }));

  // Tab reaches the list once, at the active row, and the next Tab leaves it.
  await page.focus('table.library th:last-child');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'b.wav');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'remove');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'b.wav');

  // Arrows, Home and End move; Enter makes the row's entry active and the row keeps the focus.
  const moves = [
    ['ArrowDown', 'a.wav'],
    ['ArrowDown', 'c.wav'],
    ['ArrowDown', 'c.wav'],
    ['Home', 'b.wav'],
    ['End', 'c.wav'],
    ['ArrowUp', 'a.wav'],
  ];
  for (const [key, want] of moves) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), want, key);
  }
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => active.name === 'a.wav');
  await waitIdle(page);
  assert.equal(await focused(page), 'a.wav');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-current')), 'true');

  // Space toggles the row's check box and does not start playback.
  await page.keyboard.press('Space');
  assert.deepEqual(await state(), { active: 'a.wav', checked: [true, false, true], boxes: [true, false, true] });
  assert.equal(await page.evaluate(() => playbackState().playing), false);
  await page.keyboard.press('Space');
  assert.deepEqual((await state()).checked, [true, true, true]);

  // While a save runs the keys move the focus but change nothing, as clicks do.
  await page.evaluate(() => (saveBusy = true));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  assert.equal(await focused(page), 'c.wav');
  assert.deepEqual(await state(), { active: 'a.wav', checked: [true, true, true], boxes: [true, true, true] });
  await page.evaluate(() => (saveBusy = false));

  // The mouse: a click on a row selects it, a click on its check box only toggles it.
  await page.click('#rows tr:has-text("c.wav") .row-check');
  assert.deepEqual(await state(), { active: 'a.wav', checked: [true, true, false], boxes: [true, true, false] });
  await page.click('#rows tr:has-text("b.wav") td:nth-child(3)');
  await page.waitForFunction(() => active.name === 'b.wav');
  await waitIdle(page);

  // A column header sorts with Enter or Space, each press the other way round.
  await page.focus('table.library th:nth-child(2)');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => files.map((f) => f.name)), ['a.wav', 'b.wav', 'c.wav']);
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => files.map((f) => f.name)), ['c.wav', 'b.wav', 'a.wav']);

  // The drop box adds files with Enter, as a click does.
  s.script.open(wavWithLoops(join(s.dir, 'd.wav'), { seconds: 1 }));
  await page.focus('#dropbox');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => files.length === 4);
  await waitIdle(page);
  await context.close();
});

test('Tab stays inside an open dialog, and closing it gives the focus back to its opener', async () => {
  const { page, context } = await s.open();
  const path = wavWithLoops(join(s.dir, 'keys.wav'), { seconds: 1, loops: [[100, 20000, 0]] });
  await addThroughDialog(page, s.script, [path], 1);
  await page.waitForFunction(() => buffer !== null);
  // Opened from the keyboard, the tools dialog keeps Tab and Shift+Tab inside it, around the
  // version box whether it is open or closed.
  await page.focus('#moreTools');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => gd('tools').open);
  const inside = () => page.evaluate(() => gd('tools').contains(document.activeElement) && document.activeElement !== gd('tools'));
  await page.focus('#toolsClose');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'jumpIn');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'toolsClose');
  // Space on the version box's summary opens the box and leaves playback alone.
  await page.focus('details.version > summary');
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('details.version').open, playbackState().playing]), [true, false]);
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
    assert.ok(await inside(), `focus left the dialog at press ${i}`);
  }
  await page.focus('#toolsClose');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !gd('tools').open);
  assert.equal(await focused(page), 'moreTools');

  // The save choice, opened with Ctrl+S from the search field and closed with Escape.
  await page.evaluate(() => setLoop({ ...active.loop, start: 200 }));
  await waitIdle(page);
  await page.focus('#search');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => gd('saveChoice').open);
  assert.equal(await focused(page), 'chooseCopy');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'cancelSaveChoice');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !gd('saveChoice').open);
  assert.equal(await focused(page), 'search');
  await context.close();
});

// The relative luminance contrast of two CSS colours rgb(r, g, b).
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('the control that has the focus from the keyboard is ringed, visibly in both themes', async () => {
  const { page, context } = await s.open();
  const path = wavWithLoops(join(s.dir, 'ring.wav'), { seconds: 1 });
  await addThroughDialog(page, s.script, [path], 1);
  const ring = () =>
    page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor, page: getComputedStyle(document.body).backgroundColor };
    });
  for (const theme of ['light', 'dark']) {
    await setLook(page, 'ja', theme);
    // From the search field: a button, then the list's row, then a slider, each reached by Tab.
    for (const [from, presses, want] of [
      ['#search', 1, 'languageMode'],
      ['table.library th:last-child', 1, 'ring.wav'],
      ['#vol', 1, 'seek'],
    ]) {
      await page.focus(from);
      for (let i = 0; i < presses; i++) await page.keyboard.press('Tab');
      assert.equal(await focused(page), want);
      const r = await ring();
      assert.notEqual(r.style, 'none', `${theme} ${want}`);
      assert.ok(r.width >= 2, `${theme} ${want}: ${r.width}px`);
      assert.ok(contrast(r.color, r.page) >= 3, `${theme} ${want}: ${r.color} on ${r.page}`);
    }
  }
  await context.close();
});
