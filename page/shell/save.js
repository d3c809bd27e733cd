// Saving the checked, edited entries: in place through the handle's writer (native-write with a
// backup), or as new files through the save-as protocol. Every file is compared byte for byte
// before an overwrite and after any write.
import facts from '../../facts/facts.json' with { type: 'json' };
import { store, busy } from '../store.js';
import { extension, savePieces, savedMeta } from '../formats/core.js';
import { bytesHome, cmDraft, fill } from '../editor/active.js';
import { initS, snapState } from '../editor/history.js';
import { alertMessage, anyDialogOpen, english, status } from './dom.js';
import { bodyEquals, bodyKept } from './bodies.js';
import { alternateSave, isSaveCancelled, mkHandle, nOpen, nativeSave } from './files.js';

function mp3Refusal() {
  return english() ? facts.mp3Refusal.en : facts.mp3Refusal.ja;
}

// Through a native-read: a body sent whole makes the host record its digest, which the overwrite
// then requires. The body is compared as it arrives and never held whole; a different length or
// the first differing piece answers false (nothing is written then), and the rest is not fetched.
export async function identical(handle, bytes, progress) {
  return bodyEquals(await handle.read(), bytes, progress);
}

// `identical` for the check after a write, keeping what it read: the file's bytes in one array
// when they are exactly `bytes` (the new file as pieces), null otherwise. The entry's new bytes
// are those, so the new file is never put together in the page beside the upload.
async function identicalKept(handle, bytes, progress) {
  return bodyKept(await handle.read(), bytes, progress);
}

const MIB = 1048576;
const megabytes = (n) => (n / MIB).toFixed(n < 10 * MIB ? 1 : 0);

// A step of a save in the status line with its bytes ("保存後の照合中… 120 / 500 MB"), told at
// most every 100 ms and once at the end, so that a long save is seen to move. `lead` numbers the
// file when several are saved.
function progressLine(lead, step) {
  let told = -Infinity;
  return (done, total) => {
    const now = performance.now();
    if (done < total && now - told < 100) return;
    told = now;
    status(lead + step + ' ' + megabytes(done) + ' / ' + megabytes(total) + ' MB');
  };
}

// The upload's bytes, then, once they are all sent, the host's own work (backup, flush, the
// check of the staged file and the move) until it answers.
function uploadLine(lead) {
  const sending = progressLine(lead, '書き込み中…');
  return (done, total) => {
    if (done < total) sending(done, total);
    else status(lead + 'バックアップと書き込みの確認中…');
  };
}

function pendingEntries() {
  return store.files.filter((f) => f.checked && f.dirty && f.meta);
}

function cannotOverwrite(f) {
  return !f.handle || (f.meta.kind === 'WAV' && !/\.wav$/i.test(f.name));
}

export function showSaveChoice() {
  if (busy() || anyDialogOpen() || !cmDraft()) return;
  const pending = pendingEntries();
  if (!pending.length) {
    alert('保存する変更がありません。');
    return;
  }
  if (pending.some((f) => f.meta.kind === 'MP3')) {
    alert(mp3Refusal());
    return;
  }
  const blocked = pending.some(cannotOverwrite);
  document.getElementById('chooseOverwrite').disabled = blocked;
  document.getElementById('saveOverwriteNotice').hidden = !blocked;
  const d = document.getElementById('saveChoice');
  d.showModal();
  document.getElementById('chooseCopy').focus();
}

async function saveOne(f, overwrite, append, lead) {
  initS(f);
  // The new file as pieces over the entry's bytes: the upload and the checks take them as they
  // are, and its meta is read from them before anything is written.
  const parts = savePieces(f);
  const meta = savedMeta(parts, f.meta);
  let bytes;
  if (overwrite) {
    if (!(await identical(f.handle, f.diskBytes, progressLine(lead, '上書き前の照合中…')))) {
      throw new Error('元ファイルが変更されました');
    }
    const w = await f.handle.createWritable({ sent: uploadLine(lead) });
    try {
      await w.write(parts);
      await w.close();
      bytes = await identicalKept(f.handle, parts, progressLine(lead, '保存後の照合中…'));
      if (!bytes) throw new Error('保存後の照合に失敗');
    } catch (e) {
      try {
        await w.abort();
      } catch {
        // The writer is being dropped anyway; its own failure adds nothing.
      }
      throw new Error(alertMessage(e) + '。元ファイルとバックアップを確認してください。');
    }
  } else {
    const q = alternateSave(f, extension(meta, f.name), '_edited', true, append);
    const res = await nativeSave(q, parts);
    const answer = await res.json();
    const handle = mkHandle(answer);
    bytes = await identicalKept(handle, parts, progressLine(lead, '保存後の照合中…'));
    if (!bytes) throw new Error('別名保存の照合失敗');
    f.name = String(answer.name);
    f.handle = handle;
  }
  f.diskBytes = bytes;
  f.bytes = bytes;
  f.meta = meta;
  f.loop = meta.loop ? { ...meta.loop } : null;
  delete f.loops;
  f.loopIndex = 0;
  f.savedState = snapState(f);
  f.dirty = false;
}

export async function saveProj(mode) {
  if (busy() || !cmDraft()) return;
  const targets = pendingEntries();
  if (!targets.length) {
    alert('保存する変更がありません。');
    return;
  }
  if (targets.some((f) => f.meta.kind === 'MP3')) {
    alert(mp3Refusal());
    return;
  }
  const overwrite = mode === 'overwrite';
  if (overwrite && targets.some(cannotOverwrite)) {
    alert('元ファイルを再指定するか、別名 WAV 保存を選択してください。');
    return;
  }
  if (overwrite) {
    const question = english()
      ? targets.length + ' edited files will be saved.\nOverwrite (keep backup on failure)'
      : targets.length + ' 件の編集内容を保存します。\n上書き保存（失敗時のみバックアップ保持）';
    if (!confirm(question)) return;
  }
  store.saveBusy = true;
  try {
    const errors = [];
    let saved = 0;
    let cancelled = false;
    const box = document.getElementById('appendSuffix');
    const append = box ? box.checked : true;
    for (const [k, f] of targets.entries()) {
      try {
        // Bytes lent to the decode of the entry being shown come home before they are compared.
        await bytesHome(f);
        await saveOne(f, overwrite, append, targets.length > 1 ? `(${k + 1}/${targets.length}) ` : '');
        saved++;
      } catch (e) {
        if (isSaveCancelled(e)) {
          cancelled = true;
          break;
        }
        tnLog(e);
        errors.push(f.name + ': ' + alertMessage(e));
      }
    }
    store.emit('entries');
    fill();
    store.emit('multiRef');
    if (cancelled) {
      status((saved ? saved + ' 件保存 / ' : '') + '保存先の選択をキャンセルしました。未保存の編集は残っています。');
    } else {
      status(saved + ' 件保存' + (errors.length ? ' / ' + errors.join(' / ') : ''));
    }
    if (errors.length) alert(errors.join('\n'));
  } finally {
    store.saveBusy = false;
  }
}

export async function relink() {
  const f = store.active;
  if (busy() || !f || !f.meta) return;
  try {
    const handles = await nOpen();
    await bytesHome(f);
    const want = f.diskBytes || f.bytes;
    for (const h of handles) {
      if (await identical(h, want)) {
        if (busy()) return;
        f.handle = h;
        status('元ファイルを確認しました');
        alert('上書き保存できます。');
        return;
      }
    }
    alert('一致する元ファイルがありません');
  } catch (e) {
    alert(alertMessage(e));
  }
}

export function saveStart() {
  const on = (id, fn) => {
    const b = document.getElementById(id);
    if (b) b.addEventListener('click', fn);
  };
  const close = () => document.getElementById('saveChoice').close();
  on('save', showSaveChoice);
  on('chooseCopy', () => {
    close();
    saveProj('copy');
  });
  on('chooseOverwrite', () => {
    close();
    saveProj('overwrite');
  });
  on('cancelSaveChoice', close);
  on('relink', relink);
}
