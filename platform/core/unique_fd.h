#pragma once
// A file descriptor with one owner: closed when the owner goes, handed on by move, given away
// with Release(). Closing keeps errno as it was, so that a failure path can close what it opened
// and still report why it failed; a close that fails is not retried (on Linux the descriptor is
// gone either way).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, or -1 when none is held.
  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return Valid(); }

  // Gives the descriptor away: the caller owns it now, and this holds none.
  [[nodiscard]] int Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor held (if any) and takes `fd` in its place. Taking the one already
  // held changes nothing.
  void Reset(int fd = -1) noexcept {
    if (fd < 0) fd = -1;
    if (fd == fd_) return;
    if (fd_ >= 0) Close(fd_);
    fd_ = fd;
  }

 private:
  static void Close(int fd) noexcept;

  int fd_ = -1;
};
