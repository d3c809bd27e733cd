// An MP3's length in frames is only known by decoding it: the core reads the tags and finds the
// stream, then its decoder runs once over the file in the decode worker, counting the frames it
// delivers (gapless: the encoder's delay and padding removed), so that `meta.frames`, the loop
// positions and the decoded audio of the editor all count the same frames as the command-line
// tool.
import { countFrames } from './decode.js';

// info: what the core read without decoding (`mp3Info`); core: the bound core (its bit-rate
// formula is the one the command-line tool uses too).
export async function mp3Read(bytes, info, core) {
  const counted = await countFrames(bytes);
  if (!counted.frames) throw new Error('音声データを読み込めませんでした');
  const measured = { ...info, frames: counted.frames, rate: counted.rate, channels: counted.channels };
  return { ...measured, bits: core.mp3Bitrate(measured, bytes.length) };
}
