// The language switch: the translation rules, the rewriting of the document with its
// exclusions, and the dialog wrappers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { suite } from './support/harness.mjs';

let s;
before(async () => (s = await suite()));
after(async () => s?.close());

function english(page) {
  return page.evaluate(() => tnLanguage.set('en'));
}

test('tr follows its rules in English and changes nothing in Japanese', async () => {
  const { page, context } = await s.open();
  const cases = [
    // [name, input, English]
    ['a whole key', '終了', 'Exit'],
    ['a whole key keeps its surrounding blanks', '  終了 \n', '  Exit \n'],
    ['a long key inside a text', '読込失敗：不正な WAV ループ', 'Load failed: Invalid WAV loop'],
    ['a short key only as a whole text', 'テスト終了', 'テスト終了'],
    ['the 3-character fragment 件保存', '5件保存', '5 files saved'],
    ['the 3-character fragment 測定値', '測定値: -14.2', 'Measured value: -14.2'],
    ['other short keys are not fragments', '停止中の曲', '停止中の曲'],
    ['the list summary', '12 ファイル / 未保存 3', '12 files / Unsaved 3'],
    ['the list summary without unsaved part', '7 ファイル', '7 files'],
    ['a ready status keeps the file name', '準備完了 • 夏の曲.wav', 'Ready • 夏の曲.wav'],
    ['tap count', 'Tap: 4 回', 'Tap: 4 taps'],
    // A count of one takes the singular in English, wherever the count stands.
    ['one file in the list summary', '1 ファイル / 未保存 1', '1 file / Unsaved 1'],
    ['eleven files in the list summary', '11 ファイル', '11 files'],
    ['one tap', 'Tap: 1 回', 'Tap: 1 tap'],
    ['one file saved', '1 件保存', '1 file saved'],
    ['one file saved, then a file name', '1 件保存 / a.wav', '1 file saved / a.wav'],
    ['eleven and 0.1 are no count of one', '11 件保存 / 0.1 件保存', '11 files saved / 0.1 files saved'],
    ['one edited file, with the overwrite line', '1 件の編集内容を保存します。\n上書き保存（失敗時のみバックアップ保持）',
      '1 file with changes will be saved.\nOverwrite (backup kept only on failure)'],
    ['two edited files', '2 件の編集内容を保存します。', '2 files with changes will be saved.'],
    ['one candidate', '1 件の候補を検出', '1 candidate detected'],
    ['no candidates', '0 件の候補を検出', '0 candidates detected'],
    ['one transfer target', '1件にループ位置を転送しますか？', '1 file: transfer the loop points?'],
    ['one file transferred', '1件に転送（未保存）', '1 file transferred (unsaved)'],
    ['no tempo estimate', '推定できませんでした', 'Could not estimate tempo'],
    ['fragments with blanks splice', '選択範囲を削除（クリッピング注意）', 'Delete Selection (clipping warning)'],
    ['unknown Japanese text', 'こんにちは', 'こんにちは'],
    ['text without Japanese', 'Loop 1 · 0 – 100', 'Loop 1 · 0 – 100'],
    // One key, several places: the English has to fit each of them.
    ['全体 is the fit button and the gain scope option', '全体', 'All'],
    ['対象 labels the search mode and the gain scope', '対象', 'Scope'],
    ['the refused gain or target field', '設定値を確認してください', 'Check the target value'],
    ['a candidate shown as the selection', '選択範囲に表示', 'Show as Selection'],
  ];
  await english(page);
  for (const [name, input, expected] of cases) {
    assert.equal(await page.evaluate((s) => tnLanguage.tr(s), input), expected, name);
  }
  assert.deepEqual(await page.evaluate(() => [tnLanguage.tr(5), tnLanguage.tr(null), tnLanguage.tr(undefined)]), [5, null, undefined]);
  await page.evaluate(() => tnLanguage.set('ja'));
  for (const [name, input] of cases) {
    assert.equal(await page.evaluate((s) => tnLanguage.tr(s), input), input, 'Japanese: ' + name);
  }
  await context.close();
});

const allPairs = readFileSync(new URL('../../page/dictionary.tsv', import.meta.url), 'utf8')
  .split('\n')
  .filter((l) => l !== '')
  .map((l) => l.split('\t'));
// "text@id": the English of a text in one place only.
const placePairs = allPairs.filter(([k]) => /^.+@[A-Za-z][\w-]*$/.test(k));
// "text#1": the English of a counted fragment after the count 1, never a text of its own.
const onePairs = allPairs.filter(([k]) => /#1$/.test(k));

test('every dictionary pair reaches the page intact', async () => {
  const { page, context } = await s.open();
  const pairs = allPairs.filter((p) => !placePairs.includes(p) && !onePairs.includes(p));
  await english(page);
  const wrong = await page.evaluate((pairs) => {
    return pairs
      .filter(([k]) => k === k.trim())
      .filter(([k, v]) => tnLanguage.tr(k) !== v)
      .map(([k, v]) => `${k} -> ${tnLanguage.tr(k)} (want ${v})`);
  }, pairs);
  // A counted fragment's singular comes out after the count 1.
  wrong.push(...(await page.evaluate((ones) => {
    return ones
      .map(([k, v]) => ['1' + k.slice(0, -2), '1' + v])
      .filter(([t, v]) => tnLanguage.tr(t) !== v)
      .map(([t, v]) => `${t} -> ${tnLanguage.tr(t)} (want ${v})`);
  }, onePairs)));
  assert.deepEqual(wrong, []);
  await context.close();
});

// Texts and attributes inside an element (its labels too), as [where, value].
function textsAt(page, id) {
  return page.evaluate((id) => {
    const el = gd(id);
    const out = [];
    const walk = (n, path) => {
      if (n.nodeType === 3 && n.nodeValue.trim()) out.push([path, n.nodeValue]);
      if (n.nodeType !== 1) return;
      for (const a of ['title', 'placeholder', 'aria-label']) if (n.hasAttribute(a)) out.push([path + '@' + a, n.getAttribute(a)]);
      [...n.childNodes].forEach((c, i) => walk(c, path + '/' + i));
    };
    if (el) [el, ...(el.labels || [])].forEach((e, i) => walk(e, String(i)));
    return out;
  }, id);
}

test('a text with two meanings takes the English of its place', async () => {
  const { page, context } = await s.open();
  // Every place entry names a place that holds its text, and the text reads its place's English
  // there, whatever the plain entry says.
  for (const [key, want] of placePairs) {
    const [text, id] = key.split('@');
    const where = (await textsAt(page, id)).filter(([, v]) => v.trim() === text).map(([w]) => w);
    assert.ok(where.length > 0, `${key}: the text is not at #${id}`);
    await english(page);
    const shown = new Map(await textsAt(page, id));
    for (const w of where) assert.equal(shown.get(w).trim(), want, `${key} at ${w}`);
    await page.evaluate(() => tnLanguage.set('ja'));
  }

  // The exit button and the selection's end field share "終了"; the list's alerts keep the plain
  // entry, and text written into the field's label later still reads as the field's.
  const label = (id) => page.evaluate((id) => gd(id).labels[0].firstChild.nodeValue, id);
  await page.click('#languageMode');
  assert.deepEqual(
    [await page.locator('#quit').textContent(), await label('selB'), await label('selA'), await page.evaluate(() => tnLanguage.tr('終了'))],
    ['Exit', 'End ', 'Start ', 'Exit'],
  );
  await page.evaluate(() => {
    gd('selB').labels[0].firstChild.nodeValue = '終了';
    gd('selB').setAttribute('aria-label', '終了');
  });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await page.evaluate(() => [gd('selB').labels[0].firstChild.nodeValue, gd('selB').getAttribute('aria-label')]), ['End', 'End']);
  await page.click('#languageMode');
  assert.deepEqual(
    [await page.locator('#quit').textContent(), await label('selB'), await page.evaluate(() => gd('selB').getAttribute('aria-label'))],
    ['終了', '終了', '終了'],
  );
  await context.close();
});

// Every text node and every title/placeholder/aria-label below the body.
function snapshot(page) {
  return page.evaluate(() => {
    const out = [];
    const walk = (n, path) => {
      if (n.nodeType === 3) out.push(path + ' #text ' + JSON.stringify(n.nodeValue));
      if (n.nodeType !== 1 || n.tagName === 'SCRIPT' || n.tagName === 'STYLE') return;
      for (const a of ['title', 'placeholder', 'aria-label']) {
        if (n.hasAttribute(a)) out.push(path + ' @' + a + ' ' + JSON.stringify(n.getAttribute(a)));
      }
      [...n.childNodes].forEach((c, i) => walk(c, path + '/' + i));
    };
    walk(document.body, 'body');
    return out;
  });
}

// Content that later parts write: a library row with a Japanese file name, the track title,
// the effect line and user text in a text area.
function addFixture(page) {
  return page.evaluate(() => {
    const row = document.createElement('tr');
    for (const text of ['', '終了', 'WAV', '44100']) {
      const td = document.createElement('td');
      td.textContent = text;
      row.append(td);
    }
    row.cells[1].title = '未保存';
    gd('rows').append(row);
    // The effect line and the gain dialog's file name are the page's own elements when it has them.
    const fx = gd('fxInfo') || document.createElement('div');
    fx.id = 'fxInfo';
    fx.textContent = '夏の曲 / 選択 1.00 s';
    fx.title = '夏の曲 / 選択 2.00 s';
    const other = document.createElement('span');
    other.textContent = '終了';
    other.title = '終了';
    fx.append(other);
    if (!fx.isConnected) document.body.append(fx);
    const area = document.createElement('textarea');
    area.textContent = '閉じる';
    document.body.append(area);
    const amp = gd('ampFile') || document.createElement('span');
    amp.id = 'ampFile';
    amp.textContent = '閉じる.wav';
    if (!amp.isConnected) document.body.append(amp);
    // Attributes follow the same rules as texts: in the track only the placeholder changes.
    gd('track').title = 'ファイルを選択してください';
    const trackName = document.createElement('span');
    trackName.title = '終了';
    gd('track').append(trackName);
  });
}

test('switching to English rewrites the document except its excluded parts', async () => {
  const { page, context } = await s.open();
  await addFixture(page);
  await page.evaluate(() => {
    window.active = { name: '夏の曲' };
    window.changes = 0;
    gd('languageMode').addEventListener('change', () => changes++);
  });
  await page.click('#languageMode');
  const got = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    button: [gd('languageMode').value, gd('languageMode').textContent, gd('languageMode').title],
    changes,
    status: gd('status').textContent,
    summary: gd('summary').textContent,
    search: [gd('search').placeholder, gd('search').title, gd('search').getAttribute('aria-label')],
    theme: gd('themeMode').textContent,
    filter: document.querySelector('.nav[data-filter="1"] span').textContent,
    track: gd('track').textContent,
    trackTitles: [gd('track').title, gd('track').lastChild.title],
    fileCell: [gd('rows').rows[0].cells[1].textContent, gd('rows').rows[0].cells[1].title],
    formatCell: gd('rows').rows[0].cells[2].textContent,
    fx: gd('fxInfo').firstChild.nodeValue,
    fxOther: gd('fxInfo').lastChild.textContent,
    fxTitles: [gd('fxInfo').title, gd('fxInfo').lastChild.title],
    area: document.querySelector('body > textarea').value,
    amp: gd('ampFile').textContent,
    style: document.querySelector('style').textContent.includes('[data-theme="dark"]'),
  }));
  assert.deepEqual(got, {
    lang: 'en',
    button: ['en', '日本語', 'Language / 言語'],
    changes: 1,
    status: 'Ready • Loading does not modify files',
    summary: '0 files / Unsaved 0',
    search: ['Search', 'Search the file list (Ctrl+F)', 'Search the file list (Ctrl+F)'],
    theme: '☾ Dark',
    filter: 'With Loop',
    track: 'Select a file',
    trackTitles: ['Select a file', '終了'],
    fileCell: ['終了', '未保存'],
    formatCell: 'WAV',
    fx: '夏の曲 / Selection 1.00 s',
    fxOther: '終了',
    fxTitles: ['夏の曲 / Selection 2.00 s', '終了'],
    area: '閉じる',
    amp: '閉じる.wav',
    style: true,
  });
  await context.close();
});

test('text written while English is on is shown in English; the track keeps file names', async () => {
  const { page, context } = await s.open();
  await english(page);
  const got = await page.evaluate(async () => {
    gd('status').textContent = '準備完了 • 日本語の名前.wav';
    gd('track').textContent = '終了';
    const added = document.createElement('div');
    added.innerHTML = '<b title="閉じる">全件クリア</b>';
    document.body.append(added);
    gd('summary').firstChild.nodeValue = '3 ファイル / 未保存 1';
    gd('clear').setAttribute('title', '閉じる');
    await new Promise((r) => setTimeout(r, 0));
    return {
      status: gd('status').textContent,
      track: gd('track').textContent,
      added: [added.firstChild.textContent, added.firstChild.title],
      summary: gd('summary').textContent,
      clearTitle: gd('clear').title,
    };
  });
  assert.deepEqual(got, {
    status: 'Ready • 日本語の名前.wav',
    track: '終了',
    added: ['Clear All', 'Close'],
    summary: '3 files / Unsaved 1',
    clearTitle: 'Close',
  });
  await context.close();
});

test('switching to English and back restores every text and attribute exactly', async () => {
  const { page, context } = await s.open();
  await addFixture(page);
  await page.evaluate(() => (window.active = { name: '夏の曲' }));
  const japanese = await snapshot(page);
  await page.click('#languageMode');
  const inEnglish = await snapshot(page);
  assert.notDeepEqual(inEnglish, japanese);
  await page.click('#languageMode');
  const back = await snapshot(page);
  assert.deepEqual(back.filter((x, i) => x !== japanese[i]), []);
  assert.deepEqual(back, japanese);
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.lang, gd('languageMode').value, gd('languageMode').textContent]),
    ['ja', 'ja', 'EN'],
  );

  // A text that code wrote while English was on comes back as what code wrote.
  await page.click('#languageMode');
  await page.evaluate(() => (gd('status').textContent = '保存完了'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await page.locator('#status').textContent(), 'Saved');
  await page.click('#languageMode');
  assert.equal(await page.locator('#status').textContent(), '保存完了');
  await context.close();
});

test('"restore" switches to the language the button holds', async () => {
  const { page, context } = await s.open();
  const got = await page.evaluate(() => {
    const b = gd('languageMode');
    const seen = [];
    b.value = 'en';
    b.dispatchEvent(new Event('restore'));
    seen.push([document.documentElement.lang, b.textContent, gd('add').textContent]);
    b.value = 'fr';
    b.dispatchEvent(new Event('restore'));
    seen.push([document.documentElement.lang, b.value, gd('add').textContent]);
    return seen;
  });
  assert.deepEqual(got, [
    ['en', '日本語', '+ Add Files'],
    ['ja', 'ja', '＋ ファイルを追加'],
  ]);
  await context.close();
});

test('alert, confirm and prompt show their message through the dictionary', async () => {
  const { page, context } = await s.open();
  const shown = [];
  page.on('dialog', async (d) => {
    shown.push([d.type(), d.message(), d.defaultValue()]);
    await (d.type() === 'prompt' ? d.accept('answer') : d.accept());
  });
  const results = await page.evaluate(() => {
    const r = [];
    tnLanguage.set('en');
    alert('保存完了');
    r.push(confirm('未保存の変更を破棄しますか？'));
    r.push(prompt('閉じる', '既定の値'));
    tnLanguage.set('ja');
    alert('保存完了');
    return r;
  });
  assert.deepEqual(results, [true, 'answer']);
  assert.deepEqual(shown, [
    ['alert', 'Saved', ''],
    ['confirm', 'Discard unsaved changes?', ''],
    ['prompt', 'Close', '既定の値'],
    ['alert', '保存完了', ''],
  ]);
  await context.close();
});

test('in English no Japanese is left on the screen except the bilingual texts', async () => {
  const { page, context } = await s.open();
  await english(page);
  const left = await page.evaluate(() => {
    const jp = /[\u3041-\u3093\u30A1-\u30F6\u4E00-\u9FAF]/;
    const out = [];
    const walk = (n) => {
      if (n.nodeType === 3 && jp.test(n.nodeValue)) out.push(n.nodeValue.trim());
      if (n.nodeType !== 1 || ['SCRIPT', 'STYLE', 'TEXTAREA'].includes(n.tagName)) return;
      for (const a of ['title', 'placeholder', 'aria-label']) {
        if (n.hasAttribute(a) && jp.test(n.getAttribute(a))) out.push(n.getAttribute(a));
      }
      n.childNodes.forEach(walk);
    };
    walk(document.body);
    return out;
  });
  const bilingual = new Set([
    'Language / 言語',
    '日本語',
    'Third-Party Notices / ライセンス原文',
    'Pending checks / 確認待ち',
    '配布ライセンス / Third-party notices',
  ]);
  assert.deepEqual(left.filter((t) => !bilingual.has(t)), []);
  await context.close();
});
