// A writer's output described as pieces: ranges of the bytes it was given, and new bytes.
// Every writer here keeps almost all of a file as it is, so a save is mostly ranges; whoever
// holds the input can put the result together from it without a second copy of the file in
// between (the page does so with its own array). `assemble` makes the bytes from the plan.
#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "core/bytes.h"

namespace sorvinta {

struct Piece {
  bool range = false;  // a range of the input: `from`, `size`; otherwise new `bytes`
  size_t from = 0;
  size_t size = 0;
  Bytes bytes;

  size_t length() const { return range ? size : bytes.size(); }
};

class Plan {
 public:
  // `input` is the bytes the writer was given; the plan's ranges are offsets into it.
  explicit Plan(View input) : input_(input) {}

  // A view into the input becomes a range of it; any other bytes are copied in as new bytes.
  // Adjacent ranges and adjacent new bytes are merged, so a plan has few pieces.
  void append(View part);
  // New bytes taken over without a copy.
  void append(Bytes&& part);

  View input() const { return input_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  size_t size() const { return size_; }

 private:
  friend Bytes assemble(Plan&& plan);
  // The new bytes of a plan that is one piece of them, taken out of the plan.
  std::optional<Bytes> release();

  View input_;
  std::vector<Piece> pieces_;
  size_t size_ = 0;
};

// The bytes the plan describes, over the input it was made for. A plan of one piece of new
// bytes (a file rewritten throughout) hands that piece over without a copy.
Bytes assemble(const Plan& plan);
Bytes assemble(Plan&& plan);

}  // namespace sorvinta
