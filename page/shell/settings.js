// Settings persistence: a fixed set of controls keeps its value across runs, stored as one JSON
// object through the host's settings route. Each setting is simply its control's current state.
//
// Nothing is sent before the stored settings have been read (or the read failed): a save made
// earlier would replace the user's stored values with the defaults still on screen. A control the
// user changes in that window keeps the user's value over the stored one, and the first save goes
// out right after the restore.
import { store } from '../store.js';

export const settingIds = [
  'gridShow', 'beatSnap', 'gridUnit', 'beats', 'bpm', 'beatOrigin', 'stereoShow', 'vol',
  'autoPrecision', 'autoIntro', 'autoMode', 'autoMin', 'autoMax', 'fadeCurve', 'snap', 'loop',
  'themeMode', 'languageMode', 'appendSuffix',
  // Beyond the fixed set, for users who come back to the same work: the host lists the library
  // of the last run again unless this is off, and the conversion dialog opens as last used.
  'rememberLibrary', 'expFmt', 'expBits', 'expRate', 'expCh', 'oggQuality', 'expAdd',
];
const SAVE_AT_ONCE = new Set(['themeMode', 'languageMode', 'appendSuffix', 'appendSuffixExport']);

let settingsTimer = null;
let settingsRead = false; // the answer arrived or the request failed
const settingsTouched = new Set(); // controls the user changed before that

export function settingsWereRead() {
  return settingsRead;
}

function settingControl(id) {
  return document.getElementById(id);
}

function isBox(c) {
  return c instanceof HTMLInputElement && c.type === 'checkbox';
}

function settingsObject() {
  const o = {};
  for (const id of settingIds) {
    const c = settingControl(id);
    if (!c) continue;
    o[id] = isBox(c) ? c.checked : String(c.value);
  }
  o.diag = gl;
  return o;
}

function sendSettings() {
  fetch('settings', { method: 'POST', body: JSON.stringify(settingsObject()), keepalive: true }).catch(() => {});
}

export function persist(event) {
  if (settingsTimer) clearTimeout(settingsTimer);
  settingsTimer = null;
  const id = event && event.target && event.target.id;
  if (!settingsRead) {
    if (id) settingsTouched.add(id === 'appendSuffixExport' ? 'appendSuffix' : id);
    return;
  }
  if (id && SAVE_AT_ONCE.has(id)) sendSettings();
  else settingsTimer = setTimeout(() => {
    settingsTimer = null;
    sendSettings();
  }, 150);
}

function syncSuffix() {
  const a = settingControl('appendSuffix');
  const b = settingControl('appendSuffixExport');
  if (a && b) b.checked = a.checked;
}

function refreshRange(c) {
  if (!c) return;
  const min = Number(c.min || 0);
  const max = Number(c.max || 100);
  c.style.setProperty('--progress', (100 * (Number(c.value) - min)) / (max - min || 1) + '%');
}

function restoreSettings(o) {
  for (const id of settingIds) {
    if (!Object.prototype.hasOwnProperty.call(o, id) || settingsTouched.has(id)) continue;
    const c = settingControl(id);
    if (!c) continue;
    if (isBox(c)) c.checked = Boolean(o[id]);
    else c.value = o[id];
  }
  syncSuffix();
  for (const id of ['themeMode', 'languageMode']) {
    const c = settingControl(id);
    if (c) c.dispatchEvent(new Event('restore'));
  }
  refreshRange(settingControl('vol'));
  store.emit('draw');
}

export async function loadSettings() {
  let o = null;
  try {
    const res = await fetch('settings');
    if (res.ok) o = JSON.parse(await res.text());
  } catch {
    o = null;
  }
  const usable = o !== null && typeof o === 'object' && !Array.isArray(o);
  if (usable) {
    gl = ((typeof o.diag === 'string' ? o.diag : '') + gl).slice(-3000);
    gr = true;
    restoreSettings(o);
  }
  settingsRead = true;
  if (settingsTouched.size) sendSettings();
  else if (usable && gl) persist();
}

export function settingsStart() {
  // Every log entry is saved with the settings once they were read.
  tnLog.persist = persist;
  for (const id of settingIds) {
    const c = settingControl(id);
    if (c) c.addEventListener('change', persist);
  }
  const a = settingControl('appendSuffix');
  if (a) a.addEventListener('change', syncSuffix);
  const b = settingControl('appendSuffixExport');
  if (b) {
    b.addEventListener('change', (ev) => {
      if (a) a.checked = b.checked;
      persist(ev);
    });
  }
}
