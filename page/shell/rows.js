// What the library list shows, as pure functions of an entry: row texts, time text, filters,
// sort keys. No DOM here, so the list's rules are tested without a browser.
import { isCount } from '../formats/core.js';

export const HEADINGS = ['すべてのファイル', 'ループあり', 'ループなし', '未保存'];

// The entry's category for a filter: 0 all, 1 with loop, 2 without, 3 unsaved.
export function inFilter(f, which) {
  if (which === 1) return f.loop != null;
  if (which === 2) return f.loop == null;
  if (which === 3) return !!f.dirty;
  return true;
}

export function nameMatches(f, text) {
  return String(f.name).toLowerCase().includes(String(text || '').toLowerCase());
}

// M:SS.mmm, cut to the whole millisecond (never rounded up: 0:00.9996 is still 0:00.999). The
// tiny allowance keeps a length such as 1.001 s, which reaches us as 1000.9999999999999 ms, at
// its own millisecond.
export function time(seconds) {
  const ms = Math.max(0, Math.floor((Number(seconds) || 0) * 1000 + 1e-7));
  const m = Math.floor(ms / 60000);
  const s = Math.floor((ms % 60000) / 1000);
  return m + ':' + String(s).padStart(2, '0') + '.' + String(ms % 1000).padStart(3, '0');
}

// Digits grouped by commas whatever the engine's own locale (one without locale data, as a
// web view under the C locale, would group nothing).
export function grouped(n) {
  return Number(n).toLocaleString('en-US');
}

// The nine text cells of a row, "—" wherever a value is missing.
export function rowCells(f) {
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
export function sortKey(f, column) {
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

export function compareKeys(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return String(a ?? '').localeCompare(String(b ?? ''));
}

export function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
