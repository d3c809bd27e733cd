// Adding and overwriting one large WAV through the page in the editor's own engine (WebKitGTK
// under a display of its own, through the window layer and the real service, as the page tests
// of this engine run it): the time and the peak memory of each step, beside a `cp` + `sync` of
// the same file. The file is chosen in the real open dialog by keystrokes (its folder, then all).
//   node bench/page_library_webkit_bench.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT [megabytes, default 500]
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed.
//
// Memory is the sum over the engine's processes (PSS and RSS as in page_library_bench.mjs): its
// web and network processes, and the window's own process, which also runs the service; the
// web process alone is given beside it. The steps are told apart by the page's state, polled.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { installProbe } from '../tests/page/support/probe.mjs';
import { sleep, startDisplay, startHarness, until } from '../tests/page/support/app-window.mjs';
import { tempFolder } from '../tests/page/support-library.mjs';
import { bigWav, cpSync, memory, stepSampler, tree } from './page_memory.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);
const megabytes = Number(process.argv[5] || 500);

// Before the page's scripts: the probe, a confirmation that always says yes (the save asks),
// and alerts kept instead of shown (a failure then ends the run with its message).
function pageHelpers() {
  window.confirm = () => true;
  window.tnAlerts = [];
  window.alert = (m) => window.tnAlerts.push(String(m));
}

const dir = tempFolder();
mkdirSync(join(dir, 'music'));
const file = join(dir, 'music', 'big.wav');
const frames = bigWav(file, megabytes * 1048576);
const cpBefore = cpSync(file, join(dir, 'copy.wav'));
const script = join(dir, 'bridge.js');
writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\n(${pageHelpers})();\n`);
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(dir, 'config') };
const x = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
if (process.env.BENCH_DEBUG) console.error('display ' + display);
let h;
let sampler;
try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  const work = join(dir, 'view');
  mkdirSync(work);
  h = startHarness({ harness, pageHtml, script, work, env });
  const { js } = h;
  const root = h.proc.pid;
  const all = () => memory([root, ...tree(root)]);
  const web = () => memory(tree(root), /WebKitWebProcess/);
  let webPeak = { add: 0, save: 0 };
  let phase = null;
  sampler = stepSampler(() => {
    const m = all();
    if (phase) webPeak[phase] = Math.max(webPeak[phase], web().pss);
    return m;
  });
  const { mark } = sampler;
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && gr === true && !!window.tnApp), 60);
  await sleep(1000);
  const idle = all();
  const idleWeb = web();
  const poll = (what, fn, seconds = 600) => until(what, () => js(fn), seconds);

  // The add button, then the file's path typed into the open dialog.
  phase = 'add';
  const t0 = performance.now();
  mark('add: dialog');
  await js(() => {
    document.getElementById('add').click();
    return true;
  });
  const dlg = await until('open dialog', () => x('search', '--name', '^音声ファイルを選択 / Add files$').split('\n')[0], 20);
  x('windowfocus', '--sync', dlg);
  await sleep(300);
  x('key', 'ctrl+l');
  await sleep(300);
  // The file's folder, then everything in it (the one file).
  x('type', '--delay', '20', join(dir, 'music') + '/');
  x('key', 'Return');
  await sleep(1000);
  x('key', 'ctrl+a');
  await sleep(300);
  x('key', 'Return');
  mark('add: read, meta, list');
  await poll('the entry', () => files.length === 1);
  const listed = performance.now() - t0;
  mark('add: decode');
  await poll('the decoded audio', () => !!buffer || /試聴不可/.test(document.getElementById('status').textContent));
  const decoded = performance.now() - t0;
  mark('add: player and summary');
  await poll('the player and the summary', () =>
    !!buffer && playbackState().engine === 'worklet' && !!tnApp.peaksSummary() && tnApp.peaksSummary().buffer === buffer);
  const ready = performance.now() - t0;
  mark('end');
  phase = null;
  const shared = await js(() =>
    self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function' && buffer.getChannelData(0).buffer instanceof SharedArrayBuffer);
  await js((f) => {
    document.getElementById('start').value = '1000';
    document.getElementById('end').value = String(f - 1000);
    document.getElementById('stage').click();
    return true;
  }, frames);
  await sleep(1000);
  const settled = all();

  phase = 'save';
  const t1 = performance.now();
  mark('save');
  await js(() => {
    window.tnSaved = false;
    saveProj('overwrite').then(() => (window.tnSaved = true), () => (window.tnSaved = true));
    return true;
  });
  await poll('the save', () => window.tnSaved === true && !saveBusy);
  const saved = performance.now() - t1;
  mark('end');
  phase = null;
  const statusText = await js(() => document.getElementById('status').textContent);
  const alerts = await js(() => window.tnAlerts);
  const loop = execFileSync('sndfile-info', [file], { encoding: 'utf8' }).match(/Start :\s*\d+\s+End :\s*\d+/)?.[0];
  const cpAfter = cpSync(file, join(dir, 'copy.wav'));
  const mib = (m) => ({ rss: Math.round(m.rss), pss: Math.round(m.pss) });
  console.log(JSON.stringify({
    engine: 'WebKitGTK', megabytes, frames, shared, status: statusText, alerts, loop,
    cpSyncMs: [Math.round(cpBefore), Math.round(cpAfter)],
    listedMs: Math.round(listed), decodedMs: Math.round(decoded), readyMs: Math.round(ready), overwriteMs: Math.round(saved),
    stepsMs: sampler.times(),
    idleMiB: mib(idle), idleWebProcessPssMiB: Math.round(idleWeb.pss),
    afterAddMiB: mib(settled),
    peakAddingMiB: sampler.peakOf('add'), peakSavingMiB: sampler.peakOf('save'),
    webProcessPeakPssMiB: { add: Math.round(webPeak.add), save: Math.round(webPeak.save) },
    peakPerStepMiB: sampler.perStep(),
  }, null, 1));
} finally {
  sampler?.stop();
  if (h) h.proc.kill('SIGTERM');
  xvfb.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
