// nReq against the real service: the key header, the statuses and their messages, the lost
// connection, and the retained-backup notice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from './support/harness.mjs';

let browser, folder;
before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(join(tmpdir(), 'sorvinta-nreq-'));
  writeFileSync(join(folder, 'a.wav'), Buffer.from('RIFF....WAVE'));
  writeFileSync(join(folder, 'notes.txt'), 'not audio');
});
after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

// Runs nReq in the page; answers {status, body} on success or {error} with the message.
function call(page, path, options) {
  return page.evaluate(
    async ([path, options]) => {
      try {
        const res = await nReq(path, options);
        return { status: res.status, body: await res.text() };
      } catch (e) {
        return { error: e.message };
      }
    },
    [path, options],
  );
}

test('nReq sends the page key and reports each refusal with its message', async () => {
  const server = await startServer({ dialogs: [join(folder, 'a.wav'), join(folder, 'notes.txt')] });
  try {
    const { page, context } = await openPage(browser, server);
    const keys = [];
    page.on('request', (r) => {
      if (r.url().startsWith(server.url + 'native-')) keys.push(r.headers()['x-tonvale-key']);
    });

    // Success: the dialog chose a.wav, so the grant list names it.
    const opened = await call(page, 'native-open', { method: 'POST' });
    assert.equal(opened.status, 200);
    const [file] = JSON.parse(opened.body);
    assert.equal(file.name, 'a.wav');
    assert.match(file.id, /^[0-9a-f]{64}$/);

    const cases = [
      // [name, path, options, message]
      ['a refusal shows the server text without its line feed', 'native-open', { method: 'POST' }, '対応音声ファイルのみ選択してください'],
      ['an unknown grant', 'native-read?id=' + '0'.repeat(64), undefined, 'ファイルを選び直してください'],
      ['no such route', 'native-nothing', undefined, '404 page not found'],
      // 409 (here: an overwrite of a file never read) always reads as a cancelled save.
      ['409 is a cancelled save', 'native-write?backup=1&id=' + file.id, { method: 'POST', body: 'x' }, '保存がキャンセルされました'],
    ];
    for (const [name, path, options, message] of cases) {
      assert.deepEqual(await call(page, path, options), { error: message }, name);
    }
    const token = await page.evaluate(() => encoderToken);
    assert.ok(keys.length >= 5);
    assert.deepEqual(new Set(keys), new Set([token]));
    await context.close();
  } finally {
    await server.stop();
  }
});

test('a status without a body text reads "HTTP " and the status', async () => {
  const server = await startServer();
  try {
    const { page, context } = await openPage(browser, server);
    // The service always sends a message with its refusals; an empty body can only come from
    // something between the page and the service, so it is made here by the browser.
    await page.route('**/native-empty', (r) => r.fulfill({ status: 502, body: ' \n' }));
    assert.deepEqual(await call(page, 'native-empty'), { error: 'HTTP 502' });
    await context.close();
  } finally {
    await server.stop();
  }
});

test('a request that cannot be made reads as the internal connection error', async () => {
  const server = await startServer();
  const { page, context } = await openPage(browser, server);
  await server.stop();
  assert.deepEqual(await call(page, 'native-open', { method: 'POST' }), { error: '内部接続エラー。再起動してください。' });
  await context.close();
});

test('a retained backup is announced in the language of the page', async () => {
  const server = await startServer();
  try {
    const { page, context } = await openPage(browser, server);
    // The header comes with a successful overwrite whose backup could not be removed; the
    // service cannot be made to fail that removal from here, so the answer is made by the browser.
    await page.route('**/native-retained', (r) =>
      r.fulfill({ status: 200, headers: { 'X-Tonvale-Backup-Retained': '1' }, body: '{}' }),
    );
    await page.route('**/native-kept', (r) => r.fulfill({ status: 200, headers: { 'X-Tonvale-Backup-Retained': '0' }, body: '{}' }));
    const shown = [];
    page.on('dialog', (d) => {
      shown.push(d.message());
      d.accept();
    });
    assert.equal((await call(page, 'native-retained')).status, 200);
    assert.equal((await call(page, 'native-kept')).status, 200);
    await page.click('#languageMode');
    assert.equal((await call(page, 'native-retained')).status, 200);
    assert.deepEqual(shown, [
      '保存できましたが、一時バックアップを削除できませんでした。',
      'Saved successfully, but the temporary backup could not be removed.',
    ]);
    await context.close();
  } finally {
    await server.stop();
  }
});
