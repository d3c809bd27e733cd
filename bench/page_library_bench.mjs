// Adding and overwriting one large WAV through the page in Chromium, against the test server:
// the time and the peak memory of each step, beside a `cp` + `sync` of the same file.
//   SORVINTA_TESTSERVER=... SORVINTA_PAGE_HTML=... SORVINTA_NOTICES_TXT=... \
//     node bench/page_library_bench.mjs [megabytes, default 500]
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
import { openSync, writeSync, closeSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, openPage } from '../tests/page/support/harness.mjs';
import { tempFolder, dialogScript, pageDialogs } from '../tests/page/support-library.mjs';

const megabytes = Number(process.argv[2] || 500);

// A 16-bit stereo 44.1 kHz WAV of about the given size, written in pieces (a quiet saw wave).
function bigWav(path, bytes) {
  const frames = Math.floor((bytes - 44) / 4);
  const data = frames * 4;
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(44100, 24);
  head.writeUInt32LE(44100 * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data, 40);
  const fd = openSync(path, 'w');
  writeSync(fd, head);
  const chunk = Buffer.alloc(4 * 1048576);
  for (let i = 0; i < chunk.length; i += 2) chunk.writeInt16LE(((i >> 1) % 200) * 40 - 4000, i);
  for (let left = data; left > 0; left -= chunk.length) writeSync(fd, chunk, 0, Math.min(left, chunk.length));
  closeSync(fd);
  return frames;
}

// Every process below the given one.
function tree(root) {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while being looked at.
    }
  }
  const out = [];
  for (const pid of parent.keys()) {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) {
      if (p === root && pid !== root) {
        out.push(pid);
        break;
      }
    }
  }
  return out;
}

// {rss, pss} of the browser's processes below this one, in MiB.
function memory(root) {
  let rss = 0;
  let pss = 0;
  for (const pid of tree(root)) {
    try {
      if (!/chrom/.test(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0])) continue;
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)?.[1] || 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] || 0);
    } catch {
      // The process ended while being looked at.
    }
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}

function cpSync(from, to) {
  execFileSync('sync');
  const t = performance.now();
  execFileSync('cp', [from, to]);
  execFileSync('sync');
  const ms = performance.now() - t;
  rmSync(to);
  return ms;
}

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
  const m = memory(root);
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
  const { page } = await openPage(browser, server.url);
  pageDialogs(page);
  await page.waitForTimeout(1000);
  const idle = memory(root);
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
  mark('end');
  await page.fill('#start', '1000');
  await page.fill('#end', String(frames - 1000));
  await page.click('#stage');
  await page.waitForTimeout(1000);
  const settled = memory(root);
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
    megabytes, frames, status: statusText, loop,
    cpSyncMs: [Math.round(cpBefore), Math.round(cpAfter)],
    listedMs: Math.round(listed), decodedMs: Math.round(decoded), overwriteMs: Math.round(saved),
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
