/*
 * Wraps a back end's link in another Link that forwards the operations and writes what happened to
 * the trace. Port operations go through Pass, which keeps the two PortStatus words in step, and
 * most are noted afterwards so that the line can carry the result and status. The two polled
 * questions go through FoldedAnswer instead, which counts repeated answers and writes a line when
 * the answer changes. EndCall also wraps the caller's callbacks, so the trace shows the order the
 * back end chose.
 */
#include "comm/traced_link.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

const char* YesNo(bool b) {
  return b ? "yes" : "no";
}

// A yes-or-no question asked at every poll: noted when its answer changes.
class FoldedAnswer {
 public:
  explicit FoldedAnswer(const char* name) : name_(name) {}
  void Answered(Trace& trace, bool answer) {
    // The first answer has nothing to be compared with, so noted_ forces it out even when it
    // equals the initial last_.
    if (noted_ && answer == last_) {
      ++repeats_;
      return;
    }
    std::string line = std::string(name_) + " = " + YesNo(answer);
    // repeats_ leaves out the answer that was itself noted, hence the + 1: 500 times no is one
    // line and 499 repeats, shown as 500. An answer given just once gets no count.
    if (noted_ && repeats_ > 0)
      line +=
          std::string(" (") + YesNo(last_) + " " + std::to_string(repeats_ + 1) + " times before)";
    trace.Note(TraceKind::Link, line);
    noted_ = true;
    last_ = answer;
    repeats_ = 0;
  }

 private:
  const char* name_;
  bool noted_ = false, last_ = false;
  std::uint64_t repeats_ = 0;
};

// The start-up's line for the local screen is in the PC's character set: what is not plain
// ASCII shows as a dot.
std::string Plain(std::string_view text) {
  std::string out;
  // Bytes from 80h up become dots whether char is signed (they are negative) or unsigned (they are
  // above 7Eh).
  for (const char c : text) out += c >= 0x20 && c < 0x7F ? c : '.';
  return out;
}

std::string OneByte(std::uint8_t c) {
  return Trace::Bytes(&c, 1);
}

class TracingLink final : public Link {
 public:
  TracingLink(std::unique_ptr<Link> inner, Trace& trace)
      : inner_(std::move(inner)), trace_(trace) {}

  std::string_view BuildName() const override { return inner_->BuildName(); }
  bool AbortKeyPersists() const override { return inner_->AbortKeyPersists(); }

  LinkStartResult StartCall(const LinkStart& start) override {
    std::string line = "StartCall COM" + std::to_string(start.comPort) + " at " +
                       std::to_string(start.onlineBaud) + ", " +
                       (start.localMode ? "local" : "remote");
    LinkStartResult result = Pass([&] { return inner_->StartCall(start); });
    line += result.ok ? std::string(" = ok") : " = failed: " + Plain(result.message.view());
    Note(line);
    return result;
  }

  void EndCall(const LinkShutdown& steps) override {
    // Noted before the back end runs, so that the lines of the steps fall between this one and the
    // closing one.
    Note(std::string("EndCall ") + (steps.localMode ? "local" : "remote") +
         (steps.captureOn ? ", capture on" : ""));
    // The back end decides the order of the steps; each is noted as it runs.
    LinkShutdown traced = steps;
    // The wrapper refers to the caller's steps, so it may be called only while this EndCall runs.
    // It is set even when the caller's callback is empty, and calling an empty std::function
    // throws, hence the test inside.
    traced.closeCapture = [this, &steps] {
      Note("EndCall: capture closed");
      if (steps.closeCapture) steps.closeCapture();
    };
    traced.writeDropFile = [this, &steps] {
      Note("EndCall: drop file written");
      if (steps.writeDropFile) steps.writeDropFile();
    };
    Pass([&] { inner_->EndCall(traced); });
    Note("EndCall done" + Status());
  }

  void SendRemoteChar(std::uint8_t c, std::uint8_t remoteOutput) override {
    Pass([&] { inner_->SendRemoteChar(c, remoteOutput); });
    // Status must be read after Pass has brought the new status word up; before it, the line would
    // show the previous operation's.
    Note("SendRemoteChar " + OneByte(c) + "; remote output " + std::to_string(remoteOutput) +
         Status());
  }

  void SendRemoteText(std::string_view text, std::uint8_t remoteOutput) override {
    // Hands the run on whole. The base class's loop would send it through SendRemoteChar and write
    // a line for each character.
    Pass([&] { inner_->SendRemoteText(text, remoteOutput); });
    Note("SendRemoteText " + Trace::Bytes(text) + "; remote output " +
         std::to_string(remoteOutput) + Status());
  }

  bool PortCharReady() override {
    const bool ready = Pass([&] { return inner_->PortCharReady(); });
    char_ready_.Answered(trace_, ready);
    return ready;
  }

  std::uint8_t PortReceiveChar() override {
    const std::uint8_t c = Pass([&] { return inner_->PortReceiveChar(); });
    Note("PortReceiveChar = " + OneByte(c) + Status());
    return c;
  }

  int ReceiveWithin(std::int32_t ticks) override {
    const int c = Pass([&] { return inner_->ReceiveWithin(ticks); });
    // A negative result means no byte came, so it is tested before the cast, which would turn -1
    // into FFh.
    Note("ReceiveWithin " + std::to_string(ticks) + " ticks = " +
         (c < 0 ? std::string("none") : OneByte(static_cast<std::uint8_t>(c))) + Status());
    return c;
  }

  bool PortCarrier() override {
    const bool on = Pass([&] { return inner_->PortCarrier(); });
    carrier_.Answered(trace_, on);
    return on;
  }

 private:
  // The status word is the back end's: what the kit set goes down before the operation, what
  // the operation set comes back up after it.
  template <typename F>
  std::invoke_result_t<F> Pass(F&& op) {
    inner_->PortStatus = PortStatus;
    // The destructor copies the status after op has produced its result, which lets one Pass serve
    // operations with and without a return value and also covers an op that throws.
    struct Up {
      TracingLink& self;
      ~Up() { self.PortStatus = self.inner_->PortStatus; }
    } up{*this};
    return op();
  }
  std::string Status() const {
    return PortStatus == PortOk ? std::string() : ", status " + std::to_string(PortStatus);
  }
  void Note(const std::string& line) { trace_.Note(TraceKind::Link, line); }

  std::unique_ptr<Link> inner_;
  Trace& trace_;
  FoldedAnswer char_ready_{"PortCharReady"}, carrier_{"PortCarrier"};
};

}  // namespace

std::unique_ptr<Link> TracedLink(std::unique_ptr<Link> inner, Trace& trace) {
  return std::make_unique<TracingLink>(std::move(inner), trace);
}
