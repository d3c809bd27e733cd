// An MP3's length in frames comes from the browser's own decoder: the core reads the tags and
// the first frame header, the page decodes the audio once, offline, at the file's rate.

// info: what the core read without decoding (`mp3Info`); core: the bound core (its bit-rate
// formula is the one the command-line tool uses too).
export async function mp3Read(bytes, info, core) {
  const m = info;
  const channels = Math.max(1, Number(m.channels) || 2);
  const rate = Number(m.rate) || 44100;
  const off = new OfflineAudioContext(channels, 1, rate);
  const copy = bytes.slice().buffer;
  const decoded = await off.decodeAudioData(copy);
  const frames = decoded.length;
  const measured = { ...m, frames, rate: decoded.sampleRate, channels: decoded.numberOfChannels };
  return { ...measured, bits: core.mp3Bitrate(measured, bytes.length) };
}
