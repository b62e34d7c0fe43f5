/*
 * Decides what an HTTP request or a WebSocket upgrade gets, reads the browser's short text
 * messages, and shares out the descriptors between connections and doors. Route answers plain
 * requests and CheckUpgrade the upgrade; both accept the token from the address or, through
 * CookieValue, from the cookie, and compare it with TokenMatches. ParseKey and ParseSight build on
 * Words and Number, and give nothing for malformed text rather than a partial result. The
 * functions share no changing state, so no order of calls is needed.
 */
#include "web/access.h"

#include <algorithm>
#include <charconv>

namespace web {

const std::vector<PageFile> kPageFiles = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/cp437.js", "cp437.js", "text/javascript; charset=utf-8"},
    {"/app.css", "app.css", "text/css; charset=utf-8"},
    {"/favicon.ico", "favicon.ico", "image/x-icon", true},
};

// Each byte gives two digits, the high half first, so the result is twice `size` long: the 24
// bytes of kTokenBytes make 48 characters.
std::string MakeToken(const unsigned char* random, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[random[i] >> 4];
    out += kHex[random[i] & 15];
  }
  return out;
}

bool TokenMatches(std::string_view token, std::string_view given) {
  // Equal lengths let the loop index both views. An empty token is refused here because two empty
  // strings would leave `diff` at 0 and count as a match.
  if (token.empty() || given.size() != token.size()) return false;
  // A differing bit stays set to the end of the loop, so `diff` is 0 only when all the bytes
  // agree.
  unsigned diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(token[i]) ^ static_cast<unsigned char>(given[i]);
  return diff == 0;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view part = header.substr(0, end);
    // The last part has no ';' after it; the header then becomes empty, which ends the loop.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The name must be all that stands before the first '=', so a longer name with the same ending
    // does not match, and a value may itself hold '='. The first match wins.
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name)
      return std::string(part.substr(eq + 1));
  }
  return "";
}

// The order of the checks matters: the token comes before the lookup of the closed paths, so
// without it a known and an unknown path both get 403, and 404 is told only to a holder of the
// token.
Answer Route(const Request& request, std::string_view token) {
  Answer a;
  if (request.method != "GET") {
    a.status = 405;
    return a;
  }
  for (const PageFile& f : kPageFiles)
    if (f.open && request.path == f.path) {
      a.status = 200;
      a.file = f.file;
      a.mime = f.mime;
      return a;
    }
  // Kept apart from the cookie's check because it decides `setCookie` below: a request that has
  // the token only in its cookie is not sent it again.
  const bool inAddress = TokenMatches(token, request.queryToken);
  if (!inAddress && !TokenMatches(token, CookieValue(request.cookie, kCookieName))) {
    a.status = 403;
    return a;
  }
  for (const PageFile& f : kPageFiles)
    if (request.path == f.path) {
      a.status = 200;
      a.file = f.file;
      a.mime = f.mime;
      a.setCookie = inAddress;
      return a;
    }
  a.status = 404;
  return a;
}

std::string_view RefusalText(int status) {
  switch (status) {
    case 403:
      return "This page needs the token joindoor-web printed at start (the address with "
             "?token=, or the web.token file in the views directory).";
    case 405:
      return "Only GET is answered here.";
    default:
      return "There is no such page.";
  }
}

namespace {

// A request's text in a refusal's line: printable ASCII, at most 200 characters.
std::string Shown(std::string_view text) {
  std::string out(text.substr(0, 200));
  // A byte above 0x7E is replaced whether `char` is signed (it is then below 0x20) or not. A UTF-8
  // character becomes one '?' for each of its bytes.
  for (char& c : out)
    if (c < 0x20 || c > 0x7E) c = '?';
  return out;
}

}  // namespace

// The first check that fails gives the message, in the order path, Origin, token. Text from the
// request goes into it only through Shown, which keeps it to one line.
Status CheckUpgrade(const Upgrade& upgrade, std::string_view token,
                    const std::vector<std::string>& allowedOrigins) {
  if (upgrade.path != "/ws")
    return Error{"The page's WebSocket is at /ws, not " + Shown(upgrade.path) + "."};
  if (upgrade.origin.empty())
    return Error{
        "The WebSocket request has no Origin header: only a browser's page connects here."};
  if (!OriginAllowed(upgrade.origin, upgrade.host, allowedOrigins))
    return Error{
        "The WebSocket's Origin " + Shown(upgrade.origin) + " is not the page's own (" +
        (upgrade.host.empty() ? std::string("no Host header") : "host " + Shown(upgrade.host)) +
        "): start joindoor-web with --origin " + Shown(upgrade.origin) +
        " to allow it (a reverse proxy's), or keep the Host header in the proxy."};
  if (!TokenMatches(token, CookieValue(upgrade.cookie, kCookieName)) &&
      !TokenMatches(token, upgrade.queryToken))
    return Error{
        "The WebSocket needs the token joindoor-web printed at start: open the page with "
        "?token= first (it keeps the token in a cookie)."};
  return Ok();
}

bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed) {
  if (origin.empty()) return false;
  // Compared before the host is needed, so a listed origin passes even without a Host header.
  if (std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) return true;
  if (host.empty()) return false;
  // The origin must be the scheme and the host with nothing after them. The sizes are compared
  // first, so the later substr cannot start past the end.
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.size() == scheme.size() + host.size() && origin.substr(0, scheme.size()) == scheme &&
        origin.substr(scheme.size()) == host)
      return true;
  return false;
}

namespace {

// A decimal number from 0 to `max`, all of `text`, without leading zeros.
std::optional<int> Number(std::string_view text, int max) {
  // Nine digits at most fit in an int, so the value cannot overflow. "0" itself is taken, "07" is
  // not.
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes a minus sign and stops at the first character that is no digit without an
  // error, so "6a" reads as 6; the checks of `end` and of the sign refuse both.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max)
    return std::nullopt;
  return value;
}

// The words of `text` between single blanks (one blank more makes an empty word); nothing for a
// trailing blank or for more than `most` words.
std::optional<std::vector<std::string_view>> Words(std::string_view text, std::size_t most) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    // Tested before a word is added, so a text with too many words is refused, not cut short. An
    // empty text gives an empty list, which the callers turn down.
    if (words.size() == most) return std::nullopt;
    const std::size_t sp = text.find(' ');
    words.push_back(text.substr(0, sp));
    if (sp == std::string_view::npos) break;
    text.remove_prefix(sp + 1);
    if (text.empty()) return std::nullopt;  // a trailing blank
  }
  return words;
}

}  // namespace

std::optional<NodeKey> ParseKey(std::string_view text) {
  const auto said = Words(text, 4);
  if (!said) return std::nullopt;
  const std::vector<std::string_view>& words = *said;
  if (words.size() != 4 || words[0] != "key") return std::nullopt;
  auto id = Number(words[1], 999'999'999), ch = Number(words[2], 255), scan = Number(words[3], 255);
  // Exactly one of CH and SCAN must be nonzero: "65 0" and "0 72" pass, "0 0" and "65 30" do not.
  if (!id || !ch || !scan || *id < 1 || ((*ch != 0) == (*scan != 0))) return std::nullopt;
  return NodeKey{*id, view::Key{static_cast<std::uint8_t>(*ch), static_cast<std::uint8_t>(*scan)}};
}

std::optional<Sight> ParseSight(std::string_view text) {
  // One word more than the ids, for "see" or "open" itself.
  const auto said = Words(text, kMaxInSight + 1);
  if (!said) return std::nullopt;
  const std::vector<std::string_view>& words = *said;
  if (words.empty() || (words[0] != "see" && words[0] != "open")) return std::nullopt;
  Sight sight;
  sight.open = words[0] == "open";
  if (sight.open && words.size() != 2) return std::nullopt;
  for (std::size_t i = 1; i < words.size(); ++i) {
    auto id = Number(words[i], 999'999'999);
    // An id of 0 has a meaning only after "open".
    if (!id || (*id < 1 && !sight.open)) return std::nullopt;
    sight.ids.push_back(*id);
  }
  return sight;
}

ConnectionLimits LimitsFor(long descriptors) {
  // A quarter for the doors and the rest, and never fewer than a handful.
  const long reserve = std::max(16L, descriptors / 4);
  ConnectionLimits limits;
  limits.library = static_cast<int>(std::clamp(descriptors - reserve, 8L, long{kMaxConnections}));
  // The library has at least 8, so half of it is at least 4 and leaves room for connections with
  // the token.
  limits.untrusted = std::clamp(limits.library / 2, 1, kMaxUntrusted);
  // The program's own: standard input and output, the library's wake-up pipe and random
  // numbers, the signals, a directory being read, a page's file being sent.
  constexpr long kOwn = 8;
  // 1024 - 768 - 8 leaves 248 doors. With 10 descriptors the sum is negative and one door is still
  // watched.
  limits.doors = static_cast<int>(std::max(1L, descriptors - limits.library - kOwn));
  return limits;
}

}  // namespace web
