// The JOINDOOR_COMn parser on any value: no crash, no sanitizer report; a value refused always
// says why, and one taken has the fields its kind needs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line/line_wiring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const Result<LineSpec> wiring = ParseLineSpec(value);
  if (!wiring) {
    if (wiring.error().message.empty()) std::abort();
    return 0;
  }
  switch (wiring->kind) {
    case LineSpec::Kind::Fd:
      if (wiring->fd < 0) std::abort();
      break;
    case LineSpec::Kind::Connect:
      if (wiring->host.empty() || wiring->port == 0) std::abort();
      break;
    case LineSpec::Kind::Listen:
      // Port 0 asks for any free port.
      if (wiring->host.empty()) std::abort();
      break;
    case LineSpec::Kind::Tty:
    case LineSpec::Kind::Pty:
      if (wiring->path.empty()) std::abort();
      break;
    case LineSpec::Kind::Stdio:
      break;
  }
  return 0;
}
