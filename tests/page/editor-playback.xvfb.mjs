// What the player renders in the real editor's engine (WebKitGTK under a display of its own): the
// window layer (the app test harness) over the real service serves the assembled page; a recorder
// on the playback graph reads back the frames of a file whose samples encode their frame index,
// and the played sequence is checked exactly for a table of random IN/OUT pairs, odd frames
// among them: the intro once, then IN..OUT-1 over and over; then a start past OUT, pause and
// resume, a one-time selection preview, loop playback off and the seam preview. This engine's
// own buffer-source loop points land a frame late for about one pair in sixteen, so the check
// also tells whether the page's player is the one that played (run with --fallback to hear the
// engine's source: the check then fails).
//   node tests/page/editor-playback.xvfb.mjs HARNESS PAGE-HTML BRIDGE-SCRIPT [--fallback]
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { installProbe } from './support/probe.mjs';
import { failureShot, startDisplay, startHarness, until } from './support/app-window.mjs';
import { musicFile, shots } from './editor-shots.mjs';

const [harness, pageHtml, bridge] = process.argv.slice(2);
const fallback = process.argv.includes('--fallback');
const RATE = 44100;
const FRAMES = 20 * RATE;

// Runs in the page before its scripts: the tests' probe, a builder of the frame file, and (with
// --fallback) an engine without worklets, so that the page falls back to the buffer source.
function pageHelpers(withoutWorklet) {
  window.tnFrameFile = (frames, rate) => {
    const b = new Uint8Array(44 + 3 * frames);
    const v = new DataView(b.buffer);
    const text = (at, s) => [...s].forEach((c, i) => (b[at + i] = c.charCodeAt(0)));
    text(0, 'RIFF');
    v.setUint32(4, 36 + 3 * frames, true);
    text(8, 'WAVEfmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, rate, true);
    v.setUint32(28, rate * 3, true);
    v.setUint16(32, 3, true);
    v.setUint16(34, 24, true);
    text(36, 'data');
    v.setUint32(40, 3 * frames, true);
    for (let k = 0; k < frames; k++) {
      const s = k + 1;
      b[44 + 3 * k] = s & 255;
      b[45 + 3 * k] = (s >> 8) & 255;
      b[46 + 3 * k] = (s >> 16) & 255;
    }
    return new File([b], 'frames.wav');
  };
  // The recorder: taps the gain stage (volume 100, so samples pass unchanged) and keeps each
  // block of rendered values as frame indexes (-1 for silence) with the context frame at which
  // it played. This engine's script processor drops a block now and then when the page's thread
  // is late; the context frame of each block shows where that happened.
  window.tnRecord = () => {
    const { ctx, gain } = window.audioOutput();
    const vol = document.getElementById('vol');
    vol.value = '100';
    vol.dispatchEvent(new Event('input'));
    const tap = ctx.createScriptProcessor(8192, 1, 1);
    window.tnBlocks = [];
    tap.onaudioprocess = (e) => {
      const x = e.inputBuffer.getChannelData(0);
      const frames = new Array(x.length);
      for (let i = 0; i < x.length; i++) frames[i] = Math.round(x[i] * 8388608) - 1;
      window.tnBlocks.push({ at: Math.round(e.playbackTime * ctx.sampleRate), frames });
    };
    gain.connect(tap);
    tap.connect(ctx.destination);
    window.tnTap = tap;
    return true;
  };
  // A recording: the blocks from its start until the sound has ended. Blocks arrive in order, so
  // once a silent block has come after the end (`tnEnd`, which presses stop with `stop`), every
  // block of the sound has; the next recording then cannot receive a late one of this one.
  window.tnMark = () => {
    window.tnBlocks.length = 0;
  };
  // The blocks as runs [first, count] of frames that each follow the one before (silence, -1,
  // as runs of its own): a few numbers per block instead of thousands, since the engine's
  // transfer of a long result to the test fails now and then.
  window.tnTake = () =>
    window.tnBlocks.splice(0).map(({ at, frames }) => {
      const runs = [];
      for (const v of frames) {
        const r = runs[runs.length - 1];
        if (r && (v < 0 ? v === r[0] : r[0] >= 0 && v === r[0] + r[1])) r[1]++;
        else runs.push([v, 1]);
      }
      return { at, runs };
    });
  window.tnEnd = (stop) => {
    if (stop) document.getElementById('stop').click();
    window.tnEndCount = window.tnBlocks.length;
    return true;
  };
  window.tnHeard = () => window.tnBlocks.reduce((n, b) => n + b.frames.filter((v) => v >= 0).length, 0);
  window.tnSettled = () => {
    const last = window.tnBlocks[window.tnBlocks.length - 1];
    return window.tnBlocks.length > window.tnEndCount && last.frames.every((v) => v < 0);
  };
  if (withoutWorklet) {
    Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { configurable: true, get: () => undefined });
  }
}

// Checks the recorded blocks of one playback against the order its frames must play in: within
// a run of blocks without a loss every frame must be `succ` of the one before it, and sound
// after silence must begin where `begins(frame, k)` allows for the k-th beginning (0 first; a gap
// in a loop is a second beginning). Answers {fault} or {starts, jumps, lost, count, last}:
// `jumps` counts frames that are not the one after their predecessor (a loop's wraps).
function follow(blocks, succ, begins) {
  let prev = null; // the last frame of the run, -1 after silence, null after a loss
  let starts = 0, jumps = 0, lost = 0, count = 0, last = null;
  for (let k = 0; k < blocks.length; k++) {
    const { at, frames } = blocks[k];
    if (k > 0 && at !== blocks[k - 1].at + blocks[k - 1].frames.length) {
      lost++;
      prev = null;
    }
    for (let i = 0; i < frames.length; i++) {
      const v = frames[i];
      if (v < 0) {
        prev = -1;
        continue;
      }
      if (prev === -1) {
        if (!begins(v, starts)) return { fault: `sound beginning ${starts} at ${v}` };
        starts++;
      } else if (prev !== null) {
        if (v !== succ(prev)) return { fault: `${prev} is followed by ${v} (${frames.slice(Math.max(0, i - 3), i + 3)})` };
        if (v !== prev + 1) jumps++;
      }
      count++;
      last = v;
      prev = v;
    }
  }
  return count ? { starts, jumps, lost, count, last } : { fault: 'nothing was heard' };
}

// The frame after v in a loop [a, b) reached from before it.
const loopNext = (a, b) => (v) => (v + 1 === b ? a : v + 1);

const work = mkdtempSync(join(tmpdir(), 'sorvinta-playback-'));
const { display, proc: xvfb, n } = startDisplay();
const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, 'config') };
const script = join(work, 'bridge.js');
writeFileSync(
  script,
  readFileSync(bridge, 'utf8') + `\n(${installProbe})();\n(${pageHelpers})(${fallback});\nwindow.tnMusicFile = ${musicFile};\n`,
);
let h;
try {
  await until('display', () => existsSync(`/tmp/.X11-unix/X${n}`));
  h = startHarness({ harness, pageHtml, script, work, env });
  const { js } = h;
  await until('the page', () => js(() => typeof gb !== 'undefined' && gb === true && !!window.tnApp));
  await js(async (frames, rate) => {
    await window.tnApp.coreReady;
    await window.tnApp.addFile(window.tnFrameFile(frames, rate));
    return true;
  }, FRAMES, RATE);
  await until('decoded audio', () => js(() => !!(buffer && buffer.length)));
  await js(() => window.tnRecord());

  // A recording's blocks back from runs (tnTake) to their frames.
  const take = async () =>
    (await js(() => window.tnTake())).map(({ at, runs }) => ({
      at,
      frames: runs.flatMap(([first, count]) => Array.from({ length: count }, (_, i) => (first < 0 ? first : first + i))),
    }));

  // Waits until `frames` frames of sound have been recorded; a wait that times out says what the
  // recorder and the player had.
  const untilHeard = async (frames) => {
    try {
      await until('sound', () => js((n) => window.tnHeard() >= n, frames));
    } catch (e) {
      const seen = await js(() => ({ blocks: window.tnBlocks.length, heard: window.tnHeard(), player: playbackState() }));
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    }
  };

  // Waits for the recorder's silent block after the end. A stop press that still finds the page
  // playing a second later is pressed again (seen once in a loaded run, its cause not found):
  // the loops' frames are what this test reads, and they are read before the stop either way.
  let pressedAgain = 0;
  const settled = async (stopped) => {
    let since = Date.now();
    await until('the recorder', () =>
      js((again) => {
        if (again && playbackState().playing) {
          document.getElementById('stop').click();
          return 'again';
        }
        return window.tnSettled();
      }, stopped && Date.now() - since > 1000).then((v) => {
        if (v !== 'again') return v;
        pressedAgain++;
        since = Date.now();
        return false;
      }),
    );
  };

  // Plays from `from` (shortly before IN, so that loops deep in the file are reached at once).
  const record = async (from, a, b, frames) => {
    await js((at, start, end, rate) => {
      setLoop({ start, end, count: 0, type: 0, multi: 1 });
      seek(at / rate);
      window.tnMark();
      document.getElementById('play').click();
      return true;
    }, from, a, b, RATE);
    await untilHeard(frames);
    await js(() => window.tnEnd(true));
    await settled(true);
    return take();
  };

  // IN and OUT anywhere in the file: loop points given in seconds lose exactness as positions
  // grow, so the pairs reach far into it; odd and even frames, short and long loops.
  let seed = 77031;
  const rnd = (k) => (seed = (seed * 1103515245 + 12345) % 2147483648) % k;
  // The player holds audio in pieces of 2^18 frames: loops around and across a piece's edge.
  const pairs = [[1, 2], [1001, 3007], [4095, 4095 + 2049], [FRAMES - 5001, FRAMES - 1], [FRAMES - 2, FRAMES],
    [262143, 262145], [261444, 263045], [524288, 525311]];
  while (pairs.length < 33) {
    const a = 1 + rnd(FRAMES - 6000);
    pairs.push([a, a + 1 + rnd(4000)]);
  }
  const failures = [];
  let lost = 0;
  for (const [a, b] of pairs) {
    const from = Math.max(0, a - 1500);
    const c = follow(await record(from, a, b, 0.6 * RATE), loopNext(a, b), (v, k) => k === 0 && v === from);
    if (c.fault) failures.push(`IN ${a} OUT ${b}: ${c.fault}`);
    else assert.ok(c.jumps >= 2, `IN ${a} OUT ${b}: only ${c.jumps} jumps from OUT - 1 to IN heard (${c.lost} blocks lost)`);
    lost += c.lost || 0;
  }
  const engine = (await js(() => playbackState())).engine;
  console.log(`engine ${engine}: ${pairs.length - failures.length} of ${pairs.length} loops exact (${lost} recorded blocks lost, stop pressed again ${pressedAgain} times)`);
  assert.deepEqual(failures, [], 'every loop plays sample-exact');
  assert.equal(engine, 'worklet');
  console.log('sample-exact loops in WebKitGTK: passed');

  // The other ways of playing, read the same way. A lost block hides what it held, so counts
  // are asserted only where nothing was lost.
  // Records what `act` starts until `frames` frames of sound have arrived (then presses stop),
  // or with `frames` null until playback has ended by itself.
  const capture = async (act, frames) => {
    await js(() => (window.tnMark(), true));
    await act();
    if (frames == null) await until('the end of playback', () => js(() => !playbackState().playing));
    else await untilHeard(frames);
    await js((stop) => window.tnEnd(stop), frames != null);
    await settled(frames != null);
    return take();
  };
  const click = (id) => js((i) => (document.getElementById(i).click(), true), id);
  const faults = [];
  const expect = (name, r, ok) => {
    if (r.fault) faults.push(`${name}: ${r.fault}`);
    else if (!ok(r)) faults.push(`${name}: ${JSON.stringify(r)}`);
  };
  await js(() => (setLoop({ start: 100001, end: 103007, count: 0, type: 0, multi: 1 }), true));

  // A start past OUT begins at IN.
  let r = follow(await capture(() => js(() => (seek(150000 / 44100), document.getElementById('play').click(), true)), 0.6 * RATE),
    loopNext(100001, 103007), (v, k) => k === 0 && v === 100001);
  expect('start past OUT', r, (x) => x.jumps >= 2);

  // Pause and resume: the second sound goes on inside the loop.
  const pauseBlocks = await capture(async () => {
    await js(() => (seek(98000 / 44100), document.getElementById('play').click(), true));
    await untilHeard(8000);
    await js(() => (document.getElementById('play').click(), window.tnEnd(false)));
    await until('the pause', () => js(() => window.tnSettled()));
    const before = await js(() => window.tnHeard());
    await click('play');
    await untilHeard(before + 8000);
  }, 0);
  r = follow(pauseBlocks, loopNext(100001, 103007), (v, k) => (k === 0 ? v === 98000 : v >= 100001 && v < 103007));
  expect('pause and resume', r, (x) => x.starts <= 2 && (x.lost > 0 || x.starts === 2));

  // A one-time preview of the selection plays its range once, then leaves the playhead at its start.
  await js(() => (selRange(200000, 240000), true));
  await js(() => (window.tnMark(), true));
  await click('selPlay');
  await until('the preview to end', () => js(() => !playbackState().playing));
  const afterPreview = await js(() => playbackState());
  await js(() => window.tnEnd(false));
  await until('the recorder', () => js(() => window.tnSettled()));
  r = follow(await take(), (v) => (v + 1 < 240000 ? v + 1 : -2), (v, k) => k === 0 && v === 200000);
  expect('selection preview', r, (x) => x.lost > 0 || (x.count === 40000 && x.last === 239999));
  assert.deepEqual([afterPreview.playing, afterPreview.offset], [false, 200000 / RATE]);
  await js(() => (selRange(0, 0), true));

  // Loop playback off: runs to the end of the file, and the playhead returns to 0.
  await click('loop');
  try {
    r = follow(await capture(() => js((f) => (seek(f / 44100), document.getElementById('play').click(), true), FRAMES - 30000), null),
      (v) => (v + 1 < FRAMES ? v + 1 : -2), (v, k) => k === 0 && v === FRAMES - 30000);
    expect('loop off', r, (x) => x.lost > 0 || x.last === FRAMES - 1);
    assert.equal((await js(() => playbackState())).offset, 0);
  } finally {
    await click('loop');
  }
  assert.equal(await js(() => document.getElementById('loop').checked), true);

  // The seam preview of a loop longer than 3 s: the 3 s before OUT, then the 3 s from IN, over
  // and over; both joins are exact.
  const [a, b, n3] = [44100, 9 * 44100, 3 * 44100];
  await js((s, e) => (setLoop({ start: s, end: e, count: 0, type: 0, multi: 1 }), true), a, b);
  const seamBlocks = await capture(async () => {
    await click('sPlay');
    assert.equal((await js(() => playbackState())).seam.length, 2 * n3);
  }, 2 * n3 + 0.3 * RATE);
  r = follow(seamBlocks, (v) => (v === b - 1 ? a : v === a + n3 - 1 ? b - n3 : v + 1), (v, k) => k === 0 && v === b - n3);
  expect('seam preview', r, (x) => x.jumps >= 1);
  if (!r.fault) console.log(`seam preview: ${r.jumps} joins heard, ${r.lost} blocks lost`);
  assert.deepEqual(faults, [], 'every way of playing plays its frames in order');

  if (!fallback) await shots(js, work, env);
} catch (e) {
  failureShot(join(process.env.APP_ARTIFACTS || tmpdir(), 'editor-playback-failure.png'), env);
  throw e;
} finally {
  h?.proc.kill('SIGKILL');
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
