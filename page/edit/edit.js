// The audio edits' common ground: when the edit bar's buttons may be used, and the start of the
// cut and effect dialogs.
import { store, busy } from '../store.js';
import { byId as el } from '../shell/dom.js';
import { getSelection } from '../editor/selection.js';
import { cutStart } from './cut.js';
import { effectsStart } from './effects.js';

// An active entry with its audio decoded, and no save, edit, cut or effect under way.
export function editUsable() {
  const f = store.active;
  return !!(f && f.meta && store.buffer) && !busy() && !store.cutBusy && !store.fxB;
}

export function editStart() {
  cutStart();
  effectsStart();
  // The cut button also follows the selection at once, not only on the next refresh.
  store.on('selection', () => {
    const f = store.active;
    el('cutOpen').disabled = !getSelection() || !(f && f.meta) || store.cutBusy;
  });
}
