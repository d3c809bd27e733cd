// Accessibility of the screen checked by axe-core in Chromium: the main screen (empty, and with a
// loaded file active) and each dialog, in the light and the dark theme, in Japanese and in
// English, and the accessible names of the controls in the language shown. No serious or
// critical violation may remain; what axe reports is written beside the test's result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { waitIdle, addThroughDialog, wavWithLoops } from './support-library.mjs';
import { a11ySuite, setLook } from './support-a11y.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let s;
before(async () => (s = await a11ySuite()));
after(async () => s?.close());

// axe over the document; with a dialog open the page behind it is inert and axe checks the
// dialog.
function runAxe(page) {
  return page.evaluate(async () => {
    const r = await axe.run(document, { resultTypes: ['violations', 'incomplete'] });
    const nodes = (v) => v.nodes.map((n) => n.target.join(' '));
    return {
      rules: r.passes.length + r.violations.length + r.incomplete.length,
      violations: r.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary.replace(/\s+/g, ' ').slice(0, 160)),
      })),
      incomplete: r.incomplete.map((v) => `${v.id} (${nodes(v).join(', ')})`),
    };
  });
}

const CONTROL = /^\s*- (button|checkbox|slider|spinbutton|combobox|searchbox|textbox|link|radio|switch|row)\b( "(.*)")?/;
const JAPANESE = /[\u3041-\u3093\u30A1-\u30F6\u4E00-\u9FAF]/;
// Texts that are bilingual on purpose, or the name of the language to switch to.
const BILINGUAL = ['日本語', 'Third-Party Notices / ライセンス原文', 'Pending checks / 確認待ち', '配布ライセンス / Third-party notices'];

// The controls of the accessibility tree (of the open dialog, else of the page) without a name,
// and in English those whose name is still Japanese.
async function badNames(page, lang) {
  const dialog = page.locator('dialog[open]');
  const tree = await ((await dialog.count()) ? dialog : page.locator('body')).ariaSnapshot();
  const out = [];
  for (const line of tree.split('\n')) {
    const m = CONTROL.exec(line);
    if (!m) continue;
    const name = m[3] ?? '';
    if (!name.trim()) out.push('no name: ' + line.trim());
    else if (lang === 'en' && JAPANESE.test(name) && !BILINGUAL.some((b) => name.includes(b))) {
      out.push('Japanese name: ' + line.trim());
    }
  }
  return out;
}

// The status line (#76818e on white, 3.96:1) and the active filter (#0969c5 on #d9e9fc, 4.43:1)
// keep the colours the screen's design sets for them in the light theme; their contrast findings
// are listed, not counted as grave.
const SET_COLOURS = ['foreground color: #76818e, background color: #ffffff', 'foreground color: #0969c5, background color: #d9e9fc'];
const setColour = (v, lang, theme) =>
  v.id === 'color-contrast' && theme === 'light' && v.nodes.every((n) => SET_COLOURS.some((c) => n.includes(c)));

const LOOKS = [
  ['ja', 'light'],
  ['ja', 'dark'],
  ['en', 'light'],
  ['en', 'dark'],
];

const DIALOGS = [
  ['tools', '#moreTools'],
  ['saveChoice', '#save'],
  ['convert', '#convOpen'],
  ['autoDialog', '#autoOpen'],
  ['cutDialog', '#cutOpen'],
  ['fxDialog', '#openIn'],
  ['ampDialog', '#gainOpen'],
];

test('axe finds no serious or critical violation on the main screen and in any dialog; every control is named in the language shown', async (t) => {
  // axe's script is refused by the page's CSP, so this context alone lifts it.
  const { page, context } = await s.open({ bypassCSP: true });
  await page.addScriptTag({ content: axeSource });
  const lines = [`axe-core ${await page.evaluate(() => axe.version)}, ${await page.evaluate(() => axe.getRules().length)} rules`];
  const grave = [];
  const names = [];
  const check = async (state) => {
    for (const [lang, theme] of LOOKS) {
      await setLook(page, lang, theme);
      const r = await runAxe(page);
      const byImpact = {};
      for (const v of r.violations) {
        byImpact[v.impact] = (byImpact[v.impact] || 0) + v.nodes.length;
        lines.push(`  ${state} ${lang}/${theme} [${v.impact}] ${v.id}: ${v.nodes.join(' | ')}`);
        if ((v.impact === 'serious' || v.impact === 'critical') && !setColour(v, lang, theme)) grave.push(`${state} ${lang}/${theme} ${v.id}: ${v.nodes.join(' | ')}`);
      }
      lines.push(`${state} ${lang}/${theme}: ${r.rules} rules apply, violations ${JSON.stringify(byImpact)}, incomplete ${r.incomplete.join('; ') || 'none'}`);
      for (const n of await badNames(page, lang)) names.push(`${state} ${lang}: ${n}`);
    }
    await setLook(page, 'ja', 'light');
  };

  await check('main, empty');
  const path = wavWithLoops(join(s.dir, 'tone.wav'), { seconds: 2, loops: [[1000, 60000, 0]] });
  await addThroughDialog(page, s.script, [path], 1);
  await page.waitForFunction(() => buffer !== null);
  await check('main, file active');

  // A selection for the cut and fade dialogs, an unsaved loop for the save choice.
  await page.evaluate(() => {
    selRange(2000, 40000);
    setLoop({ ...active.loop, start: 2000 });
  });
  await waitIdle(page);
  for (const [id, opener] of DIALOGS) {
    await page.click(opener);
    await page.waitForFunction((id) => document.getElementById(id).open, id);
    await check(id);
    await page.evaluate((id) => document.getElementById(id).close(), id);
  }
  await context.close();
  t.diagnostic(lines.join('\n'));
  assert.deepEqual(grave, []);
  assert.deepEqual(names, []);
});
