// A change of rate or channel count goes through the browser's offline rendering: one buffer
// source playing the decoded audio from time 0 into an offline context of the target's shape.
// The engine resamples and mixes (mono to stereo copies, stereo to mono averages, by its
// speaker rules), and the result has exactly `frames` frames.
export async function renderOffline(buffer, channels, rate, frames) {
  const oc = new OfflineAudioContext({ numberOfChannels: channels, length: frames, sampleRate: rate });
  const src = oc.createBufferSource();
  // The decoded audio is not the engine's own: the source takes a copy of it as an AudioBuffer.
  src.buffer = typeof buffer.toAudioBuffer === 'function' ? buffer.toAudioBuffer(oc) : buffer;
  src.connect(oc.destination);
  src.start(0);
  const out = await oc.startRendering();
  if (out.length !== frames || out.sampleRate !== rate || out.numberOfChannels !== channels) {
    throw new Error('出力サイズまたはチャンネル数が非対応です');
  }
  return out;
}
