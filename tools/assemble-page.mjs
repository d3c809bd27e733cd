#!/usr/bin/env node
// Assembles the page's sources into the one HTML document that the host serves:
//   node tools/assemble-page.mjs --page <page folder> --core <folder of sorvinta-core.js/.wasm> --out <file>
// The markup (index.html) holds one marker per piece: the style sheet, the three scripts and
// the closing padding. The application script's files are listed in page/scripts.txt.
// Everything is collected into an array and joined once, so a document of a few megabytes
// costs no more than reading its parts.
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const BASE_PLACEHOLDER = 'http://127.0.0.1:PORTX';
const KEY_PLACEHOLDER = 'TOKEN' + 'X'.repeat(59);
const PADDING_SPACES = 2048;

class AssemblyError extends Error {}

function fail(message) {
  throw new AssemblyError(message);
}

function args(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    if (!['--page', '--core', '--out'].includes(name) || i + 1 >= argv.length) {
      fail('usage: assemble-page.mjs --page DIR --core DIR --out FILE');
    }
    out[name.slice(2)] = argv[i + 1];
  }
  for (const k of ['page', 'core', 'out']) if (!out[k]) fail(`missing --${k}`);
  return out;
}

function read(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch (e) {
    fail(`cannot read ${path}: ${e.code || e.message}`);
  }
}

function count(text, part) {
  let n = 0;
  for (let i = text.indexOf(part); i !== -1; i = text.indexOf(part, i + part.length)) n++;
  return n;
}

// A piece inlined into a script or style element must not be able to end that element early.
function checkInline(name, text, closer) {
  if (text.toLowerCase().includes('</' + closer)) fail(`${name} contains "</${closer}" and cannot be inlined`);
  if (text.includes('<!--')) fail(`${name} contains "<!--" and cannot be inlined`);
  return text;
}

// page/dictionary.tsv: one pair per line, Japanese key, a tab, the English. Blanks at either
// end belong to the text (fragments for splicing), so nothing is trimmed.
export function parseDictionary(text, name = 'dictionary.tsv') {
  const pairs = [];
  const seen = new Set();
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  lines.forEach((line, i) => {
    const where = `${name}:${i + 1}`;
    if (line.includes('\r')) fail(`${where}: carriage return in line`);
    const fields = line.split('\t');
    if (fields.length !== 2) fail(`${where}: expected key<TAB>English`);
    const [key, english] = fields;
    if (key.length < 1 || key.length > 71) fail(`${where}: key must be 1 to 71 characters`);
    if (english.trim() === '') fail(`${where}: empty English`);
    if (seen.has(key)) fail(`${where}: duplicate key "${key}"`);
    seen.add(key);
    pairs.push([key, english]);
  });
  return pairs;
}

// page/scripts.txt: the application script's parts in order; "#" starts a comment line.
export function parseScriptList(text) {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('#'));
}

// JSON inside a script element: "<" written as an escape keeps any "</script" out of it.
function scriptJSON(value) {
  return JSON.stringify(value).replace(/</g, '\\u003c');
}

function replaceOnce(text, marker, value, name) {
  const n = count(text, marker);
  if (n !== 1) fail(`${name}: expected the marker ${marker} exactly once, found ${n}`);
  const at = text.indexOf(marker);
  return [text.slice(0, at), value, text.slice(at + marker.length)];
}

export function assemble({ page, core }) {
  const template = read(join(page, 'index.html'));
  const style = checkInline('style.css', read(join(page, 'style.css')), 'style');

  const dictionary = parseDictionary(read(join(page, 'dictionary.tsv')));
  const languageSource = read(join(page, 'shell', 'language.js'));
  const [langHead, , langTail] = replaceOnce(languageSource, '/*@dictionary*/[]', '', 'shell/language.js');
  const language = [
    checkInline('shell/language.js', langHead, 'script'),
    scriptJSON(dictionary),
    checkInline('shell/language.js', langTail, 'script'),
  ];

  const diagnostics = checkInline('shell/diagnostics.js', read(join(page, 'shell', 'diagnostics.js')), 'script');

  const application = [];
  for (const entry of parseScriptList(read(join(page, 'scripts.txt')))) {
    if (entry === '@core') {
      application.push(checkInline('sorvinta-core.js', read(join(core, 'sorvinta-core.js')), 'script'), '\n');
      let wasm;
      try {
        wasm = readFileSync(join(core, 'sorvinta-core.wasm'));
      } catch (e) {
        fail(`cannot read ${join(core, 'sorvinta-core.wasm')}: ${e.code || e.message}`);
      }
      application.push('const tnCoreWasm = "', wasm.toString('base64'), '";\n');
    } else if (entry.startsWith('@')) {
      fail(`scripts.txt: unknown module ${entry}`);
    } else {
      application.push(checkInline(entry, read(join(page, entry)), 'script'), '\n');
    }
  }

  // Split the template at its markers in document order, then join everything once.
  const markers = [
    ['/*@style*/', [style]],
    ['/*@language*/', language],
    ['/*@diagnostics*/', [diagnostics]],
    ['/*@application*/', application],
    ['<!--@padding-->', ['<!--', ' '.repeat(PADDING_SPACES), '-->']],
  ];
  const parts = [];
  let rest = template;
  for (const [marker, value] of markers) {
    const [head, , tail] = replaceOnce(rest, marker, '', 'index.html');
    parts.push(head, ...value);
    rest = tail;
  }
  parts.push(rest);
  // The closing tag is the document's last text: the host inserts its script before it.
  const html = parts.join('').trimEnd();

  // What the host relies on when it renders the page.
  for (const [what, placeholder] of [
    ['base-URL placeholder', BASE_PLACEHOLDER],
    ['key placeholder', KEY_PLACEHOLDER],
  ]) {
    const n = count(html, placeholder);
    if (n !== 1) fail(`the assembled page holds the ${what} ${n} times, not once`);
  }
  if (count(html, '</html>') !== 1 || !html.endsWith('</html>')) {
    fail('the assembled page must hold "</html>" exactly once, at its very end');
  }
  return html;
}

function main() {
  try {
    const a = args(process.argv.slice(2));
    const html = assemble({ page: resolve(a.page), core: resolve(a.core) });
    const out = resolve(a.out);
    mkdirSync(dirname(out), { recursive: true });
    // Written beside and moved into place, so a failed run never leaves half a page behind.
    const tmp = out + '.part';
    writeFileSync(tmp, html);
    renameSync(tmp, out);
  } catch (e) {
    if (!(e instanceof AssemblyError)) throw e;
    process.stderr.write(`assemble-page: ${e.message}\n`);
    process.exit(1);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
