#pragma once
// Finding control characters in long runs of text. Output on its way to the caller and the local
// screen (display files, listings) is mostly printable characters, and each step it passes
// through acts on a few control characters only, all of them below the space. The search skips
// sixteen or eight bytes at a time while none of them is below the space.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"

namespace ascii {

// The index of the first byte of `text`, from `from` on, that is below the space and for which
// `stop(byte)` holds; text.size() when there is none.
// The index of the first byte below the space at or after `from`, or a little before it: every
// byte from `from` up to the index returned is a space or above. n when there is none.
inline std::size_t SkipPrintable(const char* text, std::size_t n, std::size_t from) {
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte is the space or above exactly when max(byte, space) is
  // itself.
  const __m128i space = _mm_set1_epi8(static_cast<char>(kSpace));
  while (i + 16 <= n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const int printable = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, space), bytes));
    if (printable != 0xFFFF)
      return i + static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(printable)));
    i += 16;
  }
#endif
  // Eight at a time: a byte b < 0x20 is the only kind for which b - 0x20 borrows while b itself
  // has its high bit clear.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + sizeof(std::uint64_t) <= n) {
    std::uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if (((word - kOnes * kSpace) & ~word & kHighBits) != 0) return i;
    i += sizeof word;
  }
  while (i < n && static_cast<std::uint8_t>(text[i]) >= kSpace) ++i;
  return i;
}

template <typename Stop>
std::size_t FindControl(std::string_view text, std::size_t from, Stop stop) {
  const std::size_t n = text.size();
  std::size_t i = from;
  while (i < n) {
    i = SkipPrintable(text.data(), n, i);
    // From there on one at a time, up to the control character and any printable ones after it
    // in the same word.
    const std::size_t end = i + sizeof(std::uint64_t) < n ? i + sizeof(std::uint64_t) : n;
    for (; i < end; ++i) {
      const auto c = static_cast<std::uint8_t>(text[i]);
      if (c < kSpace && stop(c)) return i;
    }
  }
  return n;
}

}  // namespace ascii
