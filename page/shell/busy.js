// Page-wide rules that keep a second action from starting while one runs: the click blocker of
// saves and edits, the refresher of the edit bar's buttons, and how dialogs may be closed.
import { store, busy } from '../store.js';
import { anyDialogOpen, byId as el } from './dom.js';
import { getSelection } from '../editor/selection.js';
import { editUsable } from '../edit/edit.js';

// The three buttons that must stay usable while a save or an edit runs: closing the tools
// dialog, closing the conversion dialog (which itself refuses during an export) and aborting
// an encoding.
const CLICK_THROUGH = ['toolsClose', 'convClose', 'encodeCancel'];

// Capture phase on the document: runs before the click reaches its target, so no other handler
// sees a swallowed click and its default action (a check box toggling, a link) never happens.
function passes(ev) {
  const t = ev.target;
  return !!t && !!t.closest && CLICK_THROUGH.some((id) => t.closest('#' + id));
}

function swallow(ev) {
  ev.stopPropagation();
  ev.stopImmediatePropagation();
  ev.preventDefault();
}

function busyClickBlocker(ev) {
  if (busy() && !passes(ev)) swallow(ev);
}

// Every other kind of press obeys the same rule. A select opens and a field takes the focus on
// mousedown, whose default is prevented; pointerdown (the waveform's gestures) is only stopped,
// since an engine that sees it prevented may leave out the mousedown this rule relies on.
function busyPointerBlocker(ev) {
  if (!busy() || passes(ev)) return;
  ev.stopPropagation();
  ev.stopImmediatePropagation();
}

// Keys type, toggle and open. What passes: Tab and, outside fields, the keys that only move the
// focus (the list's arrows, Home and End), Escape while a dialog is open (its own close request,
// which each dialog judges) and the page's Ctrl/Meta keys (each checks for itself).
const MOVES = ['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown'];

function inField(t) {
  return !!t && (t.isContentEditable || ['INPUT', 'SELECT', 'TEXTAREA'].includes(t.tagName));
}

function busyKeyBlocker(ev) {
  if (!busy() || passes(ev) || ev.ctrlKey || ev.metaKey) return;
  if (ev.key === 'Tab' || (MOVES.includes(ev.key) && !inField(ev.target))) return;
  if (ev.key === 'Escape' && anyDialogOpen()) return;
  swallow(ev);
}

// Which edit bar buttons may be used now: every edit and the conversion need the active entry's
// decoded audio and no save, edit, cut or effect under way; the range edits need a selection and
// undo and redo a step to go to.
export function refreshButtons() {
  const ok = editUsable();
  const sel = ok && !!getSelection();
  const f = store.active;
  const enabled = {
    cutOpen: sel, openIn: sel, openOut: sel,
    effectOpen: ok, gainOpen: ok, normOpen: ok, convOpen: ok,
    undo: ok && f.undo.length > 0,
    redo: ok && f.redo.length > 0,
  };
  for (const [id, on] of Object.entries(enabled)) {
    const b = el(id);
    if (b && b.disabled === on) b.disabled = !on;
  }
}

// A job whose result a dialog shows or which a dialog's buttons control runs: the dialog must not
// go away by a click beside it.
function jobRunning() {
  return store.saveBusy || store.editBusy || store.cutBusy || store.fxB || store.searchBusy || store.encodeBusy;
}

// Outside the box: left of its left edge, at or beyond its right edge, above its top, or at or
// below its bottom.
function outside(box, x, y) {
  return x < box.left || x >= box.right || y < box.top || y >= box.bottom;
}

// A click beside a dialog closes it only when the press, too, was beside it: a drag that began
// inside (selecting text, moving a slider) and ended on the backdrop keeps the dialog open. The
// backdrop belongs to the dialog element, so both events then target the dialog itself.
let pressedBeside = null;

function dialogPress(ev) {
  const d = ev.target;
  pressedBeside =
    ev.button === 0 && d instanceof HTMLDialogElement && d.open && outside(d.getBoundingClientRect(), ev.clientX, ev.clientY)
      ? d
      : null;
}

function dialogClick(ev) {
  const d = pressedBeside;
  pressedBeside = null;
  if (!d || ev.target !== d || !d.open) return;
  if (!outside(d.getBoundingClientRect(), ev.clientX, ev.clientY) || jobRunning()) return;
  d.close();
}

// Escape (and any other close request of the browser) leaves `dialog` open while `when()` holds.
// The key's default is prevented as well as the cancel event, since a browser may close a dialog
// without a cancellable event when Escape is pressed twice without a click in between.
export function keepOpen(dialog, when) {
  dialog.addEventListener('cancel', (ev) => {
    if (when()) ev.preventDefault();
  });
  addEventListener(
    'keydown',
    (ev) => {
      if (ev.key === 'Escape' && dialog.open && when()) ev.preventDefault();
    },
    true,
  );
}

export function busyStart() {
  document.addEventListener('click', busyClickBlocker, true);
  document.addEventListener('pointerdown', busyPointerBlocker, true);
  for (const type of ['mousedown', 'auxclick', 'dblclick', 'contextmenu']) document.addEventListener(type, busyClickBlocker, true);
  document.addEventListener('keydown', busyKeyBlocker, true);
  document.addEventListener('pointerdown', dialogPress);
  document.addEventListener('click', dialogClick);
  setInterval(refreshButtons, 100);
  refreshButtons();
}
