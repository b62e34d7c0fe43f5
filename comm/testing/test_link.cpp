/*
 * Plays a back end over an in-memory line and logs the link's opening and shut-down steps for
 * tests to compare. The flavour given at construction sets the switches that StartCall, EndCall
 * and SendRemoteChar consult later. Receiving takes bytes from the line and, when it has to wait,
 * moves the shared test clock.
 */
#include "comm/testing/test_link.h"

TestLink::TestLink(TestClock& clock, Flavour flavour) : clock_(clock) {
  if (flavour == Flavour::Fossil) {
    buildName = "FOSSIL";
    gateOnRemoteOutput = true;
    abortKeyPersists = true;
    startInLocalMode = true;
    shutdownOrder = ShutdownOrder::DrainFirst;
  } else {
    buildName = "UART";
  }
}

LinkStartResult TestLink::StartCall(const LinkStart& start) {
  last_start_ = start;
  ops_.emplace_back("start");
  if (start.localMode && !startInLocalMode) return {};
  if (failStart) {
    LinkStartResult r;
    r.ok = false;
    r.message = *failStart;
    r.note = failStartNote;
    return r;
  }
  ops_.emplace_back("open");
  open_ = true;
  return {};
}

void TestLink::EndCall(const LinkShutdown& steps) {
  auto capture = [&] {
    // A step is logged after its callback has run; with capture off or no callback, nothing is
    // logged.
    if (steps.captureOn && steps.closeCapture) {
      steps.closeCapture();
      ops_.emplace_back("capture-closed");
    }
  };
  auto drop = [&] {
    if (steps.writeDropFile) {
      steps.writeDropFile();
      ops_.emplace_back("drop-written");
    }
  };
  auto drain = [&] {
    if (!steps.localMode) ops_.emplace_back("drain");
  };
  auto close = [&] {
    if (!steps.localMode) {
      ops_.emplace_back("close");
      open_ = false;
    }
  };
  if (shutdownOrder == ShutdownOrder::CaptureFirst) {
    capture();
    drop();
    drain();
    close();
  } else {
    drain();
    drop();
    close();
    capture();
  }
}

void TestLink::SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) {
  if (gateOnRemoteOutput && remoteOutput != 1) return;
  line.Write(c);
}

std::uint8_t TestLink::PortReceiveChar() {
  int c = line.Read();
  if (c < 0) {
    // The status tells an empty line from a real FFh byte, since both return 255.
    PortStatus = PortErrBufferEmpty;
    return 255;
  }
  PortStatus = PortOk;
  return static_cast<std::uint8_t>(c);
}

int TestLink::ReceiveWithin(std::int32_t ticks) {
  for (std::int32_t waited = 0;; ++waited) {
    // The carrier is tested before the queue, so bytes still waiting after a hang-up are not
    // returned.
    if (!line.Carrier()) return -1;
    if (line.Available() > 0) return line.Read();
    if (waited >= ticks) return -1;
    // Looking again after the hook lets a byte typed there arrive without costing a further tick.
    // A wait of 2 with no input calls the hook with 0 and 1 and advances the clock by 2.
    if (duringWait) {
      duringWait(waited);
      if (!line.Carrier()) return -1;
      if (line.Available() > 0) return line.Read();
    }
    clock_.Advance(1);
  }
}

bool TestLink::PortCarrier() {
  ++carrier_checks_;
  return line.Carrier();
}
