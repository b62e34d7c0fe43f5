/*
 * Turns the trace setting into a path, a mask of kinds and a cap, then writes stamped lines to one
 * descriptor until the cap is reached. Open has to succeed before Note writes, because On tests
 * the descriptor first. Note filters by kind, stamps the line and checks the cap, while Put does
 * the write and keeps the byte count that the cap is checked against.
 */
#include "platform/core/trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct KindName {
  TraceKind kind;
  const char* name;
};
// Parsing, the first line of the file and the line stamps share this table. The error text in
// ParseTraceSetting spells the names out again, so a new kind has to be added there too.
constexpr KindName kKinds[] = {
    {TraceKind::Line, "line"},   {TraceKind::Keys, "keys"}, {TraceKind::Fossil, "fossil"},
    {TraceKind::Uart, "uart"},   {TraceKind::Pic, "pic"},   {TraceKind::Irq, "irq"},
    {TraceKind::Files, "files"}, {TraceKind::Link, "link"}, {TraceKind::Clock, "clock"},
};

const char* NameOf(TraceKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

std::int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::optional<TraceSetup> ParseTraceSetting(std::string_view value, std::string& error) {
  TraceSetup setup;
  // The last colon starts the kinds, so a path that itself holds a colon needs a list after it:
  // "a:b" means file "a" with kind "b", which is refused.
  const std::size_t colon = value.rfind(':');
  std::string_view path = value, list;
  if (colon != std::string_view::npos) {
    path = value.substr(0, colon);
    list = value.substr(colon + 1);
  }
  if (path.empty() || path.back() == '/') {
    error = "names no file";
    return std::nullopt;
  }
  setup.path = std::string(path);
  if (colon == std::string_view::npos) return setup;
  setup.kinds = 0;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    bool known = false;
    for (const auto& k : kKinds) {
      if (word == k.name) {
        setup.kinds |= static_cast<std::uint16_t>(k.kind);
        known = true;
      }
    }
    if (!known) {
      error = "\"" + std::string(word) +
              "\" is not one of line, keys, fossil, uart, pic, irq, files, link, clock";
      return std::nullopt;
    }
    // Without a further comma the list becomes empty and the loop ends. A trailing comma ends it
    // too, but an empty word between two commas is refused as unknown.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return setup;
}

bool Trace::Open(const TraceSetup& setup, std::string& error) {
  fd_ = ::open(setup.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  kinds_ = setup.kinds;
  cap_ = setup.cap;
  start_ns_ = MonotonicNanos();
  std::string what;
  for (const auto& k : kKinds)
    if (kinds_ & static_cast<std::uint16_t>(k.kind))
      what += std::string(what.empty() ? "" : ",") + k.name;
  Put("joindoor trace of " + what + "; at most " + std::to_string(cap_) + " bytes\n");
  return true;
}

Trace::~Trace() {
  if (fd_ >= 0) ::close(fd_);
}

void Trace::Note(TraceKind kind, std::string_view text) {
  if (!On(kind) || full_) return;
  const std::int64_t ns = MonotonicNanos() - start_ns_;
  char stamp[48];
  // The remainder of a second is cut to microseconds: 4,117,000 ns gives 0.004117.
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld %-6s ",
                static_cast<long long>(ns / 1'000'000'000),
                static_cast<long long>(ns % 1'000'000'000 / 1000), NameOf(kind));
  std::string line = stamp;
  line += text;
  line += '\n';
  // The first line counts towards the cap, and a line that fills it exactly is still written. The
  // closing line comes on top of it.
  if (written_ + line.size() > cap_) {
    full_ = true;
    Put("trace stopped: it reached its cap of " + std::to_string(cap_) + " bytes\n");
    return;
  }
  Put(line);
}

void Trace::Put(const std::string& line) {
  // What the disk does not take is lost: the trace must never hold the door up.
  const ssize_t n = ::write(fd_, line.data(), line.size());
  if (n > 0) written_ += static_cast<std::size_t>(n);
}

std::string Trace::Bytes(const std::uint8_t* data, std::size_t count) {
  constexpr std::size_t kShown = 32;
  std::string hex, text;
  char two[4];
  for (std::size_t i = 0; i < count && i < kShown; ++i) {
    std::snprintf(two, sizeof two, "%02X", data[i]);
    if (!hex.empty()) hex += ' ';
    hex += two;
    text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
  }
  std::string out = std::to_string(count) + (count == 1 ? " byte: " : " bytes: ") + hex;
  if (count > kShown) out += " ...";
  return out + "  \"" + text + "\"";
}
