// The theme switch: the button's value, the document's data-theme, the label and pressed state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite } from './support/harness.mjs';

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
