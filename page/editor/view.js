// The waveform's arithmetic, without the DOM: the visible window of the buffer for the zoom and
// position sliders, pixel <-> frame, the zoom that fits a selection, the wheel's anchored zoom,
// snapping, the beat grid, the playhead readout and the peak columns of a view. Positions are
// buffer frames unless a name says file frames; ranges are half-open.

export const PAN_MAX = 1000000;
export const ZX_MAX = 1000;
export const ZY_MAX = 30;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The buffer's frame count as the view uses it: 1 without audio.
export function viewFrames(buffer) {
  return buffer && buffer.length > 0 ? buffer.length : 1;
}

// {start, span} of the visible window: step 1 of `zx` shows every frame, step 1000 shows 16.
export function view(n, zx, pan) {
  const z = Math.pow(Math.max(1, n / 16), (zx - 1) / 999);
  const span = Math.max(1, Math.floor(n / z));
  const start = Math.floor(((n - span) * pan) / PAN_MAX);
  return { start, span };
}

// The file frame under a pointer at `x` CSS pixels from the canvas' left edge of `width`.
export function sampleAtX(v, x, width, meta, bufferRate) {
  const frame = v.start + (v.span * x) / (width || 1);
  const file = Math.round((frame * meta.rate) / bufferRate);
  return clamp(file, 0, meta.frames);
}

// Zoom and position that show buffer frames [a, b) plus 15 %, centred.
export function selZoomView(n, a, b) {
  const span = Math.max(1, (b - a) * 1.15);
  const zx = clamp(1 + Math.floor((999 * Math.log(Math.max(1, n / span))) / Math.log(Math.max(2, n / 16))), 1, ZX_MAX);
  const v = view(n, zx, 0);
  const pan = clamp(Math.round((PAN_MAX * ((a + b - v.span) / 2)) / Math.max(1, n - v.span)), 0, PAN_MAX);
  return { zx, pan };
}

// The position that centres buffer frame `x` in a view of `span` frames.
export function centrePan(n, x, span) {
  return clamp(((x - span / 2) / Math.max(1, n - span)) * PAN_MAX, 0, PAN_MAX);
}

// The wheel without modifiers: zoom by 35 steps, the frame under the pointer (fraction f of the
// width) staying under it.
export function wheelZoom(n, zx, pan, f, up) {
  const v = view(n, zx, pan);
  const anchor = v.start + v.span * f;
  const nzx = clamp(zx + (up ? 35 : -35), 1, ZX_MAX);
  const span = view(n, nzx, 0).span;
  const npan = clamp(((anchor - span * f) / Math.max(1, n - span)) * PAN_MAX, 0, PAN_MAX);
  return { zx: nzx, pan: npan };
}

// The cursor's x in CSS pixels for a playhead at `p` seconds, or null when it is out of view.
export function cursorX(p, bufferRate, v, width) {
  const x = ((p * bufferRate - v.start) / v.span) * width;
  return x >= 0 && x <= width ? x : null;
}

// Beat lines in view as {frame, bar} (buffer frames), none when 500 beats or more would show.
export function beatLines(v, bufferRate, ratio, bpm, beats, origin) {
  const beat = (bufferRate * 60) / Math.max(1, bpm);
  if (!(beat > 0) || v.span / beat >= 500) return [];
  const o = origin * ratio;
  const per = Math.max(1, Math.floor(beats) || 1);
  const out = [];
  for (let k = Math.ceil((v.start - o) / beat); out.length < 500; k++) {
    const frame = o + k * beat;
    if (frame > v.start + v.span) break;
    out.push({ frame, bar: ((k % per) + per) % per === 0 });
  }
  return out;
}

// snapPoint (file frames). `o` carries meta, channels (Float32Arrays or null), bufferRate, the
// options snap, beatSnap, bpm, beats, gridUnit and beatOrigin.
export function snapFrame(n, o) {
  const m = o.meta;
  n = clamp(Math.round(n), 0, m.frames);
  if (!o.channels || !o.channels.length || n === 0 || n === m.frames) return n;
  if (o.beatSnap && o.bpm > 0) {
    let step = (m.rate * 60) / o.bpm;
    if (o.gridUnit === 'bar') step *= o.beats;
    n = clamp(Math.round(o.beatOrigin + Math.round((n - o.beatOrigin) / step) * step), 0, m.frames);
  }
  if (!o.snap) return n;
  const ratio = o.bufferRate / m.rate;
  const length = o.channels[0].length;
  const i = Math.round(n * ratio);
  let best = -1;
  let bestCost = Infinity;
  for (let j = Math.max(1, i - 2048), end = Math.min(length - 1, i + 2048); j <= end; j++) {
    let cost = (0.025 * Math.abs(j - i)) / 2048;
    for (const x of o.channels) {
      const a = x[j];
      const b = x[j - 1];
      cost += Math.abs(a) + (b * a > 0 ? Math.abs(b) : 0);
    }
    if (cost < bestCost) {
      bestCost = cost;
      best = j;
    }
  }
  if (best < 0) return n;
  return clamp(Math.round(best / ratio), 0, m.frames);
}

// The playhead in seconds. `s`: {seam: [t, a, b, d] or null, now (context time), playing,
// offset, started, loop: {a, b} in seconds or null (only when looping applies), duration}.
export function playhead(s) {
  if (s.seam) {
    const [t, a, b, d] = s.seam;
    const q = mod(s.now - t, 2 * d);
    return q < d ? b - d + q : a + (q - d);
  }
  if (!s.playing || s.now == null) return s.offset;
  let q = s.offset + s.now - s.started;
  if (s.loop && q >= s.loop.b) q = s.loop.a + mod(q - s.loop.b, s.loop.b - s.loop.a);
  return Math.min(q, s.duration);
}

function mod(x, m) {
  const r = x % m;
  return r < 0 ? r + m : r;
}

// What a start plays, in buffer frames: from `from`, then either the loop [a, b) forever once it
// reaches b, or up to `until` once. `o`: {offset (s), duration (s), rate (buffer), fileRate,
// loop: file-frame range or null (looping on and valid), preview: file-frame range or null,
// repeat}. Answers {offset (s, as adjusted), from, loop: {a, b} | null, until}.
export function startPlan(o) {
  const r = o.rate / o.fileRate;
  const range = o.preview || o.loop;
  let offset = o.offset;
  let loop = null;
  if (o.looping && range) {
    loop = { a: Math.round(range.start * r), b: Math.round(range.end * r) };
    if (offset >= range.end / o.fileRate) offset = range.start / o.fileRate;
  }
  if (o.preview && (offset < range.start / o.fileRate || offset >= range.end / o.fileRate)) {
    offset = range.start / o.fileRate;
  }
  if (offset >= o.duration) offset = 0;
  const length = Math.round(o.duration * o.rate);
  const from = clamp(Math.round(offset * o.rate), 0, length);
  let until = length;
  if (o.preview && !o.repeat) until = clamp(Math.round((range.end / o.fileRate) * o.rate), from, length);
  if (loop && !(loop.a < loop.b && loop.b <= length)) loop = null;
  return { offset, from, loop, until };
}

// The seam preview's halves in buffer frames: n frames before OUT, n frames from IN.
export function seamPlan(loop, bufferRate, fileRate) {
  const r = bufferRate / fileRate;
  const a = Math.round(loop.start * r);
  const b = Math.round(loop.end * r);
  const n = Math.max(0, Math.min(Math.floor(bufferRate * 3), b - a));
  return { a, b, n };
}

// The peak summary's levels (level 0: blocks of BLOCK frames; each level halves) for one
// channel, the same layout as the core's peakLevels, and the exact extremes of frames [from, to).
export const BLOCK = 16;

export function jsPeakLevels(x) {
  const n0 = Math.ceil(x.length / BLOCK);
  let min = new Float32Array(n0);
  let max = new Float32Array(n0);
  for (let k = 0; k < n0; k++) {
    let lo = x[k * BLOCK];
    let hi = lo;
    for (let i = k * BLOCK + 1, e = Math.min(x.length, (k + 1) * BLOCK); i < e; i++) {
      const v = x[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    min[k] = lo;
    max[k] = hi;
  }
  const levels = [{ min, max }];
  while (min.length > 1) {
    const n = Math.ceil(min.length / 2);
    const nmin = new Float32Array(n);
    const nmax = new Float32Array(n);
    for (let k = 0; k < n; k++) {
      const a = 2 * k;
      const b = Math.min(a + 1, min.length - 1);
      nmin[k] = Math.min(min[a], min[b]);
      nmax[k] = Math.max(max[a], max[b]);
    }
    levels.push({ min: nmin, max: nmax });
    min = nmin;
    max = nmax;
  }
  return levels;
}

export function rangePeak(levels, x, from, to, out) {
  let lo = x[from];
  let hi = lo;
  let a = Math.ceil(from / BLOCK);
  let b = Math.floor(to / BLOCK);
  const raw = (s, e) => {
    for (let i = s; i < e; i++) {
      const v = x[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  };
  if (a >= b) raw(from, to);
  else {
    raw(from, a * BLOCK);
    raw(b * BLOCK, to);
    for (let level = 0; a < b && level < levels.length; level++, a >>>= 1, b >>>= 1) {
      const l = levels[level];
      if (a & 1) {
        if (l.min[a] < lo) lo = l.min[a];
        if (l.max[a] > hi) hi = l.max[a];
        a++;
      }
      if (b & 1) {
        b--;
        if (l.min[b] < lo) lo = l.min[b];
        if (l.max[b] > hi) hi = l.max[b];
      }
    }
  }
  out[0] = lo;
  out[1] = hi;
}

// Per column i of `width`: the extremes of frames [start + floor(i·span/w), start +
// ceil((i+1)·span/w)), cut to the channel (0 and 0 for a column without frames).
export function columnPeaks(levels, x, start, span, width) {
  const min = new Float32Array(width);
  const max = new Float32Array(width);
  const mm = [0, 0];
  for (let i = 0; i < width; i++) {
    const a = clamp(start + Math.floor((i * span) / width), 0, x.length);
    const b = clamp(start + Math.ceil(((i + 1) * span) / width), 0, x.length);
    if (a >= b) continue;
    rangePeak(levels, x, a, b, mm);
    min[i] = mm[0];
    max[i] = mm[1];
  }
  return { min, max };
}
