// The waveform's summary built off the page's thread. The page sends each channel in pieces, in
// order ({channel, piece: Float32Array}, transferred, or a view of the page's shared channel),
// and {done: channel} after its last piece;
// every piece is answered {ack: true} once it is in the summary, so that only a few pieces are
// ever on their way. After {done: k} the worker answers {levels: k, data: [{min, max}, ...]}
// with the arrays transferred; a failure answers {error: message}.
import { workerCore } from '../formats/worker-core.js';

const ready = workerCore();
const feeds = new Map(); // channel -> the core's builder

addEventListener('message', async (ev) => {
  const d = ev.data;
  if (!d || d.tnStart) return;
  try {
    const { core } = await ready;
    if (d.piece) {
      if (!feeds.has(d.channel)) feeds.set(d.channel, core.peakFeed());
      feeds.get(d.channel).add(d.piece);
      postMessage({ ack: true });
    } else if (d.done != null) {
      const feed = feeds.get(d.done) || core.peakFeed();
      feeds.delete(d.done);
      const data = feed.finish();
      const arrays = [];
      for (const l of data) arrays.push(l.min.buffer, l.max.buffer);
      postMessage({ levels: d.done, data }, arrays);
    }
  } catch (e) {
    postMessage({ error: e && e.message ? e.message : String(e) });
  }
});
