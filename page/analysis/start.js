// The analysis tools of the page: the loop search dialog, the tempo tools, the loudness and peak
// readouts, and the gain and normalise dialog.
import { ampPending, ampStart, ampState } from './amp.js';
import { autoOpen, autoStart, autoState } from './auto.js';
import { loudnessStart } from './loudness.js';
import { tap, tempoStart } from './tempo.js';

export function analysisStart() {
  autoStart();
  tempoStart();
  loudnessStart();
  ampStart();
}

// What the page tests read of the tools' state, and a tap at a given time.
export const analysisProbe = Object.freeze({ autoOpen, autoState, tap, ampState, ampPending });
