// Files dropped on the page: the host is asked for grants through the browser control's message
// bridge, so that dropped files can be overwritten in place like chosen ones. Without an answer
// within 2 s the files are added without handles.
import facts from '../../facts/facts.json' with { type: 'json' };
import { connection } from './connection.js';
import { mkHandle, randomHex } from './files.js';
import { addFile, addFromHandle } from './library.js';

const DROP_WAIT_MS = 2000;

export function tnDropGrants(list) {
  if (!list.length) return Promise.resolve(null);
  return dropAsk(list);
}

// Posts the drop message and waits for the host's reply. With files attached the reply must have
// one element per file; without any (this engine withholds them from the page) the host answers
// for the paths it saw itself, and any array is taken.
export function dropAsk(list) {
  const view = globalThis.chrome && globalThis.chrome.webview;
  if (!view || typeof view.postMessageWithAdditionalObjects !== 'function') return Promise.resolve(null);
  if (list.length > facts.dropFileLimit) return Promise.resolve(null);
  const id = randomHex(16);
  return new Promise((resolve) => {
    let timer = null;
    const done = (value) => {
      clearTimeout(timer);
      view.removeEventListener('message', onMessage);
      resolve(value);
    };
    const onMessage = (ev) => {
      const d = ev.data;
      if (!d || d.kind !== 'tonvale-drop-result' || d.id !== id) return;
      const fits = Array.isArray(d.files) && (list.length === 0 || d.files.length === list.length);
      done(fits ? d.files : null);
    };
    view.addEventListener('message', onMessage);
    timer = setTimeout(() => done(null), DROP_WAIT_MS);
    try {
      view.postMessageWithAdditionalObjects(facts.dropPrefix + JSON.stringify({ id, key: connection.encoderToken }), list);
    } catch {
      done(null);
    }
  });
}

// The handle for dropped file i, when its grant names the same file.
function dropHandle(grant, file) {
  if (!grant || typeof grant.id !== 'string' || grant.name !== file.name) return null;
  return mkHandle(grant);
}

export async function dropFiles(list) {
  if (!list.length) return dropWithoutFiles();
  const grants = await tnDropGrants(list);
  for (let i = 0; i < list.length; i++) {
    await addFile(list[i], dropHandle(grants && grants[i], list[i]));
  }
}

// A drop from another program on this engine brings no File objects: the host grants the paths
// it recorded, and each granted file is read through its handle.
async function dropWithoutFiles() {
  const grants = await dropAsk([]);
  if (!grants) return;
  try {
    for (const g of grants) {
      if (!g || typeof g.id !== 'string') continue;
      const h = mkHandle(g);
      await addFromHandle(h);
    }
  } catch (e) {
    if (!e || e.name !== 'AbortError') alert('読込失敗：' + (e && e.message ? e.message : e));
  }
}

export function dropStart() {
  const box = document.getElementById('drop');
  document.addEventListener('dragover', (ev) => {
    ev.preventDefault();
    box.classList.add('drop');
  });
  document.addEventListener('dragenter', (ev) => {
    ev.preventDefault();
    box.classList.add('drop');
  });
  document.addEventListener('dragleave', (ev) => {
    if (!ev.relatedTarget) box.classList.remove('drop');
  });
  document.addEventListener('drop', (ev) => {
    ev.preventDefault();
    box.classList.remove('drop');
    const list = Array.from((ev.dataTransfer && ev.dataTransfer.files) || []);
    dropFiles(list).catch((e) => tnLog(e));
  });
}
