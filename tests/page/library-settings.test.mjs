// Settings persistence in Chromium against the test server: restore after a reload, debounced
// and immediate saves, and nothing sent before the stored settings were read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, probedContext } from './support/harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A page whose timers run only when the test moves the clock, with every settings POST recorded.
async function openWithClock(url, { holdSettings = false } = {}) {
  const context = await probedContext(browser);
  await context.clock.install();
  const page = await context.newPage();
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname.endsWith('/settings')) posts.push(JSON.parse(r.postData()));
  });
  let release = null;
  if (holdSettings) {
    const held = new Promise((r) => (release = r));
    await page.route('**/settings', async (route) => {
      if (route.request().method() !== 'GET') return route.continue();
      await held;
      await route.continue();
    });
  }
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof gb !== 'undefined' && gb === true);
  // From here on the page's time moves only when the test says so.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  return { page, context, posts, release: () => release && release() };
}

const stored = (server) => JSON.parse(readFileSync(join(server.config, 'settings.json'), 'utf8'));

test('stored values come back after a reload; unknown select values leave it empty', async () => {
  const server = await startServer({
    settings: { bpm: 140, beats: '3', gridShow: true, autoMode: 'sideways', themeMode: 'dark', appendSuffix: false, diag: 'earlier' },
  });
  try {
    const { page, context } = await openWithClock(server.url);
    await page.waitForFunction(() => settingsRead);
    assert.equal(await page.inputValue('#bpm'), '140', 'a JSON number restores the field');
    assert.equal(await page.inputValue('#beats'), '3');
    assert.equal(await page.isChecked('#gridShow'), true);
    assert.equal(await page.isChecked('#appendSuffix'), false);
    assert.equal(await page.evaluate(() => document.getElementById('autoMode').selectedIndex), -1);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await page.inputValue('#vol'), '75', 'a missing key keeps its default');
    // Changed and reloaded: the new value survives.
    await page.click('#moreTools');
    await page.fill('#beatOrigin', '4410');
    await page.dispatchEvent('#beatOrigin', 'change');
    const saved = savedAnswer(page);
    await page.clock.runFor(200);
    await saved;
    await context.close();
    assert.equal(stored(server).beatOrigin, '4410');
    assert.equal(stored(server).bpm, '140', 'stored as text');
    const again = await openWithClock(server.url);
    await again.page.waitForFunction(() => settingsRead);
    assert.equal(await again.page.inputValue('#beatOrigin'), '4410');
    await again.context.close();
  } finally {
    await server.stop();
  }
});

test('two changes within 150 ms give one save; the theme is saved at once', async () => {
  const server = await startServer({ settings: {} });
  try {
    const { page, context, posts } = await openWithClock(server.url);
    await page.waitForFunction(() => settingsRead);
    assert.equal(posts.length, 0);
    await page.fill('#vol', '30');
    await page.dispatchEvent('#vol', 'change');
    await page.clock.runFor(100);
    await page.check('#snap');
    await page.clock.runFor(100);
    assert.equal(posts.length, 0, 'the first change was put off by the second');
    await page.clock.runFor(100);
    await page.waitForFunction(() => true);
    await expectPosts(posts, 1);
    assert.equal(posts[0].vol, '30');
    assert.equal(posts[0].snap, true);
    assert.deepEqual(Object.keys(posts[0]), [
      'gridShow', 'beatSnap', 'gridUnit', 'beats', 'bpm', 'beatOrigin', 'stereoShow', 'vol', 'autoPrecision',
      'autoIntro', 'autoMode', 'autoMin', 'autoMax', 'fadeCurve', 'snap', 'loop', 'themeMode', 'languageMode', 'appendSuffix',
      'rememberLibrary', 'expFmt', 'expBits', 'expRate', 'expCh', 'oggQuality', 'expAdd', 'diag',
    ].filter((k) => k in posts[0]));
    await page.click('#themeMode'); // no clock movement: it must go out now
    await expectPosts(posts, 2);
    assert.equal(posts[1].themeMode, 'dark');
    await context.close();
  } finally {
    await server.stop();
  }
});

// Resolves when the host has answered a settings POST (so settings.json holds it).
function savedAnswer(page) {
  return page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname.endsWith('/settings'));
}

// Waits (up to 10 s, for a busy machine) until n posts were seen, then checks there are no more.
async function expectPosts(posts, n) {
  for (let i = 0; i < 500 && posts.length < n; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(posts.length, n);
}

test('a change before the settings answer keeps the user value and saves right after the restore', async () => {
  const server = await startServer({ settings: { bpm: '90', beats: '7', themeMode: 'light', diag: '' } });
  try {
    const { page, context, posts, release } = await openWithClock(server.url, { holdSettings: true });
    await page.click('#themeMode');
    await page.click('#moreTools');
    await page.fill('#bpm', '150');
    await page.dispatchEvent('#bpm', 'change');
    await page.clock.runFor(1000);
    assert.equal(posts.length, 0, 'nothing is sent before the answer');
    const saved = savedAnswer(page);
    release();
    await page.waitForFunction(() => settingsRead);
    await saved;
    await expectPosts(posts, 1);
    assert.equal(await page.inputValue('#bpm'), '150', 'the user value is not overwritten');
    assert.equal(await page.inputValue('#beats'), '7', 'untouched controls are restored');
    assert.equal(posts[0].bpm, '150');
    assert.equal(posts[0].beats, '7');
    assert.equal(posts[0].themeMode, 'dark');
    assert.equal(stored(server).beats, '7', 'the stored values survive');
    await context.close();
  } finally {
    await server.stop();
  }
});

test('a failed settings answer keeps the defaults and lets later changes save', async () => {
  const server = await startServer({ settings: {} });
  try {
    const context = await probedContext(browser);
    await context.clock.install();
    const page = await context.newPage();
    await page.route('**/settings', (route) =>
      route.request().method() === 'GET' ? route.fulfill({ status: 200, body: 'not json' }) : route.continue());
    const posts = [];
    page.on('request', (r) => r.method() === 'POST' && r.url().endsWith('/settings') && posts.push(r));
    await page.goto(server.url);
    await page.waitForFunction(() => typeof gb !== 'undefined' && gb && settingsRead);
    assert.equal(await page.evaluate(() => gr), false);
    await page.check('#snap');
    await page.clock.runFor(200);
    await expectPosts(posts, 1);
    await context.close();
  } finally {
    await server.stop();
  }
});

test('the stored log and this run\'s entries together keep the last 3000 characters', async () => {
  const server = await startServer({ settings: { diag: 'o'.repeat(2900) } });
  try {
    const { page, context, posts, release } = await openWithClock(server.url, { holdSettings: true });
    // One entry of exactly 300 characters: line break, 24-character timestamp, blank, text.
    await page.evaluate(() => tnLog('x'.repeat(274)));
    release();
    await page.waitForFunction(() => settingsRead);
    const log = await page.evaluate(() => gl);
    assert.equal(log.length, 3000);
    assert.ok(log.endsWith('x'.repeat(274)));
    assert.ok(log.startsWith('o'.repeat(200)));
    assert.equal(posts.length, 0, 'the merged log is saved after the usual delay');
    const saved = savedAnswer(page);
    await page.clock.runFor(200);
    await saved;
    assert.equal(stored(server).diag, log);
    await context.close();
  } finally {
    await server.stop();
  }
});

test('the conversion dialog opens as last used, and the library switch is kept', async () => {
  const server = await startServer({
    settings: { expFmt: 'FLAC', expBits: '24', expRate: '48000', expCh: '1', oggQuality: '3', expAdd: true, rememberLibrary: false },
  });
  try {
    const { page, context } = await openWithClock(server.url);
    await page.waitForFunction(() => settingsRead);
    const values = () =>
      page.evaluate(() => ['expFmt', 'expBits', 'expRate', 'expCh', 'oggQuality'].map((id) => document.getElementById(id).value));
    assert.deepEqual(await values(), ['FLAC', '24', '48000', '1', '3']);
    assert.equal(await page.isChecked('#expAdd'), true);
    assert.equal(await page.isChecked('#rememberLibrary'), false);
    // Chosen as the dialog's selects are (the dialog itself stays closed here).
    await page.evaluate(() => {
      for (const [id, v] of [['expFmt', 'OGG'], ['oggQuality', '8']]) {
        const c = document.getElementById(id);
        c.value = v;
        c.dispatchEvent(new Event('change'));
      }
    });
    const saved = savedAnswer(page);
    await page.clock.runFor(200);
    await saved;
    await context.close();
    assert.equal(stored(server).expFmt, 'OGG');
    assert.equal(stored(server).oggQuality, '8');
    assert.equal(stored(server).rememberLibrary, false);
  } finally {
    await server.stop();
  }
});

// The stored language is the document's own from the start, before the settings answer arrives.
test('a stored English comes with the document, before the settings are read', async () => {
  const cases = [
    ['en', 'All Files', 'en'],
    ['ja', 'すべてのファイル', 'ja'],
    ['fr', 'すべてのファイル', 'ja'],
  ];
  for (const [stored, heading, lang] of cases) {
    const server = await startServer({ settings: { languageMode: stored } });
    try {
      const { page, context, release } = await openWithClock(server.url, { holdSettings: true });
      const seen = await page.evaluate(() => [
        settingsRead,
        document.documentElement.lang,
        document.getElementById('heading').textContent,
        document.documentElement.hasAttribute('data-language-pending'),
        getComputedStyle(document.body).visibility,
      ]);
      assert.deepEqual(seen, [false, lang, heading, false, 'visible'], stored);
      release();
      await page.waitForFunction(() => settingsRead);
      assert.equal(await page.textContent('#heading'), heading, stored + ' after the settings');
      await context.close();
    } finally {
      await server.stop();
    }
  }
});
