/*
 * Collects a writer's output as ranges of its input and new bytes, merging neighbours as they
 * arrive, and later joins them into one buffer. Ranges are only offsets, so the input must still
 * be alive when the plan is assembled.
 */
#include "core/plan.h"

#include <cstdint>
#include <utility>

namespace sorvinta {

void Plan::append(View part) {
  if (part.empty()) return;
  // Compared as addresses: a view into some other buffer is no range of the input.
  const auto at = reinterpret_cast<uintptr_t>(part.data());
  const auto begin = reinterpret_cast<uintptr_t>(input_.data());
  // The offset is tested before it is subtracted from the size, so neither subtraction can wrap.
  const bool inside = !input_.empty() && at >= begin && at - begin <= input_.size() &&
                      part.size() <= input_.size() - (at - begin);
  size_ += part.size();
  if (inside) {
    const size_t from = size_t(at - begin);
    // Only a range starting exactly where the last one stops is merged: 0 to 12 followed by 12 to
    // 112 becomes one piece of 112 bytes.
    if (!pieces_.empty() && pieces_.back().range && pieces_.back().from + pieces_.back().size == from) {
      pieces_.back().size += part.size();
      return;
    }
    Piece p;
    p.range = true;
    p.from = from;
    p.size = part.size();
    pieces_.push_back(std::move(p));
    return;
  }
  if (pieces_.empty() || pieces_.back().range) pieces_.emplace_back();
  ::sorvinta::append(pieces_.back().bytes, part);
}

void Plan::append(Bytes&& part) {
  if (part.empty()) return;
  size_ += part.size();
  // After a piece of new bytes the part is copied onto it; otherwise its buffer is moved in.
  if (!pieces_.empty() && !pieces_.back().range) {
    ::sorvinta::append(pieces_.back().bytes, part);
    return;
  }
  Piece p;
  p.bytes = std::move(part);
  pieces_.push_back(std::move(p));
}

std::optional<Bytes> Plan::release() {
  // An empty plan also gives nothing here, and `assemble` then returns empty bytes.
  if (pieces_.size() != 1 || pieces_[0].range) return std::nullopt;
  Bytes out = std::move(pieces_[0].bytes);
  pieces_.clear();
  size_ = 0;
  return out;
}

Bytes assemble(Plan&& plan) {
  if (std::optional<Bytes> whole = plan.release()) return std::move(*whole);
  return assemble(static_cast<const Plan&>(plan));
}

Bytes assemble(const Plan& plan) {
  Bytes out;
  out.reserve(plan.size());
  for (const Piece& p : plan.pieces()) {
    if (p.range)
      append(out, plan.input().subspan(p.from, p.size));
    else
      append(out, p.bytes);
  }
  return out;
}

}  // namespace sorvinta
