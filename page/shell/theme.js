// Light and dark theme. The button's value is the theme; the document element's data-theme
// attribute carries it to the style sheet and to the waveform drawing.
function applyTheme() {
  const b = gd('themeMode');
  const dark = b.value === 'dark';
  document.documentElement.setAttribute('data-theme', b.value);
  b.textContent = dark ? '☀ ライト' : '☾ ダーク';
  b.setAttribute('aria-pressed', dark ? 'true' : 'false');
  requestAnimationFrame(() => {
    if (typeof draw === 'function') draw();
  });
}

function setTheme(v) {
  gd('themeMode').value = v;
  applyTheme();
}

gd('themeMode').addEventListener('click', () => {
  const b = gd('themeMode');
  setTheme(b.value === 'dark' ? 'light' : 'dark');
  b.dispatchEvent(new Event('change'));
});
gd('themeMode').addEventListener('restore', applyTheme);
