// The few DOM helpers every part of the page uses.

export function byId(id) {
  return document.getElementById(id);
}

// The status line under the editor. Each message is numbered, so work that ends late can tell
// whether something newer was said meanwhile (`statusSince`).
let statusCount = 0;

export function status(text) {
  statusCount++;
  const el = byId('status');
  if (el) el.textContent = text;
  return statusCount;
}

// True when no message was posted after the one numbered `mark`.
export function statusSince(mark) {
  return statusCount === mark;
}

export function english() {
  const l = byId('languageMode');
  return !!l && l.value === 'en';
}

export function anyDialogOpen() {
  return !!document.querySelector('dialog[open]');
}

// The message of an error as the user is shown it.
export function alertMessage(e) {
  return e && e.message ? e.message : String(e);
}

// Enter or Space on an element that acts as a button but is not one.
export function pressWith(el, action) {
  el.addEventListener('keydown', (ev) => {
    if (ev.altKey || ev.ctrlKey || ev.metaKey || (ev.key !== 'Enter' && ev.key !== ' ')) return;
    ev.preventDefault();
    ev.stopPropagation();
    if (!ev.repeat) action();
  });
}
