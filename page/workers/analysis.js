// The analysis worker: one job per worker, on its own copies of the channels. The page sends
// one job after the start message and ends the worker once it answered (or to cancel it).
//   {job: 'detect', input}                  → {progress: p}…, then {result: candidates}
//   {job: 'intLoud', channels, rate}        → {result: LUFS | -Infinity | null}
//   {job: 'tempo', channels, rate, lo, hi}  → {result: [{bpm, score}]}
// A refusal or failure of the core answers {error: message}.
import { workerCore } from '../formats/worker-core.js';

const ready = workerCore();

function run(core, d) {
  switch (d.job) {
    case 'detect':
      // Progress only: a cancel ends the worker itself, so the search never waits for a message.
      return core.detect(d.input, (p) => {
        postMessage({ progress: p });
        return false;
      });
    case 'intLoud':
      return core.intLoud(d.channels, d.rate);
    case 'tempo':
      return core.tempoAnalyze(d.channels, d.rate, d.lo, d.hi);
    default:
      throw new Error(String(d.job) + ' は利用できません');
  }
}

addEventListener('message', async (ev) => {
  const d = ev.data;
  if (!d || d.tnStart === true || typeof d.job !== 'string') return;
  try {
    const { core } = await ready;
    postMessage({ result: run(core, d) });
  } catch (e) {
    postMessage({ error: e && e.message ? e.message : String(e) });
  }
});
