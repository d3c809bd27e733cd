// An MP3's length in frames comes from the browser's own decoder: the core reads the tags and
// the first frame header, the page decodes the audio once, offline, at the file's rate.
'use strict';

// info: what the core read without decoding (`mp3Info`); read here when not given.
async function mp3Read(bytes, info) {
  const m = info || mp3Info(bytes);
  const channels = Math.max(1, Number(m.channels) || 2);
  const rate = Number(m.rate) || 44100;
  const off = new OfflineAudioContext(channels, 1, rate);
  const copy = bytes.slice().buffer;
  const decoded = await off.decodeAudioData(copy);
  const frames = decoded.length;
  const start = Number(m.audioOffset ?? m.offset ?? m.p ?? 0) || 0;
  const kbps = Math.round(((bytes.length - start) * 8 * decoded.sampleRate) / Math.max(1, frames) / 1000);
  return { ...m, frames, rate: decoded.sampleRate, channels: decoded.numberOfChannels, bits: kbps + ' kbps' };
}
