#!/usr/bin/env node
// Assembles the page's sources into the one HTML document that the host serves:
//   node tools/assemble-page.mjs --page <page folder> --core <folder of sorvinta-core.js/.wasm>
//        [--vorbis <folder of sorvinta-vorbis.js/.wasm>] --out <file>
// The encoder module's folder defaults to the one beside the core's in the WebAssembly tree
// (<tree>/core/wasm and <tree>/vorbis).
// The markup (index.html) holds one marker per piece: the style sheet, the three scripts and
// the closing padding. The application script is the page's ES modules from page/main.js on,
// bundled with the core module (tools/bundle.mjs). "@VERSION@" in the markup and the diagnostics
// script becomes the version of facts/facts.json. Everything is collected into an array and
// joined once, so a document of a few megabytes costs no more than reading its parts.
import { existsSync, readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BundleError, bundlePage } from './bundle.mjs';

const PADDING_SPACES = 2048;
const VERSION_MARKER = '@VERSION@';

class AssemblyError extends Error {}

function fail(message) {
  throw new AssemblyError(message);
}

function args(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    if (!['--page', '--core', '--vorbis', '--out'].includes(name) || i + 1 >= argv.length) {
      fail('usage: assemble-page.mjs --page DIR --core DIR [--vorbis DIR] --out FILE');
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

// The licence sections of notices.txt: a line of ten "=", a blank, the licence file's name, a
// blank and ten "=" again, then the text up to the next section.
export function parseNotices(text, name = 'notices.txt') {
  const head = /^={10}\n\n([^\n]+)\n\n={10}\n/gm;
  const starts = [...text.matchAll(head)];
  if (starts.length === 0) fail(`${name}: no licence section (ten "=", blank, file name, blank, ten "=")`);
  if (!/^[^\n=][^\n]*\n/.test(text)) fail(`${name}: the first line must be the title`);
  return starts.map((m, i) => {
    const from = m.index + m[0].length;
    const to = i + 1 < starts.length ? starts[i + 1].index : text.length;
    return { name: m[1], text: text.slice(from, to).trim() };
  });
}

function escapeHTML(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The version box's licence entries: one collapsible entry per section, then what is still to
// be confirmed about the build.
function licenceEntries(sections) {
  const out = [];
  for (const s of sections) {
    out.push('<details class="licence"><summary>', escapeHTML(s.name), '</summary><pre>', escapeHTML(s.text), '</pre></details>\n');
  }
  out.push(
    '<details class="licence"><summary>Pending checks / 確認待ち</summary><pre>',
    escapeHTML(PENDING_CHECKS),
    '</pre></details>',
  );
  return out;
}

const PENDING_CHECKS = [
  'Confirmed: libogg 1.3.5 and libvorbis 1.3.7 in the Ogg Vorbis encoder are the upstream sources',
  'of the Debian bookworm packages libogg 1.3.5-3 and libvorbis 1.3.7-1; the build checks each',
  'tarball against the SHA-256 that Debian lists before compiling it.',
  '',
  'To be confirmed with each release build: the Emscripten release, and with it the musl and',
  'LLVM runtime code, that compiled the WebAssembly modules; and the versions of the system',
  'libraries the installed program uses at run time (GTK, GLib, WebKitGTK, libsoup, OpenSSL,',
  'the GNU C++ runtime, the GNU C Library). Those come with the operating system; WebKitGTK holds',
  'code under further licences besides the two quoted here, all of them listed in the copyright',
  'file of the system package that provides it.',
].join('\n');

function playerText(page) {
  const text = checkInline('audio/player.js', read(join(page, 'audio', 'player.js')), 'script');
  if (text.includes('-->')) fail('audio/player.js contains "-->" and cannot be kept in a comment');
  return text;
}

function factsJSON(page, name) {
  const path = join(page, '..', 'facts', name);
  try {
    return JSON.parse(read(path));
  } catch (e) {
    if (e instanceof AssemblyError) throw e;
    fail(`${path}: ${e.message}`);
  }
}

// The page folder's sibling facts/ holds what the page and the C++ side both know.
export async function assemble({ page, core, vorbis = join(core, '..', '..', 'vorbis') }) {
  const facts = factsJSON(page, 'facts.json');
  const connection = factsJSON(page, 'connection.json');
  const withVersion = (text) => text.split(VERSION_MARKER).join(facts.version);
  const template = withVersion(read(join(page, 'index.html')));
  const style = checkInline('style.css', read(join(page, 'style.css')), 'style');

  const dictionary = parseDictionary(read(join(page, 'dictionary.tsv')));
  const languageSource = read(join(page, 'shell', 'language.js'));
  const [langHead, , langTail] = replaceOnce(languageSource, '/*@dictionary*/[]', '', 'shell/language.js');
  const language = [
    checkInline('shell/language.js', langHead, 'script'),
    scriptJSON(dictionary),
    checkInline('shell/language.js', langTail, 'script'),
  ];

  const diagnostics = checkInline(
    'shell/diagnostics.js',
    withVersion(read(join(page, 'shell', 'diagnostics.js'))),
    'script',
  );

  for (const file of ['sorvinta-core.js', 'sorvinta-core.wasm']) {
    if (!existsSync(join(core, file))) fail(`cannot read ${join(core, file)}: ENOENT`);
  }
  for (const file of ['sorvinta-vorbis.js', 'sorvinta-vorbis.wasm']) {
    if (!existsSync(join(vorbis, file))) fail(`cannot read ${join(vorbis, file)}: ENOENT`);
  }
  let bundled;
  try {
    bundled = await bundlePage({ page, core, vorbis, connection });
  } catch (e) {
    if (e instanceof BundleError) fail(e.message);
    throw e;
  }
  for (const [name, text] of Object.entries(bundled.workers)) checkInline(`workers/${name}.js`, text, 'script');
  const application = [checkInline('the application script', bundled.application, 'script')];

  // Split the template at its markers in document order, then join everything once.
  const licences = licenceEntries(parseNotices(read(join(page, 'notices.txt'))));
  const markers = [
    ['/*@style*/', [style]],
    ['<!--@licences-->', licences],
    // The audio thread's player, kept in the document inside a comment (the page never runs
    // it); the service answers it as "player", since an AudioWorklet module must come from a
    // URL that the page's policy allows.
    ['/*@player*/', [playerText(page)]],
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
    ['base-URL placeholder', connection.basePlaceholder],
    ['key placeholder', connection.keyPlaceholder],
  ]) {
    const n = count(html, placeholder);
    if (n !== 1) fail(`the assembled page holds the ${what} ${n} times, not once`);
  }
  if (html.includes(VERSION_MARKER)) fail(`the assembled page still holds ${VERSION_MARKER}`);
  if (count(html, '</html>') !== 1 || !html.endsWith('</html>')) {
    fail('the assembled page must hold "</html>" exactly once, at its very end');
  }
  return html;
}

async function main() {
  try {
    const a = args(process.argv.slice(2));
    const html = await assemble({
      page: resolve(a.page),
      core: resolve(a.core),
      ...(a.vorbis ? { vorbis: resolve(a.vorbis) } : {}),
    });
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
