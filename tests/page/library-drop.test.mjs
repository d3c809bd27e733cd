// Files dropped on the page, with a stand-in for the host's message bridge that answers as the
// host does: real grants (taken from the test server), no answer at all, or never asked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, probedContext } from './support/harness.mjs';
import { tempFolder, removeTempFolders, wavWithLoops, oggWithTags, dialogScript, pageDialogs, waitIdle, sndfileLoops } from './support-library.mjs';

let server, browser, dir, script;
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

// The bridge records every drop message; in mode "grant" it answers with `reply` (and `refused`).
function bridge() {
  const events = new EventTarget();
  window.__drop = { mode: 'silent', posts: [], reply: null, refused: undefined };
  window.chrome = {
    webview: {
      postMessageWithAdditionalObjects(message, objects) {
        window.__drop.posts.push({ message, count: objects.length, names: Array.from(objects, (f) => f.name) });
        if (window.__drop.mode !== 'grant') return;
        const { id } = JSON.parse(message.slice('TONVALE_DROP_V1:'.length));
        setTimeout(() => events.dispatchEvent(new MessageEvent('message', {
          data: { kind: 'tonvale-drop-result', id, files: window.__drop.reply, refused: window.__drop.refused },
        })), 10);
      },
      addEventListener: (...a) => events.addEventListener(...a),
      removeEventListener: (...a) => events.removeEventListener(...a),
    },
  };
}

async function openWithBridge() {
  const context = await probedContext(browser);
  await context.addInitScript(bridge);
  const page = await context.newPage();
  await page.goto(server.url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof gb !== 'undefined' && gb === true);
  return { page, context, dialogs: pageDialogs(page) };
}

// Drops files (name + bytes) on the document, as a drag from the desktop would.
function drop(page, list) {
  return page.evaluate((items) => {
    const dt = new DataTransfer();
    for (const { name, bytes } of items) dt.items.add(new File([new Uint8Array(bytes)], name));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, list);
}

const item = (path, name = path.split('/').pop()) => ({ name, bytes: [...readFileSync(path)] });

test('granted drops get handles; an entry added so is overwritten in place', async () => {
  const a = wavWithLoops(join(dir, 'drop-a.wav'));
  const b = oggWithTags(join(dir, 'drop-b.ogg'), { LOOPSTART: 0, LOOPLENGTH: 100 });
  const c = wavWithLoops(join(dir, 'drop-c.wav'), { seconds: 0.5 });
  const { page, context } = await openWithBridge();
  // Real grants for a and b, as the host would make for the dropped paths.
  script.open(a, b);
  const grants = await page.evaluate(async () => (await nReq('native-open', { method: 'POST' })).json());
  await page.evaluate((g) => {
    window.__drop.mode = 'grant';
    // c was refused by the host (null); b's grant names another file than the one dropped second.
    window.__drop.reply = [g[0], g[1], null];
  }, grants);
  await drop(page, [item(a), item(c, 'renamed.wav'), item(c)]);
  await page.waitForFunction(() => files.length === 3);
  await waitIdle(page);
  const posted = await page.evaluate(() => window.__drop.posts);
  assert.equal(posted.length, 1);
  assert.equal(posted[0].count, 3);
  const msg = JSON.parse(posted[0].message.slice('TONVALE_DROP_V1:'.length));
  assert.match(msg.id, /^[0-9a-f]{32}$/);
  assert.equal(msg.key, await page.evaluate(() => encoderToken));
  assert.deepEqual(await page.evaluate(() => files.map((f) => f.handle && f.handle.id)), [grants[0].id, null, null]);

  await page.click('#newloop');
  await page.evaluate(() => saveProj('overwrite'));
  await waitIdle(page);
  assert.equal(await page.textContent('#status'), '1 件保存');
  assert.deepEqual(sndfileLoops(a), [[0, 44100, 0]]);
  await context.close();
});

// This engine's drops (and the files the editor is started with) bring no File objects: the host
// answers for paths it knows. Every file is listed in the reply's order; a refused one with the
// host's reason, a granted one that cannot be read with the read's error, and none stops the rest.
test('a drop without File objects lists granted files, and refused or unreadable ones with the reason', async () => {
  const a = wavWithLoops(join(dir, 'bare-a.wav'));
  const gone = wavWithLoops(join(dir, 'bare-gone.wav'), { seconds: 0.5 });
  const { page, context, dialogs } = await openWithBridge();
  script.open(gone, a);
  const grants = await page.evaluate(async () => (await nReq('native-open', { method: 'POST' })).json());
  unlinkSync(gone); // granted, then gone before it is read
  await page.evaluate((g) => {
    window.__drop.mode = 'grant';
    window.__drop.reply = [g[0], null, g[1]];
    window.__drop.refused = [null, { name: 'notes.txt', message: '対応していないファイル形式です' }, null];
  }, grants);
  await drop(page, []);
  await page.waitForFunction(() => files.length === 3);
  await waitIdle(page);
  const entries = await page.evaluate(() => files.map((f) => [f.name, f.handle && f.handle.id, f.error || null, !!f.meta]));
  assert.deepEqual(entries, [
    ['bare-gone.wav', grants[0].id, 'ファイルが見つからないか、サイズが上限を超えています', false],
    ['notes.txt', null, '対応していないファイル形式です', false],
    ['bare-a.wav', grants[1].id, null, true],
  ]);
  assert.equal(await page.evaluate(() => active && active.name), 'bare-a.wav');
  assert.deepEqual(dialogs.messages(), []);
  await context.close();
});

test('without an answer the files are added without handles', async () => {
  const a = wavWithLoops(join(dir, 'quiet-a.wav'));
  const { page, context } = await openWithBridge();
  await drop(page, [item(a)]);
  await page.waitForFunction(() => files.length === 1, null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => files[0].handle), null);
  assert.equal(await page.evaluate(() => window.__drop.posts.length), 1);
  await context.close();
});

test('64 dropped files are asked for, 65 are not', async () => {
  const a = wavWithLoops(join(dir, 'many.wav'), { seconds: 0.1 });
  const bytes = [...readFileSync(a)];
  const list = (n) => Array.from({ length: n }, (_, i) => ({ name: `many-${i}.wav`, bytes }));
  for (const n of [64, 65]) {
    const { page, context } = await openWithBridge();
    await drop(page, list(n));
    await page.waitForFunction((k) => files.length === k, n, { timeout: 20000 });
    const posts = await page.evaluate(() => window.__drop.posts.map((p) => p.count));
    assert.deepEqual(posts, n === 64 ? [64] : [], `${n} files`);
    assert.equal(await page.evaluate(() => files.every((f) => f.handle === null)), true);
    await context.close();
  }
});

test('a drag over the window outlines the list until it leaves', async () => {
  const { page, context } = await openWithBridge();
  const has = () => page.evaluate(() => document.getElementById('drop').classList.contains('drop'));
  await page.evaluate(() => document.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true })));
  assert.equal(await has(), true);
  await page.evaluate(() => document.dispatchEvent(new DragEvent('dragleave', { bubbles: true, relatedTarget: null })));
  assert.equal(await has(), false);
  await context.close();
});
