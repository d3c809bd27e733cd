// Bundles the page's ES modules into classic scripts with esbuild: the application script that
// the document holds inline, and one script per worker entry (page/workers/*.js), which the
// application receives as text through the module "@workers".
//
// Two names resolve to build outputs instead of files under page/:
//   "@core/<file>"  a file of the core module's build folder (the Emscripten glue, and the .wasm
//                   as base64 text);
//   "@vorbis/<file>" likewise a file of the encoder module's build folder (its glue, which the
//                   encoder worker bundles, and its .wasm, which the page holds as base64);
//   "@workers"      { name: source } of the bundled workers;
// Every bundle starts with "use strict", so the whole script runs strict as its modules do. The
// application script then begins with the two connection constants that the host fills in
// (facts/connection.json); page/shell/connection.js hands them to the modules.
import { build } from 'esbuild';
import { existsSync, readdirSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';

// The first two constants of the application script, from facts/connection.json.
function connectionConstants(connection) {
  const literal = (text) => {
    if (typeof text !== 'string' || !/^[A-Za-z0-9:/.]+$/.test(text)) throw new BundleError(`connection.json: bad placeholder ${text}`);
    return `'${text}'`;
  };
  return (
    `const encoderBase = ${literal(connection.basePlaceholder)};\n` +
    `const encoderToken = ${literal(connection.keyPlaceholder)};\n`
  );
}

export class BundleError extends Error {}

function resolver({ core, vorbis, workers }) {
  return {
    name: 'sorvinta-build-outputs',
    setup(build) {
      build.onResolve({ filter: /^@core\// }, (a) => ({ path: join(core, a.path.slice('@core/'.length)) }));
      build.onResolve({ filter: /^@vorbis\// }, (a) => {
        if (!vorbis) return { errors: [{ text: `${a.path}: no folder of the encoder module was given` }] };
        return { path: join(vorbis, a.path.slice('@vorbis/'.length)) };
      });
      build.onResolve({ filter: /^@workers$/ }, () => ({ path: '@workers', namespace: 'sorvinta' }));
      build.onLoad({ filter: /^@workers$/, namespace: 'sorvinta' }, () => ({
        contents: 'export default ' + JSON.stringify(workers || {}) + ';',
        loader: 'js',
      }));
    },
  };
}

// `entry` is a file, or {contents, resolveDir, name} for an entry given as text.
async function bundleOne(entry, options) {
  const input =
    typeof entry === 'string'
      ? { entryPoints: [entry] }
      : { stdin: { contents: entry.contents, resolveDir: entry.resolveDir, sourcefile: entry.name, loader: 'js' } };
  let result;
  try {
    result = await build({
      ...input,
      bundle: true,
      format: 'iife',
      platform: 'browser',
      target: 'es2022',
      charset: 'utf8',
      write: false,
      banner: { js: '"use strict";\n' + (options.banner || '') },
      loader: { '.wasm': 'base64' },
      // The Emscripten glue also runs under Node, where it requires Node's own modules; in the
      // page and its workers those branches never run.
      external: ['fs', 'path', 'crypto', 'url', 'worker_threads', 'module'],
      logLevel: 'silent',
      plugins: [resolver(options)],
    });
  } catch (e) {
    const first = e.errors && e.errors[0];
    const where = first && first.location ? `${first.location.file}:${first.location.line}: ` : '';
    const name = typeof entry === 'string' ? basename(entry) : entry.name;
    throw new BundleError(`${name}: ${where}${first ? first.text : e.message}`);
  }
  return result.outputFiles[0].text;
}

// The page's bundles: { application, workers: {name: source} }. `page` is the page folder,
// `core` the folder of sorvinta-core.js and .wasm, `vorbis` that of sorvinta-vorbis.js and .wasm,
// `connection` the placeholders.
export async function bundlePage({ page, core, vorbis, connection }) {
  const options = { core: resolve(core), vorbis: vorbis && resolve(vorbis) };
  const workers = {};
  const workerDir = join(page, 'workers');
  if (existsSync(workerDir)) {
    for (const file of readdirSync(workerDir).filter((f) => f.endsWith('.js')).sort()) {
      workers[basename(file, '.js')] = await bundleOne(join(workerDir, file), options);
    }
  }
  const application = await bundleOne(join(page, 'main.js'), { ...options, workers, banner: connectionConstants(connection) });
  return { application, workers };
}

// Any entry bundled the same way: a file, or {contents, resolveDir, name} (tests bundle small
// entries over the page's modules).
export async function bundleEntry(entry, { core, vorbis, workers } = {}) {
  return bundleOne(typeof entry === 'string' ? resolve(entry) : entry, {
    core: core && resolve(core),
    vorbis: vorbis && resolve(vorbis),
    workers,
  });
}
