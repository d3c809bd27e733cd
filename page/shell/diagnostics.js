// Diagnostics log: every uncaught error of the page is kept here (and, once the settings were
// read, saved with them) so that a user can copy it from the tools dialog.
var gl = ''; // the log, at most 3000 characters
var gr = false; // the settings were read: from now on every entry is saved
var gb = false; // the application script ran to its end

function gd(id) {
  return document.getElementById(id);
}

function tnLog(e) {
  console.error(e);
  let text;
  try {
    text = e != null && e.stack ? String(e.stack) : String(e);
  } catch {
    // An object without a usable text form (no toString) still leaves a trace.
    text = Object.prototype.toString.call(e);
  }
  gl = (gl + '\n' + new Date().toISOString() + ' ' + text.slice(0, 600)).slice(-3000);
  // The application script puts its settings save here (`tnLog.persist`) when it starts.
  if (gr && typeof tnLog.persist === 'function') tnLog.persist();
}

addEventListener('error', (ev) => {
  tnLog(ev.error != null ? ev.error : ev.message);
  if (!gb) {
    const s = gd('status');
    if (s) s.textContent = '初期化エラー：診断ログを確認';
  }
});
addEventListener('unhandledrejection', (ev) => tnLog(ev.reason));

gd('moreTools')?.addEventListener('click', () => gd('tools').showModal());
gd('toolsClose')?.addEventListener('click', () => gd('tools').close());
gd('tnDiag')?.addEventListener('click', () => {
  const t = gd('tnText');
  t.hidden = false;
  t.value = 'Tonvale Ver.@VERSION@\n' + (gl || 'No errors');
  t.select();
});
