// The tempo tools of the tools dialog: an estimate from the audio (on a worker of its own, so
// the page keeps drawing) with one button per candidate tempo, and tap tempo. Both set `bpm`,
// which drives the beat grid, grid snapping and the search's "beat" mode.
import { store } from '../store.js';
import { byId as el, alertMessage } from '../shell/dom.js';
import { tapTempo } from '../formats/core.js';
import { analysisJob, jobChannels, movable } from './jobs.js';

let taps = [];

// `bpm` set in code tells its listeners as a change by the user would: the waveform is drawn
// again and the setting saved.
export function setBpm(value) {
  const field = el('bpm');
  field.value = Number(value).toFixed(2);
  field.dispatchEvent(new Event('change'));
}

// The candidate line: the label, then one button per candidate, "BPM / relative %".
function showCandidates(line, list) {
  const best = list[0].score;
  const buttons = list.map((c) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tempo-candidate';
    b.textContent = c.bpm.toFixed(2) + ' / ' + Math.floor((c.score / best) * 100 + 0.5) + '%';
    b.addEventListener('click', () => setBpm(c.bpm));
    return b;
  });
  line.replaceChildren('候補（相対スコア）: ', ...buttons);
}

export function estimate() {
  const buffer = store.buffer;
  if (!buffer) return;
  const lo = Number(el('tempoLo').value);
  const hi = Number(el('tempoHi').value);
  if (!(lo >= 30 && hi <= 300 && hi > lo)) {
    alert('BPM範囲を確認してください');
    return;
  }
  const line = el('tempoCandidates');
  const button = el('estimate');
  line.textContent = '解析中…';
  button.disabled = true;
  let job;
  try {
    // Up to two channels are analysed; only those are copied.
    const channels = jobChannels(buffer).slice(0, 2);
    job = analysisJob({ job: 'tempo', channels, rate: buffer.sampleRate, lo, hi }, movable(channels));
  } catch (e) {
    line.textContent = '解析エラー: ' + alertMessage(e);
    button.disabled = false;
    return;
  }
  job.done.then(
    (list) => {
      // Audio decoded anew meanwhile: the estimate belongs to audio no longer shown.
      if (store.buffer !== buffer) line.textContent = '';
      else if (!list.length) line.textContent = '推定できませんでした';
      else {
        showCandidates(line, list);
        setBpm(list[0].bpm);
      }
    },
    (e) => {
      line.textContent = store.buffer === buffer ? '解析エラー: ' + alertMessage(e) : '';
    },
  ).finally(() => {
    job.cancel();
    button.disabled = false;
  });
}

export function tap(now = performance.now()) {
  const r = tapTempo(taps, now);
  taps = r.taps;
  if (r.bpm !== null) setBpm(r.bpm);
  el('tempoCandidates').textContent = 'Tap: ' + taps.length + ' 回';
}

export function tempoStart() {
  el('estimate').addEventListener('click', estimate);
  el('tempoTap').addEventListener('click', () => tap());
}
