/*
 * Turns the events of a run into trace records: what it was started with, the traffic and state
 * changes of a serial line, and the register accesses and interrupts of the devices. A traced line
 * stands in front of another line and passes calls on to it, gathering written bytes so that a
 * burst of output makes one record. Register accesses arrive through sinks that BusTrace owns and
 * hands out as plain pointers. Lines and sinks hold only a reference to the Trace, so it must
 * outlive them.
 */
#include "platform/machine_trace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/cp437.h"
#include "platform/line/line_filter.h"

namespace {

// Pads with zeros to `digits` but never cuts to it: 0x5 with two digits gives "05", 0x100 with two
// gives "100". The buffer has room for seven digits and the terminator.
std::string Hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

class TracingLine final : public LineFilter {
 public:
  TracingLine(std::unique_ptr<Line> inner, Trace& trace, std::string name)
      : LineFilter(std::move(inner)), trace_(trace), name_(std::move(name)) {}
  // Output written after the last flush would otherwise be missing from the trace. The Trace must
  // still exist here.
  ~TracingLine() override { NoteOut(); }

  int Read() override {
    const int byte = inner_->Read();
    // A negative result means no byte, and noting it would fill the trace with empty polls. Zero
    // is a byte like any other and is noted.
    if (byte >= 0) {
      const auto b = static_cast<std::uint8_t>(byte);
      trace_.Note(TraceKind::Line, name_ + " in " + Trace::Bytes(&b, 1));
    }
    return byte;
  }
  void Write(std::uint8_t byte) override {
    out_.push_back(byte);
    inner_->Write(byte);
  }
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    out_.insert(out_.end(), bytes, bytes + count);
    inner_->WriteBlock(bytes, count);
  }
  void Flush() override {
    // Noted before the inner flush, so the record is made even if that call is slow or does not
    // come back.
    NoteOut();
    inner_->Flush();
  }
  void StopOutput() override {
    trace_.Note(TraceKind::Line, name_ + " output stopped");
    inner_->StopOutput();
  }
  // Notes only the change from present to absent, and only when somebody asks. As carrier_ starts
  // true, a line found without carrier at the first look is noted as lost; a carrier that returns
  // arms the record again.
  bool Carrier() override {
    const bool on = inner_->Carrier();
    if (carrier_ && !on) trace_.Note(TraceKind::Line, name_ + " carrier lost");
    carrier_ = on;
    return on;
  }
  void SetDtr(bool on) override {
    trace_.Note(TraceKind::Line, name_ + (on ? " DTR raised" : " DTR dropped"));
    inner_->SetDtr(on);
  }
  void SetSettings(const LineSettings& s) override {
    trace_.Note(TraceKind::Line, name_ + " set to " + std::to_string(s.speed) + " bps " +
                                     std::to_string(s.dataBits) + s.parity +
                                     std::to_string(s.stopBits));
    inner_->SetSettings(s);
  }
  void DropCarrier() override {
    trace_.Note(TraceKind::Line, name_ + " carrier dropped (hang-up signal or stall)");
    inner_->DropCarrier();
  }
  void Release() override {
    NoteOut();
    inner_->Release();
  }
  Status Answer(int stopFd) override {
    Status answered = inner_->Answer(stopFd);
    trace_.Note(TraceKind::Line, name_ + (answered ? std::string(" answered")
                                                   : " not answered: " + answered.error().message));
    return answered;
  }
  void EndGently(int waitMs) override {
    NoteOut();
    inner_->EndGently(waitMs);
  }
  void TellAndEnd(std::string_view text, int waitMs) override {
    // Earlier output is noted first, to keep the trace in the order of the call. The text needs
    // its own record because the inner line sends it without passing through Write here.
    NoteOut();
    trace_.Note(TraceKind::Line,
                name_ + " told " +
                    Trace::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    inner_->TellAndEnd(text, waitMs);
  }

 private:
  // What was written since the last flush, as one line.
  void NoteOut() {
    if (out_.empty()) return;
    trace_.Note(TraceKind::Line, name_ + " out " + Trace::Bytes(out_.data(), out_.size()));
    out_.clear();
  }

  Trace& trace_;
  std::string name_;
  std::vector<std::uint8_t> out_;
  bool carrier_ = true;
};

}  // namespace

void TraceRunStart(Trace& trace, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, std::string_view version) {
  std::string program = "program " + QuotedHostText(args.empty() ? "" : args.front());
  char exe[4096];
  // readlink adds no terminator, so the length it returns bounds the text. On failure the program
  // is noted by its argument alone.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) program += " = " + QuotedHostText(std::string_view(exe, static_cast<std::size_t>(n)));
  program += ", version " + (version.empty() ? std::string("not known") : std::string(version));
  trace.Mark("start", program);
  std::string words;
  for (std::size_t i = 1; i < args.size(); ++i) words += " " + QuotedHostText(args[i]);
  trace.Mark("start", words.empty() ? "no arguments" : "arguments" + words);
  std::string cwd(4096, '\0');
  // The buffer is longer than the path; c_str() ends the text at the first zero, leaving out the
  // padding.
  if (::getcwd(cwd.data(), cwd.size()) != nullptr)
    trace.Mark("start", "working directory " + QuotedHostText(cwd.c_str()));
  else
    trace.Mark("start", "working directory not known");
  // The settings in the order of their names, so that two traces compare line by line.
  std::vector<std::string> settings;
  bool system = false;
  for (const std::string& entry : env) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = std::string_view(entry).substr(0, eq);
    if (name == "SYSTEM") system = true;
    // Other variables, such as HOME, stay out of the trace.
    if (name != "SYSTEM" && name.substr(0, 9) != "JOINDOOR_") continue;
    settings.push_back(HostTextAsLine(name) + "=" +
                       QuotedHostText(std::string_view(entry).substr(eq + 1)));
  }
  std::sort(settings.begin(), settings.end());
  for (const std::string& setting : settings) trace.Mark("start", "setting " + setting);
  // SYSTEM set to an empty value counts as set and was listed above.
  if (!system) trace.Mark("start", "setting SYSTEM not set");
}

std::string TraceRefusedLine(std::string_view path, std::string_view why) {
  return "JOINDOOR_TRACE: " + QuotedHostText(path) + " " + std::string(why);
}

std::unique_ptr<Line> TracedLine(std::unique_ptr<Line> inner, Trace& trace, std::string name) {
  return std::make_unique<TracingLine>(std::move(inner), trace, std::move(name));
}

// One device's accesses, noted with its port number and register names.
class BusTrace::Sink final : public RegisterTrace {
 public:
  Sink(Trace& trace, TraceKind kind, std::uint16_t base, std::string name, int digits)
      : trace_(trace), kind_(kind), base_(base), name_(std::move(name)), digits_(digits) {}
  void Accessed(std::uint16_t offset, const char* reg, std::uint8_t value, bool write) override {
    // Asked first, so that an access costs no string building while its kind is off.
    if (!trace_.On(kind_)) return;
    trace_.Note(kind_, name_ + " " + Hex(base_ + offset, digits_) + (write ? " out " : " in  ") +
                           reg + " " + Hex(value, 2));
  }

 private:
  Trace& trace_;
  const TraceKind kind_;
  const std::uint16_t base_;
  const std::string name_;
  const int digits_;
};

BusTrace::BusTrace(Trace& trace) : trace_(trace) {}
// Defaulted after Sink's definition, since a unique_ptr can destroy a Sink only where the type is
// complete.
BusTrace::~BusTrace() = default;

RegisterTrace* BusTrace::UartSink(std::uint16_t base, std::string name) {
  sinks_.push_back(std::make_unique<Sink>(trace_, TraceKind::Uart, base, std::move(name), 3));
  // The pointer stays good when sinks_ grows, because only the owning pointers move; it ends with
  // the BusTrace.
  return sinks_.back().get();
}

RegisterTrace* BusTrace::PicSink(std::uint16_t base, std::string name) {
  sinks_.push_back(std::make_unique<Sink>(trace_, TraceKind::Pic, base, std::move(name), 2));
  return sinks_.back().get();
}

void BusTrace::InterruptTaken(std::uint8_t vector) {
  std::string irq;
  // The PC's usual vector ranges for its two interrupt controllers: 0x0C is IRQ 4, and 0x76 is
  // 0x76 - 0x70 + 8 = IRQ 14. A vector outside both is noted without an IRQ.
  if (vector >= 0x08 && vector < 0x10) irq = " (IRQ " + std::to_string(vector - 0x08) + ")";
  if (vector >= 0x70 && vector < 0x78) irq = " (IRQ " + std::to_string(vector - 0x70 + 8) + ")";
  trace_.Note(TraceKind::Irq, "vector " + Hex(vector, 2) + irq);
}
