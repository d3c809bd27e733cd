// The peak cache: the core's min/max summary of every channel of the decoded buffer, built once
// per buffer, and the columns of the current view from it (kept until the view, the width, the
// lane count or the buffer change). A repaint never scans the audio.
import { coreModule } from '../formats/core-load.js';
import { coreInstance } from '../formats/core-instance.js';
import { tnCoreUnwrap } from '../formats/core.js';
import { columnPeaks } from './view.js';

// An instance of the core of its own: the summary is arithmetic over the page's arrays, which
// the bound page core (formats/core.js) does not carry.
let core = null;
const coreFor = coreModule.then(coreInstance).then((mod) => (core = mod));

let summary = null; // {buffer, levels: [per channel]}
let pCache = null; // {buffer, key, lanes: [{min, max}]}

export function dropPeaks() {
  summary = null;
  pCache = null;
}

export function peaksReady(buffer) {
  return !!summary && summary.buffer === buffer;
}

// Builds the summary of `buffer` (synchronously once the core runs); resolves when it is there.
export async function buildPeaks(buffer) {
  if (peaksReady(buffer)) return true;
  if (!core) await coreFor;
  if (peaksReady(buffer)) return true;
  const levels = [];
  for (let k = 0; k < buffer.numberOfChannels; k++) levels.push(tnCoreUnwrap(core.peakLevels(buffer.getChannelData(k))));
  summary = { buffer, levels };
  pCache = null;
  return true;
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
