// Loads the core module in the page: the .wasm arrives as base64 text in the script itself (no
// network), is compiled once, and the compiled module serves the page and every worker the page
// starts (`coreModule`).
import wasmText from '@core/sorvinta-core.wasm';
import { coreUnavailable, installCore, tnCoreBind, tnCoreDecode } from './core.js';
import { coreInstance } from './core-instance.js';
import { mp3Read } from './mp3read.js';

export const coreModule = WebAssembly.compile(tnCoreDecode(wasmText));

// Settles once the page's named core functions work.
export const coreReady = coreModule.then(coreInstance).then((mod) => {
  const api = tnCoreBind(mod, { mp3Read });
  installCore(api);
  return api;
});
coreReady.catch(coreUnavailable);
