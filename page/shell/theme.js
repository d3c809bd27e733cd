// Light and dark theme. The button's value is the theme; the document element's data-theme
// attribute carries it to the style sheet and to the waveform drawing.
import { store } from '../store.js';
import { byId } from './dom.js';

export function applyTheme() {
  const b = byId('themeMode');
  const dark = b.value === 'dark';
  document.documentElement.setAttribute('data-theme', b.value);
  b.textContent = dark ? '☀ ライト' : '☾ ダーク';
  b.setAttribute('aria-pressed', dark ? 'true' : 'false');
  requestAnimationFrame(() => store.emit('draw'));
}

export function setTheme(v) {
  byId('themeMode').value = v;
  applyTheme();
}

export function themeStart() {
  const b = byId('themeMode');
  b.addEventListener('click', () => {
    setTheme(b.value === 'dark' ? 'light' : 'dark');
    b.dispatchEvent(new Event('change'));
  });
  b.addEventListener('restore', applyTheme);
}
