#pragma once
// TestLink: a back end for tests. The caller's line is an in-memory line: what the kit sends is
// collected (Sent(), TakeSent()), what the test queues with Type() is what the caller typed, and
// the carrier is a switch. Every link operation the kit makes is written to a log (Ops()) so a
// test can check which ones ran and in what order.
//
// A flavour picks which of the two programs the link stands in for: the banner name, the output
// gate (UART: always sent; FOSSIL: sent only while RemoteOutput is 1), whether the display
// abort key persists, the start-up in local mode (FOSSIL initialises the driver even there) and
// the shut-down order. Each switch can also be set on its own.
//
// Waits (ReceiveWithin) advance the machine's test clock one tick at a time, so a test sees the
// time such a wait costs; a hook lets the test act while the wait runs (type the rest of a
// sequence, drop the carrier).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/link.h"
#include "platform/bios/clock.h"
#include "platform/testing/memory_line.h"

class TestLink final : public Link {
 public:
  enum class Flavour : std::uint8_t { Uart, Fossil };
  enum class ShutdownOrder : std::uint8_t {
    CaptureFirst,  // capture closed, drop file written, output drained, link closed
    DrainFirst,    // output drained, drop file written, link closed, capture closed
  };

  // `clock` is the machine's: the waits move it on.
  explicit TestLink(TestClock& clock, Flavour flavour = Flavour::Uart);

  // Switches (set from the flavour; tests may change them one by one).
  std::string buildName;
  bool gateOnRemoteOutput = false;  // send only while RemoteOutput == 1
  bool abortKeyPersists = false;
  bool startInLocalMode = false;  // StartCall makes its "open" even in local mode
  ShutdownOrder shutdownOrder = ShutdownOrder::CaptureFirst;
  // When set, StartCall fails with this line (the kit shows it and exits 0).
  std::optional<ShortStr> failStart;
  std::string failStartNote;  // the line for standard error that goes with it

  // The caller's side.
  void Type(std::string_view bytes) { line.Type(bytes); }
  void SetCarrier(bool on) { line.SetCarrier(on); }
  const std::string& Sent() const { return line.Sent(); }
  std::string TakeSent() { return line.TakeSent(); }

  // Called once per tick of a ReceiveWithin wait, with the ticks waited so far (from 0).
  std::function<void(std::int32_t waited)> duringWait;

  // The log of link operations: "start", "open", "drain", "close", and the kit's own steps the
  // shut-down runs, "capture-closed" and "drop-written".
  const std::vector<std::string>& Ops() const { return ops_; }
  void ClearOps() { ops_.clear(); }
  // What the last StartCall was given.
  const LinkStart& LastStart() const { return last_start_; }
  bool IsOpen() const { return open_; }
  int CarrierChecks() const { return carrier_checks_; }

  std::string_view BuildName() const override { return buildName; }
  LinkStartResult StartCall(const LinkStart& start) override;
  void EndCall(const LinkShutdown& steps) override;
  void SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) override;
  bool PortCharReady() override { return line.Available() > 0; }
  std::uint8_t PortReceiveChar() override;
  int ReceiveWithin(std::int32_t ticks) override;
  bool PortCarrier() override;
  bool AbortKeyPersists() const override { return abortKeyPersists; }

  MemoryLine line;

 private:
  TestClock& clock_;
  std::vector<std::string> ops_;
  LinkStart last_start_;
  bool open_ = false;
  int carrier_checks_ = 0;
};
