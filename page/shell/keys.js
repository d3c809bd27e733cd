// Page-wide guards and keys of the list and the save flow: while a save or an edit runs, clicks
// are swallowed (except the three close/cancel buttons that must stay usable), and the
// keyboard's save, undo/redo and search shortcuts.
import { busy } from '../store.js';
import { histStep } from '../editor/active.js';
import { anyDialogOpen } from './dom.js';
import { render } from './library.js';
import { saveProj, showSaveChoice } from './save.js';

const CLICK_THROUGH = ['toolsClose', 'convClose', 'encodeCancel'];

function busyClickBlocker(ev) {
  if (!busy()) return;
  const t = ev.target;
  if (t && t.closest && CLICK_THROUGH.some((id) => t.closest('#' + id))) return;
  ev.stopPropagation();
  ev.stopImmediatePropagation();
  ev.preventDefault();
}

function inField(t) {
  return !!t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA');
}

function pageKeys(ev) {
  const ctrl = ev.ctrlKey || ev.metaKey;
  const key = ev.key.toLowerCase();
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
  // Undo and redo take Ctrl only (Meta+Z stays the system's), and repeat while held.
  if (ev.ctrlKey && key === 'z' && !inField(ev.target)) {
    ev.preventDefault();
    histStep(ev.shiftKey ? 'redo' : 'undo');
  }
}

export function keysStart() {
  document.addEventListener('click', busyClickBlocker, true);
  addEventListener('keydown', pageKeys);
}
