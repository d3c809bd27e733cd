// The page's modules under Node, without a document: the pure ones and those whose DOM work
// only starts when the page calls their start functions.
import { coreRules } from '../support-library.mjs';

// The application script's first two constants (the bundle's banner in the page).
globalThis.encoderBase ??= 'http://127.0.0.1:PORTX';
globalThis.encoderToken ??= 'TOKEN' + 'X'.repeat(59);

const page = (path) => import(new URL(`../../../page/${path}`, import.meta.url));

export async function pageModules() {
  const [store, core, rows, library, history, files] = await Promise.all([
    page('store.js'), page('formats/core.js'), page('shell/rows.js'), page('shell/library.js'),
    page('editor/history.js'), page('shell/files.js'),
  ]);
  core.installCore(coreRules());
  return { store, core, rows, library, history, files };
}

// Answers the page's native requests with `answer(path, options)` (path as nReq was given it),
// through the fetch that nReq calls.
export function answerNativeRequests(answer) {
  const base = globalThis.encoderBase + '/';
  globalThis.fetch = async (url, options) => {
    const res = await answer(String(url).slice(base.length), options);
    return { headers: new Headers(), ...res };
  };
}
