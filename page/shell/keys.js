// The page's own keys, on the window, so that they run after the editor's Space and Escape on the
// document: save (Ctrl+S, Ctrl+Shift+S), search (Ctrl+F, Escape in the search box), undo and
// redo (Ctrl+Z, Ctrl+Shift+Z). Whether an action may start while another runs is each action's
// own check, the same as for its button; undo by key also waits for the loop search.
import { store } from '../store.js';
import { histStep } from '../editor/active.js';
import { anyDialogOpen } from './dom.js';
import { render } from './library.js';
import { saveProj, showSaveChoice } from './save.js';

function inField(t) {
  return !!t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA');
}

function pageKeys(ev) {
  const ctrl = ev.ctrlKey || ev.metaKey;
  const key = String(ev.key || '').toLowerCase();
  if (ctrl && key === 's') {
    ev.preventDefault();
    if (ev.repeat || anyDialogOpen()) return;
    if (ev.shiftKey) saveProj('copy');
    else showSaveChoice();
    return;
  }
  if (ctrl && key === 'f' && !ev.shiftKey && !ev.altKey) {
    if (anyDialogOpen()) return;
    ev.preventDefault();
    const s = document.getElementById('search');
    s.focus();
    s.select();
    return;
  }
  if (ev.key === 'Escape' && ev.target && ev.target.id === 'search' && ev.target.value) {
    ev.preventDefault();
    ev.target.value = '';
    render();
    return;
  }
  // Undo and redo take Ctrl only (Meta+Z stays the system's), and repeat while held. Not while
  // the loop search runs: a step back would decode other audio under the search, whose
  // candidates could then no longer be used.
  if (ev.ctrlKey && !ev.metaKey && key === 'z' && !inField(ev.target)) {
    ev.preventDefault();
    if (!store.searchBusy) histStep(ev.shiftKey ? 'redo' : 'undo');
  }
}

export function keysStart() {
  addEventListener('keydown', pageKeys);
}
