// Vorbis comment fields shared by Ogg Vorbis and FLAC: the loop they carry and the field list
// a writer puts back. A field is "NAME=value" in UTF-8; the loop lives in LOOPSTART with
// LOOPLENGTH and/or LOOPEND, in sample frames, LOOPEND exclusive.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/loop.h"

namespace sorvinta {

// The loop of a comment list, or none. Names are matched without regard to letter case; a
// later field of the same name replaces an earlier one; a field without "=" is not a tag.
// Values convert as the page's `Number(text)` does; start and end must both be integers.
// `count` is 0; `tag` says which fields were present ("length", "end" or "both").
std::optional<Loop> commentLoop(const std::vector<std::string>& comments);

// The comments to write: every field except LOOPSTART=, LOOPEND= and LOOPLENGTH= (any letter
// case), in order, then the loop's fields as decimal integers in the order START, LENGTH, END,
// LENGTH left out for tag "end" and END for tag "length". Other LOOP... fields stay.
std::vector<std::string> loopComments(const std::vector<std::string>& comments,
                                      const std::optional<Loop>& loop);

// `loopComments` for the Ogg Vorbis comment packet. Some players read the loop only from the
// packet's first 255-byte segment (RPG Maker MV: LOOPSTART and LOOPLENGTH, each found only when
// it starts more than 10 bytes before that segment's end, its digits read on to the next zero
// byte). When the appended loop fields would start too late for that, they come first, before
// the other fields, which keep their order and bytes; one field later when the length of the
// field after them would begin with a digit's byte; the usual place when no place reaches.
// Otherwise the list is `loopComments`'s. Offsets count from the packet's type byte.
std::vector<std::string> oggLoopComments(std::string_view vendor, const std::vector<std::string>& comments,
                                         const std::optional<Loop>& loop);

// u32 vendor length, vendor, u32 count, then u32 length + bytes per comment (little-endian).
Bytes commentBody(std::string_view vendor, const std::vector<std::string>& comments);

// Parses the body produced by `commentBody` from `b[at]`; any length or the count running past
// the end throws `message`. Returns the offset after the last comment.
size_t parseComments(View b, size_t at, const std::string& message, std::string& vendor,
                     std::vector<std::string>& comments);

}  // namespace sorvinta
