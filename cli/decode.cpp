/*
 * Runs the core's decoder over a file held in memory, either to keep its samples or only to
 * measure an MP3.
 */
#include "cli/decode.h"

#include <iostream>

#include "core/decode/decoder.h"
#include "core/error.h"
#include "core/formats/mp3.h"

namespace sorvinta::cli {

DecodedAudio decodeAudio(const std::string& path, View bytes, const Meta& meta) {
  sorvinta::DecodedAudio d = decodeAll(bytes);
  if (d.info.channels != meta.channels) fail("デコード結果が一致しないか非対応チャンネル");
  if (d.status.truncated)
    std::cerr << "sorvinta-cli: " << path << ": the audio ends after " << d.status.framesRead << " of "
              << (d.info.expectedFrames > 0 ? std::to_string(d.info.expectedFrames) : std::string("its"))
              << " frames; decoded as far as it goes\n";
  return {std::move(d.channels), d.info.rate};
}

Meta mp3Decoded(View bytes, Meta meta) {
  ViewSource source(bytes);
  std::unique_ptr<Decoder> d = openDecoder(source);
  // The blocks are discarded: framesRead is the full length only once decode returns nothing more.
  while (d->decode(Decoder::kMaxBlock) > 0) {
  }
  meta.frames = d->status().framesRead;
  meta.rate = d->info().rate;
  meta.channels = d->info().channels;
  // Comes last, as it works from the frames and rate set above.
  meta.bitrate = mp3Bitrate(meta, bytes.size());
  return meta;
}

}  // namespace sorvinta::cli
