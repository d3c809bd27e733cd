// The diagnostics log: its bounds, its two global handlers and the log view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { suite, startServer, launchBrowser } from './support/harness.mjs';

let s;
before(async () => (s = await suite()));
after(async () => s?.close());

// Fixes the clock text so that whole log contents can be predicted.
const STAMP = '2026-01-02T03:04:05.678Z';
function fixClock(page) {
  return page.evaluate((stamp) => {
    Date.prototype.toISOString = () => stamp;
    gl = '';
  }, STAMP);
}

test('an entry is a line break, an ISO UTC time with milliseconds, a blank and at most 600 characters', async () => {
  const { page, context } = await s.open();
  const got = await page.evaluate(() => {
    gl = '';
    const e = new Error('x');
    e.stack = 'S'.repeat(2000);
    tnLog(e);
    return gl;
  });
  assert.match(got, /^\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z S{600}$/);
  await context.close();
});

test('the text of an entry: the stack when there is one, else the value as text', async () => {
  const { page, context } = await s.open();
  await fixClock(page);
  const cases = [
    ['an error without stack uses its text', '(() => { const e = new Error("boom"); e.stack = undefined; return e; })()', 'Error: boom'],
    ['a plain text', '"読込失敗：abc"', '読込失敗：abc'],
    ['a number', '42', '42'],
    ['undefined', 'undefined', 'undefined'],
    ['an object without a text form', 'Object.create(null)', '[object Object]'],
  ];
  for (const [name, expr, text] of cases) {
    const got = await page.evaluate((expr) => {
      gl = '';
      tnLog((0, eval)(expr));
      return gl;
    }, expr);
    assert.equal(got, `\n${STAMP} ${text}`, name);
  }
  await context.close();
});

test('after many errors the log is exactly the last 3000 characters of all entries', async () => {
  const { page, context } = await s.open();
  await fixClock(page);
  const { log, all } = await page.evaluate((stamp) => {
    let all = '';
    for (let i = 0; i < 40; i++) {
      const text = String(i).padStart(3, '0') + ':' + 'ab'.repeat(60 + i);
      tnLog(text);
      all += '\n' + stamp + ' ' + text.slice(0, 600);
    }
    return { log: gl, all };
  }, STAMP);
  assert.ok(all.length > 3000);
  assert.equal(log.length, 3000);
  assert.equal(log, all.slice(-3000));
  await context.close();
});

test('uncaught errors and unhandled rejections are logged; before the start ends the status line says so', async () => {
  const { page, context } = await s.open();
  const initial = await page.locator('#status').textContent();
  const after = await page.evaluate(async () => {
    gl = '';
    setTimeout(() => {
      throw new TypeError('late failure');
    });
    Promise.reject(new RangeError('rejected reason'));
    Promise.reject('bare reason');
    // Wait for the three entries themselves, however late a busy machine runs the handlers.
    await new Promise((r) => {
      const seen = () => ['late failure', 'rejected reason', 'bare reason'].every((t) => gl.includes(t));
      const poll = () => (seen() ? r() : setTimeout(poll, 5));
      poll();
    });
    return { gl, status: gd('status').textContent };
  });
  assert.match(after.gl, /TypeError: late failure/);
  assert.match(after.gl, /RangeError: rejected reason/);
  assert.match(after.gl, /Z bare reason/);
  assert.equal(after.status, initial, 'after the start an error does not touch the status line');

  const during = await page.evaluate(async () => {
    gb = false; // as if the application script had not reached its end
    setTimeout(() => {
      throw new Error('start failure');
    });
    await new Promise((r) => {
      const poll = () => (gl.includes('start failure') ? r() : setTimeout(poll, 5));
      poll();
    });
    gb = true;
    return { gl, status: gd('status').textContent };
  });
  assert.match(during.gl, /Error: start failure/);
  assert.equal(during.status, '初期化エラー：診断ログを確認');
  await context.close();
});

test('the tools dialog opens modally, shows the log selected for copying, and closes', async () => {
  const { page, context } = await s.open();
  assert.equal(await page.locator('#tnText').isHidden(), true);
  await page.click('#moreTools');
  assert.equal(await page.evaluate(() => gd('tools').open && gd('tools').matches(':modal')), true);

  await page.evaluate(() => (gl = ''));
  await page.click('#tnDiag');
  const empty = await page.evaluate(() => {
    const t = gd('tnText');
    return { hidden: t.hidden, value: t.value, a: t.selectionStart, b: t.selectionEnd };
  });
  assert.deepEqual(empty, { hidden: false, value: 'Tonvale Ver.1.00\nNo errors', a: 0, b: 26 });

  await page.evaluate(() => tnLog('不正な WAV ループ'));
  await page.click('#tnDiag');
  const full = await page.evaluate(() => {
    const t = gd('tnText');
    return { value: t.value, gl, a: t.selectionStart, b: t.selectionEnd };
  });
  assert.equal(full.value, 'Tonvale Ver.1.00\n' + full.gl);
  assert.deepEqual([full.a, full.b], [0, full.value.length]);

  await page.click('#toolsClose');
  assert.equal(await page.evaluate(() => gd('tools').open), false);
  await context.close();
});

test('an error inside the application script stops the start there and says so', async () => {
  const html = readFileSync(process.env.SORVINTA_PAGE_HTML, 'utf8');
  const end = /\n\s*gb = true;/g;
  assert.equal(html.match(end)?.length, 1, 'the application script ends by setting gb');
  const server = await startServer({ pageText: html.replace(end, (m) => '\nnull.startFailure;' + m) });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(server.url, { waitUntil: 'load' });
    await page.waitForFunction(() => gl !== '');
    const got = await page.evaluate(() => ({ gb, gl, status: gd('status').textContent, tools: typeof tnLanguage.tr }));
    assert.equal(got.gb, false);
    assert.match(got.gl, /TypeError: Cannot read properties of null \(reading 'startFailure'\)/);
    assert.equal(got.status, '初期化エラー：診断ログを確認');
    assert.equal(got.tools, 'function', 'the scripts before it still work');
    // The diagnostics view is reachable, so the user can copy the log.
    await page.click('#moreTools');
    await page.click('#tnDiag');
    assert.match(await page.inputValue('#tnText'), /^Tonvale Ver\.1\.00\n\n.*startFailure/s);
  } finally {
    await browser.close();
    await server.stop();
  }
});
