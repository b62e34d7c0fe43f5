#include "platform/line/telnet.h"

#include <libtelnet.h>

namespace {

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240;
constexpr std::uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;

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

void TelnetFilter::Track(std::uint8_t byte) {
  switch (raw_) {
    case Raw::Data:
      if (byte == kIac) raw_ = Raw::Iac;
      break;
    case Raw::Iac:
      if (byte == kSb)
        raw_ = Raw::Sub;
      else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont)
        raw_ = Raw::Option;
      else
        raw_ = Raw::Data;  // a command, or IAC IAC (a data FFh)
      break;
    case Raw::Option:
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
    default:
      // Negotiation is answered by libtelnet itself (through SEND events); commands,
      // subnegotiations, warnings and errors carry nothing for the door.
      break;
  }
}
