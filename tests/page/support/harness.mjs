// Shared set-up of the page tests: the real service binary serving the assembled page, and
// Debian's chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { installProbe } from './probe.mjs';

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (the page tests run through ctest)`);
  return v;
}

// Starts sorvinta-testserver on its own configuration folder; resolves once it printed the page
// URL. `settings` (an object) is written as settings.json first; `dialogs` (lines) scripts the
// native dialogs.
// `pageText` serves a changed copy of the page instead of the assembled one.
export async function startServer({ settings, dialogs, pageText } = {}) {
  const config = mkdtempSync(join(tmpdir(), 'sorvinta-page-'));
  if (settings !== undefined) writeFileSync(join(config, 'settings.json'), JSON.stringify(settings));
  let pageFile = required('SORVINTA_PAGE_HTML');
  if (pageText !== undefined) {
    pageFile = join(config, 'page.html');
    writeFileSync(pageFile, pageText);
  }
  const args = ['--page', pageFile, '--notices', required('SORVINTA_NOTICES_TXT'), '--config', config];
  if (dialogs) {
    const file = join(config, 'dialogs.txt');
    writeFileSync(file, dialogs.map((l) => l + '\n').join(''));
    args.push('--dialogs', file);
  }
  const proc = spawn(required('SORVINTA_TESTSERVER'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: proc.stdout });
    lines.once('line', (line) => resolve(line.trim()));
    proc.once('exit', (code) => reject(new Error(`test server ended (${code}) before its URL: ${stderr}`)));
    proc.once('error', reject);
  });
  return {
    url,
    config,
    proc,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const ended = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await ended;
      }
      rmSync(config, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const executablePath = execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
}

// A page of the editor, loaded and with its settings answer applied, with every console error
// and page error collected. Given the server record (not only its URL), the stored settings are
// replaced first (none by default), so that a page does not restore what an earlier test's
// clicks saved.
export async function openPage(browser, server, settings, contextOptions = {}) {
  const url = typeof server === 'string' ? server : server.url;
  if (typeof server !== 'string') {
    const file = join(server.config, 'settings.json');
    if (settings === undefined) rmSync(file, { force: true });
    else writeFileSync(file, JSON.stringify(settings));
  }
  const context = await probedContext(browser, contextOptions);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof gb !== 'undefined' && gb === true && gr === true);
  return { page, context, problems };
}

// A browser context whose pages carry the test probe (support/probe.mjs).
export async function probedContext(browser, options = {}) {
  const context = await browser.newContext(options);
  await context.addInitScript(installProbe);
  return context;
}

// One server and one browser for a whole test file.
export async function suite() {
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    open: (settings) => openPage(browser, server, settings),
    async close() {
      await browser.close();
      await server.stop();
    },
  };
}
