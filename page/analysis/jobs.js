// One analysis on a worker of its own (page/workers/analysis.js): the channels are copied and
// the copies handed over, so the decoded audio stays the page's. `cancel()` ends the worker;
// nothing it says afterwards is heard, and the job's promise then never settles.
import { startWorker } from '../formats/workers.js';

// Copies of every channel of an AudioBuffer (or of planar arrays), to be moved to a worker.
export function channelCopies(buffer) {
  const out = [];
  if (typeof buffer.getChannelData === 'function') {
    for (let k = 0; k < buffer.numberOfChannels; k++) out.push(buffer.getChannelData(k).slice());
  } else for (const c of buffer) out.push(c.slice());
  return out;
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
