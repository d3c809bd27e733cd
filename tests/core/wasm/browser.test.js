// The module in Chromium as the editor serves it: inline scripts under the page's content
// security policy (no 'unsafe-eval'), the .wasm from base64 text, and the same scripts again in
// a worker made from a Blob, which gets the compiled module from the page.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const { execFileSync } = require('node:child_process');

const modulePath = process.env.SORVINTA_WASM_MODULE;
const path = require('node:path');
const { pathToFileURL } = require('node:url');
if (!modulePath || !fs.existsSync(modulePath)) throw new Error('the core module is missing: ' + modulePath);

const CSP =
  "default-src 'none'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; " +
  "img-src data: blob: 'self'; font-src data: 'self'; connect-src 'self'; media-src blob: data: 'self'; " +
  "worker-src blob:; base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'";

// The page's loader and a worker started the page's way, both bundled as the page is: the
// worker gets the compiled module from the page and answers one request.
async function pageHtml() {
  const root = path.join(__dirname, '..', '..', '..');
  const { bundleEntry } = await import(pathToFileURL(path.join(root, 'tools', 'bundle.mjs')));
  const core = path.dirname(modulePath);
  const resolveDir = path.join(root, 'page');
  const worker = await bundleEntry(
    {
      name: 'probe-worker.js',
      resolveDir,
      contents: `import { workerCore } from './formats/worker-core.js';
        const ready = workerCore();
        addEventListener('message', async (e) => {
          if (e.data && e.data.tnStart) return;
          const { core } = await ready;
          try { postMessage({ frames: core.wav(e.data).frames }); } catch (err) { postMessage({ error: err.message }); }
        });`,
    },
    { core },
  );
  const app = await bundleEntry(
    {
      name: 'page.js',
      resolveDir,
      contents: `import { coreReady } from './formats/core-load.js';
        import { startWorker } from './formats/workers.js';
        globalThis.tnCoreReady = coreReady;
        globalThis.tnStartWorker = startWorker;`,
    },
    { core, workers: { probe: worker } },
  );
  // The connection constants the page's first script line holds.
  const constants = "const encoderBase = 'http://127.0.0.1:1'; const encoderToken = 'x';";
  const esc = (t) => t.replace(/<\/script/gi, '<\\/script');
  return `<!doctype html><meta charset="utf-8"><title>core</title>
<script>${esc(constants + '\n' + app)}</script>`;
}

let server;
let browser;
test.before(async () => {
  const html = await pageHtml();
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': CSP });
    res.end(html);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { chromium } = require('playwright-core');
  browser = await chromium.launch({
    executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
    args: ['--disable-gpu', '--no-first-run'],
  });
});
test.after(async () => {
  await browser?.close();
  server?.close();
});

test('the module runs in the page and in a worker under the page policy', async () => {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const result = await page.evaluate(async () => {
    const { wav, toFLAC, flac, flacSave } = await tnCoreReady;
    const wavBytes = (frames) => {
      const b = new Uint8Array(44 + frames * 4);
      const v = new DataView(b.buffer);
      const t = (o, s) => [...s].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
      t(0, 'RIFF'); v.setUint32(4, 36 + frames * 4, true); t(8, 'WAVE'); t(12, 'fmt ');
      v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 2, true);
      v.setUint32(24, 44100, true); v.setUint32(28, 176400, true); v.setUint16(32, 4, true);
      v.setUint16(34, 16, true); t(36, 'data'); v.setUint32(40, frames * 4, true);
      return b;
    };
    const out = {};
    out.frames = wav(wavBytes(300)).frames;
    const flacBytes = toFLAC(wavBytes(5000));
    out.flacLoop = flac(flacSave(flacBytes, { start: 10, end: 20, tag: 'end' })).loop;
    try {
      flac(new Uint8Array(2));
    } catch (e) {
      out.error = [e instanceof Error, e.message];
    }
    const worker = await tnStartWorker('probe');
    out.worker = await new Promise((resolve, reject) => {
      worker.onmessage = (e) => resolve(e.data);
      worker.onerror = (e) => reject(new Error('worker: ' + e.message));
      worker.postMessage(wavBytes(123));
    });
    return out;
  });
  assert.deepEqual(result, {
    frames: 300,
    flacLoop: { start: 10, end: 20, count: 0, tag: 'end' },
    error: [true, '不正な FLAC'],
    worker: { frames: 123 },
  });
  assert.deepEqual(problems, []);
});
