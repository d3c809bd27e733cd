// An instance of the core from a compiled WebAssembly module: the page compiles the module once
// (core-load.js) and every worker it starts gets that module, so nothing is compiled twice and
// no worker carries the bytes. `instantiateWasm` hands Emscripten the module instead of bytes.
import SorvintaCore from '@core/sorvinta-core.js';

export function coreInstance(module) {
  return SorvintaCore({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
      return {};
    },
  });
}
