#pragma once
// HostLine: a line on host descriptors (a socket, a pipe or terminal pair, a serial device, the
// near end of a pseudo-terminal). One class for all of them; what differs is the carrier rule,
// what DTR does and whether line settings reach the device:
//
//   Socket  carrier until the peer closes; DTR going low hangs up (shuts the connection down)
//   Stream  carrier until the peer closes (end of input, or output refused); DTR is kept
//   Tty     carrier from DCD (a device without modem lines counts as having it until it hangs
//           up); DTR and RTS drive the pins; line settings are applied with termios
//   Pty     carrier while the other end is open
//
// Descriptors are non-blocking. Input is read into a buffer as it is looked for (through the
// telnet filter when the line speaks telnet), only as much as the buffer has room for: the rest
// waits in the kernel, which holds the sender (TCP's window, a full pipe), so nothing the caller
// sends is dropped however long the door takes to read it. Output is batched and sent by Flush in
// as few writes as the kernel takes, a write that would block stays pending and is retried. SIGHUP
// (DropCarrier) drops the carrier of any kind for good; StopOutput (the call ends at once)
// drops what is pending and sends nothing more.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/unique_fd.h"
#include "platform/line/input_notice.h"
#include "platform/line/line.h"
#include "platform/line/telnet.h"

struct termios;

// Puts line settings into a terminal's settings: speed (a speed with no code leaves the one
// there), parity N/O/E/M/S, data bits 5 to 8, stop bits. Returns the speed the settings now
// have, in bits per second (0 when it is not one this table knows).
long ApplyLineSettings(const LineSettings& s, termios& t);

class HostLine final : public Line {
 public:
  enum class Kind { Socket, Stream, Tty, Pty };

  struct Setup {
    Kind kind = Kind::Stream;
    int inFd = -1, outFd = -1;
    bool ownFds = false;       // closed when the line goes
    bool rawTerminal = false;  // the input is a terminal put into raw mode; restored at the end
    bool telnet = false;
    std::string symlink;  // a pty's link to its other end, removed at the end
    // The input buffer: what the line reads ahead of the program, at most this much.
    std::size_t inputLimit = kInputLimit;
  };
  explicit HostLine(Setup setup);
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // Output is sent at once when this much is batched, whether or not the program waits.
  static constexpr std::size_t kFlushAt = 16384;
  // A run handed over whole (WriteBlock: long output, a display file) goes out in batches this
  // large: each write costs the kernel the same again whatever its size.
  static constexpr std::size_t kBlockFlushAt = 65536;
  // Input the door has not taken yet is read ahead up to this much; the rest is left on the
  // host side until the door has taken some.
  static constexpr std::size_t kInputLimit = 65536;
  // The largest read; the buffer is read into again once it has room for one (or is empty), so
  // that a program taking one byte at a time from a full buffer costs one read per chunk.
  static constexpr std::size_t kReadChunk = 4096;

  std::size_t Available() override;
  int Read() override;
  void Write(std::uint8_t byte) override;
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override;
  void Flush() override;
  void DiscardOutput() override;
  std::size_t Pending() const override { return out_.size() - out_pos_; }
  std::uint64_t Taken() const override { return taken_; }
  void StopOutput() override;
  bool Carrier() override;
  bool Dsr() override;
  bool Cts() override;
  bool Ri() override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetSettings(const LineSettings& s) override;
  void SetBreak(bool on) override;
  LineSettings Settings() const override { return settings_; }
  int Fd() const override { return setup_.inFd; }
  int OutFd() const override { return setup_.outFd; }
  // Not while the buffer is full, nor after a hang-up.
  bool ReadsInput() override { return !hung_up_ && !released_ && HasRoom(); }
  // A serial device with modem lines: DCD going down wakes nobody (the device is opened with
  // CLOCAL, so it does not hang up by itself).
  bool CarrierNeedsLooking() override { return !hung_up_ && ModemBits().has_value(); }
  // Input waiting, a hang-up, a tty's modem lines, or a descriptor not known to be quiet.
  bool MayHaveNews() override {
    return hung_up_ || in_pos_ != in_.size() || setup_.kind == Kind::Tty || notice_.MayHaveInput();
  }
  // A terminal's answer can change at any time; a socket's or a pipe's only with a signal, or
  // with a hang-up, which moves the count itself.
  const std::atomic<std::uint32_t>* NewsWord() override {
    return setup_.kind == Kind::Tty ? nullptr : &InputNotice::Counter();
  }
  const TelnetClient* AskTelnetClient() override;
  void DropCarrier() override;
  void EndGently(int waitMs) override;
  void Release() override;

  Kind kind() const { return setup_.kind; }
  // Counts for tests and the benchmark: write calls made, and reads.
  long Writes() const { return writes_; }

 private:
  void Pump();
  void HangUp();
  // Bytes read and not yet taken by the program. The telnet filter may leave a few more than
  // the limit (it decodes a read whole); they are kept, and nothing is read until the program
  // has taken them.
  std::size_t Buffered() const { return in_.size() - in_pos_; }
  // The buffer is empty, or has room for a whole read.
  bool HasRoom() const {
    const std::size_t held = Buffered();
    const std::size_t limit = std::max<std::size_t>(setup_.inputLimit, 1);
    return held == 0 || (held < limit && limit - held >= std::min(kReadChunk, limit));
  }
  // While the buffer is full: whether the peer hung up (a socket's end of input, a closed pipe or
  // pty), which a read would have found. Asked only when the input signal moved since the
  // last look.
  void LookForHangUp();
  // Modem status bits (TIOCM_*) of a tty; nothing when the device has no modem lines.
  std::optional<int> ModemBits() const;

  Setup setup_;
  // The descriptors the line owns (ownFds): closed after everything else of the line has gone.
  UniqueFd owned_in_, owned_out_;
  std::unique_ptr<TelnetFilter> telnet_;
  std::string in_, out_;
  std::size_t in_pos_ = 0, out_pos_ = 0;
  std::size_t unflushed_ = 0;  // bytes written since the last flush
  bool hung_up_ = false;
  bool output_stopped_ = false;
  std::uint64_t taken_ = 0;
  bool released_ = false;
  bool dtr_ = true, rts_ = true;
  LineSettings settings_;
  int in_flags_ = -1, out_flags_ = -1;  // descriptor flags before we made them non-blocking
  struct SavedTerminal;
  std::unique_ptr<SavedTerminal> saved_terminal_;
  long writes_ = 0;
  // Whether a read can find anything since the last one found the input empty.
  InputNotice notice_;
  // The input signal's count at the last LookForHangUp, and whether there was one.
  std::uint32_t hang_up_mark_ = 0;
  bool hang_up_looked_ = false;
};
