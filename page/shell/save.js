// Saving the checked, edited entries: in place through the handle's writer (native-write with a
// backup), or as new files through the save-as protocol. Every file is compared byte for byte
// before an overwrite and after any write.
'use strict';

const SLICE = 1048576;
const MP3_REFUSAL_JA = 'MP3は読み込みのみ対応しています。別形式にする場合は「ファイル形式変換」を使ってください。';
const MP3_REFUSAL_EN = 'MP3 is import only. Use Convert to export in another format.';

function english() {
  const l = document.getElementById('languageMode');
  return !!l && l.value === 'en';
}

async function identical(handle, bytes) {
  const file = await handle.getFile();
  if (file.size !== bytes.length) return false;
  for (let at = 0; at < bytes.length; at += SLICE) {
    const part = new Uint8Array(await file.slice(at, Math.min(at + SLICE, bytes.length)).arrayBuffer());
    const want = bytes.subarray(at, at + part.length);
    for (let i = 0; i < part.length; i++) if (part[i] !== want[i]) return false;
  }
  return true;
}

function pendingEntries() {
  return files.filter((f) => f.checked && f.dirty && f.meta);
}

function cannotOverwrite(f) {
  return !f.handle || (f.meta.kind === 'WAV' && !/\.wav$/i.test(f.name));
}

function anyDialogOpen() {
  return !!document.querySelector('dialog[open]');
}

function showSaveChoice() {
  if (saveBusy || editBusy || anyDialogOpen() || !cmDraft()) return;
  const pending = pendingEntries();
  if (!pending.length) {
    alert('保存する変更がありません。');
    return;
  }
  if (pending.some((f) => f.meta.kind === 'MP3')) {
    alert(english() ? MP3_REFUSAL_EN : MP3_REFUSAL_JA);
    return;
  }
  const blocked = pending.some(cannotOverwrite);
  document.getElementById('chooseOverwrite').disabled = blocked;
  document.getElementById('saveOverwriteNotice').hidden = !blocked;
  const d = document.getElementById('saveChoice');
  d.showModal();
  document.getElementById('chooseCopy').focus();
}

async function saveOne(f, overwrite, append) {
  initS(f);
  const bytes = saveBytes(f);
  const meta = savedMeta(bytes, f.meta);
  if (overwrite) {
    if (!(await identical(f.handle, f.diskBytes))) throw new Error('元ファイルが変更されました');
    const w = await f.handle.createWritable();
    try {
      await w.write(bytes);
      await w.close();
      if (!(await identical(f.handle, bytes))) throw new Error('保存後の照合に失敗');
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
    const res = await nativeSave(q, bytes);
    const answer = await res.json();
    const handle = mkHandle(answer);
    if (!(await identical(handle, bytes))) throw new Error('別名保存の照合失敗');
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

async function saveProj(mode) {
  if (saveBusy || editBusy || !cmDraft()) return;
  const targets = pendingEntries();
  if (!targets.length) {
    alert('保存する変更がありません。');
    return;
  }
  if (targets.some((f) => f.meta.kind === 'MP3')) {
    alert(english() ? MP3_REFUSAL_EN : MP3_REFUSAL_JA);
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
  saveBusy = true;
  try {
    const errors = [];
    let saved = 0;
    let cancelled = false;
    const box = document.getElementById('appendSuffix');
    const append = box ? box.checked : true;
    for (const f of targets) {
      try {
        await saveOne(f, overwrite, append);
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
    render();
    fill();
    hook('multiRef');
    if (cancelled) {
      status((saved ? saved + ' 件保存 / ' : '') + '保存先の選択をキャンセルしました。未保存の編集は残っています。');
    } else {
      status(saved + ' 件保存' + (errors.length ? ' / ' + errors.join(' / ') : ''));
    }
    if (errors.length) alert(errors.join('\n'));
  } finally {
    saveBusy = false;
  }
}

async function relink() {
  const f = active;
  if (saveBusy || editBusy || !f || !f.meta) return;
  try {
    const handles = await nOpen();
    const want = f.diskBytes || f.bytes;
    for (const h of handles) {
      if (await identical(h, want)) {
        if (saveBusy || editBusy) return;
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

function saveStart() {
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

if (typeof document === 'object' && document.getElementById('save')) saveStart();
