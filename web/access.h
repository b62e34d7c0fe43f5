#pragma once
// Who may see and steer the board: the secret token, the requests the server answers, the
// WebSocket's Origin, and the keys a browser sends. Pure rules, apart from the server's library,
// so that every case can be tried on its own.
//
// Every request needs the token: as `?token=` in the address (the URL printed at start) or in
// the cookie that the page's first answer sets. The token is compared in constant time. Only GET
// is answered; the page's files are a fixed set, so no part of an address names a file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/view/view_protocol.h"

namespace web {

inline constexpr std::string_view kCookieName = "joindoor_web_token";
inline constexpr std::size_t kTokenBytes = 24;

// The token from `random` bytes: lower-case hex.
std::string MakeToken(const unsigned char* random, std::size_t size);
// Whether `given` is the token; never true for an empty token. The time taken does not depend on
// where the two differ.
bool TokenMatches(std::string_view token, std::string_view given);
// The value of cookie `name` in a Cookie header ("a=1; b=2"); empty when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the address without its query
  std::string queryToken;
  std::string cookie;  // the Cookie header
};

struct Answer {
  int status = 404;
  std::string file;        // for 200: the page's file to send (a name of kPageFiles)
  std::string mime;        // its type
  bool setCookie = false;  // the token came in the address: the answer sets the cookie
};

// The page's files, by the address they are served at. An open one (the icon, which a browser
// asks for on every page, the refusals among them) is served without the token.
struct PageFile {
  std::string_view path, file, mime;
  bool open = false;
};
extern const std::vector<PageFile> kPageFiles;

Answer Route(const Request& request, std::string_view token);
// The one line that goes with a refusal of `status` (403, 404, 405), for the sysop who reads it.
std::string_view RefusalText(int status);

// Why a WebSocket upgrade is refused, in one line for the sysop (who may be setting up a reverse
// proxy): the address is not /ws, the Origin is not the page's own nor one allowed, or the token
// is neither in the cookie nor in the address. Passes when it is let in.
struct Upgrade {
  std::string path, origin, host, cookie, queryToken;
};
Status CheckUpgrade(const Upgrade& upgrade, std::string_view token,
                    const std::vector<std::string>& allowedOrigins);

// Whether a WebSocket from `origin` may connect to a server reached as `host` (the Host header):
// the page's own origin (the same host and port, over http or https, as from a reverse proxy
// that keeps the Host header), or one of `allowed` given in full ("https://bbs.example.org").
bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed);

// A browser's key for a door: "key ID CH SCAN" in decimal, ID the door's on the board, a
// character (CH 1-255, SCAN 0) or an extended key (CH 0, SCAN 1-255). Nothing for anything else.
struct NodeKey {
  int id = 0;
  view::Key key;
};
std::optional<NodeKey> ParseKey(std::string_view text);

// What a browser has in sight, so that screens go only to where they are seen: "see ID ID ..."
// (the board's rows it shows, at most kMaxInSight, none for "see") or "open ID" (the node it
// shows full size; 0 for none). Nothing for anything else.
struct Sight {
  bool open = false;
  std::vector<int> ids;  // "open": one
};
inline constexpr std::size_t kMaxInSight = 256;
std::optional<Sight> ParseSight(std::string_view text);

// How many connections the server takes with `descriptors` open descriptors at most: the
// library's own (its listening socket and wake-up pipe among them) and, of those, the ones that
// have not yet shown the token. The rest of the descriptors are kept for the doors' sockets, the
// page's files and the program, so that accepting never runs the process out of them; a
// connection past the first figure waits in the system's queue, one past the second is closed,
// a door past the third is watched once another has ended.
struct ConnectionLimits {
  int library = 0;    // descriptors the library may hold
  int untrusted = 0;  // connections without the token
  int doors = 0;      // doors watched at once (one socket each), within the rest
};
inline constexpr int kMaxConnections = 4096;
inline constexpr int kMaxUntrusted = 64;
ConnectionLimits LimitsFor(long descriptors);
// A connection that has sent no request this long after it came is closed.
inline constexpr int kRequestSecs = 5;

}  // namespace web
