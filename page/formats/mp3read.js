// An MP3's length in frames comes from the browser's own decoder: the core reads the tags and
// finds the stream, the page decodes the stream's audio once, offline, at the file's rate. Only
// the stream is decoded: the engines otherwise count junk before or after it, a VBRI
// information frame, or frames of another rate, each in their own way.

// What a decoder is given for a file's bytes, as a copy of its own (decoding takes the buffer
// over): an MP3's stream alone, any other file whole.
export function decodableCopy(meta, bytes) {
  if (meta && meta.kind === 'MP3') {
    const from = Number(meta.streamAudio) || 0;
    const to = Number(meta.streamEnd) > from ? Number(meta.streamEnd) : bytes.length;
    return bytes.slice(from, to).buffer;
  }
  return bytes.slice().buffer;
}

// info: what the core read without decoding (`mp3Info`); core: the bound core (its bit-rate
// formula is the one the command-line tool uses too).
export async function mp3Read(bytes, info, core) {
  const m = info;
  const channels = Math.max(1, Number(m.channels) || 2);
  const rate = Number(m.rate) || 44100;
  const off = new OfflineAudioContext(channels, 1, rate);
  const decoded = await off.decodeAudioData(decodableCopy(m, bytes));
  const frames = decoded.length;
  const measured = { ...m, frames, rate: decoded.sampleRate, channels: decoded.numberOfChannels };
  return { ...measured, bits: core.mp3Bitrate(measured, bytes.length) };
}
