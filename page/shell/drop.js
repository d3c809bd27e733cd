// Files dropped on the page: the host is asked for grants through the browser control's message
// bridge, so that dropped files can be overwritten in place like chosen ones. Without an answer
// within 2 s the files are added without handles.
import facts from '../../facts/facts.json' with { type: 'json' };
import { connection } from './connection.js';
import { mkHandle, randomHex } from './files.js';
import { addFile, addGranted, addRefused } from './library.js';

const DROP_WAIT_MS = 2000;

export function tnDropGrants(list) {
  if (!list.length) return Promise.resolve(null);
  return dropAsk(list);
}

// Posts the drop message and waits for the host's reply. With files attached the reply must have
// one element per file; without any (this engine withholds them from the page) the host answers
// for the paths it saw itself, and any array is taken.
async function dropAsk(list) {
  const reply = await dropReply(list, true, DROP_WAIT_MS);
  return reply && reply.files;
}

// The host's whole reply to one drop message, or null. `withFiles`: posted with `list` attached
// (a drop), else as a plain message (the ask for the files the editor was started with). `wait`:
// how long to wait for the reply in milliseconds, 0 for as long as it takes.
function dropReply(list, withFiles, wait) {
  const view = globalThis.chrome && globalThis.chrome.webview;
  const post = view && (withFiles ? view.postMessageWithAdditionalObjects : view.postMessage);
  if (typeof post !== 'function') return Promise.resolve(null);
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
      done(fits ? d : null);
    };
    view.addEventListener('message', onMessage);
    if (wait) timer = setTimeout(() => done(null), wait);
    try {
      const message = facts.dropPrefix + JSON.stringify({ id, key: connection.encoderToken });
      if (withFiles) post.call(view, message, list);
      else post.call(view, message);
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
// it recorded.
async function dropWithoutFiles() {
  await addAnswered(await dropReply([], true, DROP_WAIT_MS));
}

// The files the editor was started with wait in the host for a drop message without files; they
// come once the page has started. Nothing else could be done without the answer, so the wait has
// no time limit.
export async function startFiles() {
  await addAnswered(await dropReply([], false, 0));
}

// Adds the files of a reply that the page has no File objects for, in the reply's order: each
// granted one read through its handle, each refused one listed with the host's reason, as a
// dropped file that cannot be read is listed with its error.
async function addAnswered(reply) {
  if (!reply) return;
  const refused = Array.isArray(reply.refused) ? reply.refused : [];
  try {
    for (let i = 0; i < reply.files.length; i++) {
      const g = reply.files[i];
      const r = refused[i];
      if (g && typeof g.id === 'string') await addGranted(mkHandle(g));
      else if (r && typeof r.name === 'string' && typeof r.message === 'string') await addRefused(r.name, r.message);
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
