// Leaving: the exit button (asks about unsaved edits, then tells the host to quit) and the guard
// that makes the browser ask before the page is reloaded or replaced while work would be lost.
'use strict';

function quitPage() {
  if (saveBusy || editBusy || !cmDraft()) return;
  if (files.some((f) => f.dirty) && !confirm('未保存の変更を破棄して終了しますか？')) return;
  fetch('quit', { method: 'POST' }).catch(() => {});
  document.body.classList.add('exiting');
  document.getElementById('exitMessage').hidden = false;
}

function leaveGuard(ev) {
  if (saveBusy || editBusy || files.some((f) => f.dirty)) {
    ev.preventDefault();
    ev.returnValue = '';
  }
}

function pingStart() {
  setInterval(() => fetch('ping', { method: 'POST' }).catch(() => {}), 15000);
}

if (typeof document === 'object' && document.getElementById('quit')) {
  document.getElementById('quit').addEventListener('click', quitPage);
  addEventListener('beforeunload', leaveGuard);
  pingStart();
}
