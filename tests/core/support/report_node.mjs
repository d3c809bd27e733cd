// The editor's own loop report export under Node: each file is added as the library adds it
// (its bytes read by the core module, the loop and, for WAV, the loop list taken from the file),
// the page's `reportEntries` picks the checked entries and the module writes the CSV.
//   node report_node.mjs CORE.js OUT.csv FILE...
// Files the reader refuses have no meta and stay out of the report, as in the page.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename } from 'node:path';

// The assembled page defines these two constants first; the shell's modules read them on import.
globalThis.encoderBase = 'http://127.0.0.1/';
globalThis.encoderToken = '';
const { installCore, tnCoreBind } = await import('../../../page/formats/core.js');
const { reportEntries } = await import('../../../page/shell/report.js');
const { store } = await import('../../../page/store.js');

const [modulePath, outPath, ...files] = process.argv.slice(2);
const factory = createRequire(import.meta.url)(modulePath);
const core = tnCoreBind(await factory({ wasmBinary: readFileSync(modulePath.replace(/\.js$/, '.wasm')) }));
installCore(core);

const entries = [];
for (const path of files) {
  const bytes = new Uint8Array(readFileSync(path));
  const f = { name: basename(path), handle: null, checked: true, dirty: false, loop: null, bytes };
  try {
    f.meta = await core.audioMeta(bytes);
    f.loop = f.meta.loop ? { ...f.meta.loop } : null;
  } catch (e) {
    f.error = e.message;
  }
  entries.push(f);
}
store.files = entries;
writeFileSync(outPath, core.loopReport(reportEntries()));
