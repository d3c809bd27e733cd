// Language switch. The document is written in Japanese; English is produced at run time by
// rewriting visible texts and three attributes through the dictionary. Every rewritten node
// remembers its source text, so switching back restores the Japanese exactly and text that code
// writes later is translated anew.
var tnLanguage = (() => {
  // The page assembly puts the dictionary's pairs here.
  const pairs = /*@dictionary*/[];
  // One Japanese text can mean different things in different places ("終了" is the exit button
  // and also the end of the selection). Beside its plain entry such a text has an entry per
  // place, written "text@id": in English, the text inside the element with that id, or inside a
  // label for the control with that id, takes the place's English.
  const placeKey = /^(.+)@([A-Za-z][\w-]*)$/;
  // A fragment that follows a count ("3 件保存") reads in the plural in English; its form after
  // the count 1 is the entry "fragment#1".
  const oneKey = /^(.+)#1$/;
  const dict = new Map();
  const placed = new Map(); // text -> Map(id -> English)
  const one = new Map(); // fragment -> English after the count 1
  for (const [key, english] of pairs) {
    const m = placeKey.exec(key);
    const o = oneKey.exec(key);
    if (o) one.set(o[1], english);
    else if (!m) dict.set(key, english);
    else {
      if (!placed.has(m[1])) placed.set(m[1], new Map());
      placed.get(m[1]).set(m[2], english);
    }
  }
  const keys = [...dict.keys()].sort((a, b) => b.length - a.length);
  // Short keys are too likely to occur inside unrelated longer texts, so they only ever match a
  // whole text; the two 3-character keys below are safe fragments of composed messages.
  const fragmentKeys = keys.filter((k) => k.length >= 4 || k === '件保存' || k === '測定値');
  // The count 1 standing alone (not the end of 11 or 2.1) right before a counted fragment.
  const escaped = (k) => k.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const afterOne = new Map([...one.keys()].map((k) => [k, new RegExp('(^|[^\\d.,])1(\\s*)' + escaped(k), 'g')]));
  const japanese = /[\u3041-\u3093\u30A1-\u30F6\u4E00-\u9FAF]/;
  const listSummary = /^\d+(?:\.\d+)? ファイル(?: \/ 未保存 \d+(?:\.\d+)?)?$/;
  const tapCount = /^Tap: \d+(?:\.\d+)? 回$/;
  const attributes = ['title', 'placeholder', 'aria-label'];
  const trackPlaceholder = 'ファイルを選択してください';

  let lang = 'ja';
  const rev = new WeakMap(); // text node -> {source, shown}
  const attrs = new WeakMap(); // element -> {attribute name: {source, shown}}

  // s with its trimmed part replaced, so the surrounding blanks stay as they were.
  function withTrimmed(s, t) {
    const lead = s.length - s.trimStart().length;
    const trail = s.length - s.trimEnd().length;
    return s.slice(0, lead) + t + s.slice(s.length - trail);
  }

  function translate(s) {
    if (typeof s !== 'string' || !japanese.test(s)) return s;
    const t = s.trim();
    if (dict.has(t)) return s.replace(t, () => dict.get(t));
    if (listSummary.test(t)) {
      return s.replace(' ファイル', /^1 /.test(t) ? ' file' : ' files').replace('未保存', 'Unsaved');
    }
    if (t.startsWith('準備完了 • ')) return s.replace('準備完了', 'Ready');
    if (tapCount.test(t)) return s.replace(' 回', /^Tap: 1 /.test(t) ? ' tap' : ' taps');
    let u = t;
    for (const k of fragmentKeys) {
      if (!u.includes(k)) continue;
      const single = afterOne.get(k);
      if (single) u = u.replace(single, (_, before, blank) => before + '1' + (one.get(k).startsWith(' ') ? '' : blank) + one.get(k));
      u = u.split(k).join(dict.get(k));
    }
    return u === t ? s : withTrimmed(s, u);
  }

  function tr(s) {
    return lang === 'en' ? translate(s) : s;
  }

  function excludedElement(el) {
    const tag = el.tagName;
    if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'TEXTAREA') return true;
    const id = el.id;
    if (id === 'languageMode' || id === 'tnText' || id === 'ampFile') return true;
    // File names in the library table's second column are the user's own text.
    return tag === 'TD' && el.cellIndex === 1 && el.parentElement?.parentElement?.id === 'rows';
  }

  // Where a node sits: null when it must not be rewritten, else 'track', 'fxInfo' or ''.
  function placeOf(node) {
    let place = '';
    for (let el = node.nodeType === 1 ? node : node.parentElement; el; el = el.parentElement) {
      if (excludedElement(el)) return null;
      if (!place && (el.id === 'track' || el.id === 'fxInfo')) place = el.id;
    }
    return place;
  }

  // The active entry belongs to the application script, which says how to read its name
  // (`activeNameFrom`) when it starts.
  let activeNameOf = () => '';
  function activeName() {
    try {
      const name = activeNameOf();
      return typeof name === 'string' ? name : '';
    } catch {
      return '';
    }
  }

  // How a source text is shown where it sits (el: the element that holds it or its attribute).
  function shownFor(source, place, el) {
    if (place === 'track') {
      const t = source.trim();
      return t === trackPlaceholder || t === 'Select a file' ? tr(source) : source;
    }
    if (place === 'fxInfo') {
      if (lang !== 'en') return source;
      const name = activeName();
      const marker = ' / 選択 ';
      if (name && source.startsWith(name + marker)) {
        return name + ' / Selection ' + source.slice(name.length + marker.length);
      }
      return source;
    }
    return placedEnglish(source, el) ?? tr(source);
  }

  // The English of a whole text in the place where it stands (el and the elements around it),
  // or undefined where the text has no entry for that place.
  function placedEnglish(source, el) {
    if (lang !== 'en') return undefined;
    const t = source.trim();
    const byPlace = placed.get(t);
    if (!byPlace) return undefined;
    for (; el && el !== document.body; el = el.parentElement) {
      const control = el.tagName === 'LABEL' ? el.control : null;
      const english = byPlace.get(el.id) ?? (control ? byPlace.get(control.id) : undefined);
      if (english !== undefined) return withTrimmed(source, english);
    }
    return undefined;
  }

  function rewriteText(node, place) {
    const current = node.nodeValue;
    const r = rev.get(node);
    const source = r && current === r.shown ? r.source : current;
    const shown = shownFor(source, place, node.parentElement);
    rev.set(node, { source, shown });
    if (current !== shown) node.nodeValue = shown;
  }

  function rewriteAttributes(el, place) {
    let memo = attrs.get(el);
    for (const name of attributes) {
      const current = el.getAttribute(name);
      if (current === null) continue;
      if (!memo) attrs.set(el, (memo = {}));
      const r = memo[name];
      const source = r && current === r.shown ? r.source : current;
      const shown = shownFor(source, place, el);
      memo[name] = { source, shown };
      if (current !== shown) el.setAttribute(name, shown);
    }
  }

  // Rewrites a node and everything inside it; place is where the node itself sits.
  function walk(node, place) {
    if (node.nodeType === 3) {
      rewriteText(node, place);
      return;
    }
    if (node.nodeType !== 1 || excludedElement(node)) return;
    const inner = place || (node.id === 'track' || node.id === 'fxInfo' ? node.id : '');
    rewriteAttributes(node, inner);
    for (let c = node.firstChild; c; c = c.nextSibling) walk(c, inner);
  }

  function rewrite(node) {
    const place = node.parentElement ? placeOf(node.parentElement) : '';
    if (place !== null) walk(node, place);
  }

  const observer = new MutationObserver((records) => {
    for (const m of records) {
      if (m.type === 'childList') {
        m.addedNodes.forEach((n) => {
          if (n.isConnected) rewrite(n);
        });
      } else if (m.type === 'characterData') {
        if (m.target.isConnected) rewrite(m.target);
      } else if (m.type === 'attributes') {
        const el = m.target;
        const place = placeOf(el);
        if (place !== null) rewriteAttributes(el, place);
      }
    }
  });

  // The host's own boxes for the page (alert, confirm, prompt) speak the page's language too.
  function report() {
    if (typeof fetch !== 'function') return;
    fetch('language?value=' + lang, { method: 'POST' }).catch(() => {});
  }

  function set(v) {
    lang = v === 'en' ? 'en' : 'ja';
    document.documentElement.lang = lang;
    report();
    const button = document.getElementById('languageMode');
    if (button) {
      button.value = lang;
      button.textContent = lang === 'en' ? '日本語' : 'EN';
    }
    if (document.body) walk(document.body, '');
  }

  const button = document.getElementById('languageMode');
  if (button) {
    button.addEventListener('click', () => {
      set(button.value === 'en' ? 'ja' : 'en');
      button.dispatchEvent(new Event('change'));
    });
    button.addEventListener('restore', () => set(button.value));
  }
  if (document.body) {
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: attributes,
    });
  }

  // A user who chose English gets the document in English from its first paint: the host serves
  // it marked so, with the body kept from showing until this rewrite is done. The stored
  // settings, when they arrive, restore the same language again.
  const root = document.documentElement;
  if (root.hasAttribute('data-language-pending')) {
    try {
      set('en');
    } finally {
      root.removeAttribute('data-language-pending');
    }
  } else {
    report();
  }

  // Every alert, confirmation and prompt goes through the dictionary.
  for (const name of ['alert', 'confirm', 'prompt']) {
    const own = window[name].bind(window);
    window[name] = function (message, ...rest) {
      return arguments.length === 0 ? own() : own(tr(message), ...rest);
    };
  }

  function activeNameFrom(fn) {
    if (typeof fn === 'function') activeNameOf = fn;
  }

  return Object.freeze({ set, tr, activeNameFrom });
})();
