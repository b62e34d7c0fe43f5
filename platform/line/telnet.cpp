#include "platform/line/telnet.h"

#include <libtelnet.h>

#include <algorithm>

namespace {

constexpr std::uint8_t kIac = 255, kSb = 250;
constexpr std::uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;
// CHARSET (RFC 2066) and its subnegotiation's commands; libtelnet has no name for them.
constexpr unsigned char kCharset = 42;
constexpr char kCharsetRequest = 1, kCharsetAccepted = 2, kCharsetRejected = 3;
// The character sets offered, in the order the door prefers them.
constexpr char kCharsetOffer[] = "\x01;UTF-8;IBM437";

// What the door does itself (ECHO, SGA, BINARY) and lets the caller do (SGA, BINARY). Every
// other option is refused by libtelnet's negotiation.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetFilter::TelnetFilter() {
  telnet_ = telnet_init(kOptions, &TelnetFilter::OnEvent, 0, this);
}

TelnetFilter::~TelnetFilter() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetFilter::Start(std::string& out) {
  if (!telnet_) return;
  out_ = &out;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  out_ = nullptr;
}

void TelnetFilter::Receive(const std::uint8_t* data, std::size_t size, std::string& in,
                           std::string& out) {
  if (!telnet_) return;
  in_ = &in;
  out_ = &out;
  // Fed one byte at a time, so that each data event can be matched to the byte it came from
  // and dropped when that byte sits inside a subnegotiation.
  for (std::size_t i = 0; i < size; ++i) {
    inside_sub_ = raw_ == Raw::Sub || raw_ == Raw::SubIac;
    Track(data[i]);
    telnet_recv(telnet_, reinterpret_cast<const char*>(data + i), 1);
  }
  inside_sub_ = false;
  in_ = nullptr;
  out_ = nullptr;
}

void TelnetFilter::Send(std::uint8_t byte, std::string& out) {
  if (!telnet_) return;
  out_ = &out;
  const char c = static_cast<char>(byte);
  telnet_send(telnet_, &c, 1);
  out_ = nullptr;
}

void TelnetFilter::Ask(std::string& out) {
  if (!telnet_ || client_.ttype != TelnetClient::State::NotAsked) return;
  out_ = &out;
  client_.ttype = client_.naws = client_.charset = TelnetClient::State::Asked;
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_WILL, kCharset);
  out_ = nullptr;
}

void TelnetFilter::Negotiated(int type, unsigned char telopt) {
  using State = TelnetClient::State;
  auto settle = [](State& s, State to) {
    if (s == State::Asked || s == State::Agreed) s = to;
  };
  if (type == TELNET_EV_WILL && telopt == TELNET_TELOPT_TTYPE && client_.ttype == State::Asked) {
    client_.ttype = State::Agreed;
    telnet_ttype_send(telnet_);
  } else if (type == TELNET_EV_WILL && telopt == TELNET_TELOPT_NAWS) {
    settle(client_.naws, State::Agreed);
  } else if (type == TELNET_EV_DO && telopt == kCharset && client_.charset == State::Asked) {
    client_.charset = State::Agreed;
    telnet_subnegotiation(telnet_, kCharset, kCharsetOffer, sizeof kCharsetOffer - 1);
  }
}

void TelnetFilter::Refused(std::uint8_t command, std::uint8_t option) {
  using State = TelnetClient::State;
  auto settle = [](State& s) {
    if (s == State::Asked || s == State::Agreed) s = State::Refused;
  };
  if (command == kWont && option == TELNET_TELOPT_TTYPE) settle(client_.ttype);
  if (command == kWont && option == TELNET_TELOPT_NAWS) settle(client_.naws);
  if (command == kDont && option == kCharset) settle(client_.charset);
}

void TelnetFilter::Subnegotiation(unsigned char telopt, const char* data, std::size_t size) {
  using State = TelnetClient::State;
  if (client_.ttype == State::NotAsked) return;  // nothing was asked: nothing is taken
  // The client's own words are kept short: a name, a character set.
  auto text = [&](std::size_t from) {
    std::string s(data + from, std::min<std::size_t>(size - from, 64));
    return s;
  };
  if (telopt == TELNET_TELOPT_TTYPE && size >= 1 && data[0] == TELNET_TTYPE_IS) {
    if (client_.name.empty()) client_.name = text(1);
    client_.ttype = State::Answered;
  } else if (telopt == TELNET_TELOPT_NAWS && size == 4) {
    // Width and height, each two bytes high byte first (an FFh in them came doubled and
    // libtelnet has undone that); a window resized later sends them again.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    client_.cols = b(0) << 8 | b(1);
    client_.rows = b(2) << 8 | b(3);
    client_.naws = State::Answered;
  } else if (telopt == kCharset && size >= 1 &&
             (data[0] == kCharsetAccepted || data[0] == kCharsetRejected)) {
    if (data[0] == kCharsetAccepted) client_.accepted = text(1);
    client_.charset = State::Answered;
  } else if (telopt == kCharset && size >= 1 && data[0] == kCharsetRequest) {
    // The client offers character sets of its own accord; none is taken, as the door's own
    // offer decides.
    const char rejected = kCharsetRejected;
    telnet_subnegotiation(telnet_, kCharset, &rejected, 1);
  }
}

void TelnetFilter::Track(std::uint8_t byte) {
  switch (raw_) {
    case Raw::Data:
      if (byte == kIac) raw_ = Raw::Iac;
      break;
    case Raw::Iac:
      if (byte == kSb)
        raw_ = Raw::Sub;
      else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
        raw_ = Raw::Option;
        command_ = byte;
      } else
        raw_ = Raw::Data;  // a command, or IAC IAC (a data FFh)
      break;
    case Raw::Option:
      // libtelnet tells of a refusal only for an option that was on; one the door asked for
      // and the client turned down is noted here.
      Refused(command_, byte);
      raw_ = Raw::Data;
      break;
    case Raw::Sub:
      if (byte == kIac) raw_ = Raw::SubIac;
      break;
    case Raw::SubIac:
      // IAC SE ends it; IAC IAC is an FFh inside it; IAC and any other command cuts it short,
      // as libtelnet treats it.
      raw_ = byte == kIac ? Raw::Sub : Raw::Data;
      break;
  }
}

void TelnetFilter::Data(const char* bytes, std::size_t size) {
  if (inside_sub_ || in_ == nullptr) return;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (after_cr_ && (c == '\n' || c == '\0')) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    in_->push_back(c);
  }
}

void TelnetFilter::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto& filter = *static_cast<TelnetFilter*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      filter.Data(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (filter.out_) filter.out_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      filter.Negotiated(event->type, event->neg.telopt);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      filter.Subnegotiation(event->sub.telopt, event->sub.buffer, event->sub.size);
      break;
    default:
      // Negotiation is answered by libtelnet itself (through SEND events); commands,
      // subnegotiations, warnings and errors carry nothing for the door.
      break;
  }
}
