// The screen's fixed measures and colours as the engine computes them, at the window sizes where
// the layout changes: the two columns and the narrow side bar, the list's least height, the start
// guide that gives way to a low window, the edit bar that stays at the top while the main area
// scrolls, the range fill of the sliders, the expanded waveform, and every fixed dark colour.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openPage, startServer, suite } from './support/harness.mjs';
import {
  addThroughDialog, dialogScript, pageDialogs, removeTempFolders, selectEntry, tempFolder, wavWithLoops,
} from './support-library.mjs';

let s;
before(async () => (s = await suite()));
after(async () => s?.close());

const open = (width, height) => openPage(s.browser, s.server, undefined, { viewport: { width, height } });

// Computed style values of [selector, property] pairs; a missing element answers null.
function styles(page, pairs) {
  return page.evaluate(
    (list) =>
      list.map(([sel, prop]) => {
        const e = document.querySelector(sel);
        return e ? getComputedStyle(e).getPropertyValue(prop) : null;
      }),
    pairs,
  );
}

function box(page, sel) {
  return page.evaluate((q) => {
    const r = document.querySelector(q).getBoundingClientRect();
    return { top: r.top, height: r.height, width: r.width, bottom: r.bottom };
  }, sel);
}

test('regions, base text and the side bar at the sizes where the layout changes', async () => {
  // [width, height, side bar width, start guide shown, list's least height]
  const cases = [
    [1280, 800, 234, true, 100],
    [1101, 721, 234, true, 100],
    [1100, 720, 180, true, 90],
    [1000, 671, 180, true, 90],
    [1280, 670, 234, false, 90],
    [960, 640, 180, false, 90],
  ];
  for (const [w, h, side, guide, least] of cases) {
    const { page, context, problems } = await open(w, h);
    const at = `${w} × ${h}`;
    assert.equal((await box(page, '.side')).width, side, `${at}: side bar`);
    assert.equal((await box(page, '.main')).width, w - side, `${at}: main area`);
    const [body, guideDisplay, listMin] = await page.evaluate(() => {
      const b = getComputedStyle(document.body);
      return [
        [b.fontSize, b.fontFamily.split(',').slice(0, 3).join(','), b.color, b.backgroundColor, b.height],
        getComputedStyle(document.getElementById('startGuide')).display,
        getComputedStyle(document.getElementById('drop')).minHeight,
      ];
    });
    assert.deepEqual(
      body,
      ['13px', '"Segoe UI Variable", "Segoe UI", "Yu Gothic UI"', 'rgb(37, 40, 45)', 'rgb(255, 255, 255)', `${h}px`],
      at,
    );
    assert.equal(guideDisplay !== 'none', guide, `${at}: start guide`);
    assert.equal(listMin, `${least}px`, `${at}: list`);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('fixed light colours and sizes of the side bar, filters and status line', async () => {
  const { page, context } = await open(1280, 800);
  const pairs = [
    ['.side', 'background-color', 'rgb(240, 243, 248)'],
    ['.side', 'border-right-width', '1px'],
    ['.side', 'border-right-color', 'rgb(220, 226, 234)'],
    ['.nav.active', 'background-color', 'rgb(217, 233, 252)'],
    ['.nav.active', 'color', 'rgb(9, 105, 197)'],
    ['.dropbox', 'border-top-style', 'dashed'],
    ['#status', 'font-size', '12px'],
    ['#status', 'color', 'rgb(118, 129, 142)'],
  ];
  assert.deepEqual(await styles(page, pairs.map(([q, p]) => [q, p])), pairs.map((x) => x[2]));
  // The drop box sits at the bottom of the side bar, over the divider and the full-width exit.
  const [side, dropbox, quit] = [await box(page, '.side'), await box(page, '#dropbox'), await box(page, '#quit')];
  assert.ok(quit.bottom <= side.bottom && side.bottom - quit.bottom <= 20, 'exit at the bottom');
  assert.ok(dropbox.bottom < quit.top && quit.top - dropbox.bottom <= 40, 'drop box just above it');
  // Full width inside the side bar's padding and its right border.
  assert.equal(quit.width, side.width - 2 * 12 - 1);
  await context.close();
});

test('the list takes the height the others leave; below its least the main area scrolls and the edit bar stays on top', async () => {
  const { page, context } = await open(1280, 900);
  // Tall enough: nothing scrolls and the list fills the space between the header and its footer.
  const fit = await page.evaluate(() => {
    const m = document.querySelector('.main');
    const used = [...m.children].filter((e) => getComputedStyle(e).display !== 'none').reduce((a, e) => a + e.getBoundingClientRect().height, 0);
    return { scroll: m.scrollHeight - m.clientHeight, free: m.clientHeight - used, list: document.getElementById('drop').getBoundingClientRect().height };
  });
  assert.equal(fit.scroll, 0);
  assert.ok(Math.abs(fit.free) < 1, `space left over: ${fit.free}`);
  assert.ok(fit.list > 100, `list ${fit.list}`);
  // Low: the list keeps its least height and the main area scrolls; scrolled past the list, the
  // edit bar stays at its top.
  await page.setViewportSize({ width: 1280, height: 300 });
  assert.equal((await box(page, '#drop')).height, 90);
  const scrolled = await page.evaluate(() => {
    const m = document.querySelector('.main');
    m.scrollTop = m.scrollHeight;
    return { moved: m.scrollTop, bar: document.querySelector('.editbar').getBoundingClientRect().top, main: m.getBoundingClientRect().top };
  });
  assert.ok(scrolled.moved > 0, 'the main area scrolls');
  assert.equal(scrolled.bar, scrolled.main);
  await context.close();
});

test('sliders fill up to their value in the theme colours', async () => {
  const { page, context } = await open(1280, 800);
  const fills = () =>
    page.evaluate(() =>
      ['vol', 'seek', 'pan', 'zx', 'zy'].map((id) => {
        const e = document.getElementById(id);
        return [e.style.getPropertyValue('--progress'), getComputedStyle(e).backgroundImage];
      }),
    );
  const light = await fills();
  assert.equal(light[0][0], '75%');
  for (const [p, image] of light) assert.equal(image, `linear-gradient(to right, rgb(8, 121, 233) ${p}, rgb(220, 225, 232) ${p})`);
  // An input moves the fill with the value.
  await page.evaluate(() => {
    const v = document.getElementById('vol');
    v.value = '30';
    v.dispatchEvent(new Event('input'));
  });
  await page.click('#themeMode');
  const dark = await fills();
  assert.equal(dark[0][0], '30%');
  for (const [p, image] of dark) assert.equal(image, `linear-gradient(to right, rgb(48, 153, 255) ${p}, rgb(68, 78, 91) ${p})`);
  await context.close();
});

test('the expanded waveform: one column, no side bar or list, the editor and its waveform grow', async () => {
  const { page, context } = await open(1280, 800);
  const before = (await box(page, '#waveBox')).height;
  await page.click('#focusWave');
  const got = await page.evaluate(() => ({
    columns: getComputedStyle(document.body).gridTemplateColumns,
    hidden: ['.side', '#drop', '.list-foot'].map((q) => getComputedStyle(document.querySelector(q)).display),
    editor: document.querySelector('.editor').getBoundingClientRect().height,
    wave: document.getElementById('waveBox').getBoundingClientRect().height,
    scroll: document.querySelector('.main').scrollHeight - document.querySelector('.main').clientHeight,
  }));
  assert.equal(got.columns, '1280px');
  assert.deepEqual(got.hidden, ['none', 'none', 'none']);
  assert.ok(got.editor >= 360, `editor ${got.editor}`);
  assert.ok(got.wave > before, `waveform ${got.wave} after ${before}`);
  assert.equal(got.scroll, 0, 'the editor takes the remaining height, no more');
  // Low window: the editor keeps 360 pixels and the waveform 120.
  await page.setViewportSize({ width: 1280, height: 400 });
  assert.ok((await box(page, '.editor')).height >= 360);
  assert.ok((await box(page, '#waveBox')).height >= 120);
  await page.click('#focusWave');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.side')).display), 'flex');
  await context.close();
});

test('the licence texts scroll in a box of at most 36% of the window height, as selectable text', async () => {
  const { page, context } = await open(1280, 800);
  await page.click('#moreTools');
  const got = await page.evaluate(() => {
    const v = document.querySelector('#tools .version');
    v.open = true;
    v.querySelector('.notices-box').open = true;
    const list = document.getElementById('licenceList');
    const entries = [...list.querySelectorAll('details.licence')];
    entries.forEach((d) => (d.open = true));
    const c = getComputedStyle(list);
    return {
      height: list.getBoundingClientRect().height,
      scrolls: list.scrollHeight > list.clientHeight && c.overflowY === 'auto',
      select: c.userSelect,
      last: entries[entries.length - 1].querySelector('summary').textContent,
      paragraphs: [...v.querySelectorAll(':scope > p')].map((p) => p.textContent),
    };
  });
  assert.ok(got.height <= 0.36 * 800 + 0.5, `licence box ${got.height}`);
  assert.ok(got.scrolls);
  assert.equal(got.select, 'text');
  assert.equal(got.last, 'Pending checks / 確認待ち');
  assert.deepEqual(got.paragraphs.slice(0, 1), ['Tonvale Sorvinta Ver.1.00']);
  assert.equal(got.paragraphs.length, 4, 'version, maker, address, credits');
  await context.close();
});

// The everyday path at the least window and at a large one, in both languages, with six files
// whose long names cannot fit: nothing scrolls, the list shows four rows or more with the name
// column ellipsised and no other column lost, the edit bar keeps one line, the loop fields and
// the status line are in view; the tools dialog's close button shows even with every section
// of the dialog opened.
test('the least window and a large one hold the everyday path without scrolling, in both languages', async () => {
  const server = await startServer({ dialogs: [] });
  const script = dialogScript(server.config);
  const dir = tempFolder();
  const paths = [];
  for (let i = 0; i < 6; i++) {
    paths.push(wavWithLoops(join(dir, `a-long-name-of-a-piece-of-background-music-for-the-list-${i}.wav`), { loops: [[1000, 30000, 0]] }));
  }
  try {
    for (const [w, h, rows] of [[960, 640, 4], [1600, 1000, 6]]) {
      for (const lang of ['ja', 'en']) {
        const at = `${w} × ${h} ${lang}`;
        const { page, context, problems } = await openPage(s.browser, server, undefined, { viewport: { width: w, height: h } });
        pageDialogs(page);
        await addThroughDialog(page, script, paths, 6);
        await selectEntry(page, paths[0].slice(dir.length + 1));
        await page.evaluate((l) => tnLanguage.set(l), lang);
        const got = await page.evaluate(() => {
          const rect = (e) => e.getBoundingClientRect();
          const main = document.querySelector('.main');
          const list = document.getElementById('drop');
          const bar = document.querySelector('.editbar');
          const buttons = [...bar.querySelectorAll('button')].map((b) => rect(b));
          const name = document.querySelector('#rows td:nth-child(2)');
          const shownRows = [...document.querySelectorAll('#rows tr')].filter((tr) => rect(tr).bottom <= rect(list).bottom + 0.5);
          return {
            scroll: main.scrollHeight - main.clientHeight,
            rows: shownRows.length,
            sideways: list.scrollWidth - list.clientWidth,
            cells: [...document.querySelectorAll('#rows tr:first-child td')].slice(2).map((td) => td.scrollWidth <= td.clientWidth),
            ellipsised: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
            nameTitle: name.title,
            // One line: every button's middle within a few pixels of the others'.
            barLines: Math.max(...buttons.map((r) => r.top + r.height / 2)) - Math.min(...buttons.map((r) => r.top + r.height / 2)) < 4 ? 1 : 2,
            barInside: buttons.every((r) => r.right <= rect(bar).right) && bar.scrollWidth <= bar.clientWidth,
            fields: ['start', 'end', 'len', 'count', 'stage'].map((id) => rect(document.getElementById(id)).bottom <= innerHeight),
            status: rect(document.getElementById('status')).bottom <= innerHeight,
          };
        });
        assert.equal(got.scroll, 0, `${at}: the main area scrolls`);
        assert.ok(got.rows >= rows, `${at}: ${got.rows} rows in view`);
        assert.equal(got.sideways, 0, `${at}: the list scrolls sideways`);
        assert.deepEqual(got.cells, got.cells.map(() => true), `${at}: every other column whole`);
        if (w === 960) assert.ok(got.ellipsised, `${at}: the name ellipsised`);
        assert.equal(got.nameTitle, paths[0].slice(dir.length + 1), `${at}: the whole name as the title`);
        assert.equal(got.barLines, 1, `${at}: the edit bar on one line`);
        assert.ok(got.barInside, `${at}: the edit bar's buttons inside it`);
        assert.deepEqual(got.fields, [true, true, true, true, true], `${at}: the loop fields in view`);
        assert.ok(got.status, `${at}: the status line in view`);

        await page.click('#moreTools');
        const close = await page.evaluate(() => {
          const tools = document.getElementById('tools');
          for (const d of tools.querySelectorAll('details')) d.open = true;
          const shows = () => {
            const b = document.getElementById('toolsClose').getBoundingClientRect();
            const t = tools.getBoundingClientRect();
            return b.top >= t.top && b.bottom <= t.bottom && b.bottom <= innerHeight && b.right <= innerWidth && b.height > 0;
          };
          const out = [shows()];
          tools.scrollTop = 0;
          out.push(shows());
          tools.scrollTop = tools.scrollHeight;
          out.push(shows());
          return out;
        });
        assert.deepEqual(close, [true, true, true], `${at}: the close button in view`);
        await page.click('#toolsClose');
        assert.deepEqual(await page.$$eval('dialog[open]', (d) => d.length), 0);
        assert.deepEqual(problems, []);
        await context.close();
      }
    }
  } finally {
    await server.stop();
    removeTempFolders();
  }
});
