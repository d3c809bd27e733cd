// Loads page scripts into one fresh global scope, as the page's application script joins them,
// without a document: each file's start-up wiring is skipped and only its functions remain.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'page');

// The two loop rules the core gives the page, restated for tests that run without the module.
export function coreRules() {
  const isCount = (meta) => !!meta && (meta.kind === 'WAV' || meta.kind === 'MP3');
  const valid = (meta, loop) => {
    if (!loop) return true;
    const ok = (x) => Number.isSafeInteger(x);
    if (!ok(loop.start) || !ok(loop.end) || loop.start < 0 || loop.end <= loop.start || loop.end > meta.frames) {
      return false;
    }
    return !isCount(meta) || (ok(loop.count) && loop.count >= 0 && loop.count <= 4294967295);
  };
  return { isCount, valid };
}

export function loadScripts(paths, globals = {}) {
  const context = vm.createContext({ console, URLSearchParams, TextEncoder, TextDecoder, ...globals });
  for (const p of paths) {
    vm.runInContext(readFileSync(join(pageDir, p), 'utf8'), context, { filename: p });
  }
  // Top-level let/var/const of the scripts, read through the shared scope.
  context.get = (name) => vm.runInContext(name, context);
  context.set = (name, value) => {
    context.__v = value;
    vm.runInContext(`${name} = __v`, context);
  };
  return context;
}
