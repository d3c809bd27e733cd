// One analysis on a worker of its own (page/workers/analysis.js). Channels in shared memory are
// handed over as they are: nothing writes into decoded audio (an edit makes new channels), so a
// job keeps reading the audio it started on. Other channels are copied and the copies moved, so
// the decoded audio stays the page's. `cancel()` ends the worker; nothing it says afterwards is
// heard, and the job's promise then never settles.
import { isShared } from '../audio/decoded.js';
import { startWorker } from '../formats/workers.js';

// Every channel of decoded audio (or of planar arrays) for a job: shared ones as they are,
// others as copies to be moved to the worker (`movable`).
export function jobChannels(buffer) {
  const all = [];
  if (typeof buffer.getChannelData === 'function') {
    for (let k = 0; k < buffer.numberOfChannels; k++) all.push(buffer.getChannelData(k));
  } else all.push(...buffer);
  return all.map((c) => (isShared(c) ? c : c.slice()));
}

// The arrays of `channels` that a message moves (a shared one is never moved).
export function movable(channels) {
  return channels.filter((c) => !isShared(c)).map((c) => c.buffer);
}

// job: {job, ...fields}; `moved` are the arrays handed over; onProgress(p) hears the progress.
// Answers {done: Promise of the result, cancel()}; a core refusal or a failure of the worker
// rejects `done` with an Error of its message.
export function analysisJob(job, moved, onProgress) {
  let worker = null;
  let over = false;
  const finish = () => {
    over = true;
    if (worker) worker.terminate();
    worker = null;
  };
  const done = new Promise((resolve, reject) => {
    startWorker('analysis').then((w) => {
      if (over) {
        w.terminate();
        return;
      }
      worker = w;
      w.addEventListener('message', (ev) => {
        if (over) return;
        const d = ev.data || {};
        if (Object.prototype.hasOwnProperty.call(d, 'progress')) {
          if (onProgress) onProgress(d.progress);
        } else if (Object.prototype.hasOwnProperty.call(d, 'error')) {
          finish();
          reject(new Error(d.error));
        } else if (Object.prototype.hasOwnProperty.call(d, 'result')) {
          finish();
          resolve(d.result);
        }
      });
      w.addEventListener('error', (ev) => {
        ev.preventDefault();
        if (over) return;
        finish();
        reject(new Error(ev.message || 'Worker'));
      });
      w.postMessage(job, moved);
    }, (e) => {
      if (over) return;
      finish();
      reject(e);
    });
  });
  return { done, cancel: finish };
}
