// Overwriting one large WAV through the page, several times in a row right after adding it, in
// both engines: Chromium (headless, against the test server) and the real editor's WebKitGTK
// (the window layer of the app test harness over the real service, under an Xvfb of its own).
// Each overwrite's steps by the page's own clock, the peak memory of the engine's processes
// above the idle engine, and a `cp` + `sync` of the same file on the same disk in the same run.
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//   SORVINTA_HARNESS=... SORVINTA_BRIDGE=... \
//     node bench/page_save_bench.mjs [--engine chromium|webkit|both] [--mb 500[,200...]] [--saves 5]
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed. It does
// report a save that failed (its status text) and exits non-zero when one did.
import { mkdtempSync, rmSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, openPage } from '../tests/page/support/harness.mjs';
import { installProbe } from '../tests/page/support/probe.mjs';
import { startDisplay, startHarness, until } from '../tests/page/support/app-window.mjs';
import { tempFolder, dialogScript, pageDialogs } from '../tests/page/support-library.mjs';
import { bigWav, cpSync, memory, tree } from './page_memory.mjs';

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const engines = option('engine', 'both') === 'both' ? ['chromium', 'webkit'] : [option('engine')];
const sizes = option('mb', '500').split(',').map(Number);
const saves = Number(option('saves', '5'));

// Runs in the page: one overwrite with a new loop, confirmed, timed by the page's clock from the
// confirmation (each native request as the page asks for it); answers the steps and the status.
async function overwriteOnce(start, end) {
  const clock = [];
  const fetched = window.fetch;
  window.fetch = (url, ...rest) => {
    clock.push([String(url).replace(/^.*\/([^/?]+).*$/, '$1'), performance.now()]);
    return fetched(url, ...rest);
  };
  const opened = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    clock.push([String(url).replace(/^.*\/([^/?]+).*$/, '$1'), performance.now()]);
    return opened.call(this, method, url, ...rest);
  };
  // A failed save alerts; in the editor's engine an alert would hold the page until closed.
  const alerted = [];
  const told = window.alert;
  window.alert = (m) => alerted.push(String(m));
  const asked = window.confirm;
  window.confirm = () => {
    clock.push(['confirmed', performance.now()]);
    return true;
  };
  const statusLine = document.getElementById('status');
  const seen = [];
  const watch = new MutationObserver(() => seen.push(statusLine.textContent));
  watch.observe(statusLine, { childList: true, characterData: true, subtree: true });
  try {
    setLoop({ start, end, count: 0, type: 0, multi: 1 });
    await saveProj('overwrite');
    clock.push(['saved', performance.now()]);
  } finally {
    window.fetch = fetched;
    XMLHttpRequest.prototype.open = opened;
    window.alert = told;
    window.confirm = asked;
    watch.disconnect();
  }
  const at = (name, nth = 0) => (clock.filter(([n]) => n === name)[nth] || [])[1];
  const ms = (a, b) => Math.round(b - a);
  return {
    whole: ms(at('confirmed'), at('saved')),
    checkBefore: ms(at('native-read'), at('native-write')),
    write: ms(at('native-write'), at('native-read', 1)),
    checkAfter: ms(at('native-read', 1), at('saved')),
    status: statusLine.textContent,
    dirty: files[0].dirty,
    alerted,
    progressTexts: seen.length,
  };
}

// Memory sampling of one engine: the idle figure, then the peak of each phase. The processes
// are looked up again every second (a walk over all of /proc), their memory read every 100 ms.
function sampler(root, name, first = 'idle') {
  let phase = first;
  const peaks = {};
  let pids = [];
  let found = 0;
  const sample = () => {
    if (performance.now() - found > 1000) {
      // The engine's own process as well as those below it.
      pids = [root, ...tree(root)];
      found = performance.now();
    }
    const m = memory(pids, name);
    const p = (peaks[phase] ??= { rss: 0, pss: 0 });
    p.rss = Math.max(p.rss, m.rss);
    p.pss = Math.max(p.pss, m.pss);
  };
  const timer = setInterval(sample, 100);
  return {
    // The memory now, once the processes are looked up afresh.
    now() {
      found = 0;
      sample();
      return memory(pids, name);
    },
    phase(next) {
      sample();
      phase = next;
    },
    stop() {
      clearInterval(timer);
      return peaks;
    },
  };
}

// The steps common to both engines, given `js(fn, ...args)` that runs fn in the page.
const say = (text) => console.error(new Date().toISOString().slice(11, 19) + ' ' + text);

async function session(js, frames, mem, add) {
  say('waiting for the page');
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp), 120);
  await new Promise((r) => setTimeout(r, 1500));
  const idle = mem.now();
  mem.phase('add');
  const t0 = performance.now();
  await add();
  await until('the entry', () => js(() => files.length === 1 && !!files[0].meta), 600);
  await until('decoded audio', () => js(() => !!(buffer && buffer.length) || /試聴不可/.test(document.getElementById('status').textContent)), 600);
  const addedMs = Math.round(performance.now() - t0);
  say(`added and decoded in ${addedMs} ms`);
  const runs = [];
  // A loop the file has not had yet, so that every save has a change to write (the file may
  // come from another engine's run).
  const first = 1000 + Math.floor(Math.random() * 100000) * 8;
  for (let i = 0; i < saves; i++) {
    mem.phase('save');
    runs.push(await js(overwriteOnce, first + i, frames - first - i));
    say('overwrite ' + JSON.stringify(runs.at(-1)));
  }
  return { addedMs, runs, idle };
}

async function chromiumRun(file, frames) {
  const server = await startServer({ dialogs: [] });
  const script = dialogScript(server.config);
  const browser = await launchBrowser();
  const mem = sampler(process.pid, /chrom/);
  try {
    const { page } = await openPage(browser, server.url);
    pageDialogs(page);
    const js = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
    const out = await session(js, frames, mem, async () => {
      script.open(file);
      await page.click('#add');
    });
    return { ...out, peaks: mem.stop() };
  } finally {
    mem.stop();
    await browser.close();
    await server.stop();
  }
}

// The editor takes its command-line files as soon as the page stands, so the idle engine is
// measured first in a session of its own without the file, the same way.
async function webkitRun(file, frames, work) {
  const harness = process.env.SORVINTA_HARNESS;
  const script = join(work, 'start.js');
  writeFileSync(script, readFileSync(process.env.SORVINTA_BRIDGE, 'utf8') + `\n(${installProbe})();\n`);
  const { display, proc: xvfb, n } = startDisplay();
  const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
  const open = (files) => startHarness({ harness, pageHtml: process.env.SORVINTA_PAGE_HTML, script, work, env, files });
  let h;
  try {
    await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
    say('WebKitGTK, idle');
    h = open([]);
    const idleMem = sampler(h.proc.pid, /./);
    await until('the page', () => h.js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp), 120);
    await new Promise((r) => setTimeout(r, 1500));
    const idle = idleMem.now();
    idleMem.stop();
    h.proc.kill('SIGKILL');
    // The file waits in the host until the page asks for the command line's files: started with
    // it, the editor adds it as soon as the page stands, as `sorvinta FILE` does.
    h = open([file]);
    const mem = sampler(h.proc.pid, /./, 'add');
    const out = await session(h.js, frames, mem, async () => {});
    return { ...out, idle, peaks: mem.stop() };
  } finally {
    h?.proc.kill('SIGKILL');
    xvfb.kill();
  }
}

const report = { cpu: execFileSync('nproc', { encoding: 'utf8' }).trim(), load: readFileSync('/proc/loadavg', 'utf8').trim(), runs: [] };
let failed = false;
for (const mb of sizes) {
  const dir = tempFolder();
  try {
    const file = join(dir, 'big.wav');
    const frames = bigWav(file, mb * 1048576);
    const cp = [Math.round(cpSync(file, join(dir, 'copy.wav')))];
    for (const engine of engines) {
      const out = engine === 'chromium' ? await chromiumRun(file, frames) : await webkitRun(file, frames, mkdtempSync(join(dir, 'webkit-')));
      const idle = out.idle;
      const above = (p) => p && { pss: Math.round(p.pss - idle.pss), rss: Math.round(p.rss - idle.rss), xFile: +((p.pss - idle.pss) / mb).toFixed(1) };
      for (const r of out.runs) if (r.dirty || !/^1 /.test(r.status)) failed = true;
      report.runs.push({
        mb, engine, addedMs: out.addedMs, overwrites: out.runs,
        idleMiB: { pss: Math.round(idle.pss), rss: Math.round(idle.rss) },
        peakAddingAboveIdle: above(out.peaks.add), peakSavingAboveIdle: above(out.peaks.save),
      });
      cp.push(Math.round(cpSync(file, join(dir, 'copy.wav'))));
    }
    report.runs.push({ mb, cpSyncMs: cp });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
console.log(JSON.stringify(report, null, 1));
process.exit(failed ? 1 : 0);
