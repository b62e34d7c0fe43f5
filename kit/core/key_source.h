#pragma once
// KeySource: where a component that waits for a key polls. The key poll is the one source; the
// sysop chat, which the poll itself runs, is given this interface rather than the poll.
#include <cstdint>

class KeySource {
 public:
  // The next key, 0 when none; returns at once (see KeyPoll::PollKey).
  virtual std::uint8_t PollKey() = 0;

 protected:
  ~KeySource() = default;
};
