// Tab and Shift+Tab go round inside an open dialog. The page behind a modal dialog is inert, but
// the engine lets the focus leave the document after the dialog's last control; a dialog that
// closes gives the focus back to the control that opened it by itself (both engines do).

const TABBABLE = 'button, input, select, textarea, summary, a[href], [tabindex]';

// The controls of a dialog that Tab reaches, in order: enabled, shown (not hidden, not inside
// a closed details box) and not taken out of the order.
function tabStops(dialog) {
  return [...dialog.querySelectorAll(TABBABLE)].filter(
    (e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0 && !e.closest('[inert]'),
  );
}

function trapTab(ev) {
  if (ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const dialog = ev.currentTarget;
  const stops = tabStops(dialog);
  if (!stops.length) {
    ev.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const at = document.activeElement;
  if (ev.shiftKey ? at === first || at === dialog : at === last || at === dialog) {
    ev.preventDefault();
    (ev.shiftKey ? last : first).focus();
  }
}

export function focusStart() {
  for (const dialog of document.querySelectorAll('dialog')) dialog.addEventListener('keydown', trapTab);
}
