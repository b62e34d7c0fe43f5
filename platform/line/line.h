#pragma once
// Line: what a serial port is wired to on the host. Both the FOSSIL driver and the UART model
// stand on it. Bytes in (waiting, read), bytes out (batched: what is written between two waits
// goes out in as few writes as possible), carrier, the modem inputs DSR, CTS and RI, the outputs
// DTR and RTS (on a tty they drive the real pins; on a socket DTR going low hangs up, as a modem
// does), the line settings (applied on a tty, kept elsewhere), and a descriptor to wait on.
//
// What a JOINDOOR_COMn value says is parsed in line_wiring.h; open_line.h opens the line it names.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

struct TelnetClient;  // platform/line/telnet.h

// Who hears of what a line found out about the caller's terminal: `note` each question, answer
// and decision as a line of words (for the trace), `found` the terminal's description once it
// is decided (for the sysop's viewers).
struct TerminalWatch {
  std::function<void(std::string_view)> note;
  std::function<void(std::string_view)> found;
};

struct LineSettings {
  long speed = 0;     // bits per second; 0 keeps the current one
  char parity = 'N';  // N, O, E, M, S
  int dataBits = 8;   // 5..8
  int stopBits = 1;   // 1..2
};

class Line {
 public:
  virtual ~Line() = default;
  // Bytes ready to read (after any protocol filtering).
  virtual std::size_t Available() = 0;
  // Takes one byte; -1 when none is ready.
  virtual int Read() = 0;
  virtual void Write(std::uint8_t byte) = 0;
  // The same as writing each byte in turn; a line may take the run in one piece.
  virtual void WriteBlock(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Write(bytes[i]);
  }
  // Sends what was batched.
  virtual void Flush() = 0;
  // Drops what was batched and not yet sent.
  virtual void DiscardOutput() {}
  // Output still queued on the host side (not yet accepted by the kernel).
  virtual std::size_t Pending() const = 0;
  // Bytes the host has taken from the line so far (a count that only grows): while Pending() is
  // above 0 and this stands still, the caller is taking nothing.
  virtual std::uint64_t Taken() const = 0;
  // The call is ending without waiting for the caller: what is batched is dropped and nothing
  // written from now on is sent. The carrier stays as it is.
  virtual void StopOutput() = 0;
  virtual bool Carrier() = 0;
  virtual bool Dsr() { return Carrier(); }
  virtual bool Cts() { return true; }
  virtual bool Ri() { return false; }
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  virtual void SetSettings(const LineSettings& s) = 0;
  virtual LineSettings Settings() const = 0;
  // Holds the line in break (spacing) while on. A serial device sends a real break; a socket, a
  // pipe or a pseudo-terminal has no break to send and ignores it.
  virtual void SetBreak(bool on) { (void)on; }
  // Descriptor that becomes readable when input (or a hang-up) arrives; -1 when none.
  virtual int Fd() const = 0;
  // Whether the line takes more from its descriptor now: false while what it holds fills its
  // input buffer, so that the rest waits on the host side (a socket's sender is then held by
  // TCP). A waiting program polls the descriptor for input only while this is true: readable
  // as it stays, it would otherwise end every wait at once.
  virtual bool ReadsInput() { return true; }
  // Descriptor that becomes writable when pending output can move on; -1 when none.
  virtual int OutFd() const { return Fd(); }
  // True when the carrier can change without the descriptor becoming readable (a serial
  // device's DCD): a waiting program must then look at it again at every timer tick.
  virtual bool CarrierNeedsLooking() { return false; }
  // Whether Available, Read, Carrier, Dsr, Cts or Ri can answer otherwise than when they were
  // last asked: false only when the line knows that nothing has come since (no input waiting,
  // the input descriptor quiet since a read found it empty, no hang-up). A device polling the
  // line at every step asks this first and skips the rest while it is false. A line that cannot
  // tell (a serial device's modem lines, a descriptor nobody signals) says true, as this
  // default does.
  virtual bool MayHaveNews() { return true; }
  // A word that moves whenever MayHaveNews can turn true without a call on this line (the input
  // signal's count), so that a device which found no news may skip asking again until it moves;
  // nullptr when the line cannot tell, as this default says.
  virtual const std::atomic<std::uint32_t>* NewsWord() { return nullptr; }
  // A telnet line asks the client what it is (platform/line/telnet.h) and gives back where its
  // answers are kept, which fill in as the line is read; nullptr on a line without telnet.
  virtual const TelnetClient* AskTelnetClient() { return nullptr; }
  // A line that asks the caller's terminal what it is (",charset=auto") tells `watch`; any
  // other line ignores it.
  virtual void WatchTerminal(TerminalWatch watch) { (void)watch; }
  // SIGHUP: carrier is gone for good.
  virtual void DropCarrier() = 0;
  // A line whose caller has not come yet (listen: until it accepts): where it waits, as
  // HOST:PORT; empty for a line whose other end is there from the start. Until Answer the line
  // has no carrier, no input and no descriptor, and takes output without sending it.
  virtual std::string AwaitedAt() const { return {}; }
  // Waits for the caller now, until one comes or `stopFd` (when not -1) is readable; what made it
  // readable is left there. Fails, saying why, when the line has no caller. A line that never
  // waits answers at once.
  virtual Status Answer(int stopFd) {
    (void)stopFd;
    return Ok();
  }
  // The program ends before it served the caller, after telling them why: what was batched goes
  // out, the sending side is shut where the line can (a socket), and what the caller sent
  // meanwhile is read and dropped for up to `waitMs`, so that the end does not reset the
  // connection before the caller has read the line. Nothing else is done on the line afterwards.
  virtual void EndGently(int waitMs) {
    (void)waitMs;
    Flush();
  }
  // The program ends before it served the caller: `text` (ASCII, sent as it is) to whoever is
  // on the line, then EndGently. A line whose caller has not been taken yet tells those who have
  // already dialled and wait to be taken (a listen: line's queue), and takes nobody else.
  virtual void TellAndEnd(std::string_view text, int waitMs) {
    if (!AwaitedAt().empty() || !Carrier()) return;
    WriteBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EndGently(waitMs);
  }
  // At program end (the process leaves without running destructors): gives back what the line
  // took on the host, such as a terminal's settings or a pty's symlink. Nothing else is done on
  // the line afterwards.
  virtual void Release() {}
};
