// Files made by other programs for the decoding tests of both engines, and what the command-line
// tool decodes from them: one row per kind, sample format, channel count and rate that matter,
// each a short piece of two tones (one per channel) so that a swapped or shifted channel shows.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const SECONDS = '0.6';

// A WAV of the two tones at `rate` in `channels`, 16-bit unless `sox` options say otherwise.
function tones(path, rate, channels, sox = ['-b', '16']) {
  run('sox', ['-n', '-r', String(rate), '-c', String(channels), ...sox, path, 'synth', SECONDS, 'sine', '440', 'sine', '660', 'gain', '-3']);
  return path;
}

function ffmpeg(path, rate, channels, codec) {
  const tone = (f) => ['-f', 'lavfi', '-i', `sine=frequency=${f}:duration=${SECONDS}:sample_rate=${rate}`];
  const input = channels === 1 ? tone(440) : [...tone(440), ...tone(660), '-filter_complex', '[0][1]amerge=inputs=2'];
  run('ffmpeg', ['-v', 'error', ...input, ...codec, '-y', path]);
  return path;
}

// [file name, maker(dir) → path, lossless]. Each maker uses the program the name says.
export const DECODE_TABLE = [
  ['sox-u8-mono-44k.wav', (d) => tones(join(d, 'sox-u8-mono-44k.wav'), 44100, 1, ['-b', '8', '-e', 'unsigned-integer']), true],
  ['sox-s16-stereo-44k.wav', (d) => tones(join(d, 'sox-s16-stereo-44k.wav'), 44100, 2), true],
  ['sox-s24-mono-48k.wav', (d) => tones(join(d, 'sox-s24-mono-48k.wav'), 48000, 1, ['-b', '24']), true],
  ['sox-s32-stereo-96k.wav', (d) => tones(join(d, 'sox-s32-stereo-96k.wav'), 96000, 2, ['-b', '32', '-e', 'signed-integer']), true],
  ['sox-f32-stereo-44k.wav', (d) => tones(join(d, 'sox-f32-stereo-44k.wav'), 44100, 2, ['-b', '32', '-e', 'floating-point']), true],
  ['ffmpeg-f64-mono-48k.wav', (d) => ffmpeg(join(d, 'ffmpeg-f64-mono-48k.wav'), 48000, 1, ['-c:a', 'pcm_f64le']), true],
  // ffmpeg writes 24-bit PCM as WAVE_FORMAT_EXTENSIBLE.
  ['ffmpeg-s24ext-stereo-96k.wav', (d) => ffmpeg(join(d, 'ffmpeg-s24ext-stereo-96k.wav'), 96000, 2, ['-c:a', 'pcm_s24le']), true],
  ['sox-s16-stereo-44k.aiff', (d) => tones(join(d, 'sox-s16-stereo-44k.aiff'), 44100, 2), true],
  ['sox-s24-mono-96k.aiff', (d) => tones(join(d, 'sox-s24-mono-96k.aiff'), 96000, 1, ['-b', '24']), true],
  ['sox-fl32-mono-48k.aifc', (d) => tones(join(d, 'sox-fl32-mono-48k.aifc'), 48000, 1, ['-b', '32', '-e', 'floating-point', '-t', 'aifc']), true],
  ['ffmpeg-sowt-stereo-48k.aifc', (d) => ffmpeg(join(d, 'ffmpeg-sowt-stereo-48k.aifc'), 48000, 2, ['-c:a', 'pcm_s16le', '-f', 'aiff']), true],
  ['flac-16-stereo-44k.flac', (d) => flac(d, 'flac-16-stereo-44k', 44100, 2, ['-b', '16']), true],
  ['flac-24-mono-96k.flac', (d) => flac(d, 'flac-24-mono-96k', 96000, 1, ['-b', '24']), true],
  ['flac-8-mono-48k.flac', (d) => flac(d, 'flac-8-mono-48k', 48000, 1, ['-b', '8']), true],
  ['oggenc-stereo-44k.ogg', (d) => encoded(d, 'oggenc-stereo-44k', 'ogg', 44100, 2, (w, o) => run('oggenc', ['-Q', '-q', '4', '-o', o, w])), false],
  ['ffmpeg-vorbis-mono-48k.ogg', (d) => ffmpeg(join(d, 'ffmpeg-vorbis-mono-48k.ogg'), 48000, 1, ['-c:a', 'libvorbis', '-q:a', '3']), false],
  ['lame-xing-stereo-44k.mp3', (d) => encoded(d, 'lame-xing-stereo-44k', 'mp3', 44100, 2, (w, o) => run('lame', ['--quiet', '-b', '128', w, o])), false],
  ['lame-noxing-mono-48k.mp3', (d) => encoded(d, 'lame-noxing-mono-48k', 'mp3', 48000, 1, (w, o) => run('lame', ['--quiet', '-t', '-b', '96', w, o])), false],
  ['ffmpeg-lame-stereo-44k.mp3', (d) => ffmpeg(join(d, 'ffmpeg-lame-stereo-44k.mp3'), 44100, 2, ['-c:a', 'libmp3lame', '-b:a', '128k']), false],
];

function flac(dir, name, rate, channels, sox) {
  const wav = tones(join(dir, name + '.src.wav'), rate, channels, sox);
  const out = join(dir, name + '.flac');
  run('flac', ['-s', '-f', '-o', out, wav]);
  return out;
}

function encoded(dir, name, ext, rate, channels, encode) {
  const wav = tones(join(dir, name + '.src.wav'), rate, channels);
  const out = join(dir, name + '.' + ext);
  encode(wav, out);
  return out;
}

// The same 32-bit word hash of a channel as the page computes (`channelHash` in the page).
export function channelHash(x) {
  const u = new Uint32Array(x.buffer, x.byteOffset, x.length);
  let a = 0x811c9dc5;
  for (let i = 0; i < u.length; i++) a = Math.imul(a ^ u[i], 16777619) >>> 0;
  return a;
}

// The planar channels of a 32-bit float WAV (what the tool's export writes at --bits 32).
export function floatWavChannels(path) {
  const b = readFileSync(path);
  let channels = 0;
  for (let at = 12; at + 8 <= b.length; ) {
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      channels = b.readUInt16LE(at + 10);
      if (b.readUInt16LE(at + 22) !== 32) throw new Error('not a 32-bit float WAV: ' + path);
    } else if (id === 'data') {
      const data = new Float32Array(b.buffer.slice(b.byteOffset + at + 8, b.byteOffset + at + 8 + size));
      const frames = data.length / channels;
      return Array.from({ length: channels }, (_, k) => Float32Array.from({ length: frames }, (_, i) => data[i * channels + k]));
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk in ' + path);
}

// What the command-line tool decodes from `path`: its frame count (info) and each channel's hash
// (its export at the file's own rate and channel count as 32-bit float).
export function cliDecoded(cli, path) {
  const info = JSON.parse(run(cli, ['info', path]).trim().split('\n')[0]);
  const out = path + '.cli.wav';
  run(cli, ['convert', path, out, '--to', 'wav', '--bits', '32']);
  const channels = floatWavChannels(out);
  return { frames: info.frames, rate: info.rate, length: channels[0].length, hashes: channels.map(channelHash), channels };
}

// The lossy decoders (libvorbis, libmpg123) built for WebAssembly and natively differ in the last
// bits of some samples (their tables and transforms round differently; seen up to 2.1e-6 on
// fixtures made anew each run): the page's samples of a lossy file are held to the tool's within
// this, a third of one 16-bit step and far below what a shift by one frame makes (~1e-2); the
// lossless ones exactly.
export const LOSSY_TOLERANCE = 1e-5;

// The largest difference between two lists of channels (Infinity when their shapes differ).
export function largestDifference(a, b) {
  if (a.length !== b.length || a.some((c, k) => c.length !== b[k].length)) return Infinity;
  let m = 0;
  a.forEach((c, k) => {
    for (let i = 0; i < c.length; i++) m = Math.max(m, Math.abs(c[i] - b[k][i]));
  });
  return m;
}

// Channels sent as base64 text of their float bytes.
export function floatsFromBase64(texts) {
  return texts.map((t) => {
    const b = Buffer.from(t, 'base64');
    return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
  });
}

// An independent reading of a lossless file: ffmpeg's 32-bit float samples (its conversions from
// integers are exact scalings by a power of two, rounded once), planar.
export function ffmpegDecoded(path) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-f', 'f32le', '-c:a', 'pcm_f32le', '-'], {
    stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 28,
  });
  const probe = run('ffprobe', ['-v', 'error', '-show_entries', 'stream=channels', '-of', 'csv=p=0', path]);
  const channels = Number(probe.trim());
  const data = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.length));
  const frames = data.length / channels;
  const planar = Array.from({ length: channels }, (_, k) => Float32Array.from({ length: frames }, (_, i) => data[i * channels + k]));
  return { length: frames, hashes: planar.map(channelHash) };
}

// A FLAC of `seconds` cut to its first `keep` bytes: whole metadata that promises the full
// length, audio frames that end early.
export function truncatedFlac(dir, seconds, keep) {
  const wav = join(dir, 'whole.src.wav');
  run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', String(seconds), 'pinknoise', 'gain', '-6']);
  const whole = join(dir, 'whole.flac');
  run('flac', ['-s', '-f', '-o', whole, wav]);
  return readFileSync(whole).subarray(0, keep);
}
