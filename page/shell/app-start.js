// Page start, the application script's last file. The other parts of the page have defined
// their functions by now; parts that are not part of this build are skipped.
(() => {
  const step = (name) => {
    const f = globalThis[name];
    if (typeof f === 'function') f();
  };
  step('render'); // the empty list
  step('editorStart'); // the empty editor
  step('startTimers');
  step('loadSettings'); // answered later: restores language and theme
  setTheme('light');
})();
gb = true;
