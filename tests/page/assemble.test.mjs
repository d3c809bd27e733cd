// The page assembly: what the document must hold for the host, and the inputs it refuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync, rmSync, existsSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { assemble } from '../../tools/assemble-page.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const tool = join(root, 'tools', 'assemble-page.mjs');
const WASM = Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, 0xff, 0xfe]);

// A copy of the page sources and a small stand-in for the core module's two files.
function fixture() {
  const dir = mkdtempSync(join(tmpdir(), 'sorvinta-assemble-'));
  cpSync(join(root, 'page'), join(dir, 'page'), { recursive: true });
  cpSync(join(root, 'facts'), join(dir, 'facts'), { recursive: true });
  // The encoder worker's block loop lives beside the encoder's glue.
  cpSync(join(root, 'vorbis', 'encode.mjs'), join(dir, 'vorbis', 'encode.mjs'));
  writeFileSync(
    join(dir, 'core.js'),
    'var SorvintaCore = function () { return Promise.resolve({}); };\nif (typeof module === "object") module.exports = SorvintaCore;\n',
  );
  // Laid out as the WebAssembly tree is: <tree>/core/wasm beside <tree>/vorbis.
  const core = join(dir, 'wasm', 'core', 'wasm');
  cpSync(join(dir, 'core.js'), join(core, 'sorvinta-core.js'), { recursive: true });
  writeFileSync(join(core, 'sorvinta-core.wasm'), WASM);
  const vorbis = join(dir, 'wasm', 'vorbis');
  mkdirSync(vorbis, { recursive: true });
  writeFileSync(join(vorbis, 'sorvinta-vorbis.js'), 'var SorvintaVorbis = function () { return Promise.resolve({}); };\n');
  writeFileSync(join(vorbis, 'sorvinta-vorbis.wasm'), WASM);
  return { dir, page: join(dir, 'page'), core, done: () => rmSync(dir, { recursive: true, force: true }) };
}

test('the assembled document holds what the host relies on', async () => {
  const f = fixture();
  try {
    const html = await assemble({ page: f.page, core: f.core });
    assert.equal(html.split('http://127.0.0.1:PORTX').length, 2);
    assert.equal(html.split('TOKEN' + 'X'.repeat(59)).length, 2);
    assert.ok(html.endsWith('</html>'));
    assert.equal(html.split('</html>').length, 2);
    assert.match(html, /<!--( {100,})-->\n?<\/html>$/, 'a long comment of spaces before the closing tag');
    assert.ok(!/\/\*@(style|language|diagnostics|application|dictionary)\*\//.test(html), 'no marker is left');

    assert.ok(html.includes(JSON.stringify(WASM.toString('base64'))), 'the module bytes as base64');

    // The application script: strict from its first statement, then the connection constants,
    // then the modules from main.js on.
    const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.equal(scripts.length, 3);
    const app = scripts[2];
    assert.ok(
      app.trimStart().startsWith('"use strict";\nconst encoderBase = \'http://127.0.0.1:PORTX\';\nconst encoderToken = \'TOKEN'),
      app.slice(0, 200),
    );
    assert.ok(app.includes('var SorvintaCore'), 'the core module is in the application script');
    assert.match(app.trimEnd(), /gb = true;\n\}\)\(\);$/);

    // The dictionary is inside the language script, with nothing that could end the element.
    assert.ok(scripts[0].includes('["終了","Exit"]'));

    // The version box: one entry per section of the notices text, then the pending checks.
    const notices = readFileSync(join(f.page, 'notices.txt'), 'utf8');
    const sections = [...notices.matchAll(/^={10}\n\n([^\n]+)\n\n={10}$/gm)].map((m) => m[1]);
    const entries = [...html.matchAll(/<details class="licence"><summary>([^<]*)<\/summary><pre>/g)].map((m) => m[1]);
    assert.ok(sections.includes('boost/LICENSE_1_0.txt'));
    assert.deepEqual(entries, [...sections, 'Pending checks / 確認待ち']);
  } finally {
    f.done();
  }
});

test('licence texts go into the version box as text, never as markup', async () => {
  const f = fixture();
  try {
    edit(f, 'notices.txt', () => 'Title\n\nStatement.\n\n==========\n\na<b>.txt\n\n==========\n\nx <script>alert(1)</script> & y\n');
    const html = await assemble({ page: f.page, core: f.core });
    assert.ok(html.includes('<summary>a&lt;b&gt;.txt</summary><pre>x &lt;script&gt;alert(1)&lt;/script&gt; &amp; y</pre>'));
  } finally {
    f.done();
  }
});

test('inputs that would break the page are refused with a message', async () => {
  // The line a pair appended to the dictionary lands on.
  const next = readFileSync(join(root, 'page', 'dictionary.tsv'), 'utf8').split('\n').length;
  const cases = [
    // [name, change to the fixture, message pattern]
    ['a marker missing', (f) => edit(f, 'index.html', (t) => t.replace('/*@diagnostics*/', '')), /\/\*@diagnostics\*\/ exactly once, found 0/],
    ['a marker repeated', (f) => edit(f, 'index.html', (t) => t.replace('/*@style*/', '/*@style*//*@style*/')), /\/\*@style\*\/ exactly once, found 2/],
    ['a diagnostics script that ends its element', (f) => edit(f, 'shell/diagnostics.js', (t) => t + '\nconst s = "</SCRIPT>";\n'), /shell\/diagnostics\.js contains "<\/script"/],
    ['a comment opener in the style', (f) => edit(f, 'style.css', (t) => t + '\n/* <!-- */\n'), /style\.css contains "<!--"/],
    ['a placeholder that is not plain text', (f) => edit(f, '../facts/connection.json', (t) => t.replace('PORTX', "PORT'X")), /bad placeholder/],
    ['a module text that opens a comment', (f) => edit(f, 'shell/theme.js', (t) => t + '\nconsole.info("<!--");\n'), /application script contains "<!--"/],
    ['a placeholder twice', (f) => edit(f, 'index.html', (t) => t.replace('<body>', '<body><p>TOKEN' + 'X'.repeat(59) + '</p>')), /key placeholder 2 times/],
    ['a text after the closing tag', (f) => edit(f, 'index.html', (t) => t + '<!-- -->\n'), /"<\/html>" exactly once, at its very end/],
    ['a duplicate dictionary key', (f) => edit(f, 'dictionary.tsv', (t) => t + '終了\tQuit\n'), new RegExp(`dictionary\\.tsv:${next}: duplicate key "終了"`)],
    ['a dictionary line without English', (f) => edit(f, 'dictionary.tsv', (t) => t + 'テスト\n'), new RegExp(`dictionary\\.tsv:${next}: expected key<TAB>English`)],
    ['a dictionary key too long', (f) => edit(f, 'dictionary.tsv', (t) => t + 'あ'.repeat(72) + '\tA\n'), /key must be 1 to 71 characters/],
    ['an imported module missing', (f) => edit(f, 'main.js', (t) => t + "\nimport './shell/nothing.js';\n"), /main\.js: .*Could not resolve "\.\/shell\/nothing\.js"/],
    ['an unknown build module', (f) => edit(f, 'main.js', (t) => t + "\nimport '@encoder-x';\n"), /Could not resolve "@encoder-x"/],
    ['a module with a syntax error', (f) => edit(f, 'shell/theme.js', (t) => t + '\nexport const = 1;\n'), /theme\.js:\d+: /],
    ['a version marker left in the markup', (f) => edit(f, '../facts/facts.json', (t) => t.replace('"version": "1.00"', '"version": "@VERSION@"')), /still holds @VERSION@/],
    ['notices without a licence section', (f) => edit(f, 'notices.txt', () => 'Title\n\nNo sections.\n'), /notices\.txt: no licence section/],
    ['the core module not built', (f) => rmSync(join(f.core, 'sorvinta-core.wasm')), /cannot read .*sorvinta-core\.wasm: ENOENT/],
  ];
  for (const [name, change, message] of cases) {
    const f = fixture();
    try {
      change(f);
      await assert.rejects(assemble({ page: f.page, core: f.core }), message, name);
    } finally {
      f.done();
    }
  }
});

test('texts in modules that would end the script element are escaped by the bundler', async () => {
  const f = fixture();
  try {
    edit(f, 'shell/theme.js', (t) => t + '\nconsole.info("</SCRIPT> x");\n');
    appendFileSync(join(f.core, 'sorvinta-core.js'), 'console.info("</script>");\n');
    const html = await assemble({ page: f.page, core: f.core });
    const app = [...html.matchAll(/<script>([\s\S]*?)<\/script>/gi)].map((m) => m[1])[2];
    assert.ok(app.includes('gb = true;'), 'the application script is whole');
    assert.ok(!/<\/script/i.test(app));
    // What the code says is unchanged: the escaped text reads back as written.
    assert.ok(app.includes('console.info("<\\/SCRIPT> x")'), app.match(/console\.info\("[^)]*SCRIPT[^)]*\)/)?.[0]);
  } finally {
    f.done();
  }
});

function edit(f, file, change) {
  const path = join(f.page, file);
  writeFileSync(path, change(readFileSync(path, 'utf8')));
}

test('the command writes the page, and on a refusal exits 1 and leaves no file', async () => {
  const f = fixture();
  try {
    const out = join(f.dir, 'out', 'index.html');
    const ok = spawnSync(process.execPath, [tool, '--page', f.page, '--core', f.core, '--out', out], { encoding: 'utf8' });
    assert.equal(ok.status, 0, ok.stderr);
    assert.equal(readFileSync(out, 'utf8'), await assemble({ page: f.page, core: f.core }));

    rmSync(out);
    edit(f, 'index.html', (t) => t.replace('/*@language*/', ''));
    const bad = spawnSync(process.execPath, [tool, '--page', f.page, '--core', f.core, '--out', out], { encoding: 'utf8' });
    assert.equal(bad.status, 1);
    assert.match(bad.stderr, /^assemble-page: index\.html: expected the marker \/\*@language\*\/ exactly once/);
    assert.equal(existsSync(out), false);
    assert.equal(existsSync(out + '.part'), false);

    const usage = spawnSync(process.execPath, [tool, '--page', f.page], { encoding: 'utf8' });
    assert.equal(usage.status, 1);
    assert.match(usage.stderr, /usage|missing --core/);
  } finally {
    f.done();
  }
});
