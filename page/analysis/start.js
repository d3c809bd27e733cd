// The analysis tools of the page: the loop search dialog, the tempo tools, the loudness and peak
// readouts, and the gain and normalise dialog.
import { autoOpen, autoStart, autoState } from './auto.js';

export function analysisStart() {
  autoStart();
}

// What the page tests read of the tools' state.
export const analysisProbe = Object.freeze({ autoOpen, autoState });
