// The peak cache: the core's min/max summary of every channel of the decoded buffer, built once
// per buffer, and the columns of the current view from it (kept until the view, the width, the
// lane count or the buffer change). A repaint never scans the audio.
//
// The summary of a long file takes a while (about half a second for ten minutes of stereo), so
// it is built by a worker of its own (page/workers/peaks.js) while the page stays responsive:
// each channel goes there in pieces, a few at a time, so that neither side holds a second copy
// of the audio and no step on this thread takes more than a slice copy; channels in shared
// memory go whole, and the worker reads them where they are. Where no worker can start or it
// fails, the page's own core builds it here.
import { coreReady } from '../formats/core-load.js';
import { startWorker } from '../formats/workers.js';
import { columnPeaks } from './view.js';
import { isShared } from '../audio/decoded.js';

// Frames per piece sent to the worker (1 MiB of samples), and pieces on their way at once.
const PIECE = 1 << 18;
const IN_FLIGHT = 3;

let summary = null; // {buffer, levels: [per channel]}
let pCache = null; // {buffer, key, lanes: [{min, max}]}
let job = null; // {buffer, promise, worker, dropped}

export function dropPeaks() {
  if (job) {
    job.dropped = true;
    if (job.worker) job.worker.terminate();
  }
  job = null;
  summary = null;
  pCache = null;
}

export function peaksReady(buffer) {
  return !!summary && summary.buffer === buffer;
}

// Builds the summary of `buffer`; resolves true when it is there, false when it was dropped
// (another entry became active) before it was done.
export function buildPeaks(buffer) {
  if (peaksReady(buffer)) return Promise.resolve(true);
  if (job && job.buffer === buffer) return job.promise;
  dropPeaks();
  const mine = { buffer, worker: null, dropped: false };
  job = mine;
  mine.promise = build(mine).then(
    (levels) => {
      if (mine.dropped || job !== mine) return false;
      summary = { buffer, levels };
      pCache = null;
      job = null;
      return true;
    },
    (e) => {
      if (mine.dropped || job !== mine) return false;
      job = null;
      tnLog(e);
      return false;
    },
  );
  return mine.promise;
}

async function build(mine) {
  let worker = null;
  try {
    worker = await startWorker('peaks');
  } catch (e) {
    // No worker here: the page builds the summary itself (the page waits for it meanwhile).
    tnLog(e);
    return buildHere(mine.buffer);
  }
  if (mine.dropped) {
    worker.terminate();
    return null;
  }
  mine.worker = worker;
  try {
    return await feedWorker(worker, mine);
  } catch (e) {
    // A worker that failed on the way: the page builds the summary itself after all.
    if (mine.dropped) return null;
    tnLog(e);
    return buildHere(mine.buffer);
  } finally {
    worker.terminate();
  }
}

function feedWorker(worker, mine) {
  const buffer = mine.buffer;
  const n = buffer.numberOfChannels;
  return new Promise((resolve, reject) => {
    const levels = new Array(n);
    let have = 0;
    let k = 0;
    let at = 0;
    let inFlight = 0;
    const send = () => {
      while (!mine.dropped && inFlight < IN_FLIGHT && k < n) {
        const channel = buffer.getChannelData(k);
        if (at >= channel.length) {
          worker.postMessage({ done: k });
          k++;
          at = 0;
          continue;
        }
        // Shared channels go whole and are read where they are; others as copied pieces.
        const shared = isShared(channel);
        const piece = shared ? channel.subarray(at) : channel.slice(at, at + PIECE);
        at += piece.length; // before the transfer empties it
        worker.postMessage({ channel: k, piece }, shared ? [] : [piece.buffer]);
        inFlight++;
      }
    };
    worker.onmessage = (ev) => {
      const d = ev.data;
      if (d.ack) {
        inFlight--;
        send();
      } else if (d.levels != null) {
        levels[d.levels] = d.data;
        if (++have === n) resolve(levels);
      } else if (d.error != null) reject(new Error(d.error));
    };
    worker.onerror = (e) => reject(new Error(e.message || 'peaks worker failed'));
    if (n === 0) resolve(levels);
    send();
  });
}

async function buildHere(buffer) {
  const core = await coreReady;
  const levels = [];
  for (let k = 0; k < buffer.numberOfChannels; k++) {
    const feed = core.peakFeed();
    feed.add(buffer.getChannelData(k));
    levels.push(feed.finish());
  }
  return levels;
}

// Per lane {min, max} of the view, or null while the summary is being built.
export function viewPeaks(buffer, v, width, lanes) {
  if (!peaksReady(buffer)) return null;
  const key = v.start + ':' + v.span + ':' + width + ':' + lanes;
  if (pCache && pCache.buffer === buffer && pCache.key === key) return pCache.lanes;
  const out = [];
  for (let k = 0; k < lanes; k++) out.push(columnPeaks(summary.levels[k], buffer.getChannelData(k), v.start, v.span, width));
  pCache = { buffer, key, lanes: out };
  return out;
}

// The summary of the current buffer, for the tests and the benchmark.
export function peaksSummary() {
  return summary;
}
