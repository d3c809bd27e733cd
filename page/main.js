// The application script: every part of the page as a module, started here in one order, then
// the empty list is drawn, the settings are asked for (their answer arrives later and restores
// language and theme, and then the files the editor was started with are added), the theme is
// applied and `gb` says the script ran to its end.
import { store } from './store.js';
import { connection } from './shell/connection.js';
import { coreModule, coreReady } from './formats/core-load.js';
import { saveBytes } from './formats/core.js';
import { nReq } from './shell/nreq.js';
import { setTheme, themeStart } from './shell/theme.js';
import { addFile, libraryStart, render } from './shell/library.js';
import { audioOutput, editorStart, selFile, setLoop, stageAudio, transfer } from './editor/active.js';
import { getSelection, selRange, selectionStart } from './editor/selection.js';
import { currentView, draw, snapPoint, waveformStart } from './editor/waveform.js';
import { audition, playbackStart, playbackState, pos, seek } from './editor/playback.js';
import { multiloopStart } from './editor/multiloop.js';
import { peaksSummary } from './editor/peaks.js';
import { editStart } from './edit/edit.js';
import { convertStart, exportBytes, exportWavBuilt } from './convert/convert.js';
import { encoderRunning } from './convert/encode.js';
import { relink, saveProj, saveStart } from './shell/save.js';
import { reportStart } from './shell/report.js';
import { loadSettings, settingsStart, settingsWereRead } from './shell/settings.js';
import { exitStart } from './shell/exit.js';
import { dropStart, startFiles } from './shell/drop.js';
import { keysStart } from './shell/keys.js';
import { focusStart } from './shell/focus.js';
import { busyStart } from './shell/busy.js';
import { analysisProbe, analysisStart } from './analysis/start.js';

tnLanguage.activeNameFrom(() => store.active && store.active.name);
themeStart();
libraryStart();
editorStart();
selectionStart();
waveformStart();
playbackStart();
multiloopStart();
editStart();
convertStart();
saveStart();
reportStart();
settingsStart();
exitStart();
dropStart();
keysStart();
focusStart();
busyStart();
analysisStart();

// The page tests look inside through a probe that they install before the page loads. The
// editor never has one, so nothing of this script reaches the window.
if (typeof globalThis.tnProbe === 'function') {
  globalThis.tnProbe({
    analysis: analysisProbe,
    store, coreReady, coreModule, ...connection, nReq, selFile, setLoop, stageAudio, transfer, relink,
    saveProj, settingsWereRead, audioOutput, getSelection, selRange, currentView, draw, snapPoint, audition,
    playbackState, pos, seek, addFile, peaksSummary,
    exportBytes, exportWavBuilt, encoderRunning, saveBytes,
  });
}

render();
// The files the editor was started with come once the page stands as the user left it and its
// core can read them (a core that failed to start leaves each file with its error).
Promise.all([loadSettings(), coreReady.catch(() => {})])
  .then(startFiles)
  .catch((e) => tnLog(e));
setTheme('light');
gb = true;
