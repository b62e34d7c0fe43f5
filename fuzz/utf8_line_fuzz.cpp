// The UTF-8 line on any bytes from a caller, cut into reads as the first byte says, and on any
// bytes the door sends: no crash, no sanitizer report, what comes in is never more bytes than
// went in, and what goes out is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/line/utf8_line.h"
#include "platform/testing/memory_line.h"

namespace {

bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<std::uint8_t>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  auto inner = std::make_unique<MemoryLine>();
  MemoryLine& raw = *inner;
  Utf8Line line(std::move(inner));
  std::size_t got = 0;
  for (std::size_t i = 1; i < size; i += chunk) {
    raw.Type(std::string_view(reinterpret_cast<const char*>(data + i), std::min(chunk, size - i)));
    while (line.Available() > 0) {
      if (line.Read() < 0) std::abort();
      ++got;
    }
  }
  if (got > size - 1) std::abort();
  for (std::size_t i = 1; i < size; ++i) line.Write(data[i]);
  if (!ValidUtf8(raw.Sent())) std::abort();
  return 0;
}
