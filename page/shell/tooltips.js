// Tooltips drawn by the page, in the real editor: the engine's own tooltips there are the
// window system's, placed against the screen rather than the window (they ran past the window's
// edge) and kept up after a click. The host turns its own off and says so through the bridge
// (`chrome.webview.ownTooltips`); elsewhere the engine's stay. An element's `title` stays where it
// is (it names the control for assistive technology too); the page only shows it: after a short
// rest of the pointer, inside the window, in the top layer so that it shows over a dialog too,
// and gone at a press, a key or a wheel until the pointer has left that element.
const REST_MS = 600;
const MARGIN = 4;

let tip = null;
let timer = 0;
let target = null;
let pressed = null; // the element a press has silenced until the pointer leaves it

// Where a tooltip of size (w, h) goes for a pointer at (x, y) in a window of (width, height):
// below and right of the pointer, moved left and above where it would leave the window.
export function tipPlace(x, y, w, h, width, height) {
  const left = Math.max(MARGIN, Math.min(x, width - w - MARGIN));
  const below = y + 20;
  const top = below + h + MARGIN <= height ? below : Math.max(MARGIN, y - h - 8);
  return { left, top };
}

function hide() {
  clearTimeout(timer);
  timer = 0;
  if (tip && tip.matches(':popover-open')) tip.hidePopover();
}

function show(el, x, y) {
  const text = el.getAttribute('title');
  if (!text || !el.isConnected) return;
  tip.textContent = text;
  tip.style.left = '0px';
  tip.style.top = '0px';
  if (!tip.matches(':popover-open')) tip.showPopover();
  const r = tip.getBoundingClientRect();
  const at = tipPlace(x, y, r.width, r.height, window.innerWidth, window.innerHeight);
  tip.style.left = at.left + 'px';
  tip.style.top = at.top + 'px';
}

function titled(node) {
  return node instanceof Element ? node.closest('[title]') : null;
}

export function tooltipsStart() {
  const bridge = window.chrome && window.chrome.webview;
  if (!bridge || !bridge.ownTooltips || typeof HTMLElement.prototype.showPopover !== 'function') return;
  tip = document.createElement('div');
  tip.id = 'tooltip';
  tip.className = 'tooltip';
  tip.setAttribute('popover', 'manual');
  tip.setAttribute('role', 'tooltip');
  document.body.append(tip);
  document.addEventListener('pointermove', (ev) => {
    const el = titled(ev.target);
    if (el !== target) {
      hide();
      target = el;
      if (pressed && pressed !== el) pressed = null;
    }
    if (!el || el === pressed || (tip.matches(':popover-open') && timer === 0)) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = 0;
      show(el, ev.clientX, ev.clientY);
    }, REST_MS);
  });
  const silence = () => {
    pressed = target;
    hide();
  };
  document.addEventListener('pointerdown', silence, true);
  document.addEventListener('keydown', silence, true);
  document.addEventListener('wheel', silence, { capture: true, passive: true });
  document.documentElement.addEventListener('pointerleave', () => {
    target = null;
    pressed = null;
    hide();
  });
  window.addEventListener('blur', hide);
}
