// MP3 (import only): the loop from the ID3v2 tag's user text frames (LOOPSTART, LOOPLENGTH,
// LOOPEND, LOOPCOUNT) and the rate and channels of the Layer III stream's first frame header.
// The length in frames needs a real decoder, which the core does not hold: `mp3Info` leaves
// `frames` 0 and the bit rate "—"; the page's decoder or the command-line tool fills them in.
#pragma once
#include <string>

#include "core/bytes.h"
#include "core/decode/source.h"
#include "core/meta.h"

namespace sorvinta {

// A synchsafe number: four bytes of seven bits each, most significant first.
// Throws "不正な ID3 サイズ" for a byte above 127.
uint32_t id3Size(View b, size_t offset);

// A text frame body (encoding byte, then text) as UTF-8: 0 ISO-8859-1, 3 UTF-8, 1 and 2
// UTF-16 (little-endian only for 1 with the bytes FF FE first); other encodings give "".
std::string id3Text(View body);

// Where the MPEG audio stream starts after the ID3v2 tag. A frame header counts as the start
// only where the stream really begins: it is followed, at the offsets its frame lengths give,
// by headers of the same version, layer, rate and channel count, three frames in a row, or by
// the end of the file (an ID3v1 tag may close it). Look-alike bytes in junk or inside the
// audio of a frame are passed over; the first stream found decides, so a Layer I or II file is
// refused even when its audio holds a Layer III look-alike.
struct Mp3Stream {
  size_t start = 0;  // offset of the stream's first frame header
  // Offset of the first frame of audio: past a VBRI information frame (which decoders that do
  // not know it play as one silent frame), else `start`.
  size_t audio = 0;
  // Offset just past the stream's last whole frame: what follows it (an ID3v1 or APE tag,
  // frames of another stream, junk, a frame cut short) is not its audio. Bytes inside the
  // stream that are no frame of it are passed over where the stream resumes.
  size_t end = 0;
  int64_t rate = 0;
  int64_t channels = 0;
  bool cut = false;  // the stream's last frame runs past the end of the file
};

// Throws "破損した ID3" and "不正な ID3 サイズ" for a tag header it cannot skip, and
// "MP3 Layer III ヘッダーが見つかりません" when no Layer III stream starts within 65536 bytes
// after the tag; "音声ファイルではありません" when the bytes carry neither a tag nor any MPEG audio
// frame header in that window, and "空のファイルです" for no bytes. The tag's frames are not read.
Mp3Stream mp3Stream(View bytes);
// The same over a file read through a window.
Mp3Stream mp3Stream(SourceReader& reader);

// kind "MP3", rate, channels, loop (tag "length") and id3; frames 0 and bitrate "—".
// Throws Error with the user-facing message on a file it does not accept.
Meta mp3Info(View bytes);

// "n kbps" for the audio after the tag: round((length − id3) × 8 × rate / max(1, frames) / 1000).
std::string mp3Bitrate(const Meta& meta, size_t fileLength);

}  // namespace sorvinta
