// Every text that the core, the service or the page can show reads whole in English: the texts
// are collected from the code itself, and each must be a dictionary key, or, where code splices a
// variable part into it, be made only of dictionary fragments. The substring rule alone would
// turn a text without an entry into half a translation ("操作がキャンセルされました" would come
// out as "操作がCancelされました").
//
// Where the texts come from:
// - core/, service/ and vorbis/: every Japanese string literal of the code (errors thrown by the
//   readers and writers, refusals of the routes); comments do not count.
// - host/: only the texts of a Failure, the one way a host text travels to the page (through a
//   route); message boxes and dialog titles are GTK's, shown before or beside the page, never
//   translated by it. A C++ literal that holds script for the page has its own strings collected.
// - page/ and tools/: every Japanese string literal of the JavaScript (statuses, alerts, confirms,
//   errors, labels set from code, what the assembly puts into the document) and every text node
//   and title, placeholder and aria-label of the markup, outside the parts that are never
//   rewritten.
// Files are found by extension wherever they lie in those folders, so moving a script changes
// nothing here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

// What the page counts as Japanese: hiragana, katakana and the common ideographs.
const JAPANESE = /[\u3041-\u3093\u30A1-\u30F6\u4E00-\u9FAF]/;
// English that still holds Japanese, Japanese punctuation or full-width forms is not whole.
const NOT_ENGLISH = /[\u3000-\u303F\u3041-\u3093\u30A1-\u30F6\u4E00-\u9FAF\uFF00-\uFFEF]/;

// Texts of the language switch's own forms, each shown in English by a rule of its own or never
// rewritten at all; they need no entry.
const OWN_FORMS = new Map([
  ['日本語', "the language button's label while English is on; the button is never rewritten"],
  ['準備完了 • ', 'the ready status before a file name: its own rule gives "Ready • " and the name'],
  [' 回', 'the tap count "Tap: N 回": its own rule gives " taps"'],
  [' / 選択 ', 'the selection marker after the file name in the gain dialog: its own rule'],
]);

// ---- The dictionary -------------------------------------------------------------------------

function readDictionary(path) {
  const dict = new Map();
  const lines = readFileSync(path, 'utf8').split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  lines.forEach((line, i) => {
    const fields = line.split('\t');
    assert.equal(fields.length, 2, `dictionary line ${i + 1}: key<TAB>English`);
    assert.ok(!dict.has(fields[0]), `dictionary line ${i + 1}: duplicate key ${JSON.stringify(fields[0])}`);
    dict.set(fields[0], fields[1]);
  });
  return dict;
}

const dict = readDictionary(join(root, 'page', 'dictionary.tsv'));

// "text@id" entries give a text the English of one place; the switch never uses them as keys.
const PLACE_KEY = /^(.+)@([A-Za-z][\w-]*)$/;

// The page's translation in English mode, as the language switch applies it.
function translator(dict) {
  const keys = [...dict.keys()].filter((k) => !PLACE_KEY.test(k)).sort((a, b) => b.length - a.length);
  const fragments = keys.filter((k) => k.length >= 4 || k === '件保存' || k === '測定値');
  // Only the fragment rule: what a spliced text's fixed parts can count on wherever they stand.
  const byFragments = (t) => {
    let u = t;
    for (const k of fragments) if (u.includes(k)) u = u.split(k).join(dict.get(k));
    return u;
  };
  // The forms that the translation shows in English by rules of their own, before any key.
  const listSummary = /^\d+(?:\.\d+)? ファイル(?: \/ 未保存 \d+(?:\.\d+)?)?$/;
  const tapCount = /^Tap: \d+(?:\.\d+)? 回$/;
  const ownForm = (t) => listSummary.test(t) || t.startsWith('準備完了 • ') || tapCount.test(t);
  return { byFragments, ownForm };
}

const { byFragments, ownForm } = translator(dict);

// ---- Collecting the texts -------------------------------------------------------------------

const ESCAPES = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', v: '\v', 0: '\0' };
function unescape(body) {
  return body.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|\r?\n|[\s\S])/g, (_, e) => {
    if (e[0] === 'u') return String.fromCodePoint(parseInt(e[1] === '{' ? e.slice(2, -1) : e.slice(1), 16));
    if (e[0] === 'x') return String.fromCharCode(parseInt(e.slice(1), 16));
    if (e === '\n' || e === '\r\n') return '';
    return ESCAPES[e] ?? e;
  });
}

const REGEX_AFTER_WORD = new Set(['return', 'typeof', 'case', 'do', 'else', 'in', 'of', 'new', 'delete', 'void',
  'throw', 'yield', 'await', 'instanceof']);

// The string literals of C++ or JavaScript source, outside comments (and, in JavaScript, outside
// regular expressions): {text, line, spliced}. A literal is spliced when a "+" joins it to
// something else or when it is a part of a template with substitutions. Adjacent C++ literals are
// one text, as the compiler makes them.
export function literals(src, lang) {
  const out = [];
  let i = 0;
  let lastSig = ''; // the last significant character of code
  let lastWord = ''; // the identifier or keyword that ended at lastSig, if any
  const lineAt = (at) => src.slice(0, at).split('\n').length;

  function skipSpaceAndComments(at) {
    for (;;) {
      while (at < src.length && /\s/.test(src[at])) at++;
      if (src.startsWith('//', at)) {
        const nl = src.indexOf('\n', at);
        at = nl < 0 ? src.length : nl;
      } else if (src.startsWith('/*', at)) {
        const end = src.indexOf('*/', at + 2);
        at = end < 0 ? src.length : end + 2;
      } else return at;
    }
  }

  // A quoted literal starting at src[at] (the quote); returns [text, index after it].
  function quoted(at) {
    const q = src[at];
    let j = at + 1;
    while (j < src.length && src[j] !== q) {
      if (src[j] === '\\') j++;
      else if (src[j] === '\n') break; // an unterminated literal ends at its line
      j++;
    }
    return [unescape(src.slice(at + 1, j)), j + 1];
  }

  // A C++ raw literal R"d(...)d" whose quote is at src[at].
  function raw(at) {
    const open = src.indexOf('(', at);
    const delim = src.slice(at + 1, open);
    const close = src.indexOf(')' + delim + '"', open);
    const end = close < 0 ? src.length : close;
    return [src.slice(open + 1, end), end + delim.length + 2];
  }

  function push(text, at, spliced) {
    out.push({ text, at, line: lineAt(at), spliced });
  }

  const plusBefore = () => lastSig === '+';
  const plusAfter = (at) => {
    const k = skipSpaceAndComments(at);
    return src[k] === '+' && src[k + 1] !== '+';
  };

  // A JavaScript template starting at src[at] (the backtick); returns the index after it.
  function template(at) {
    const parts = [];
    let j = at + 1;
    let from = j;
    while (j < src.length && src[j] !== '`') {
      if (src[j] === '\\') j += 2;
      else if (src[j] === '$' && src[j + 1] === '{') {
        parts.push([unescape(src.slice(from, j)), from]);
        j = code(j + 2, true);
        from = j;
      } else j++;
    }
    parts.push([unescape(src.slice(from, j)), from]);
    const spliced = parts.length > 1 || plusBefore() || plusAfter(j + 1);
    for (const [text, where] of parts) push(text, where, spliced);
    return j + 1;
  }

  function regex(at) {
    let j = at + 1;
    let inClass = false;
    while (j < src.length && src[j] !== '\n') {
      const c = src[j];
      if (c === '\\') j++;
      else if (c === '[') inClass = true;
      else if (c === ']') inClass = false;
      else if (c === '/' && !inClass) break;
      j++;
    }
    j++;
    while (j < src.length && /[a-z]/.test(src[j])) j++;
    return j;
  }

  // Code from at; with inBraces, up to the "}" that closes a template substitution.
  function code(at, inBraces) {
    let depth = 0;
    let j = at;
    while (j < src.length) {
      const c = src[j];
      if (/\s/.test(c)) {
        j++;
      } else if (src.startsWith('//', j) || src.startsWith('/*', j)) {
        j = skipSpaceAndComments(j);
      } else if (c === '"' || (c === "'" && lang === 'js')) {
        const isRaw = lang === 'cpp' && src[j - 1] === 'R' && /^(u8|u|U|L)?R$/.test(lastWord);
        let [text, next] = isRaw ? raw(j) : quoted(j);
        const before = plusBefore();
        // Adjacent C++ literals are one text.
        while (lang === 'cpp') {
          const k = skipSpaceAndComments(next);
          if (src[k] !== '"') break;
          const [more, after] = quoted(k);
          text += more;
          next = after;
        }
        push(text, j, before || plusAfter(next));
        j = next;
        lastSig = '"';
        lastWord = '';
      } else if (c === "'") {
        // A C++ character literal, or a digit separator inside a number.
        if (/^\d/.test(lastWord) && /[0-9a-fA-F]/.test(src[j - 1]) && /[0-9a-fA-F]/.test(src[j + 1] || '')) {
          j++;
        } else {
          j = quoted(j)[1];
          lastSig = "'";
          lastWord = '';
        }
      } else if (c === '`' && lang === 'js') {
        j = template(j);
        lastSig = '`';
        lastWord = '';
      } else if (c === '/' && lang === 'js' && (lastSig === '' || /[(,=:[!&|?{};+\-*%<>~^]/.test(lastSig) || REGEX_AFTER_WORD.has(lastWord))) {
        j = regex(j);
        lastSig = '/';
        lastWord = '';
      } else if (/[\w$]/.test(c)) {
        let k = j;
        while (k < src.length && /[\w$]/.test(src[k])) k++;
        lastWord = src.slice(j, k);
        lastSig = src[k - 1];
        j = k;
      } else {
        if (inBraces && c === '{') depth++;
        if (inBraces && c === '}') {
          if (depth === 0) return j + 1;
          depth--;
        }
        lastSig = c;
        lastWord = '';
        j++;
      }
    }
    return j;
  }

  code(0, false);
  return out;
}

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
const NEVER_REWRITTEN_IDS = new Set(['languageMode', 'tnText', 'ampFile']);
const SHOWN_ATTRIBUTES = new Set(['title', 'placeholder', 'aria-label']);

function decodeEntities(s) {
  return s.replace(/&(#x[0-9a-fA-F]+|#\d+|amp|lt|gt|quot|apos|nbsp);/g, (_, e) => {
    if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' }[e];
  });
}

// The texts that the markup shows and the language switch rewrites: text nodes and the three
// attributes, outside scripts, styles, text areas and the elements that are never rewritten.
// Inline scripts are collected as JavaScript. Each: {text, line, spliced: false}.
export function markupTexts(html) {
  const out = [];
  const lineAt = (at) => html.slice(0, at).split('\n').length;
  const tag = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*\/?>/g;
  const attr = /([^\s=>/]+)(?:\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+)))?/g;
  let skip = null; // {name, depth} while inside an element that is never rewritten
  let at = 0;
  for (let m; (m = tag.exec(html)); at = tag.lastIndex) {
    if (!skip && m.index > at) out.push({ text: decodeEntities(html.slice(at, m.index)), line: lineAt(at), spliced: false });
    if (m[0].startsWith('<!--')) continue;
    const [, closing, rawName, attrs] = m;
    const name = rawName.toLowerCase();
    if (skip) {
      if (name === skip.name) skip.depth += closing ? -1 : 1;
      if (skip.depth === 0) skip = null;
      continue;
    }
    if (closing) continue;
    const values = {};
    for (let a; (a = attr.exec(attrs)); ) values[a[1].toLowerCase()] = decodeEntities(a[3] ?? a[4] ?? a[5] ?? '');
    if (name === 'script' || name === 'style' || name === 'textarea') {
      const end = html.toLowerCase().indexOf(`</${name}`, tag.lastIndex);
      const body = html.slice(tag.lastIndex, end < 0 ? html.length : end);
      if (name === 'script') {
        const first = lineAt(tag.lastIndex) - 1;
        for (const l of literals(body, 'js')) out.push({ ...l, line: first + l.line });
      }
      tag.lastIndex = end < 0 ? html.length : end;
      continue;
    }
    if (NEVER_REWRITTEN_IDS.has(values.id)) {
      if (!VOID.has(name)) skip = { name, depth: 1 };
      continue;
    }
    for (const [k, v] of Object.entries(values)) {
      if (SHOWN_ATTRIBUTES.has(k)) out.push({ text: v, line: lineAt(m.index), spliced: false });
    }
  }
  if (!skip && at < html.length) out.push({ text: decodeEntities(html.slice(at)), line: lineAt(at), spliced: false });
  return out;
}

function filesUnder(dir, exts) {
  let names;
  try {
    names = readdirSync(join(root, dir), { recursive: true, withFileTypes: true });
  } catch {
    return [];
  }
  return names
    .filter((d) => d.isFile() && exts.some((e) => d.name.endsWith(e)))
    .map((d) => relative(root, join(d.parentPath ?? d.path, d.name)))
    .sort();
}

// A C++ literal that holds script for the page (it has quotes of its own): its strings count.
function cppTexts(src, keep = () => true) {
  const out = [];
  for (const l of literals(src, 'cpp')) {
    if (!keep(src, l)) continue;
    if (JAPANESE.test(l.text) && /["']/.test(l.text)) {
      for (const inner of literals(l.text, 'js')) out.push({ ...inner, line: l.line });
    } else out.push(l);
  }
  return out;
}

// A literal that holds markup (the assembly writes some of the document this way) shows the
// texts of that markup.
function markupInside(l) {
  if (!JAPANESE.test(l.text) || !/<\/?[a-zA-Z][\w-]*[\s>]/.test(l.text)) return [l];
  return markupTexts(l.text).map((m) => ({ ...m, line: l.line }));
}

// Only the texts handed to a Failure: `Failure{"..."}` or `Failure("...")`.
function inFailure(src, l) {
  return /\bFailure\s*[{(]\s*$/.test(src.slice(Math.max(0, l.at - 40), l.at));
}

const CPP = ['.cpp', '.h', '.c', '.cc', '.hpp'];
const JS = ['.js', '.mjs', '.cjs'];

// Every Japanese text the system can show: {text, spliced, where, from}; from is "core",
// "service" and so on.
function collect() {
  const found = [];
  const add = (from, file, list) => {
    for (const l of list.flatMap(markupInside)) {
      if (JAPANESE.test(l.text)) found.push({ text: l.text, spliced: l.spliced, where: `${file}:${l.line}`, from });
    }
  };
  for (const from of ['core', 'service', 'vorbis']) {
    for (const f of filesUnder(from, CPP)) add(from, f, cppTexts(readFileSync(join(root, f), 'utf8')));
    for (const f of filesUnder(from, JS)) add(from, f, literals(readFileSync(join(root, f), 'utf8'), 'js'));
  }
  for (const f of filesUnder('host', CPP)) add('host', f, cppTexts(readFileSync(join(root, f), 'utf8'), inFailure));
  for (const from of ['host', 'page', 'tools']) {
    for (const f of filesUnder(from, JS)) add(from, f, literals(readFileSync(join(root, f), 'utf8'), 'js'));
  }
  for (const f of filesUnder('page', ['.html', '.htm'])) add('page', f, markupTexts(readFileSync(join(root, f), 'utf8')));
  return found;
}

const texts = collect();

// What is wrong with one collected text, or null.
function fault(t) {
  if (OWN_FORMS.has(t.text)) return null;
  const trimmed = t.text.trim();
  if (!t.spliced) return dict.has(trimmed) || ownForm(trimmed) ? null : 'no entry';
  // A spliced part: whatever stands beside it, the fragment rule must leave no Japanese in it.
  // Its blanks stay, since they are where it joins its neighbours.
  const english = byFragments(t.text);
  return NOT_ENGLISH.test(english) ? `its fixed part comes out as ${JSON.stringify(english)}` : null;
}

// ---- Tests ----------------------------------------------------------------------------------

test('the collector finds shown texts and nothing else', () => {
  const cases = [
    // [name, source, language, expected [text, spliced] pairs]
    ['a C++ literal, comments left out', '// 注釈\nfail("不正な WAV"); /* 説明 */', 'cpp', [['不正な WAV', false]]],
    ['adjacent C++ literals are one text', 'f("保存" "できません");', 'cpp', [['保存できません', false]]],
    ['a C++ literal with a variable part', 'Failure{"保存できませんでした。バックアップ: " + name}', 'cpp',
      [['保存できませんでした。バックアップ: ', true]]],
    ['a C++ character literal and a digit separator', "char c = '\"'; int n = 1'000; f(\"音声\");", 'cpp', [['音声', false]]],
    ['a C++ raw literal', 'auto s = R"x(生の "文字")x";', 'cpp', [['生の "文字"', false]]],
    ['escapes are decoded', 'f("\\u4fdd\\u5b58\\n");', 'cpp', [['保存\n', false]]],
    ['a JS literal in either quote', "alert('保存完了'); status(\"解析中…\");", 'js', [['保存完了', false], ['解析中…', false]]],
    ['a regular expression is not a text', "const r = /^\\d+ ファイル'$/; f('停止');", 'js', [['停止', false]]],
    ['a division is not a regular expression', "const x = a / 2; f('停止' + x / 3);", 'js', [['停止', true]]],
    ['a JS concatenation on either side', "status(n + ' 件保存'); alert('読込失敗：' + m);", 'js',
      [[' 件保存', true], ['読込失敗：', true]]],
    ['template parts with substitutions', 'f(`${n} 件 ${`内${"側"}`} 終`);', 'js',
      [['', true], ['内', true], ['側', false], ['', true], [' 件 ', true], [' 終', true]]],
    ['a template without substitutions is whole', 'f(`準備完了`);', 'js', [['準備完了', false]]],
  ];
  for (const [name, src, lang, expected] of cases) {
    const got = literals(src, lang).map((l) => [l.text, l.spliced]);
    assert.deepEqual(got.sort(), expected.sort(), name);
  }
});

test('the collector reads the markup as the language switch sees it', () => {
  const html = [
    '<!doctype html><html lang="ja"><head><title>Tonvale</title>',
    '<style>.a::after { content: "装飾"; }</style></head><body>',
    '<!-- 注釈 -->',
    '<button id="save" title="編集内容を保存">↓ 編集内容を保存</button>',
    '<button id="languageMode" title="Language / 言語">EN</button>',
    '<div id="tnText"><span>無視</span><span>無視</span></div>',
    '<input placeholder="検索"><label aria-label="一括操作の対象" data-x="データ">A &amp; B 追加</label>',
    '<textarea>書いた文</textarea>',
    "<script>status('準備完了');</script>",
    '</body></html>',
  ].join('\n');
  const got = markupTexts(html)
    .map((t) => t.text.trim())
    .filter((t) => JAPANESE.test(t));
  assert.deepEqual(got, ['編集内容を保存', '↓ 編集内容を保存', '検索', '一括操作の対象', 'A & B 追加', '準備完了']);
});

test('the texts are found where the system keeps them', () => {
  // Known texts of each kind, so that a collector that silently finds nothing cannot pass.
  const known = [
    ['core', '破損した smpl'],
    ['service', '操作がキャンセルされました'],
    ['service', '保存処理中です'],
    ['page', '保存する変更がありません。'],
    ['page', '＋ ファイルを追加'],
    ['tools', 'Pending checks / 確認待ち'],
  ];
  for (const [from, text] of known) {
    assert.ok(texts.some((t) => t.from === from && t.text.trim() === text), `${from}: ${text} not collected`);
  }
  for (const from of ['core', 'service', 'page', 'tools']) {
    assert.ok(texts.filter((t) => t.from === from).length > 0, `nothing collected from ${from}`);
  }
});

test('every text the system can show has its English', () => {
  const missing = [];
  for (const t of texts) {
    const why = fault(t);
    if (why) missing.push(`${t.where}: ${JSON.stringify(t.text)}: ${why}`);
  }
  if (missing.length) assert.fail('texts without a whole English in page/dictionary.tsv:\n' + missing.join('\n'));
});

test('errors of the core and refusals of the service read whole inside a longer status', () => {
  // A failed file's message is shown after its name and beside others ("a.wav: … / b.wav: …"),
  // where only the fragment rule applies: a message shorter than four characters would stay
  // Japanese there.
  const broken = texts
    .filter((t) => t.from === 'core' || t.from === 'service' || t.from === 'host')
    .filter((t) => NOT_ENGLISH.test(byFragments(t.text.trim())))
    .map((t) => `${t.where}: ${JSON.stringify(t.text)} -> ${JSON.stringify(byFragments(t.text.trim()))}`);
  if (broken.length) assert.fail('messages that stay Japanese inside a longer text:\n' + broken.join('\n'));
});

test('every English text is English', () => {
  for (const [key, english] of dict) {
    assert.ok(english.trim() !== '', `${JSON.stringify(key)} has no English`);
    assert.ok(!NOT_ENGLISH.test(english), `${JSON.stringify(key)} -> ${JSON.stringify(english)}`);
  }
});

test('a place entry gives its own English to a text that has a plain entry, at an id of the page', () => {
  const ids = new Set();
  for (const f of filesUnder('page', ['.html'])) {
    for (const m of readFileSync(join(root, f), 'utf8').matchAll(/\sid="([^"]+)"/g)) ids.add(m[1]);
  }
  for (const key of dict.keys()) {
    const m = PLACE_KEY.exec(key);
    if (!m) continue;
    assert.ok(dict.has(m[1]), `${key}: "${m[1]}" has no plain entry`);
    assert.ok(ids.has(m[2]), `${key}: no element "${m[2]}" in the page`);
    assert.notEqual(dict.get(key), dict.get(m[1]), `${key}: the same English as the plain entry`);
  }
});
