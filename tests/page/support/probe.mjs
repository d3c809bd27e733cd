// The page keeps its state in modules; the tests look at it through the page's probe. This init
// script runs before the page's own scripts and gives the tests back the names they ask for:
// the store's fields as live window properties (reading and setting), and a few functions.
export function installProbe() {
  window.tnProbe = (p) => {
    window.tnApp = p;
    for (const name of ['files', 'active', 'buffer', 'saveBusy', 'editBusy', 'cutBusy', 'fxB']) {
      Object.defineProperty(window, name, {
        configurable: true,
        get: () => p.store[name],
        set: (v) => (p.store[name] = v),
      });
    }
    Object.defineProperty(window, 'settingsRead', { configurable: true, get: () => p.settingsWereRead() });
    window.tnCoreReady = p.coreReady;
    window.tnAnalysis = p.analysis;
    for (const name of [
      'encoderBase', 'encoderToken', 'nReq', 'saveProj', 'relink', 'transfer', 'setLoop', 'selFile', 'stageAudio',
      'audioOutput', 'getSelection', 'selRange', 'currentView', 'draw', 'snapPoint', 'audition', 'playbackState', 'pos',
      'seek',
    ]) {
      window[name] = p[name];
    }
  };
}
