// Adding and overwriting one large WAV through the page in Chromium, against the test server:
// the time and the peak memory of each step, beside a `cp` + `sync` of the same file.
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//     node bench/page_library_bench.mjs [megabytes, default 500] [--without-isolation]
// Not a test: it prints figures for bench/RESULTS.md and asserts nothing about speed.
//
// The steps are told apart from the outside, by the page's requests as the browser reports them
// (native-read, native-write), so the page runs exactly as it ships; the overwrite's steps also
// by the page's own clock (`pageStepsMs`: when the page asked for each request, read through a
// wrapper of fetch and confirm put in place just before the save). Memory is that of the
// browser this script launched and its child processes only (other browsers on the machine do
// not count): the sum of their resident sets (RSS, shared pages counted in every process that
// maps them) and of their proportional sets (PSS, shared pages split among the processes, so
// the sum is what the browser really holds).
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, openPage } from '../tests/page/support/harness.mjs';
import { tempFolder, dialogScript, pageDialogs } from '../tests/page/support-library.mjs';
import { bigWav, cpSync, memory, tree } from './page_memory.mjs';

const megabytes = Number(process.argv[2] || 500);
const withoutIsolation = process.argv.includes('--without-isolation');

// The browser's processes below this one.
const browserMemory = (root) => memory(tree(root), /chrom/);

const dir = tempFolder();
const file = join(dir, 'big.wav');
const frames = bigWav(file, megabytes * 1048576);
const cpBefore = cpSync(file, join(dir, 'copy.wav'));
const server = await startServer({ dialogs: [] });
const script = dialogScript(server.config);
const browser = await launchBrowser();
const root = process.pid;

// The step now running, and the peak memory seen in each step.
let step = 'idle';
const peaks = {};
const sample = () => {
  const m = browserMemory(root);
  const p = (peaks[step] ??= { rss: 0, pss: 0 });
  p.rss = Math.max(p.rss, m.rss);
  p.pss = Math.max(p.pss, m.pss);
};
const sampler = setInterval(sample, 100);

// Steps by time: each mark starts the next step.
const marks = [];
function mark(name) {
  sample();
  step = name;
  marks.push({ name, at: performance.now() });
}
function stepTimes() {
  const out = {};
  for (let i = 0; i + 1 < marks.length; i++) {
    if (marks[i].name === 'end') continue;
    out[marks[i].name] = Math.round(marks[i + 1].at - marks[i].at);
  }
  return out;
}

try {
  const { page, context } = await openPage(browser, server.url);
  if (withoutIsolation) {
    // The same page with its document answered without the two isolation headers: no shared
    // memory, so every consumer of the decoded audio gets copies (the road of such an engine).
    await context.route((url) => url.href === server.url, async (route) => {
      const response = await route.fetch();
      const headers = { ...response.headers() };
      delete headers['cross-origin-opener-policy'];
      delete headers['cross-origin-embedder-policy'];
      await route.fulfill({ response, headers });
    });
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => typeof gb !== 'undefined' && gb === true && gr === true);
  }
  pageDialogs(page);
  await page.waitForTimeout(1000);
  const idle = browserMemory(root);
  let saving = false;
  let reads = 0;
  page.on('request', (r) => {
    const u = r.url();
    if (u.includes('/native-read?')) {
      reads++;
      if (!saving) mark('add: native-read');
      else mark(reads === 1 ? 'save: check before (native-read)' : 'save: check after (native-read)');
    } else if (u.includes('/native-write?')) {
      mark('save: native-write');
    }
  });
  page.on('requestfinished', (r) => {
    if (!saving && r.url().includes('/native-read?')) mark('add: bytes in page, meta, list');
  });
  script.open(file);
  const t0 = performance.now();
  mark('add: dialog');
  await page.click('#add');
  await page.waitForFunction(() => files.length === 1, null, { timeout: 600000, polling: 50 });
  const listed = performance.now() - t0;
  mark('add: decode');
  await page.waitForFunction(() => buffer || /試聴不可/.test(document.getElementById('status').textContent), null, {
    timeout: 600000,
    polling: 50,
  });
  const decoded = performance.now() - t0;
  // The player's audio on the audio thread and the waveform's summary belong to adding too.
  mark('add: player and summary');
  await page.waitForFunction(
    () => buffer && playbackState().engine === 'worklet' && tnApp.peaksSummary() && tnApp.peaksSummary().buffer === buffer,
    null, { timeout: 600000, polling: 50 });
  const ready = performance.now() - t0;
  mark('end');
  await page.fill('#start', '1000');
  await page.fill('#end', String(frames - 1000));
  await page.click('#stage');
  await page.waitForTimeout(1000);
  const settled = browserMemory(root);
  saving = true;
  reads = 0;
  const t1 = performance.now();
  mark('save: build new bytes');
  // The same steps by the page's own clock, from the moment each request is asked for: the
  // browser reports a request to this script late when the machine is busy.
  await page.evaluate(() => {
    const clock = (window.tnBenchClock = []);
    const fetched = window.fetch;
    window.fetch = (url, ...rest) => {
      clock.push([String(url).replace(/^.*\/([^/?]+).*$/, '$1'), performance.now()]);
      return fetched(url, ...rest);
    };
    // The upload goes by XMLHttpRequest (for its progress), the reads by fetch.
    const opened = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      clock.push([String(url).replace(/^.*\/([^/?]+).*$/, '$1'), performance.now()]);
      return opened.call(this, method, url, ...rest);
    };
    const asked = window.confirm;
    window.confirm = (q) => {
      const answer = asked(q);
      clock.push(['confirmed', performance.now()]);
      return answer;
    };
    saveProj('overwrite').then(() => clock.push(['saved', performance.now()]));
  });
  await page.waitForFunction(() => !saveBusy, null, { timeout: 600000, polling: 50 });
  const saved = performance.now() - t1;
  mark('end');
  const clock = await page.evaluate(() => window.tnBenchClock);
  const at = (name, nth = 0) => clock.filter(([n]) => n === name)[nth]?.[1];
  const pageSteps = {
    'new bytes from the plan (after the confirmation)': at('native-read') - at('confirmed'),
    'check before': at('native-write') - at('native-read'),
    'native-write': at('native-read', 1) - at('native-write'),
    'check after': at('saved') - at('native-read', 1),
    'overwrite, from the confirmation': at('saved') - at('confirmed'),
  };
  for (const k of Object.keys(pageSteps)) pageSteps[k] = Math.round(pageSteps[k]);
  const statusText = await page.textContent('#status');
  const loop = execFileSync('sndfile-info', [file], { encoding: 'utf8' }).match(/Start :\s*\d+\s+End :\s*\d+/)?.[0];
  const cpAfter = cpSync(file, join(dir, 'copy.wav'));
  const mib = (x) => Math.round(x);
  const peakOf = (prefix) => {
    const list = Object.entries(peaks).filter(([k]) => k.startsWith(prefix)).map(([, v]) => v);
    return { rss: mib(Math.max(...list.map((v) => v.rss))), pss: mib(Math.max(...list.map((v) => v.pss))) };
  };
  const perStep = {};
  for (const [k, v] of Object.entries(peaks)) perStep[k] = { rss: mib(v.rss), pss: mib(v.pss) };
  console.log(JSON.stringify({
    megabytes, frames, isolated: !withoutIsolation, status: statusText, loop,
    cpSyncMs: [Math.round(cpBefore), Math.round(cpAfter)],
    listedMs: Math.round(listed), decodedMs: Math.round(decoded), readyMs: Math.round(ready), overwriteMs: Math.round(saved),
    stepsMs: stepTimes(), pageStepsMs: pageSteps,
    idleMiB: { rss: mib(idle.rss), pss: mib(idle.pss) },
    afterAddMiB: { rss: mib(settled.rss), pss: mib(settled.pss) },
    peakAddingMiB: peakOf('add'), peakSavingMiB: peakOf('save'), peakPerStepMiB: perStep,
  }, null, 1));
} finally {
  clearInterval(sampler);
  await browser.close();
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
