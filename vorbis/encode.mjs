// The encoding loop over the encoder module (sorvinta-vorbis), as the page's encoder worker runs
// it: interleaved 32-bit float samples in, one Ogg Vorbis file out. The samples go straight into
// libvorbis' analysis buffer, one block of `encodeBlock` frames at a time, and `progress` is
// called after every block with the fraction of frames done. Cancelling is ending the worker
// that runs this; nothing here needs to be undone.

export const encodeBlock = 16384;

// mod: an instantiated SorvintaVorbis module. rate, channels (1 or 2), frames, quality (0..10);
// pcm: a Float32Array of frames × channels samples; serial: the Ogg stream's serial number
// (a random 32-bit signed integer when not given).
export function encodeVorbis(mod, { rate, channels, frames, pcm, quality, serial }, progress = () => {}) {
  if (channels !== 1 && channels !== 2) throw new Error('モノラル / ステレオのみ対応');
  if (!(pcm instanceof Float32Array) || pcm.length < frames * channels) throw new Error('PCM data is shorter than its frames');
  if (serial === undefined) serial = crypto.getRandomValues(new Int32Array(1))[0];
  const enc = mod._encNew(rate, channels, quality, serial);
  if (!enc) throw new Error('Vorbis encoder setup failed (rate ' + rate + ', quality ' + quality + ')');
  const kept = [];
  let total = 0;
  // The module's memory may grow during any call, so its views are taken afresh each time.
  const take = () => {
    const size = mod._encOutputSize(enc);
    if (size > 0) {
      const at = mod._encOutput(enc);
      kept.push(mod.HEAPU8.slice(at, at + size));
      total += size;
      mod._encDrain(enc);
    }
  };
  try {
    take();
    for (let done = 0; done < frames; ) {
      const n = Math.min(encodeBlock, frames - done);
      for (let c = 0; c < channels; c++) {
        const at = mod._encBuffer(enc, c, n) >>> 2;
        const dst = mod.HEAPF32.subarray(at, at + n);
        for (let i = 0, j = done * channels + c; i < n; i++, j += channels) dst[i] = pcm[j];
      }
      if (mod._encWrote(enc, n) !== 0) throw new Error('Vorbis encoding failed');
      take();
      done += n;
      progress(done / frames);
    }
    if (mod._encFinish(enc) !== 0) throw new Error('Vorbis encoding failed');
    take();
  } finally {
    mod._encFree(enc);
  }
  const out = new Uint8Array(total);
  let o = 0;
  for (const part of kept) {
    out.set(part, o);
    o += part.length;
  }
  return out;
}
