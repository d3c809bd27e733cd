// What the page hands to its workers and to the player's worklet, seen from the page: every
// message posted to a Worker or a MessagePort (the worklet's port) is kept with the typed arrays
// in it and the number of objects it moved. Both functions run in the page (Chromium or the real
// editor's web view), so they end their statements with semicolons and carry no line comments.

// Installs the recorder: window.tnPosts, one record {to, keys, message, arrays: [{buffer,
// bytes}], moved} per message (the sizes as posted: a moved array is empty afterwards).
export function recordPosts() {
  if (window.tnPosts) return;
  window.tnPosts = [];
  const arraysIn = (v, out, depth) => {
    if (!v || typeof v !== 'object' || depth > 3) return out;
    if (ArrayBuffer.isView(v)) out.push(v);
    else if (Array.isArray(v)) for (const x of v) arraysIn(x, out, depth + 1);
    else if (Object.getPrototypeOf(v) === Object.prototype) for (const x of Object.values(v)) arraysIn(x, out, depth + 1);
    return out;
  };
  const wrap = (proto, to) => {
    const post = proto.postMessage;
    proto.postMessage = function (message, transfer, ...rest) {
      const moved = Array.isArray(transfer) ? transfer.length : 0;
      const keys = message && typeof message === 'object' ? Object.keys(message).sort().join(',') : '';
      const arrays = arraysIn(message, [], 0).map((a) => ({ buffer: a.buffer, bytes: a.byteLength }));
      window.tnPosts.push({ to, keys, message, arrays, moved });
      return post.call(this, message, transfer, ...rest);
    };
  };
  wrap(Worker.prototype, 'worker');
  wrap(MessagePort.prototype, 'port');
}

// Per consumer of the active entry's audio (the player's main audio, the peaks worker, the
// analysis jobs), what it was given: how many arrays, how many of them are views of the decoded
// channels' own memory, the bytes of the others, and the objects moved. Also whether the page
// is isolated and its channels shared.
export function postsSummary() {
  const own = new Set();
  for (let k = 0; k < buffer.numberOfChannels; k++) own.add(buffer.getChannelData(k).buffer);
  const groups = {
    player: (p) => p.to === 'port' && p.message && (p.message.audio === 'main' || p.message.piece === 'main'),
    peaks: (p) => p.to === 'worker' && p.message && p.message.piece != null && p.message.channel != null,
    analysis: (p) => p.to === 'worker' && p.message && ['detect', 'intLoud', 'tempo'].includes(p.message.job),
  };
  const out = {
    isolated: self.crossOriginIsolated === true,
    sharedType: typeof SharedArrayBuffer,
    shared: typeof SharedArrayBuffer === 'function' && [...own].every((b) => b instanceof SharedArrayBuffer),
    channelBytes: buffer.length * 4,
  };
  for (const [name, is] of Object.entries(groups)) {
    const posts = window.tnPosts.filter(is);
    const arrays = posts.flatMap((p) => p.arrays);
    out[name] = {
      messages: posts.length,
      arrays: arrays.length,
      views: arrays.filter((a) => own.has(a.buffer)).length,
      copiedBytes: arrays.filter((a) => !own.has(a.buffer)).reduce((n, a) => n + a.bytes, 0),
      moved: posts.reduce((n, p) => n + p.moved, 0),
    };
  }
  return out;
}
