#pragma once
// Finding control characters in long runs of text. Output on its way to the caller and the local
// screen (display files, listings) is mostly printable characters, and each step it passes
// through acts on a few control characters only, all of them below the space. The search skips
// eight bytes at a time while none of them is below the space.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

namespace ascii {

// The index of the first byte of `text`, from `from` on, that is below the space and for which
// `stop(byte)` holds; text.size() when there is none.
template <typename Stop>
std::size_t FindControl(std::string_view text, std::size_t from, Stop stop) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::size_t n = text.size();
  std::size_t i = from;
  while (i < n) {
    // Whole words with no byte below the space are passed over: a byte b < 0x20 is the only kind
    // for which b - 0x20 borrows while b itself has its high bit clear.
    while (i + sizeof(std::uint64_t) <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (((word - kOnes * kSpace) & ~word & kHighBits) != 0) break;
      i += sizeof word;
    }
    const std::size_t end = i + sizeof(std::uint64_t) < n ? i + sizeof(std::uint64_t) : n;
    for (; i < end; ++i) {
      const auto c = static_cast<std::uint8_t>(text[i]);
      if (c < kSpace && stop(c)) return i;
    }
  }
  return n;
}

}  // namespace ascii
