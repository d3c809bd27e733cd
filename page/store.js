// The one store of the page: the entries, the active entry and its decoded audio, and the job
// flags. Features read it and register listeners instead of reaching into each other.
//
// Setting a field tells that field's listeners (only when the value changes). Entries are plain
// objects that code changes in place, so a change of what the list shows is announced with
// `emit('entries')`. Named events for what the editor's parts react to:
//   'entries'          the list's contents or an entry's shown fields changed
//   'draw'             the waveform should be drawn again (form filled, theme, settings)
//   'stopPlayback'     playback must stop before the audio or the loop is replaced
//   'clearSelection'   the selection no longer belongs to the audio shown
//   'dropPeaks'        the peak cache no longer matches the audio
//   'resetView'        a new entry is shown: zoom and position start over
//   'restartPlayback'  the active entry's loop changed while it may be playing
//   'multiRef'         the active entry's loop list changed (the multiple-loop tools)
// Listeners run synchronously, in the order they registered.

export function createStore(initial) {
  const state = { ...initial };
  const listeners = new Map();
  const store = {
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      return () => {
        const list = listeners.get(name);
        const at = list.indexOf(fn);
        if (at >= 0) list.splice(at, 1);
      };
    },
    emit(name, ...args) {
      for (const fn of [...(listeners.get(name) || [])]) fn(...args);
    },
  };
  for (const key of Object.keys(initial)) {
    Object.defineProperty(store, key, {
      enumerable: true,
      get: () => state[key],
      set: (value) => {
        if (state[key] === value) return;
        state[key] = value;
        store.emit(key, value);
      },
    });
  }
  return Object.seal(store);
}

export const store = createStore({
  files: [], // the library's entries in list order
  active: null, // the entry shown in the editor
  buffer: null, // the active entry's decoded audio (AudioBuffer), or null
  saveBusy: false, // a save or a report export runs
  editBusy: false, // an edit transaction (edit, undo, redo, revert) runs
  cutBusy: false, // a cut is being prepared or installed
  fxB: false, // an effect is being prepared or installed
  searchBusy: false, // the loop search runs
  encodeBusy: false, // a conversion runs
});

// A save or an edit runs: most actions wait for it.
export function busy() {
  return store.saveBusy || store.editBusy;
}
