// The tools dialog's audio analysis: the integrated loudness on a worker of its own, and the
// sample peak with the count of samples at or beyond full scale.
import { store } from '../store.js';
import { byId as el, alertMessage } from '../shell/dom.js';
import { peakAnalysis } from '../formats/core.js';
import { analysisJob, jobChannels, movable } from './jobs.js';
import { lufsText, peakText } from './levels.js';

export function lufs() {
  const buffer = store.buffer;
  if (!buffer) return;
  const out = el('lufsResult');
  if (buffer.numberOfChannels > 2) {
    out.textContent = 'モノラル・ステレオのみ対応';
    return;
  }
  const button = el('lufs');
  let job;
  try {
    const channels = jobChannels(buffer);
    job = analysisJob({ job: 'intLoud', channels, rate: buffer.sampleRate }, movable(channels));
  } catch (e) {
    out.textContent = alertMessage(e);
    return;
  }
  button.disabled = true;
  out.textContent = '測定中…';
  // The reading belongs to the audio it was measured on: a newer decoding drops it.
  job.done.then(
    (value) => {
      if (store.buffer === buffer) out.textContent = lufsText(value);
    },
    (e) => {
      tnLog(e);
      if (store.buffer === buffer) out.textContent = '測定エラー';
    },
  ).finally(() => {
    job.cancel();
    button.disabled = false;
  });
}

export function analyze() {
  const buffer = store.buffer;
  if (!buffer) return;
  const channels = [];
  for (let k = 0; k < buffer.numberOfChannels; k++) channels.push(buffer.getChannelData(k));
  try {
    el('analysisResult').textContent = peakText(peakAnalysis(channels));
  } catch (e) {
    el('analysisResult').textContent = alertMessage(e);
  }
}

export function loudnessStart() {
  el('lufs').addEventListener('click', lufs);
  el('analyze').addEventListener('click', analyze);
}
