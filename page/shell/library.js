// The library list: the files added in this run, their table with counters, filters, search and
// sorting, and adding through the open dialog. Names are the user's text: they reach the DOM only
// through textContent.
import { store, busy } from '../store.js';
import { audioMeta, coreInPlace, valid } from '../formats/core.js';
import { selFile, cmDraft } from '../editor/active.js';
import { byId, pressWith, status } from './dom.js';
import { nOpen } from './files.js';
import { HEADINGS, compareKeys, inFilter, nameMatches, rowCells, sameBytes, sortKey } from './rows.js';

const ICON_HUES = [210, 263, 175, 32, 340];

let filter = 0;
let sortDir = 1;

function matches(f) {
  const search = byId('search');
  return inFilter(f, filter) && nameMatches(f, search ? search.value : '');
}

// One direction for every column: each click sorts opposite to the previous one.
export function sortBy(column) {
  const dir = sortDir;
  store.files.sort((x, y) => compareKeys(sortKey(x, column), sortKey(y, column)) * dir);
  sortDir = -sortDir;
  store.emit('entries');
}

function reportDirty(on) {
  fetch('dirty?value=' + (on ? 1 : 0), { method: 'POST' }).catch(() => {});
}

// The host lists the same files again at the next start: it is told the list's granted files
// in order whenever they change (an entry without a grant cannot be found again).
let reportedLibrary = null;
export function libraryIds(files) {
  return files.filter((f) => f.handle && typeof f.handle.id === 'string').map((f) => f.handle.id);
}
function reportLibrary(files) {
  const text = JSON.stringify(libraryIds(files));
  if (text === reportedLibrary) return;
  reportedLibrary = text;
  fetch('library', { method: 'POST', body: text }).catch(() => {
    reportedLibrary = null;
  });
}

function fileIcon(index) {
  const h = ICON_HUES[index % ICON_HUES.length];
  const tile = document.createElement('span');
  tile.className = 'file-icon';
  tile.style.background = `linear-gradient(145deg, hsl(${h} 90% 65%), hsl(${h} 82% 44%))`;
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(svgNS, 'path');
  path.setAttribute('d', 'M2 8h2l1.5-4 2 8 2-6 1.5 2H14');
  svg.appendChild(path);
  tile.appendChild(svg);
  return tile;
}

export function render() {
  const files = store.files;
  const guide = byId('startGuide');
  if (guide) guide.hidden = files.length > 0;
  reportDirty(files.some((f) => f.dirty));
  reportLibrary(files);
  for (let i = 0; i < 4; i++) {
    const n = byId('n' + i);
    if (n) n.textContent = String(files.filter((f) => inFilter(f, i)).length);
  }
  const visible = files.filter(matches);
  byId('visibleCount').textContent = String(visible.length);
  byId('summary').textContent = files.length + ' ファイル / 未保存 ' + files.filter((f) => f.dirty).length;
  const rows = byId('rows');
  // A row that had the keyboard's focus keeps it across the redraw.
  const focused = rows.contains(document.activeElement) ? document.activeElement.closest('tr') : null;
  const focusedEntry = focused && focused.tnEntry;
  rows.replaceChildren();
  byId('empty').hidden = visible.length > 0;
  for (const f of visible) {
    const tr = document.createElement('tr');
    tr.tnEntry = f;
    tr.tabIndex = -1;
    if (f === store.active) {
      tr.className = 'active';
      tr.setAttribute('aria-current', 'true');
    }
    const td0 = document.createElement('td');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = !!f.checked;
    box.setAttribute('aria-label', '一括操作の対象');
    box.className = 'row-check';
    // Space on the row toggles it, so Tab passes the list in one step instead of one per row.
    box.tabIndex = -1;
    td0.appendChild(box);
    tr.appendChild(td0);
    rowCells(f).forEach((text, i) => {
      const td = document.createElement('td');
      if (i === 0) {
        td.className = 'name';
        // A name the narrow column ellipsises can still be read whole.
        td.title = text;
        td.appendChild(fileIcon(files.indexOf(f)));
        const span = document.createElement('span');
        span.textContent = text;
        td.appendChild(span);
      } else {
        td.textContent = text;
      }
      tr.appendChild(td);
    });
    rows.appendChild(tr);
  }
  const all = [...rows.rows];
  const stop = all.find((tr) => tr.tnEntry === focusedEntry) || all.find((tr) => tr.tnEntry === store.active) || all[0];
  if (stop) stop.tabIndex = 0;
  if (focused && stop) stop.focus();
}

// The list from the keyboard: Tab reaches one row (the active one, or the first), the arrow keys,
// Home and End move between rows, Enter makes the row's entry the active one and Space toggles its
// check box; the same busy rule as for clicks holds.
function rowKeys(ev) {
  if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
  const tr = ev.target;
  if (!tr.tnEntry || tr.parentElement !== byId('rows')) return;
  const all = [...byId('rows').rows];
  const at = all.indexOf(tr);
  const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: all.length - 1 }[ev.key];
  if (to !== undefined) {
    const next = all[Math.max(0, Math.min(all.length - 1, to))];
    tr.tabIndex = -1;
    next.tabIndex = 0;
    next.focus();
  } else if (ev.key === 'Enter') {
    if (!busy() && !ev.repeat) selFile(tr.tnEntry);
  } else if (ev.key === ' ') {
    if (!busy() && !ev.repeat) {
      tr.tnEntry.checked = !tr.tnEntry.checked;
      tr.querySelector('.row-check').checked = tr.tnEntry.checked;
    }
  } else return;
  // The editor's own Space (play) and the page's keys do not see a key the list used.
  ev.preventDefault();
  ev.stopPropagation();
}

export async function addFile(file, handle) {
  if (!file) return undefined;
  return addEntry(file.name, handle, async () => new Uint8Array(await file.arrayBuffer()));
}

// A granted file read through its handle: the bytes arrive straight into the entry's one array.
// A read that fails is the caller's error, as a failing `getFile` is.
export async function addFromHandle(handle) {
  const bytes = await handle.readBytes();
  return addEntry(handle.name, handle, async () => bytes);
}

// A granted file of a drop: listed even when its read fails, with the read's error, as a dropped
// file is.
export async function addGranted(handle) {
  return addEntry(handle.name, handle, () => handle.readBytes());
}

// A file the host refused to grant, listed with the host's reason as its error.
export async function addRefused(name, reason) {
  return addEntry(name, null, async () => {
    throw new Error(reason);
  });
}

async function addEntry(name, handle, bytesOf) {
  const f = { name, handle: handle || null, checked: true, dirty: false, undo: [], redo: [], loop: null };
  try {
    f.bytes = await bytesOf();
    const id = handle && handle.id;
    const dup = store.files.some(
      (o) => (id ? o.handle && o.handle.id === id : !o.handle && o.name === f.name) && sameBytes(o.bytes, f.bytes),
    );
    if (dup) {
      status('重複ファイルをスキップしました');
      return undefined;
    }
    // A file that arrives while the core is still loading (an early drop) waits for it.
    await coreInPlace;
    const meta = await audioMeta(f.bytes);
    f.meta = meta;
    f.loop = meta.loop ? { ...meta.loop } : null;
    if (meta.loop && !valid(meta, meta.loop)) f.error = '既存ループ位置が不正（編集で修正可能）';
    if (meta.loop && meta.loop.multi > 1) f.error = '複数ループ：編集ツールで切替可能';
  } catch (e) {
    f.error = e && e.message ? e.message : String(e);
    delete f.meta;
  }
  store.files.push(f);
  store.emit('entries');
  if (!store.active && f.meta) await selFile(f);
  return f;
}

export async function addFromDialog() {
  try {
    const handles = await nOpen();
    for (const h of handles) await addFromHandle(h);
  } catch (e) {
    if (!e || e.name !== 'AbortError') alert('読込失敗：' + (e && e.message ? e.message : e));
  }
}

function neighbor(d) {
  const list = store.files.filter((f) => f.meta && matches(f));
  if (!list.length) return;
  let pos = list.indexOf(store.active);
  if (pos < 0) pos = 0;
  selFile(list[(pos + d + list.length) % list.length]);
}

export function removeActive() {
  const active = store.active;
  if (busy() || !active || !cmDraft()) return;
  if (active.dirty && !confirm('未保存の変更を破棄しますか？')) return;
  store.files.splice(store.files.indexOf(active), 1);
  selFile(store.files.find((f) => f.meta) || null);
}

export function clearAll() {
  if (busy() || !cmDraft()) return;
  if (store.files.some((f) => f.dirty) && !confirm('未保存の変更を破棄しますか？')) return;
  store.files = [];
  selFile(null);
}

export function libraryStart() {
  store.on('entries', render);
  byId('add').addEventListener('click', addFromDialog);
  byId('dropbox').addEventListener('click', () => byId('add').click());
  pressWith(byId('dropbox'), () => byId('dropbox').click());
  byId('rows').addEventListener('keydown', rowKeys);
  byId('rows').addEventListener('click', (ev) => {
    const tr = ev.target.closest('tr');
    if (!tr || !tr.tnEntry) return;
    if (ev.target.classList && ev.target.classList.contains('row-check')) {
      tr.tnEntry.checked = ev.target.checked;
      return;
    }
    if (busy()) return;
    selFile(tr.tnEntry);
  });
  document.querySelectorAll('.nav[data-filter]').forEach((b) => {
    b.addEventListener('click', () => {
      filter = Number(b.dataset.filter);
      document.querySelectorAll('.nav[data-filter]').forEach((o) => o.classList.toggle('active', o === b));
      byId('heading').textContent = HEADINGS[filter] || HEADINGS[0];
      render();
    });
  });
  byId('search').addEventListener('input', render);
  const heads = document.querySelectorAll('table.library thead th');
  heads.forEach((th, i) => {
    if (i === 0) return;
    th.style.cursor = 'pointer';
    th.title = 'クリックで並べ替え';
    th.tabIndex = 0;
    th.addEventListener('click', () => sortBy(i));
    pressWith(th, () => th.click());
  });
  byId('all').checked = true;
  byId('all').addEventListener('change', () => {
    for (const f of store.files) f.checked = byId('all').checked;
    render();
  });
  // The player's previous and next buttons walk the shown entries that have audio.
  byId('prev').addEventListener('click', () => neighbor(-1));
  byId('next').addEventListener('click', () => neighbor(1));
  byId('remove').addEventListener('click', removeActive);
  byId('clear').addEventListener('click', clearAll);
}
