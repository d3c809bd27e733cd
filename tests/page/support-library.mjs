// Helpers of the library tests: the core's two loop rules for tests without the module, and
// fixtures made by independent tools.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'page');

// The two loop rules the core gives the page, restated for tests that run without the module.
export function coreRules() {
  const isCount = (meta) => !!meta && (meta.kind === 'WAV' || meta.kind === 'MP3');
  const valid = (meta, loop) => {
    if (!loop) return true;
    const ok = (x) => Number.isSafeInteger(x);
    if (!ok(loop.start) || !ok(loop.end) || loop.start < 0 || loop.end <= loop.start || loop.end > meta.frames) {
      return false;
    }
    return !isCount(meta) || (ok(loop.count) && loop.count >= 0 && loop.count <= 4294967295);
  };
  return { isCount, valid };
}

// ---- Browser tests: fixtures made by independent tools, dialogs scripted on the test server ----
import { execFileSync } from 'node:child_process';
import { appendFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';

export function run(cmd, args) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

const folders = [];
export function tempFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'sorvinta-lib-'));
  folders.push(dir);
  return dir;
}
// Removes every folder that tempFolder made in this process.
export function removeTempFolders() {
  for (const dir of folders.splice(0)) rmSync(dir, { recursive: true, force: true });
}

// A WAV of `seconds` of a tone made by sox, with the given smpl loops ([start, end exclusive,
// count]) appended as a chunk of its own.
export function wavWithLoops(path, { seconds = 1, rate = 44100, channels = 2, loops = [] } = {}) {
  run('sox', ['-n', '-r', String(rate), '-c', String(channels), '-b', '16', '-t', 'wav', path, 'synth', String(seconds), 'sine', '440']);
  if (!loops.length) return path;
  const b = readFileSync(path);
  const s = Buffer.alloc(8 + 36 + 24 * loops.length);
  s.write('smpl', 0);
  s.writeUInt32LE(36 + 24 * loops.length, 4);
  s.writeUInt32LE(Math.round(1e9 / rate), 16);
  s.writeUInt32LE(60, 20);
  s.writeUInt32LE(loops.length, 36);
  loops.forEach(([start, end, count = 0], i) => {
    const o = 44 + 24 * i;
    s.writeUInt32LE(i, o);
    s.writeUInt32LE(start, o + 8);
    s.writeUInt32LE(end - 1, o + 12);
    s.writeUInt32LE(count, o + 20);
  });
  const out = Buffer.concat([b, s]);
  out.writeUInt32LE(out.length - 8, 4);
  writeFileSync(path, out);
  return path;
}

export function oggWithTags(path, tags, seconds = 1) {
  const wav = path + '.src.wav';
  wavWithLoops(wav, { seconds });
  run('oggenc', ['-Q', '-q', '2', ...Object.entries(tags).flatMap(([k, v]) => ['-c', `${k}=${v}`]), '-o', path, wav]);
  return path;
}

export function flacWithTags(path, tags, seconds = 1) {
  const wav = path + '.src.wav';
  wavWithLoops(wav, { seconds });
  run('flac', ['-s', '-f', ...Object.entries(tags).flatMap(([k, v]) => ['-T', `${k}=${v}`]), '-o', path, wav]);
  return path;
}

export function mp3(path, seconds = 1) {
  const wav = path + '.src.wav';
  wavWithLoops(wav, { seconds });
  run('lame', ['--quiet', '-b', '128', wav, path]);
  return path;
}

// The first `count` whole frames of an MPEG-2 or MPEG-2.5 Layer III file without a tag (what
// lame writes at 8 to 24 kHz with -t): lengths from the headers alone, so a fixture never
// depends on the reader it tests.
export function lowRateFrames(bytes, count) {
  const kbps = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
  const rates = { 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };
  let at = 0;
  for (let n = 0; n < count; n++) {
    const version = (bytes[at + 1] >> 3) & 3;
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xe6) !== 0xe2 || !rates[version]) throw new Error('not an MPEG-2/2.5 Layer III frame at ' + at);
    const rate = rates[version][(bytes[at + 2] >> 2) & 3];
    at += Math.floor((72000 * kbps[bytes[at + 2] >> 4]) / rate) + ((bytes[at + 2] >> 1) & 1);
  }
  return bytes.subarray(0, at);
}

// The smpl loops as libsndfile reports them: [start, end exclusive, count].
export function sndfileLoops(path) {
  const out = run('sndfile-info', [path]);
  return [...out.matchAll(/Start :\s*(\d+)\s+End :\s*(\d+)\s+Fraction :\s*\d+\s+Count :\s*(\d+)/g)].map((m) => [
    Number(m[1]),
    Number(m[2]) + 1,
    Number(m[3]),
  ]);
}

export function flacTags(path) {
  const out = run('metaflac', ['--export-tags-to=-', path]);
  return Object.fromEntries(out.split('\n').filter(Boolean).map((l) => [l.slice(0, l.indexOf('=')).toUpperCase(), l.slice(l.indexOf('=') + 1)]));
}

// `sorvinta-cli info` of one file (the cli next to the test server's build, or SORVINTA_CLI).
export function cliInfo(path) {
  const cli = process.env.SORVINTA_CLI || join(pageDir, '..', 'build', 'sorvinta-cli');
  return JSON.parse(run(cli, ['info', path]).trim().split('\n')[0]);
}

// Scripted native dialogs: each call appends one answer (paths for an open dialog, one path for
// a save dialog, or "cancel").
export function dialogScript(config) {
  const file = join(config, 'dialogs.txt');
  return {
    open: (...paths) => appendFileSync(file, paths.join('\t') + '\n'),
    save: (path) => appendFileSync(file, path + '\n'),
    cancel: () => appendFileSync(file, 'cancel\n'),
  };
}

// Collects alerts and confirmations; confirmations are answered from `answers` (default yes).
export function pageDialogs(page) {
  const seen = [];
  const answers = [];
  page.on('dialog', async (d) => {
    seen.push({ type: d.type(), message: d.message() });
    if (d.type() === 'confirm') {
      const yes = answers.length ? answers.shift() : true;
      await (yes ? d.accept() : d.dismiss());
    } else if (d.type() === 'beforeunload') {
      await d.dismiss();
    } else {
      await d.accept();
    }
  });
  return { seen, answers, messages: () => seen.map((s) => s.message) };
}

// The nine text cells of every shown row.
export function rowTexts(page) {
  return page.$$eval('#rows tr', (trs) => trs.map((tr) => [...tr.cells].slice(1).map((td) => td.textContent)));
}

// Idle: no save or edit runs, and the active entry's decoding has settled (its audio is in
// `buffer`, or it failed and said so), so no status of an earlier step can still arrive.
export async function waitIdle(page) {
  await page.waitForFunction(() => {
    const text = document.getElementById('status').textContent;
    if (saveBusy || editBusy || text.startsWith('音声を読み込み中…')) return false;
    return !active || !active.meta || buffer !== null || text.startsWith('試聴不可');
  });
}

// Makes the entry of that name the active one by a click on its row, and waits until its audio
// is ready.
export async function selectEntry(page, name) {
  await page.click(`#rows tr:has-text("${name}")`);
  await page.waitForFunction((n) => active && active.name === n, name);
  await waitIdle(page);
}

export async function addThroughDialog(page, script, paths, expectCount) {
  script.open(...paths);
  await page.click('#add');
  await page.waitForFunction((n) => files.length === n, expectCount);
  await waitIdle(page);
}
