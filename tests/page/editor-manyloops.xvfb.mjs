// A WAV holding a million smpl loop records in the real editor's engine (WebKitGTK under a display
// of its own, through the window layer and the real service): while the file is added and chosen
// a 50 ms interval timer never waits more than 500 ms, the web process's memory (its proportional
// set, read from /proc, once the engine has settled) grows by less than 200 MB, and the loop list
// is capped and says so.
//   node tests/page/editor-manyloops.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { failureShot, startDisplay, startHarness, until } from './support/app-window.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);
const RECORDS = 1_000_000;

// Runs in the page before its scripts: a builder of the WAV (one second of silence at 44100 Hz,
// then a smpl chunk of n records), so that 24 MB need not cross the harness's pipe.
function pageHelpers() {
  window.tnManyLoops = (n) => {
    const frames = 44100;
    const smpl = 36 + 24 * n;
    const b = new Uint8Array(44 + 2 * frames + 8 + smpl);
    const v = new DataView(b.buffer);
    const text = (at, s) => [...s].forEach((c, i) => (b[at + i] = c.charCodeAt(0)));
    text(0, 'RIFF');
    v.setUint32(4, b.length - 8, true);
    text(8, 'WAVEfmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, 44100, true);
    v.setUint32(28, 88200, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    text(36, 'data');
    v.setUint32(40, 2 * frames, true);
    const s = 44 + 2 * frames;
    text(s, 'smpl');
    v.setUint32(s + 4, smpl, true);
    v.setUint32(s + 8 + 28, n, true);
    for (let i = 0; i < n; i++) {
      const o = s + 8 + 36 + 24 * i;
      v.setUint32(o, i, true);
      v.setUint32(o + 8, i % 40000, true);
      v.setUint32(o + 12, (i % 40000) + 99, true);
    }
    return new File([b], 'many.wav');
  };
}

// The proportional set of the web processes below the given one, in MB.
function webProcessMB(root) {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while being looked at.
    }
  }
  let kb = 0;
  for (const pid of parent.keys()) {
    let p = pid;
    while (p > 1 && p !== root) p = parent.get(p) ?? 0;
    if (p !== root || pid === root) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] || 0);
    } catch {
      // The process ended while being looked at.
    }
  }
  return kb / 1024;
}

const work = mkdtempSync(join(tmpdir(), 'sorvinta-manyloops-'));
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
const script = join(work, 'bridge.js');
writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\n(${pageHelpers})();\n`);
let h;
try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  h = startHarness({ harness, pageHtml, script, work, env });
  const { js } = h;
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
  await js(async () => {
    await window.tnApp.coreReady;
    return true;
  });
  await until('a web process', () => webProcessMB(h.proc.pid) > 0);
  await js((records) => ((window.tnMany = window.tnManyLoops(records)), true), RECORDS);
  // The engine settles for a while after start-up and after the file was made (its memory falls
  // as it does): the least of a few looks is the measure before the file is added.
  let idle = Infinity;
  const pause = () => new Promise((r) => setTimeout(r, 500));
  for (let k = 0; k < 16; k++, await pause()) idle = Math.min(idle, webProcessMB(h.proc.pid));
  await js(() => {
    window.stalls = { last: performance.now(), worst: 0 };
    window.stallTimer = setInterval(() => {
      const now = performance.now();
      window.stalls.worst = Math.max(window.stalls.worst, now - window.stalls.last);
      window.stalls.last = now;
    }, 50);
    window.tnApp.addFile(window.tnMany);
    return true;
  });
  await until('the file', () => js(() => !!(active && active.meta && active.name === 'many.wav')), 120);
  await js(() => (document.querySelector('#rows tr').click(), document.getElementById('moreTools').click(), true));
  await until('the loop list', () => js(() => document.querySelectorAll('#loopIndex option').length > 0), 60);
  await new Promise((r) => setTimeout(r, 200));
  const shown = await js(() => {
    clearInterval(window.stallTimer);
    return {
      worst: window.stalls.worst,
      records: active.meta.loops.length,
      options: document.querySelectorAll('#loopIndex option').length,
      more: document.getElementById('loopIndexMore').textContent,
    };
  });
  // What the file keeps: the least of a few looks once the work is done, as for the idle figure
  // (the engine's collector frees the reading's passing copies a while later).
  const right = webProcessMB(h.proc.pid) - idle;
  let grown = Infinity;
  for (let k = 0; k < 8; k++, await pause()) grown = Math.min(grown, webProcessMB(h.proc.pid) - idle);
  console.log(`worst wait of the 50 ms timer ${Math.round(shown.worst)} ms; web process grew by ` +
    `${Math.round(right)} MB right after, ${Math.round(grown)} MB kept`);
  assert.equal(shown.records, RECORDS);
  assert.ok(shown.options <= 1001, `${shown.options} options`);
  assert.equal(shown.more, `${RECORDS - shown.options} 件のループは一覧にありません`);
  assert.ok(shown.worst <= 500, `the interval timer waited ${Math.round(shown.worst)} ms`);
  assert.ok(grown < 200, `the web process grew by ${Math.round(grown)} MB`);
  console.log('a million loop records in WebKitGTK: passed');
} catch (e) {
  failureShot(join(process.env.APP_ARTIFACTS || tmpdir(), 'editor-manyloops-failure.png'), env);
  throw e;
} finally {
  h?.proc.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
