// The caller's terminal's answers on any bytes: the answer scanner alone, and the probing line
// taking them as the terminal's replies (cut into reads as the first byte says) and the door's
// keys after. No crash, no sanitizer report; the scanner loses and makes up no byte (what comes
// out as keys, answers and what is held is what went in), and the door never gets more bytes
// than the caller sent.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/line/charset_probe_line.h"
#include "platform/line/terminal_answers.h"
#include "platform/testing/memory_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  const std::uint8_t* bytes = data + 1;
  const std::size_t count = size - 1;

  terminal::AnswerScanner scanner;
  std::string keys;
  std::size_t answered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto r = scanner.Feed(bytes[i], keys);
    answered += r.text.size();
    if (r.kind == terminal::AnswerScanner::Scanned::Kind::None && !r.text.empty()) std::abort();
  }
  std::string held;
  scanner.Release(held);
  if (keys.size() + answered + held.size() != count) std::abort();

  auto inner = std::make_unique<MemoryLine>();
  MemoryLine& raw = *inner;
  std::int64_t now = 0;
  std::size_t typed = 0;
  auto typeChunk = [&] {
    if (typed >= count) return;
    const std::size_t n = std::min(chunk, count - typed);
    raw.Type(std::string_view(reinterpret_cast<const char*>(bytes + typed), n));
    typed += n;
  };
  CharsetProbeLine line(std::move(inner), {[&] { return now; },
                                           [&](Line&, int ms) {
                                             now += std::min(ms, 7);
                                             typeChunk();
                                           }});
  std::size_t got = 0;
  line.Write('x');
  while (typed < count) {
    typeChunk();
    now += 3;
    while (line.Available() > 0) {
      if (line.Read() < 0) std::abort();
      ++got;
    }
  }
  now += CharsetProbeLine::kLateMs;
  while (line.Available() > 0) {
    line.Read();
    ++got;
  }
  if (!line.Decision() || got > count) std::abort();
  return 0;
}
