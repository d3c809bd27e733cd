// File handles over the host's grants: the page never sees a path, only a grant id and a name.
// Reading and writing go through the native routes (nReq carries the page key).
import { readBody } from './bodies.js';
import { nReq, nUpload } from './nreq.js';

export function randomHex(bytes) {
  const b = new Uint8Array(bytes);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

// What an upload sends: one array, or consecutive arrays ({pieces}, a file as a writer's plan
// gives it: views of the entry's own bytes and the few new ones), as a blob. The engine streams
// a blob from its blob storage instead of copying the whole array into the request (and into
// every observer of it), and takes the pieces as they are: the file is never put together in
// the page for the upload.
export function uploadBody(bytes) {
  return new Blob(Array.isArray(bytes.pieces) ? bytes.pieces : [bytes]);
}

// A handle for one granted file: {kind, id, name, getFile(), createWritable()}, and `read()`,
// the native-read itself with its body not yet read, for callers that take the bytes as they
// arrive (adding, the checks before and after a save).
export function mkHandle(record) {
  const id = String(record.id);
  const name = String(record.name);
  const read = () => nReq('native-read?id=' + encodeURIComponent(id), { method: 'GET' });
  return {
    kind: 'file',
    id,
    name,
    read,
    async getFile() {
      // As a blob the body stays out of the page's own memory until it is read.
      const body = await (await read()).blob();
      return new File([body], name);
    },
    // The file's bytes in one array, filled as they arrive.
    async readBytes() {
      return readBody(await read());
    },
    // `sent(done, total)`, when given, hears the upload's bytes on their way.
    async createWritable({ sent = () => {} } = {}) {
      let data = null;
      return {
        async write(bytes) {
          data = bytes;
        },
        async close() {
          if (data == null) throw new Error('No data');
          const body = uploadBody(data);
          data = null;
          await nUpload('native-write?id=' + encodeURIComponent(id) + '&backup=1', body, sent);
        },
        async abort() {
          data = null;
        },
      };
    },
  };
}

export async function nOpen() {
  const res = await nReq('native-open', { method: 'POST' });
  const list = await res.json();
  if (!Array.isArray(list)) throw new Error('ファイルを選択できませんでした');
  return list.map(mkHandle);
}

// What a save dialog closed without a choice fails with: one marker value that every caller
// compares against, so that a cancel ends a batch instead of failing one file.
export const saveCancelled = Symbol('save-dialog-cancelled');

export function isSaveCancelled(e) {
  return e === saveCancelled;
}

// The base name without its last extension ("a.b.wav" -> "a.b"; "noext" and ".hidden.x" keep
// what has no extension after the last dot).
export function baseName(name) {
  const m = /^(.*)\.[^.]+$/s.exec(name);
  return m ? m[1] : name;
}

export function alternateSave(entry, extension, suffix, fresh, append) {
  const q = new URLSearchParams();
  q.set('name', baseName(String(entry.name)) + (append ? suffix : '') + extension);
  if (fresh) q.set('fresh', '1');
  if (!append) q.set('noReplace', '1');
  // The save dialog starts in the folder of the entry's own file.
  if (entry.handle && typeof entry.handle.id === 'string') q.set('id', entry.handle.id);
  return q;
}

export async function nativeSave(query, bytes) {
  const q = new URLSearchParams(query);
  const request = randomHex(16);
  q.set('request', request);
  const res = await nReq('native-save-target?' + q.toString(), { method: 'POST' });
  if (res.status === 204) throw saveCancelled;
  const answer = await res.json();
  if (!answer || answer.ticket !== request) throw new Error('保存先の指定が無効です。保存操作をやり直してください');
  return nReq('native-save?ticket=' + encodeURIComponent(answer.ticket), { method: 'POST', body: uploadBody(bytes) });
}

export function downloadLoopReport(bytes) {
  const q = new URLSearchParams();
  q.set('name', 'loop-info.csv');
  q.set('purpose', 'loop-report');
  return nativeSave(q, bytes);
}
