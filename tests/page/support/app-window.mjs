// The real editor's window for page tests: a display of its own and the app test harness
// (tests/app/harness.cpp) as a co-process that runs scripts in the real web view.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function startDisplay() {
  for (let n = 140; n < 240; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const proc = spawn('Xvfb', [`:${n}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    return { display: `:${n}`, proc, n };
  }
  throw new Error('no free display');
}

// `js(fn, ...args)` runs fn in the page and answers its result. One command is one line: the
// function's source goes on it whole, so the functions sent end their statements with
// semicolons and carry no line comments. The result crosses as JSON text: the engine's own
// transfer of a script's result refuses some values now and then ("Unsupported result type"),
// a string never. `files` (absolute paths) are the editor's command-line files: the page adds them
// once it stands.
export function startHarness({ harness, pageHtml, script, work, env, files = [] }) {
  const proc = spawn(harness, [pageHtml, script, work, ...files], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  createInterface({ input: proc.stdout }).on('line', (line) => {
    if (!line.startsWith('js')) return;
    const w = waiting.shift();
    if (!w) return;
    if (!line.startsWith('js ')) {
      w.reject(new Error(line.slice('js-error '.length)));
      return;
    }
    const text = line === 'js undefined' ? undefined : JSON.parse(line.slice(3));
    w.resolve(text === undefined ? undefined : JSON.parse(text));
  });
  const js = (fn, ...args) =>
    new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      const body =
        `const tnResult = await (${fn.toString().replace(/\n/g, ' ')})(...${JSON.stringify(args)});` +
        ' return tnResult === undefined ? undefined : JSON.stringify(tnResult);';
      proc.stdin.write('js ' + body + '\n');
    });
  return { proc, js };
}

export async function until(what, fn, seconds = 30) {
  for (let end = Date.now() + seconds * 1000; Date.now() < end; await sleep(250)) {
    try {
      const v = await fn();
      if (v) return v;
    } catch {
      // Not there yet.
    }
  }
  throw new Error('timed out waiting for ' + what);
}

// A picture of the whole display when a window test fails, named beside the test's message.
export function failureShot(path, env) {
  try {
    execFileSync('import', ['-window', 'root', path], { env });
    console.error('screen at the failure: ' + path);
  } catch {
    // No picture; the message still says what failed.
  }
}
