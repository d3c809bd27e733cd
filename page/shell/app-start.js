// Page start, the application script's last file. Each part of the page installs its own
// listeners and timers when its file runs; what remains is to draw the empty list, ask for the
// settings (their answer arrives later and restores language and theme) and apply the theme.
(() => {
  if (typeof render === 'function') render();
  if (typeof loadSettings === 'function') loadSettings();
  setTheme('light');
})();
gb = true;
