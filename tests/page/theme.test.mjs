// The theme switch: the button's value, the document's data-theme, the label and pressed state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, suite } from './support/harness.mjs';

let s;
before(async () => (s = await suite()));
after(async () => s?.close());

function state(page) {
  return page.evaluate(() => {
    const b = gd('themeMode');
    return [b.value, document.documentElement.getAttribute('data-theme'), b.textContent, b.getAttribute('aria-pressed')];
  });
}

test('the page starts light; clicks toggle dark and light and each fires "change"', async () => {
  const { page, context } = await s.open();
  assert.deepEqual(await state(page), ['light', 'light', '☾ ダーク', 'false']);
  await page.evaluate(() => {
    window.changes = 0;
    gd('themeMode').addEventListener('change', () => changes++);
  });
  await page.click('#themeMode');
  assert.deepEqual(await state(page), ['dark', 'dark', '☀ ライト', 'true']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(24, 27, 32)');
  await page.click('#themeMode');
  assert.deepEqual(await state(page), ['light', 'light', '☾ ダーク', 'false']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
  assert.equal(await page.evaluate(() => changes), 2);
  await context.close();
});

test('"restore" applies whatever value the button holds', async () => {
  const { page, context } = await s.open();
  const cases = [
    ['dark', ['dark', 'dark', '☀ ライト', 'true']],
    ['light', ['light', 'light', '☾ ダーク', 'false']],
    // A stored value other than the two is kept as it is and shows the light label.
    ['sepia', ['sepia', 'sepia', '☾ ダーク', 'false']],
  ];
  for (const [value, expected] of cases) {
    await page.evaluate((v) => {
      gd('themeMode').value = v;
      gd('themeMode').dispatchEvent(new Event('restore'));
    }, value);
    assert.deepEqual(await state(page), expected, value);
  }
  await context.close();
});

test('stored settings restore the theme and the language after the page start', async () => {
  const { page, context } = await s.open({ themeMode: 'dark', languageMode: 'en' });
  assert.deepEqual(await state(page), ['dark', 'dark', '☀ Light', 'true']);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.click('#themeMode');
  assert.deepEqual(await state(page), ['light', 'light', '☾ Dark', 'false']);
  await context.close();
});

test('every fixed colour of the dark theme', async () => {
  // Tall enough for the list to show its rows whole.
  const { page, context } = await openPage(s.browser, s.server, undefined, { viewport: { width: 1280, height: 1000 } });
  await page.click('#themeMode');
  // Three plain rows in the table, the first one active, so that the row colours apply.
  await page.evaluate(() => {
    for (let i = 0; i < 3; i++) {
      const tr = document.createElement('tr');
      if (i === 0) tr.className = 'active';
      for (let k = 0; k < 3; k++) tr.appendChild(document.createElement('td')).textContent = 'x';
      gd('rows').appendChild(tr);
    }
    gd('empty').hidden = true;
  });
  const cases = [
    ['body', 'background-color', 'rgb(24, 27, 32)'],
    ['body', 'color', 'rgb(230, 233, 238)'],
    ['.side', 'background-color', 'rgb(34, 38, 45)'],
    ['.side', 'border-right-color', 'rgb(54, 61, 71)'],
    ['.editbar', 'background-color', 'rgb(34, 38, 45)'],
    ['.editbar', 'border-top-color', 'rgb(54, 61, 71)'],
    ['#search', 'background-color', 'rgb(40, 46, 55)'],
    ['#search', 'border-top-color', 'rgb(59, 70, 85)'],
    ['#visibleCount', 'background-color', 'rgb(40, 46, 55)'],
    ['.library th', 'background-color', 'rgb(40, 46, 55)'],
    ['.selbar', 'background-color', 'rgb(40, 46, 55)'],
    ['.dropbox', 'background-color', 'rgb(40, 46, 55)'],
    ['.dropbox', 'border-top-color', 'rgb(59, 70, 85)'],
    ['.hint', 'color', 'rgb(174, 185, 200)'],
    ['#status', 'color', 'rgb(174, 185, 200)'],
    ['.dropbox small', 'color', 'rgb(174, 185, 200)'],
    ['#add', 'background-color', 'rgb(44, 51, 61)'],
    ['#add', 'border-top-color', 'rgb(70, 81, 95)'],
    ['#add', 'color', 'rgb(226, 232, 240)'],
    ['.nav.active', 'background-color', 'rgb(35, 63, 96)'],
    ['.nav.active', 'color', 'rgb(157, 206, 255)'],
    ['#rows tr.active', 'background-color', 'rgb(35, 63, 96)'],
    ['#rows tr.active', 'color', 'rgb(157, 206, 255)'],
    ['#themeMode', 'background-color', 'rgb(35, 63, 96)'],
    ['#rows tr:nth-child(2)', 'background-color', 'rgb(32, 37, 44)'],
    ['.editor', 'background-color', 'rgb(25, 29, 35)'],
    ['.wavebox', 'background-color', 'rgb(32, 38, 46)'],
    ['.wavebox', 'border-top-color', 'rgb(65, 75, 89)'],
    ['#selA', 'background-color', 'rgb(32, 38, 46)'],
    ['#start', 'background-color', 'rgb(32, 38, 46)'],
    ['#tools', 'background-color', 'rgb(36, 42, 50)'],
    ['#tools', 'color', 'rgb(230, 233, 238)'],
  ];
  const got = await page.evaluate(
    (list) => list.map(([q, p]) => getComputedStyle(document.querySelector(q)).getPropertyValue(p)),
    cases,
  );
  assert.deepEqual(got.map((v, i) => [...cases[i].slice(0, 2), v]), cases);
  // Hovered rows, the active one excepted.
  await page.hover('#rows tr:nth-child(3) td');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#rows tr:nth-child(3)')).backgroundColor), 'rgb(41, 59, 80)');
  await page.hover('#rows tr.active td');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#rows tr.active')).backgroundColor), 'rgb(35, 63, 96)');
  await context.close();
});
