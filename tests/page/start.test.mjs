// The served document: its structure, its connection constants, the core module, the notices
// link the host inserts, and a start without console errors under the page's CSP.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { suite } from './support/harness.mjs';

let s;
before(async () => (s = await suite()));
after(async () => s?.close());

test('the page starts without any console error or CSP violation', async () => {
  const { page, context, problems } = await s.open();
  const violations = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const seen = [];
        document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
        // Give late work of the start (the core module, the settings answer) time to run.
        tnCoreReady.then(() => setTimeout(() => resolve(seen), 100));
      }),
  );
  assert.deepEqual(violations, []);
  assert.deepEqual(problems, []);
  assert.equal(await page.evaluate(() => gl), '');
  await context.close();
});

test('the document: language, title, one style element and the three scripts in order', async () => {
  const { page, context } = await s.open();
  const got = await page.evaluate(() => ({
    title: document.title,
    viewport: document.querySelector('meta[name="viewport"]').content,
    styles: document.querySelectorAll('style').length,
    scripts: [...document.scripts].map((el) => el.textContent.slice(0, 400)),
    status: gd('status').textContent,
  }));
  assert.equal(got.title, 'Tonvale Sorvinta Ver.1.00');
  assert.equal(got.viewport, 'width=device-width, initial-scale=1');
  assert.equal(got.styles, 1);
  assert.equal(got.scripts.length, 4, 'three scripts of the page and the notices script of the host');
  assert.match(got.scripts[0], /var tnLanguage/);
  assert.match(got.scripts[1], /var gl = ''/);
  assert.match(got.scripts[2], /const encoderBase = 'http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}';/);
  assert.match(got.scripts[2], /const encoderToken = '[0-9a-f]{64}';/);
  assert.equal(got.status, '準備完了 • 読み込みだけではファイルを変更しません');

  // The raw text: lang "ja" and the closing tag once, at the very end of what the host sends.
  const html = await (await page.request.get(s.server.url)).text();
  assert.match(html, /^<!DOCTYPE html>\n<html lang="ja">/);
  assert.equal(html.split('</html>').length, 2);
  assert.ok(html.endsWith('</html>'));
  assert.ok(!html.includes('PORTX') && !html.includes('TOKENXXXX'));
  await context.close();
});

test('the connection constants name this service and its key', async () => {
  const { page, context } = await s.open();
  const [base, token] = await page.evaluate(() => [encoderBase, encoderToken]);
  assert.equal(base + '/', s.server.url);
  assert.match(token, /^[0-9a-f]{64}$/);
  await context.close();
});

test('the core module starts in the page', async () => {
  const { page, context } = await s.open();
  const got = await page.evaluate(async () => {
    const api = await tnCoreReady;
    return [api !== null, typeof api.isCount, typeof api.valid];
  });
  assert.deepEqual(got, [true, 'function', 'function']);
  await context.close();
});

test('the host inserts the notices link just before tnDiag, and it serves the notices', async () => {
  const { page, context } = await s.open();
  const link = await page.evaluate(() => {
    const a = gd('tnDiag').previousElementSibling;
    return a && { tag: a.tagName, text: a.textContent, href: a.getAttribute('href'), target: a.target, rel: a.rel, abs: a.href };
  });
  assert.deepEqual(
    { ...link, abs: undefined },
    { tag: 'A', text: '配布ライセンス / Third-party notices', href: 'notices', target: '_blank', rel: 'noopener noreferrer', abs: undefined },
  );
  assert.equal(link.abs, s.server.url + 'notices');
  const served = await page.request.get(link.abs);
  assert.equal(served.headers()['content-type'], 'text/plain; charset=utf-8');
  assert.equal(await served.text(), readFileSync(process.env.SORVINTA_NOTICES_TXT, 'utf8'));
  await context.close();
});

// The shipped page as a user gets it, without the tests' probe.
async function plainPage() {
  const context = await s.browser.newContext();
  const page = await context.newPage();
  await page.goto(s.server.url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof gb !== 'undefined' && gb === true);
  return { page, context };
}

test('the application script runs strict, as the assembled page ships it', async () => {
  const { page, context } = await plainPage();
  const app = await page.evaluate(() => document.scripts[2].textContent);
  // A directive prologue is the script's first statement; nothing but blanks may come before it.
  assert.match(app, /^\s*"use strict";\n/);
  await context.close();
  // And the engine agrees: the script's own functions refuse `caller`, which only strict code does.
  const probed = await s.open();
  const refused = await probed.page.evaluate(() =>
    ['setLoop', 'transfer', 'nReq'].map((name) => {
      try {
        void tnApp[name].caller;
        return false;
      } catch {
        return true;
      }
    }),
  );
  assert.deepEqual(refused, [true, true, true]);
  await probed.context.close();
});

test('no name of the application script reaches the window but the shared ones', async () => {
  const { page, context } = await plainPage();
  const added = await page.evaluate(() => {
    const frame = document.createElement('iframe');
    document.body.append(frame);
    const builtIn = new Set(Object.getOwnPropertyNames(frame.contentWindow));
    frame.remove();
    return Object.getOwnPropertyNames(window).filter((n) => !builtIn.has(n)).sort();
  });
  // The language script's and the diagnostics script's globals; the element ids the browser
  // itself exposes as window names are not own properties.
  assert.deepEqual(added, ['gb', 'gd', 'gl', 'gr', 'tnLanguage', 'tnLog']);
  const hidden = await page.evaluate(() =>
    ['files', 'active', 'render', 'selFile', 'saveProj', 'store', 'wav', 'tnCoreReady', 'tnProbe'].filter(
      (n) => typeof globalThis[n] !== 'undefined',
    ),
  );
  assert.deepEqual(hidden, []);
  await context.close();
});
