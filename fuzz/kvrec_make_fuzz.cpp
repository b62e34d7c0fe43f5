// The record tool's make input (Name=value lines) for each kind of record: no crash, no
// sanitizer report, and a record made from lines and shown as lines again reads back to the
// same lines (what the tool shows, it takes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kit/core/record_text.h"
#include "kit/core/records.h"

namespace {

template <class Record>
void MakeAndRoundTrip(std::string_view input) {
  Record made;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] != '#') (void)StoreEntry(made, line, "record");
    start = end + 1;
  }
  const std::string shown = FormatRecord(made);
  Record again;
  std::size_t at = 0;
  while (at < shown.size()) {
    const std::size_t end = shown.find('\n', at);
    const std::string_view entry(shown.data() + at, end - at);
    if (!StoreEntry(again, entry, "record").ok()) std::abort();  // a shown line must be taken back
    at = end + 1;
  }
  if (FormatRecord(again) != shown) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      MakeAndRoundTrip<DoorInfoRecord>(input);
      break;
    case 1:
      MakeAndRoundTrip<BbsConfigRecord>(input);
      break;
    default:
      MakeAndRoundTrip<MessageHeader>(input);
      break;
  }
  return 0;
}
