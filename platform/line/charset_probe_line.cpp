#include "platform/line/charset_probe_line.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/trace.h"
#include "platform/line/input_notice.h"
#include "platform/line/telnet.h"
#include "platform/line/utf8_line.h"

using terminal::AnswerScanner;
using terminal::Position;

// The line at the bottom: the caller's bytes go through the answer scanner while answers are
// looked for (during the probe and for a while after it); every other call goes straight on.
class CharsetProbeLine::Filter final : public Line {
 public:
  Filter(std::unique_ptr<Line> raw, CharsetProbeLine& owner)
      : raw_(std::move(raw)), owner_(owner) {}

  // During the probe: takes what the caller sent, answers to `answers` (malformed ones are
  // noted and dropped), keys kept for the door.
  void Collect(std::vector<Position>& answers) {
    while (raw_->Available() > 0) {
      const int b = raw_->Read();
      if (b < 0) break;
      const auto r = scanner_.Feed(static_cast<std::uint8_t>(b), keys_);
      if (r.kind == AnswerScanner::Scanned::Kind::Answer) {
        owner_.Note("answer " + Trace::Bytes(r.text));
        answers.push_back(r.at);
      } else if (r.kind == AnswerScanner::Scanned::Kind::Malformed) {
        owner_.Note("malformed answer " + Trace::Bytes(r.text) + ", dropped");
      }
    }
    held_since_.reset();
  }
  // The probe is over: answers that still come are taken out until `until`.
  void LateUntil(std::int64_t until) { late_until_ = until; }
  bool Filtering() const { return late_until_.has_value(); }

  // Once nothing is kept here and answers are no longer looked for, the caller's bytes come
  // straight from the line below.
  std::size_t Available() override {
    if (pos_ == keys_.size() && !late_until_) return raw_->Available();
    Fill();
    return keys_.size() - pos_;
  }
  int Read() override {
    if (pos_ == keys_.size() && !late_until_) return raw_->Read();
    if (Available() == 0) return -1;
    const int b = static_cast<std::uint8_t>(keys_[pos_++]);
    if (pos_ == keys_.size()) {
      keys_.clear();
      pos_ = 0;
    }
    return b;
  }
  void Write(std::uint8_t byte) override { raw_->Write(byte); }
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    raw_->WriteBlock(bytes, count);
  }
  void Flush() override { raw_->Flush(); }
  void DiscardOutput() override { raw_->DiscardOutput(); }
  std::size_t Pending() const override { return raw_->Pending(); }
  std::uint64_t Taken() const override { return raw_->Taken(); }
  void StopOutput() override { raw_->StopOutput(); }
  bool Carrier() override { return raw_->Carrier(); }
  bool Dsr() override { return raw_->Dsr(); }
  bool Cts() override { return raw_->Cts(); }
  bool Ri() override { return raw_->Ri(); }
  void SetDtr(bool on) override { raw_->SetDtr(on); }
  void SetRts(bool on) override { raw_->SetRts(on); }
  void SetSettings(const LineSettings& s) override { raw_->SetSettings(s); }
  void SetBreak(bool on) override { raw_->SetBreak(on); }
  LineSettings Settings() const override { return raw_->Settings(); }
  int Fd() const override { return raw_->Fd(); }
  int OutFd() const override { return raw_->OutFd(); }
  bool ReadsInput() override { return raw_->ReadsInput(); }
  bool CarrierNeedsLooking() override { return raw_->CarrierNeedsLooking(); }
  // A held Esc becomes a key with time alone, so a look must come while one is held.
  bool MayHaveNews() override {
    return pos_ != keys_.size() || scanner_.Holding() || raw_->MayHaveNews();
  }
  const std::atomic<std::uint32_t>* NewsWord() override { return raw_->NewsWord(); }
  void DropCarrier() override { raw_->DropCarrier(); }
  void Release() override { raw_->Release(); }
  const TelnetClient* AskTelnetClient() override { return raw_->AskTelnetClient(); }
  std::string AwaitedAt() const override { return raw_->AwaitedAt(); }
  Status Answer(int stopFd) override { return raw_->Answer(stopFd); }
  void EndGently(int waitMs) override { raw_->EndGently(waitMs); }
  void TellAndEnd(std::string_view text, int waitMs) override { raw_->TellAndEnd(text, waitMs); }

  Line& raw() { return *raw_; }

 private:
  void Fill() {
    if (pos_ != keys_.size()) return;
    keys_.clear();
    pos_ = 0;
    if (!late_until_) {
      while (raw_->Available() > 0) {
        const int b = raw_->Read();
        if (b < 0) break;
        keys_.push_back(static_cast<char>(b));
      }
      return;
    }
    const std::int64_t now = owner_.timing_.nowMs();
    if (now >= *late_until_) Stop();
    while (late_until_ && raw_->Available() > 0) {
      const int b = raw_->Read();
      if (b < 0) break;
      const std::size_t before = keys_.size();
      const auto r = scanner_.Feed(static_cast<std::uint8_t>(b), keys_);
      if (r.kind == AnswerScanner::Scanned::Kind::Answer)
        owner_.Note("late answer " + Trace::Bytes(r.text) + ", taken out");
      else if (r.kind == AnswerScanner::Scanned::Kind::Malformed)
        owner_.Note("late malformed answer " + Trace::Bytes(r.text) + ", taken out");
      if (keys_.size() > before) Stop();  // the caller's own key: answers are over
    }
    // What is left after the filtering stopped is the caller's, as it came.
    while (!late_until_ && raw_->Available() > 0) {
      const int b = raw_->Read();
      if (b < 0) break;
      keys_.push_back(static_cast<char>(b));
    }
    if (!late_until_) return;
    if (scanner_.Holding()) {
      if (!held_since_) held_since_ = now;
      if (now - *held_since_ >= kEscMs) Stop();
    } else {
      held_since_.reset();
    }
  }
  void Stop() {
    scanner_.Release(keys_);
    late_until_.reset();
    held_since_.reset();
  }

  std::unique_ptr<Line> raw_;
  CharsetProbeLine& owner_;
  AnswerScanner scanner_;
  std::string keys_;  // the caller's keys, ready for the door
  std::size_t pos_ = 0;
  std::optional<std::int64_t> late_until_, held_since_;
};

namespace {

std::int64_t HostNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void HostWait(Line& raw, int ms) {
  if (ms <= 0) return;
  const int fd = raw.Fd();
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    return;
  }
  pollfd p{fd, POLLIN, 0};
  // A signal cuts it short; the probe looks at its clock again. Input found here is news the
  // line's own notice may not have counted yet.
  if (::poll(&p, 1, ms) > 0) InputNotice::Poke();
}

// The client's own words as the trace shows them: printable ASCII, anything else as '?'.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::string Cup(const Position& at) {
  return "\x1B[" + std::to_string(at.row) + ";" + std::to_string(at.col) + "H";
}

}  // namespace

CharsetProbeLine::CharsetProbeLine(std::unique_ptr<Line> inner, Timing timing)
    : timing_(std::move(timing)) {
  if (!timing_.nowMs) timing_.nowMs = HostNowMs;
  if (!timing_.wait) timing_.wait = HostWait;
  auto filter = std::make_unique<Filter>(std::move(inner), *this);
  filter_ = filter.get();
  top_ = std::move(filter);
  // A telnet client is asked at once, so that its answers are in by the time the terminal is.
  (void)filter_->raw().AskTelnetClient();
}

CharsetProbeLine::~CharsetProbeLine() = default;

void CharsetProbeLine::Note(const std::string& text) {
  if (watch_.note) watch_.note("terminal " + text);
}

Line& CharsetProbeLine::Decided() {
  // Without a caller there is nobody to ask yet: a line that waits for its caller is asked
  // once one is there.
  if (!decision_ && filter_->raw().Carrier()) Probe();
  return *top_;
}

void CharsetProbeLine::Probe() {
  Line& raw = filter_->raw();
  const std::int64_t start = timing_.nowMs();
  const TelnetClient* client = raw.AskTelnetClient();
  if (client) Note("asks the telnet client: DO TTYPE, DO NAWS, WILL CHARSET");
  Note("asks where the cursor is, then again after a UTF-8 mark");
  const std::string first = std::string(terminal::kAskWhere) + std::string(terminal::kAskAfterMark);
  raw.WriteBlock(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  raw.Flush();

  std::vector<Position> answers;
  bool askedMore = false;
  std::int64_t lastAnswer = start;
  std::size_t seen = 0;
  for (;;) {
    // The carrier is looked at first: looking reads what has come, which Collect then takes.
    if (!raw.Carrier()) break;
    filter_->Collect(answers);
    raw.Flush();  // the telnet filter's replies (TTYPE SEND, the CHARSET offer)
    const std::int64_t now = timing_.nowMs();
    if (answers.size() > seen) {
      seen = answers.size();
      lastAnswer = now;
    }
    if (!answers.empty() && !askedMore) {
      // It answers: it may be asked where home is and how big the screen is, as the cursor
      // can be put back.
      askedMore = true;
      Note("asks where home is and where the bottom right corner is");
      const std::string more(terminal::kAskHomeAndSize);
      raw.WriteBlock(reinterpret_cast<const std::uint8_t*>(more.data()), more.size());
      raw.Flush();
    }
    // The earliest moment anything still awaited is due; nothing awaited ends the probe.
    std::optional<std::int64_t> due;
    auto await = [&](std::int64_t at) {
      if (at > now) due = due ? std::min(*due, at) : at;
    };
    if (answers.empty())
      await(start + kFirstAnswerMs);
    else if (answers.size() < 4)
      await(lastAnswer + kNextAnswerMs);
    // A telnet client answers the door's negotiation before its terminal sees the cursor
    // questions: one that has said nothing by the time the terminal has answered them all will
    // say nothing.
    if (client && !client->Settled() && (answers.size() < 4 || client->Heard()))
      await(start + kTelnetMs);
    if (!due) break;
    const std::int64_t until = std::min(*due, start + kWholeMs);
    if (until <= now) break;
    timing_.wait(raw, static_cast<int>(until - now));
  }

  terminal::Findings found;
  if (answers.size() > 0) found.where = answers[0];
  if (answers.size() > 1) found.afterMark = answers[1];
  if (answers.size() > 2) found.home = answers[2];
  if (answers.size() > 3) found.corner = answers[3];
  if (client) found.telnetCharset = client->accepted;
  terminal::Decision d = terminal::Decide(found);

  // The cursor goes back where it was, and the glyphs a code page 437 terminal showed for the
  // mark are blanked.
  if (askedMore) {
    const Position back = d.start.value_or(Position{1, 1});
    std::string tidy = Cup(back);
    if (d.moved && *d.moved > 0) tidy += std::string(std::min(*d.moved, 3), ' ') + Cup(back);
    raw.WriteBlock(reinterpret_cast<const std::uint8_t*>(tidy.data()), tidy.size());
  }

  int cols = d.size ? d.size->col : 0, rows = d.size ? d.size->row : 0;
  std::string name;
  if (client) {
    if (client->cols > 0 && client->rows > 0) {
      cols = client->cols;
      rows = client->rows;
    }
    name = client->name;
    if (!client->name.empty())
      Note("telnet client's terminal: \"" + Printable(client->name) + "\"");
    if (client->naws == TelnetClient::State::Answered)
      Note("telnet client's window: " + std::to_string(client->cols) + "x" +
           std::to_string(client->rows));
    if (client->charset == TelnetClient::State::Answered)
      Note("telnet client's charset: " + (client->accepted.empty()
                                              ? std::string("none accepted")
                                              : "\"" + Printable(client->accepted) + "\""));
  }
  description_ = terminal::Describe(d.utf8, cols, rows, name);
  Note(std::string("decided ") + (d.utf8 ? "UTF-8" : "code page 437") + ": " + d.why + " (" +
       std::to_string(timing_.nowMs() - start) + " ms)");
  if (d.utf8) top_ = std::make_unique<Utf8Line>(std::move(top_));
  decision_ = std::move(d);
  filter_->LateUntil(timing_.nowMs() + kLateMs);
  if (watch_.found) watch_.found(description_);
}
