#pragma once
// TelnetFilter: the telnet protocol on a line that has the ",telnet" option, over libtelnet.
//
// Towards the caller: the door's bytes go out with IAC (FFh) doubled, and at the start the door
// offers WILL ECHO, WILL SGA and WILL BINARY, so that a real client goes to character mode and
// stops echoing locally. From the caller: option negotiation, commands and subnegotiations are
// answered or dropped and never reach the door as keys; what is left is the caller's data, with
// Enter as one CR whether the client sent CR, CR LF or CR NUL.
//
// Garbage is safe: a lone IAC, an unknown option, or a subnegotiation that never ends costs the
// caller at most the bytes inside it. libtelnet stops buffering a subnegotiation after its limit
// and would hand the rest over as data; the filter keeps its own note of where a subnegotiation
// stands and drops everything inside one until IAC SE.
#include <cstddef>
#include <cstdint>
#include <string>

// What a telnet client said of itself when the line asked (a ",charset=auto" line): its
// terminal's name (TTYPE), its window's size (NAWS) and the character set it accepted
// (CHARSET). Each question is asked, then agreed to or refused, then answered.
struct TelnetClient {
  enum class State { NotAsked, Asked, Agreed, Refused, Answered };
  State ttype = State::NotAsked, naws = State::NotAsked, charset = State::NotAsked;
  std::string name;        // TTYPE IS: the terminal's name, as the client spells it
  int cols = 0, rows = 0;  // NAWS; 0 when not told
  std::string accepted;    // CHARSET ACCEPTED: the character set's name
  // The client has said anything at all to the questions (a peer that never does speaks no
  // telnet, or not to us).
  bool Heard() const {
    auto heard = [](State s) { return s != State::NotAsked && s != State::Asked; };
    return heard(ttype) || heard(naws) || heard(charset);
  }
  // Every question asked has been refused or answered.
  bool Settled() const {
    auto done = [](State s) {
      return s == State::NotAsked || s == State::Refused || s == State::Answered;
    };
    return done(ttype) && done(naws) && done(charset);
  }
};

struct telnet_t;
union telnet_event_t;

class TelnetFilter {
 public:
  TelnetFilter();
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // The door's opening offers (WILL ECHO, WILL SGA, WILL BINARY), appended to `out`.
  void Start(std::string& out);
  // Bytes from the caller: the door's share is appended to `in`, protocol replies to `out`.
  void Receive(const std::uint8_t* data, std::size_t size, std::string& in, std::string& out);
  // One byte of the door's output, escaped, appended to `out`.
  void Send(std::uint8_t byte, std::string& out);
  // Asks the client what it is: DO TTYPE, DO NAWS and WILL CHARSET, appended to `out`. The
  // answers are taken as they come (a client that agrees to TTYPE is sent TTYPE SEND, one that
  // agrees to CHARSET is offered UTF-8 and IBM437) and kept in Client().
  void Ask(std::string& out);
  const TelnetClient& Client() const { return client_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Data(const char* bytes, std::size_t size);
  void Negotiated(int type, unsigned char telopt);
  void Refused(std::uint8_t command, std::uint8_t option);
  void Subnegotiation(unsigned char telopt, const char* data, std::size_t size);
  // Moves the filter's own subnegotiation note on by one byte from the caller.
  void Track(std::uint8_t byte);

  enum class Raw { Data, Iac, Option, Sub, SubIac };
  telnet_t* telnet_ = nullptr;
  std::string* in_ = nullptr;
  std::string* out_ = nullptr;
  Raw raw_ = Raw::Data;
  std::uint8_t command_ = 0;  // the WILL, WONT, DO or DONT whose option comes next
  bool inside_sub_ = false;   // the byte being fed belongs to a subnegotiation
  bool after_cr_ = false;     // the last data byte was CR: a following LF or NUL is dropped
  TelnetClient client_;
};
