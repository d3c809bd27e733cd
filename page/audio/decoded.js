// The active entry's decoded audio: planar 32-bit float channels at the file's rate, in the
// shape of an AudioBuffer (numberOfChannels, length, sampleRate, duration, getChannelData), which
// is all the editor's parts read. The channels are held once: in shared memory when the page is
// cross-origin isolated, so the player's worklet and the workers read the same samples; in plain
// arrays otherwise. An edit makes new channels; nothing writes into these after decoding ends.

// Channels for `channels` × `length` frames, zeroed; shared when the engine allows it.
export function allocChannels(channels, length) {
  const shared = typeof SharedArrayBuffer === 'function' && globalThis.crossOriginIsolated === true;
  const out = [];
  for (let k = 0; k < channels; k++) {
    const bytes = length * Float32Array.BYTES_PER_ELEMENT;
    out.push(new Float32Array(shared ? new SharedArrayBuffer(bytes) : new ArrayBuffer(bytes)));
  }
  return out;
}

export function isShared(channel) {
  return typeof SharedArrayBuffer === 'function' && channel.buffer instanceof SharedArrayBuffer;
}

export class DecodedAudio {
  // `channels`: one Float32Array per channel, all of one length; `sampleRate` in Hz.
  constructor(channels, sampleRate) {
    if (!channels.length || channels.some((c) => c.length !== channels[0].length)) {
      throw new RangeError('decoded channels must be one or more, of one length');
    }
    this.channels = Object.freeze(channels.slice());
    this.sampleRate = sampleRate;
  }

  get numberOfChannels() {
    return this.channels.length;
  }

  get length() {
    return this.channels[0].length;
  }

  get duration() {
    return this.length / this.sampleRate;
  }

  getChannelData(k) {
    if (!(k >= 0 && k < this.channels.length)) throw new RangeError('channel ' + k);
    return this.channels[k];
  }

  // The same audio as an AudioBuffer of `context` (for Web Audio nodes that need one).
  toAudioBuffer(context) {
    const b = context.createBuffer(this.numberOfChannels, this.length, this.sampleRate);
    // Through getChannelData: copyToChannel refuses a view of shared memory in Chromium.
    this.channels.forEach((c, k) => b.getChannelData(k).set(c));
    return b;
  }
}
