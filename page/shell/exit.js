// Leaving: the exit button (asks about unsaved edits, then tells the host to quit) and the guard
// that makes the browser ask before the page is reloaded or replaced while work would be lost.
import { store, busy } from '../store.js';
import { cmDraft } from '../editor/active.js';
import { byId } from './dom.js';

export function quitPage() {
  if (busy() || !cmDraft()) return;
  if (store.files.some((f) => f.dirty) && !confirm('未保存の変更を破棄して終了しますか？')) return;
  fetch('quit', { method: 'POST' }).catch(() => {});
  document.body.classList.add('exiting');
  byId('exitMessage').hidden = false;
}

function leaveGuard(ev) {
  if (busy() || store.files.some((f) => f.dirty)) {
    ev.preventDefault();
    ev.returnValue = '';
  }
}

export function exitStart() {
  byId('quit').addEventListener('click', quitPage);
  addEventListener('beforeunload', leaveGuard);
  setInterval(() => fetch('ping', { method: 'POST' }).catch(() => {}), 15000);
}
