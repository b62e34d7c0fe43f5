// The telnet filter on any bytes from a caller, cut into reads at the places the input's first
// byte chooses: no crash, no sanitizer report, never more data than came in; and on any bytes
// the door sends: every IAC goes out doubled.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  TelnetFilter filter;
  std::string in, out;
  filter.Start(out);
  for (std::size_t i = 1; i < size; i += chunk)
    filter.Receive(data + i, std::min(chunk, size - i), in, out);
  // Negotiation and commands are taken out, nothing is added: the door never gets more bytes
  // than the caller sent.
  if (in.size() > size - 1) std::abort();
  // The door's output: every IAC goes out doubled.
  std::string sent;
  for (std::size_t i = 1; i < size; ++i) filter.Send(data[i], sent);
  std::size_t plain = 0;
  for (std::size_t i = 1; i < size; ++i) plain += data[i] == 0xFF ? 2 : 1;
  if (sent.size() != plain) std::abort();
  return 0;
}
