// The page's player on the audio thread (an AudioWorklet module, served by the service as
// "player"): it plays integer frame ranges of audio it was given, so a loop jumps from the frame
// before OUT to IN exactly, in every engine. Messages from the page:
//   {audio: id, channels: n, length, shift}     starts audio of n channels under an id, sent
//                                               in pieces of 2^shift frames
//   {audio: id, ..., shared: [Float32Array]}    the whole audio at once, in the page's shared
//                                               memory: read where it is, never copied
//   {piece: id, channel: k, samples}            the next 2^shift frames of channel k (the last
//                                               piece may be shorter), in order, transferred:
//                                               long audio arrives in pieces, so that the page
//                                               never copies it in one step
//   {drop: id}                                  forgets it
//   {play: id, from, loop: {a, b} | null, until, gen}
//       plays frames from `from`; with a loop, on reaching b it goes on at a, for ever;
//       without, it stops at `until` and answers {ended: gen}
//   {stop: true}                                silence at once
class TonvalePlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.audio = new Map();
    this.now = null; // {channels, pos, loop, until, gen}
    this.port.onmessage = (ev) => this.message(ev.data);
  }

  message(d) {
    if (d.audio != null) {
      const pieces = [];
      for (let k = 0; k < d.channels; k++) pieces.push([]);
      if (d.shared) {
        const size = 1 << d.shift;
        d.shared.forEach((c, k) => {
          for (let at = 0; at < d.length; at += size) pieces[k].push(c.subarray(at, at + size));
        });
      }
      this.audio.set(d.audio, { pieces, length: d.length, shift: d.shift, mask: (1 << d.shift) - 1 });
    } else if (d.piece != null) {
      const a = this.audio.get(d.piece);
      if (a) a.pieces[d.channel].push(d.samples);
    } else if (d.drop != null) this.audio.delete(d.drop);
    else if (d.stop) this.now = null;
    else if (d.play != null) {
      const channels = this.audio.get(d.play);
      this.now = channels ? { channels, pos: d.from, loop: d.loop, until: d.until, gen: d.gen } : null;
      if (!channels) this.port.postMessage({ ended: d.gen });
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const p = this.now;
    if (!p) return true;
    const frames = out[0].length;
    const src = p.channels;
    let pos = p.pos;
    for (let i = 0; i < frames; i++) {
      if (p.loop && pos >= p.loop.b) pos = p.loop.a;
      if (!p.loop && pos >= p.until) {
        this.now = null;
        this.port.postMessage({ ended: p.gen });
        break;
      }
      for (let c = 0; c < out.length; c++) {
        const piece = src.pieces[Math.min(c, src.pieces.length - 1)][pos >> src.shift];
        out[c][i] = piece ? piece[pos & src.mask] : 0;
      }
      pos++;
    }
    p.pos = pos;
    return true;
  }
}

registerProcessor('tonvale-player', TonvalePlayer);
