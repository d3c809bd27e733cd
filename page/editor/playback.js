// Playback and previews: play/pause, stop, seek and scrub, loop playback, the selection
// previews and the seam preview, with the readout computed from the context clock.
//
// The sound comes from the page's own player on the audio thread (page/audio/player.js, an
// AudioWorklet served as "player"): it plays integer frame ranges, so the jump from the frame
// before OUT to IN is exact in every engine (WebKitGTK's buffer-source loop points, given in
// seconds, land a frame late for about one pair in five). Where the worklet cannot start, the
// buffer source with loop points in seconds is used instead.
import { store } from '../store.js';
import { byId as el } from '../shell/dom.js';
import { time } from '../shell/rows.js';
import { valid } from '../formats/core.js';
import { audioOutput } from './active.js';
import { isShared } from '../audio/decoded.js';
import { getSelection } from './selection.js';
import { drawCur, fillRange, follow, waveformPlayback } from './waveform.js';
import { playhead, seamPlan, startPlan } from './view.js';

let source = null; // {stop()} of the running main playback
let playing = false;
let offset = 0;
let started = 0;
let preview = null;
let sS = null; // the seam preview: {stop(), p: [t, a, b, d]}
let seamShown = null; // whether the seam button's label says that it plays
let scrubbing = false;
let gen = 0;
// The range the running playback loops (file frames), or null: the readout wraps with what is
// heard, also at the moment the toggle or the loop has just changed and playback restarts.
let looping = null;

// The worklet of the current context, ready once its module loaded and the audio was copied in.
let player = null; // {ctx, node, buffer, ready: Promise<bool>, ok}

function preparePlayer() {
  const { ctx, gain } = audioOutput();
  const buffer = store.buffer;
  if (!ctx || !gain || !buffer) return null;
  if (player && player.ctx === ctx && player.buffer === buffer) return player;
  if (player && player.node) player.node.disconnect();
  const p = { ctx, buffer, node: null, ok: false, settled: false };
  const load = async () => {
    try {
      if (!ctx.audioWorklet) return false;
      await ctx.audioWorklet.addModule('player');
      if (player !== p) return false;
      const node = new AudioWorkletNode(ctx, 'tonvale-player', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [buffer.numberOfChannels],
      });
      node.port.onmessage = (ev) => ended(ev.data.ended);
      const channels = [];
      for (let k = 0; k < buffer.numberOfChannels; k++) channels.push(buffer.getChannelData(k));
      if (!(await sendAudio(node, 'main', channels, () => player === p))) return false;
      node.connect(gain);
      p.node = node;
      p.ok = true;
      return true;
    } catch (e) {
      // A load cut short by the next activation (its context closed) is no fault.
      if (player === p && ctx.state !== 'closed') tnLog(e);
      return false;
    }
  };
  p.ready = load().then((ok) => {
    p.settled = true;
    return ok;
  });
  player = p;
  return p;
}

// Frames per piece of audio sent to the player (2^SHIFT), and pieces copied between two
// turns of the page's event loop: a long file goes over in slices of a few milliseconds each
// instead of one copy that would hold the page for a tenth of a second or more.
const SHIFT = 18;
const PIECE = 1 << SHIFT;
const PIECES_PER_TURN = 4;

// Sends `channels` to the player as audio `id`, `perTurn` pieces between two turns (all of
// them before the first await with Infinity); false when `still()` turned false meanwhile.
async function sendAudio(node, id, channels, still = () => true, perTurn = PIECES_PER_TURN) {
  const length = channels.length ? channels[0].length : 0;
  if (channels.length && channels.every(isShared)) {
    // Shared channels: the audio thread reads these very samples, so nothing is copied.
    node.port.postMessage({ audio: id, channels: channels.length, length, shift: SHIFT, shared: channels });
    return still();
  }
  node.port.postMessage({ audio: id, channels: channels.length, length, shift: SHIFT });
  let sent = 0;
  for (let at = 0; at < length; at += PIECE) {
    for (let k = 0; k < channels.length; k++) {
      const samples = channels[k].slice(at, at + PIECE);
      node.port.postMessage({ piece: id, channel: k, samples }, [samples.buffer]);
      if (++sent % perTurn === 0) {
        await new Promise((r) => setTimeout(r, 0));
        if (!still()) return false;
      }
    }
  }
  return still();
}

function fileRate() {
  const f = store.active;
  return f && f.meta ? f.meta.rate : 1;
}

// The range that loops now, in file frames, or null.
function loopRange() {
  const f = store.active;
  if (!f || !f.meta) return null;
  const range = preview ? preview.range : f.loop;
  const on = preview ? preview.repeat : el('loop').checked;
  return on && range && valid(f.meta, range) ? range : null;
}

export function pos() {
  const { ctx } = audioOutput();
  const b = store.buffer;
  const range = looping;
  const rate = fileRate();
  return playhead({
    seam: sS && ctx ? sS.p : null,
    now: ctx ? ctx.currentTime : null,
    playing,
    offset,
    started,
    loop: range ? { a: range.start / rate, b: range.end / rate } : null,
    duration: b ? b.duration : 0,
  });
}

function showPlay(on) {
  const b = el('play');
  b.textContent = on ? '❚❚' : '▶';
  b.setAttribute('aria-label', on ? '一時停止' : '再生');
}

export function halt() {
  gen++;
  if (source) {
    try {
      source.stop();
    } catch {
      // A source that already ended cannot be stopped again.
    }
  }
  source = null;
  playing = false;
  showPlay(false);
}

export function stop() {
  sStop();
  halt();
  preview = null;
  offset = 0;
  tick();
}

function ended(which) {
  if (which == null || which !== gen || !playing) return;
  halt();
  offset = preview ? preview.range.start / fileRate() : 0;
  preview = null;
  tick();
}

export function startPlay() {
  const { ctx, gain } = audioOutput();
  const buffer = store.buffer;
  const f = store.active;
  if (!buffer || !ctx || !gain || !f || !f.meta) return;
  sStop();
  ctx.resume().catch(() => {});
  halt();
  const range = loopRange();
  const plan = startPlan({
    offset, duration: buffer.duration, rate: buffer.sampleRate, fileRate: f.meta.rate, looping: !!range,
    loop: preview ? null : range, preview: preview ? preview.range : null, repeat: !!(preview && preview.repeat),
  });
  offset = plan.offset;
  looping = plan.loop ? { start: range.start, end: range.end } : null;
  started = ctx.currentTime;
  playing = true;
  const mine = gen;
  const p = preparePlayer();
  const launch = () => {
    if (p && p.ok) {
      p.node.port.postMessage({ play: 'main', from: plan.from, loop: plan.loop, until: plan.until, gen: mine });
      source = { stop: () => p.node.port.postMessage({ stop: true }) };
    } else {
      source = bufferSource(ctx, gain, buffer, plan, mine);
    }
  };
  if (p && !p.settled) {
    // The player is still loading (the first play after activation): start when it is there,
    // unless something else happened meanwhile.
    source = null;
    p.ready.then(() => {
      if (mine !== gen || !playing) return;
      started = ctx.currentTime;
      launch();
    });
  } else launch();
  showPlay(true);
}

// The engine's source plays an AudioBuffer of the context's own; the decoded audio becomes one
// once per buffer, and only where this fallback plays.
const engineCopies = new WeakMap();
function engineBuffer(ctx, buffer) {
  if (typeof buffer.toAudioBuffer !== 'function') return buffer;
  let b = engineCopies.get(buffer);
  if (!b || b.context !== ctx) {
    b = { context: ctx, audio: buffer.toAudioBuffer(ctx) };
    engineCopies.set(buffer, b);
  }
  return b.audio;
}

// The engine's own source, for when the worklet is not available.
function bufferSource(ctx, gain, buffer, plan, mine) {
  const s = ctx.createBufferSource();
  s.buffer = engineBuffer(ctx, buffer);
  s.connect(gain);
  const rate = buffer.sampleRate;
  if (plan.loop) {
    s.loop = true;
    s.loopStart = plan.loop.a / rate;
    s.loopEnd = plan.loop.b / rate;
    s.start(0, plan.from / rate);
  } else {
    s.start(0, plan.from / rate, Math.max(0, (plan.until - plan.from) / rate));
  }
  s.onended = () => ended(mine);
  return {
    stop() {
      s.onended = null;
      s.stop();
      s.disconnect();
    },
  };
}

export function restart() {
  const p = pos();
  halt();
  offset = p;
  startPlay();
}

export function seek(p) {
  sStop();
  const was = playing;
  halt();
  preview = null;
  const b = store.buffer;
  offset = b ? Math.min(b.duration, Math.max(0, p)) : 0;
  if (was) startPlay();
  tick();
}

export function audition(repeat) {
  const sel = getSelection();
  if (!sel || !store.buffer) return;
  halt();
  preview = { range: { start: sel.start, end: sel.end, count: 0 }, repeat: !!repeat };
  offset = sel.start / fileRate();
  startPlay();
}

function seamUsable() {
  const { ctx } = audioOutput();
  const f = store.active;
  return !!(store.buffer && ctx && f && f.meta && f.loop && valid(f.meta, f.loop));
}

export function sPlay() {
  if (sS) return sStop();
  if (el('sPlay').disabled || !seamUsable()) return;
  stop();
  const { ctx, gain } = audioOutput();
  const b = store.buffer;
  const f = store.active;
  const { a, b: out, n } = seamPlan(f.loop, b.sampleRate, f.meta.rate);
  if (n <= 0) return;
  const seam = ctx.createBuffer(b.numberOfChannels, 2 * n, b.sampleRate);
  for (let k = 0; k < b.numberOfChannels; k++) {
    const x = b.getChannelData(k);
    const y = seam.getChannelData(k);
    y.set(x.subarray(out - n, out), 0);
    y.set(x.subarray(a, a + n), n);
  }
  ctx.resume().catch(() => {});
  const rate = b.sampleRate;
  const p = preparePlayer();
  let stopIt;
  if (p && p.ok) {
    // At most 6 s per channel: sent whole at once, ahead of the play message.
    const channels = [];
    for (let k = 0; k < seam.numberOfChannels; k++) channels.push(seam.getChannelData(k));
    sendAudio(p.node, 'seam', channels, () => true, Infinity);
    p.node.port.postMessage({ play: 'seam', from: 0, loop: { a: 0, b: 2 * n }, until: 2 * n, gen: -1 });
    stopIt = () => {
      p.node.port.postMessage({ stop: true });
      p.node.port.postMessage({ drop: 'seam' });
    };
  } else {
    const s = ctx.createBufferSource();
    s.buffer = seam;
    s.loop = true;
    s.connect(gain);
    s.start();
    stopIt = () => {
      s.stop();
      s.disconnect();
    };
  }
  sS = { stop: stopIt, p: [ctx.currentTime, a / rate, out / rate, n / rate], buffer: seam };
  sU();
}

export function sStop() {
  if (!sS) return;
  offset = pos();
  try {
    sS.stop();
  } catch {
    // Already stopped.
  }
  sS = null;
  sU();
}

export function sU() {
  const usable = seamUsable();
  if (!usable && sS) sStop();
  const b = el('sPlay');
  if (b.disabled !== !usable) b.disabled = !usable;
  const pressed = sS ? 'true' : 'false';
  if (b.getAttribute('aria-pressed') !== pressed) b.setAttribute('aria-pressed', pressed);
  // While the seam plays, the button says that it plays and that a press stops it.
  // (The label is written only on a change: the language switch rewrites what is shown.)
  if (seamShown !== !!sS) {
    seamShown = !!sS;
    b.textContent = sS ? '■ 継ぎ目試聴を停止' : '継ぎ目試聴';
  }
}

export function tick() {
  sU();
  const p = pos();
  const now = el('now');
  const t = time(p);
  if (now.textContent !== t) now.textContent = t;
  if (!scrubbing) {
    const b = store.buffer;
    const v = String(b ? Math.round((p / b.duration) * 100000) : 0);
    const seekBar = el('seek');
    if (seekBar.value !== v) {
      seekBar.value = v;
      fillRange(seekBar);
    }
  }
  follow(p, playing);
  drawCur(p);
}

// What the tests read: the state of playback and the seam buffer.
export function playbackState() {
  return {
    playing, offset, started, preview, pos: pos(),
    seam: sS ? { p: sS.p.slice(), length: sS.buffer.length } : null,
    engine: player && player.ok ? 'worklet' : 'source',
  };
}

function loopToggled() {
  if (preview) {
    const p = pos();
    const was = playing;
    halt();
    preview = null;
    offset = p;
    if (was) startPlay();
  } else if (playing) restart();
}

export function playbackStart() {
  waveformPlayback(seek, pos);
  el('seek').max = '100000';
  el('play').addEventListener('click', () => {
    if (playing) {
      const p = pos();
      halt();
      offset = p;
    } else startPlay();
  });
  el('stop').addEventListener('click', stop);
  el('loop').addEventListener('change', loopToggled);
  el('sPlay').addEventListener('click', sPlay);
  el('selPlay').addEventListener('click', () => audition(false));
  el('selLoop').addEventListener('click', () => audition(true));
  el('vol').addEventListener('input', () => {
    const { gain } = audioOutput();
    if (gain) gain.gain.value = Number(el('vol').value) / 100;
    fillRange(el('vol'));
  });
  const seekBar = el('seek');
  seekBar.addEventListener('pointerdown', () => (scrubbing = true));
  seekBar.addEventListener('pointercancel', () => (scrubbing = false));
  addEventListener('pointerup', () => (scrubbing = false));
  seekBar.addEventListener('input', () => {
    const b = store.buffer;
    seek(b ? (b.duration * Number(seekBar.value)) / 100000 : 0);
  });
  store.on('stopPlayback', stop);
  store.on('restartPlayback', () => {
    if (playing) restart();
  });
  store.on('stopPreview', () => {
    if (!preview) return;
    const p = pos();
    halt();
    preview = null;
    offset = p;
  });
  store.on('buffer', (b) => {
    if (b) preparePlayer();
    else {
      halt();
      sS = null;
      preview = null;
      offset = 0;
      player = null;
    }
  });
  fillRange(el('vol'));
  fillRange(seekBar);
  setInterval(tick, 33);
  tick();
}
