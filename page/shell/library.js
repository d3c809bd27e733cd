// The library list: the files added in this run, their table with counters, filters, search and
// sorting, and adding through the open dialog. Names are the user's text: they reach the DOM only
// through textContent.
'use strict';

var files = [];
var active = null;
var saveBusy = false;
var editBusy = false;
var filter = 0;
var sortDir = 1;

const ICON_HUES = [210, 263, 175, 32, 340];
const HEADINGS = ['すべてのファイル', 'ループあり', 'ループなし', '未保存'];

function status(text) {
  const el = document.getElementById('status');
  if (el) el.textContent = text;
}

function byId(id) {
  return document.getElementById(id);
}

// The entry's category for a filter: 0 all, 1 with loop, 2 without, 3 unsaved.
function inFilter(f, which) {
  if (which === 1) return f.loop != null;
  if (which === 2) return f.loop == null;
  if (which === 3) return !!f.dirty;
  return true;
}

function nameMatches(f, text) {
  return String(f.name).toLowerCase().includes(String(text || '').toLowerCase());
}

function matches(f) {
  const search = byId('search');
  return inFilter(f, filter) && nameMatches(f, search ? search.value : '');
}

// M:SS.mmm, cut to the whole millisecond (never rounded up: 0:00.9996 is still 0:00.999). The
// tiny allowance keeps a length such as 1.001 s, which reaches us as 1000.9999999999999 ms, at
// its own millisecond.
function time(seconds) {
  const ms = Math.max(0, Math.floor((Number(seconds) || 0) * 1000 + 1e-7));
  const m = Math.floor(ms / 60000);
  const s = Math.floor((ms % 60000) / 1000);
  return m + ':' + String(s).padStart(2, '0') + '.' + String(ms % 1000).padStart(3, '0');
}

function grouped(n) {
  return Number(n).toLocaleString();
}

// The nine text cells of a row, "—" wherever a value is missing.
function rowCells(f) {
  const m = f.meta;
  const dash = '—';
  const loop = f.loop;
  let bits = dash;
  if (m) {
    if (m.kind === 'WAV' || m.kind === 'AIFF' || m.kind === 'FLAC') bits = m.bits != null ? m.bits + ' bit' : dash;
    else bits = m.bits != null && m.bits !== '' && m.bits !== 0 ? String(m.bits) : dash;
  }
  let count = dash;
  if (m && loop && isCount(m)) count = Number(loop.count || 0) === 0 ? '∞' : String(loop.count);
  let state;
  if (f.error) state = f.error;
  else if (f.dirty) state = '未保存';
  else if (loop) state = '確認済み';
  else state = 'ループなし';
  return [
    f.name,
    m ? m.kind : dash,
    m ? m.rate / 1000 + ' kHz' : dash,
    bits,
    m ? time(m.frames / m.rate) : dash,
    loop ? grouped(loop.start) : dash,
    loop ? grouped(loop.end) : dash,
    count,
    state,
  ];
}

// Sort keys by column (1 = file name ... 9 = state).
function sortKey(f, column) {
  const m = f.meta;
  const l = f.loop;
  switch (column) {
    case 1: return f.name;
    case 2: return m ? m.kind : '';
    case 3: return m ? m.rate : '';
    case 4: return m ? m.bits : '';
    case 5: return m ? m.frames / m.rate : 0;
    case 6: return l ? l.start : '';
    case 7: return l ? l.end : '';
    case 8: return l && l.count != null ? l.count : '';
    case 9: return !!f.dirty;
    default: return '';
  }
}

function compareKeys(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return String(a ?? '').localeCompare(String(b ?? ''));
}

// One direction for every column: each click sorts opposite to the previous one.
function sortBy(column) {
  const dir = sortDir;
  files.sort((x, y) => compareKeys(sortKey(x, column), sortKey(y, column)) * dir);
  sortDir = -sortDir;
  render();
}

function reportDirty(on) {
  fetch('dirty?value=' + (on ? 1 : 0), { method: 'POST' }).catch(() => {});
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

function render() {
  const guide = byId('startGuide');
  if (guide) guide.hidden = files.length > 0;
  reportDirty(files.some((f) => f.dirty));
  for (let i = 0; i < 4; i++) {
    const n = byId('n' + i);
    if (n) n.textContent = String(files.filter((f) => inFilter(f, i)).length);
  }
  const visible = files.filter(matches);
  byId('visibleCount').textContent = String(visible.length);
  byId('summary').textContent = files.length + ' ファイル / 未保存 ' + files.filter((f) => f.dirty).length;
  const rows = byId('rows');
  rows.replaceChildren();
  byId('empty').hidden = visible.length > 0;
  for (const f of visible) {
    const tr = document.createElement('tr');
    tr.tnEntry = f;
    if (f === active) {
      tr.className = 'active';
      tr.setAttribute('aria-current', 'true');
    }
    const td0 = document.createElement('td');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = !!f.checked;
    box.setAttribute('aria-label', '一括操作の対象');
    box.className = 'row-check';
    td0.appendChild(box);
    tr.appendChild(td0);
    rowCells(f).forEach((text, i) => {
      const td = document.createElement('td');
      if (i === 0) {
        td.className = 'name';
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
}

function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

async function addFile(file, handle) {
  if (!file) return undefined;
  const f = { name: file.name, handle: handle || null, checked: true, dirty: false, undo: [], redo: [], loop: null };
  try {
    f.bytes = new Uint8Array(await file.arrayBuffer());
    const id = handle && handle.id;
    const dup = files.some(
      (o) => (id ? o.handle && o.handle.id === id : !o.handle && o.name === f.name) && sameBytes(o.bytes, f.bytes),
    );
    if (dup) {
      status('重複ファイルをスキップしました');
      return undefined;
    }
    const meta = await audioMeta(f.bytes);
    f.meta = meta;
    f.loop = meta.loop ? { ...meta.loop } : null;
    if (meta.loop && !valid(meta, meta.loop)) f.error = '既存ループ位置が不正（編集で修正可能）';
    if (meta.loop && meta.loop.multi > 1) f.error = '複数ループ：編集ツールで切替可能';
  } catch (e) {
    f.error = e && e.message ? e.message : String(e);
    delete f.meta;
  }
  files.push(f);
  render();
  if (!active && f.meta) await selFile(f);
  return f;
}

async function addFromDialog() {
  try {
    const handles = await nOpen();
    for (const h of handles) await addFile(await h.getFile(), h);
  } catch (e) {
    if (!e || e.name !== 'AbortError') alert('読込失敗：' + (e && e.message ? e.message : e));
  }
}

function neighbor(d) {
  const list = files.filter((f) => f.meta && matches(f));
  if (!list.length) return;
  let pos = list.indexOf(active);
  if (pos < 0) pos = 0;
  selFile(list[(pos + d + list.length) % list.length]);
}

function removeActive() {
  if (saveBusy || editBusy || !active || !cmDraft()) return;
  if (active.dirty && !confirm('未保存の変更を破棄しますか？')) return;
  files.splice(files.indexOf(active), 1);
  selFile(files.find((f) => f.meta) || null);
}

function clearAll() {
  if (saveBusy || editBusy || !cmDraft()) return;
  if (files.some((f) => f.dirty) && !confirm('未保存の変更を破棄しますか？')) return;
  files = [];
  selFile(null);
}

function libraryStart() {
  byId('add').addEventListener('click', addFromDialog);
  byId('dropbox').addEventListener('click', () => byId('add').click());
  byId('rows').addEventListener('click', (ev) => {
    const tr = ev.target.closest('tr');
    if (!tr || !tr.tnEntry) return;
    if (ev.target.classList && ev.target.classList.contains('row-check')) {
      tr.tnEntry.checked = ev.target.checked;
      return;
    }
    if (saveBusy || editBusy) return;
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
    th.addEventListener('click', () => sortBy(i));
  });
  byId('all').checked = true;
  byId('all').addEventListener('change', () => {
    for (const f of files) f.checked = byId('all').checked;
    render();
  });
  // The player's previous and next buttons walk the shown entries that have audio.
  byId('prev').addEventListener('click', () => neighbor(-1));
  byId('next').addEventListener('click', () => neighbor(1));
  byId('remove').addEventListener('click', removeActive);
  byId('clear').addEventListener('click', clearAll);
}

if (typeof document === 'object' && document.getElementById('rows')) libraryStart();
