// What the page benchmarks share: the large WAV they add, the memory of an engine's processes,
// and the `cp` + `sync` reference.
import { openSync, writeSync, closeSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

// A 16-bit stereo 44.1 kHz WAV of about the given size, written in pieces (a quiet saw wave).
export function bigWav(path, bytes) {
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
export function tree(root) {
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

// {rss, pss} in MiB of the processes in `pids` whose program name matches `program`: RSS counts
// shared pages in every process that maps them, PSS splits them, so its sum is what is held.
export function memory(pids, program = /./) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      if (!program.test(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0])) continue;
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)?.[1] || 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] || 0);
    } catch {
      // The process ended while being looked at.
    }
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}

export function cpSync(from, to) {
  execFileSync('sync');
  const t = performance.now();
  execFileSync('cp', [from, to]);
  execFileSync('sync');
  const ms = performance.now() - t;
  rmSync(to);
  return ms;
}

// The peak memory of each step: `mark(name)` starts the next step, `peakOf(prefix)` is the
// highest of the steps whose names begin so, `times()` the length of each step in ms.
export function stepSampler(measure) {
  let step = 'idle';
  const peaks = {};
  const marks = [];
  const sample = () => {
    const m = measure();
    const p = (peaks[step] ??= { rss: 0, pss: 0 });
    p.rss = Math.max(p.rss, m.rss);
    p.pss = Math.max(p.pss, m.pss);
  };
  const timer = setInterval(sample, 100);
  return {
    mark(name) {
      if (process.env.BENCH_DEBUG) console.error(`${Math.round(performance.now())} ms: ${name}`);
      sample();
      step = name;
      marks.push({ name, at: performance.now() });
    },
    peakOf(prefix) {
      const list = Object.entries(peaks).filter(([k]) => k.startsWith(prefix)).map(([, v]) => v);
      return { rss: Math.round(Math.max(...list.map((v) => v.rss))), pss: Math.round(Math.max(...list.map((v) => v.pss))) };
    },
    perStep() {
      const out = {};
      for (const [k, v] of Object.entries(peaks)) out[k] = { rss: Math.round(v.rss), pss: Math.round(v.pss) };
      return out;
    },
    times() {
      const out = {};
      for (let i = 0; i + 1 < marks.length; i++) {
        if (marks[i].name !== 'end') out[marks[i].name] = Math.round(marks[i + 1].at - marks[i].at);
      }
      return out;
    },
    stop: () => clearInterval(timer),
  };
}
