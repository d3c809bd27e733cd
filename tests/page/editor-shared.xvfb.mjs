// One copy of the decoded audio in the real editor's engine (WebKitGTK under a display of its
// own, through the window layer and the real service): the page is cross-origin isolated, its
// decoded channels are shared memory, and the player's worklet, the peaks worker and a loop
// search are handed views of those very channels, nothing copied or moved. With the engine's
// shared memory switched off (JSC_useSharedArrayBuffer=0 in its environment) the page is still
// isolated but has no SharedArrayBuffer, and every consumer gets moved copies instead, with the
// same summary and candidates.
//   node tests/page/editor-shared.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { failureShot, startDisplay, startHarness, until } from './support/app-window.mjs';
import { recordPosts, postsSummary } from './support/posts.mjs';
import { introAndPhrase, writeWav } from './analysis-support.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);

const work = mkdtempSync(join(tmpdir(), 'sorvinta-shared-'));
const wav = readFileSync(writeWav(join(work, 'phrase.wav'), introAndPhrase({ rate: 22050 }))).toString('base64');
const script = join(work, 'bridge.js');
writeFileSync(script, readFileSync(bridge, 'utf8') + `\n(${installProbe})();\n(${recordPosts})();\n`);

// One editor with `extra` in its environment: adds the file, waits for the summary and the
// player, runs a search; answers what each consumer was handed, the summary and the candidates.
async function road(extra) {
  const { display, proc: xvfb, n } = startDisplay();
  const env = { ...process.env, ...extra, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config' + n) };
  let h;
  try {
    await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
    const folder = join(work, 'view' + n);
    mkdirSync(folder, { recursive: true });
    h = startHarness({ harness, pageHtml, script, work: folder, env });
    const { js } = h;
    await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
    const ready = () =>
      until('the summary and the player', () =>
        js(() => !!buffer && !!tnApp.peaksSummary() && tnApp.peaksSummary().buffer === buffer && playbackState().engine === 'worklet'));
    await js(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      await window.tnApp.addFile(new File([bytes], 'phrase.wav'));
      await selFile(files[0]);
      return true;
    }, wav);
    await ready();
    // From a second activation on (the first one's player and summary done): everything handed
    // over is of its buffer's audio.
    await js(async () => {
      window.tnPosts.length = 0;
      await selFile(files[0]);
      return true;
    });
    await ready();
    await js(() => {
      document.getElementById('autoOpen').click();
      document.getElementById('autoRun').click();
      return true;
    });
    await until('the search', () => js(() => !tnAnalysis.autoState().running && tnAnalysis.autoState().candidates.length > 0), 60);
    const got = await js(postsSummary);
    got.candidates = await js(() => tnAnalysis.autoState().candidates);
    got.levels = await js(() => tnApp.peaksSummary().levels.map((ls) => ls.map((l) => [Array.from(l.min), Array.from(l.max)])));
    return got;
  } catch (e) {
    failureShot(join(process.env.APP_ARTIFACTS || work, 'editor-shared-failure.png'), env);
    throw e;
  } finally {
    if (h) h.proc.kill('SIGTERM');
    xvfb.kill('SIGTERM');
  }
}

const cases = [
  { name: 'shared memory', env: {}, shared: true },
  { name: 'shared memory switched off', env: { JSC_useSharedArrayBuffer: '0' }, shared: false },
];

try {
  const results = [];
  for (const c of cases) {
    const got = await road(c.env);
    assert.equal(got.isolated, true, c.name);
    assert.equal(got.sharedType, c.shared ? 'function' : 'undefined', c.name);
    assert.equal(got.shared, c.shared, c.name);
    for (const name of ['player', 'peaks', 'analysis']) {
      const g = got[name];
      const label = `${c.name}, ${name}: ${JSON.stringify(g)}`;
      assert.ok(g.arrays >= 2, label);
      if (c.shared) assert.deepEqual([g.views, g.copiedBytes, g.moved], [g.arrays, 0, 0], label);
      else {
        assert.equal(g.views, 0, label);
        assert.ok(g.copiedBytes >= 2 * got.channelBytes && g.moved >= 2, label);
      }
    }
    console.log(`${c.name}: ` + ['player', 'peaks', 'analysis'].map((k) => `${k} ${JSON.stringify(got[k])}`).join('; '));
    results.push(got);
  }
  assert.deepEqual(results[0].levels, results[1].levels);
  assert.deepEqual(results[0].candidates, results[1].candidates);
  console.log('ok: one copy of the decoded audio in WebKitGTK, moved copies without its shared memory');
} finally {
  rmSync(work, { recursive: true, force: true });
}
