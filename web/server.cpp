#include "web/server.h"

#include <libwebsockets.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include "platform/host/descriptors.h"
#include "platform/host/dir_watch.h"
#include "platform/host/signals.h"
#include "platform/view/private_file.h"
#include "platform/view/view_client.h"
#include "platform/view/view_dir.h"
#include "platform/view/view_publisher.h"
#include "web/access.h"
#include "web/board.h"

namespace web {

namespace {

// How often the directories are looked at for new doors while one of them cannot be watched
// (neither it nor the directory it is to be made in is there).
constexpr int kUnwatchedScanMillis = 1000;
// A door that takes no connection, or does not send its header in time, is tried again after
// this, doubling at each failure up to the most.
constexpr long long kRetryMillis = 1000;
constexpr long long kMaxRetryMillis = 30'000;
// The browsers held back by the frame rate are woken on a grid of this many milliseconds.
constexpr long long kCoalesceMillis = 10;
// The descriptors the library keeps a table for, the doors' sockets among them.
constexpr long kMaxTable = 65536;
// A browser sends keys and what it has in sight: "see" and the ids of the rows it shows.
constexpr std::size_t kMaxText = 16 + 10 * kMaxInSight;
constexpr std::string_view kProtocol = "joindoor-web";
// The protocol of the descriptors the server's loop adopts (the doors' sockets and its own).
constexpr std::string_view kDoorProtocol = "joindoor-fd";

// The steady clock drives scans, update intervals and expiry, so setting the system time does not
// disturb them.
long long MonotonicMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wall-clock seconds, used for the node list only; they can jump, so intervals must not be
// measured with them.
long long UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A header of the request, or empty.
std::string Header(lws* wsi, lws_token_indexes which) {
  int n = lws_hdr_total_length(wsi, which);
  // A missing header has length 0. One longer than 8192 bytes is treated as missing too.
  if (n <= 0 || n > 8192) return "";
  // The extra byte is room for the NUL that the library writes; the resize below then trims the
  // string to its text.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  if (lws_hdr_copy(wsi, out.data(), n + 1, which) < 0) return "";
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string QueryToken(lws* wsi) {
  char buf[128];
  // The fragment "token=..." is copied whole; what comes back points at its value.
  const char* value = lws_get_urlarg_by_name(wsi, "token=", buf, sizeof buf);
  // The value points into buf, so it has to be copied into the returned string before buf goes
  // away.
  return value ? value : "";
}

// The Node number of a socket's name node<N>.sock, or 0.
int NodeOfName(const std::string& name) {
  constexpr std::string_view kPrefix = "node", kSuffix = ".sock";
  // Twelve characters is the length of "node255.sock", so at most three digits get through and the
  // sum below cannot overflow.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.size() > 12 ||
      name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return 0;
  int node = 0;
  for (std::size_t i = kPrefix.size(); i < name.size() - kSuffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    // For "node12.sock" this gives 1, then 1 * 10 + 2 = 12.
    node = node * 10 + (name[i] - '0');
  }
  return node >= 1 && node <= 255 ? node : 0;
}

int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len);

// What the library logs once the server runs goes to standard error, at most a line a second:
// a fault that repeats (a peer that keeps failing) cannot flood the journal or the terminal.
void LibraryLog(int level, const char* line) {
  (void)level;
  static long long last = -1000;
  static long held = 0;
  const long long now = MonotonicMillis();
  if (now - last < 1000) {
    ++held;
    return;
  }
  last = now;
  std::string text = line ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (held > 0) text += " (and " + std::to_string(held) + " more lines held back)";
  held = 0;
  std::fprintf(stderr, "joindoor-web: the web library: %s\n", text.c_str());
}

}  // namespace

struct Server::Impl {
  Settings settings;
  std::string token;
  std::string tokenPath;
  int port = 0;
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  std::unique_ptr<Signals> signals;  // made after the library, which sets SIGPIPE its own way
  SignalActions actions;
  bool stop = false;
  bool stopping = false;  // the library is being taken down, with every connection
  Board board;
  // A timer of the library's, and what it is for.
  struct Timer {
    lws_sorted_usec_list_t sul;  // first, so that the timer's callback finds its owner
    Impl* owner = nullptr;
    lws* wsi = nullptr;  // a browser's
  };
  // Each door's socket is a descriptor in the library's loop: it is read when it is readable.
  struct Door {
    std::string dir;
    int node = 0;
    std::string board, user;
    std::unique_ptr<ViewClient> client;
    lws* wsi = nullptr;
    long long since = 0;  // when it was connected
    int id = 0;           // on the board, once its header has come
  };
  std::map<lws*, Door> doors;
  // Doors that took no connection or did not answer, and when each is tried again.
  struct Retry {
    long long at = 0;
    long long delay = kRetryMillis;
    bool busy = true;  // a door that answers but takes no connection; else nobody answered
  };
  std::map<std::pair<std::string, int>, Retry> retries;
  DirWatch dirWatch;
  lws* signalWsi = nullptr;
  lws* watchWsi = nullptr;
  struct Browser {
    explicit Browser(long long interval) : watch(interval) {}
    Timer due{};  // set while it is held back by the frame rate
    Watch watch;
  };
  std::map<lws*, std::unique_ptr<Browser>> browsers;
  // Connections that have not shown the token yet, and how many of them are let in at once.
  ConnectionLimits limits;
  std::vector<lws*> untrusted;  // oldest first
  Timer scanTimer{}, headerTimer{}, expireTimer{};
  lws_protocols protocols[4]{};

  ~Impl() {
    stopping = true;
    for (auto& [wsi, b] : browsers) lws_sul_cancel(&b->due.sul);
    if (context) lws_context_destroy(context);
    // The token dies with the server; a file another server has written since is left alone.
    if (!tokenPath.empty()) {
      std::string held;
      std::getline(std::ifstream(tokenPath), held);
      std::error_code ec;
      if (held == token) std::filesystem::remove(tokenPath, ec);
    }
  }

  void Arm(Timer& t, long long inMillis, sul_cb_t cb) {
    t.owner = this;
    lws_sul_schedule(context, 0, &t.sul, cb, std::max(0LL, inMillis) * LWS_US_PER_MS + 1);
  }
  static Impl& Of(lws_sorted_usec_list_t* sul) { return *reinterpret_cast<Timer*>(sul)->owner; }

  // The directories the doors publish in: the one given, or those joindoor-view looks in.
  std::vector<ViewPlace> Places() {
    if (!settings.dir.empty()) {
      std::vector<ViewPlace> places{ViewPlace{settings.dir, "", ""}};
      for (const std::string& dir : settings.moreDirs) places.push_back(ViewPlace{dir, "", ""});
      return places;
    }
    Result<std::vector<ViewPlace>> places = ViewerPlaces(ViewHost::FromProcess());
    return places ? *places : std::vector<ViewPlace>();
  }
  // The directories whose changes say that a door may have come: the places, and where new
  // places are made.
  std::vector<std::string> Watched(const std::vector<ViewPlace>& places) {
    std::vector<std::string> dirs;
    if (!settings.dir.empty()) {
      // The places themselves, below.
    } else {
      dirs = ViewerRoots(ViewHost::FromProcess());
      for (const ViewPlace& p : places) dirs.push_back(ViewRootOf(p.dir));
    }
    for (const ViewPlace& p : places) dirs.push_back(p.dir);
    return dirs;
  }

  bool Watching(const std::string& dir, int node) const {
    for (const auto& [wsi, d] : doors)
      if (d.node == node && d.dir == dir) return true;
    return false;
  }

  // Looks for doors not yet watched, and watches the directories for the next ones.
  void Scan() {
    const long long now = MonotonicMillis();
    const std::vector<ViewPlace> places = Places();
    bool blind = false;
    for (const std::string& dir : Watched(places))
      if (!dirWatch.Watch(dir) && !dirWatch.Watch(std::filesystem::path(dir).parent_path()))
        blind = true;
    std::optional<long long> next;
    if (blind) next = kUnwatchedScanMillis;
    for (const ViewPlace& place : places) {
      std::error_code ec;
      std::filesystem::directory_iterator it(place.dir, ec);
      if (ec) continue;  // not there yet: no door has published
      for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        int node = NodeOfName(it->path().filename().string());
        if (node == 0 || Watching(place.dir, node)) continue;
        // Each door is a descriptor: past the doors planned for, the next is watched once
        // another has ended, and the connections keep what was planned for them.
        if (doors.size() >= static_cast<std::size_t>(limits.doors)) continue;
        auto retry = retries.find({place.dir, node});
        if (retry != retries.end() && retry->second.at > now) {
          const long long in = retry->second.at - now;
          if (!next || in < *next) next = in;
          continue;
        }
        bool busy = false;
        ViewClient::Connected c =
            ViewClient::ConnectNow(ViewPublisher::SocketPath(place.dir, node), busy);
        if (!c) {
          // A hung door is tried again later, and so is a socket nobody answers on: a door
          // that has just made its socket listens a moment later, and one left behind by a door
          // that is gone is tried less and less often until the next door replaces it.
          const long long in = Later(place.dir, node, now, busy);
          if (!next || in < *next) next = in;
          continue;
        }
        lws_sock_file_fd_type fd{};
        fd.filefd = (*c)->Fd();
        lws* wsi = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, fd,
                                              kDoorProtocol.data(), nullptr);
        if (!wsi) continue;
        (*c)->HandOver();  // the library closes it with the connection
        Door& d = doors[wsi];
        d.dir = place.dir;
        d.node = node;
        d.board = place.board.empty() ? place.dir : place.board;
        d.user = place.user;
        d.client = std::move(*c);
        d.wsi = wsi;
        d.since = now;
        ArmHeaderCheck(now);
      }
    }
    // The next look is armed for the soonest retry, and for none when no door waits for one
    // (a look armed earlier may have been overtaken by a change in the directories).
    if (next)
      Arm(scanTimer, *next, [](lws_sorted_usec_list_t* sul) { Of(sul).Scan(); });
    else
      lws_sul_cancel(&scanTimer.sul);
  }

  // Door `node` of `dir` is tried again later: how much later (milliseconds).
  long long Later(const std::string& dir, int node, long long now, bool busy = true) {
    auto [it, fresh] = retries.try_emplace({dir, node});
    it->second.busy = busy;
    if (!fresh) it->second.delay = std::min(it->second.delay * 2, kMaxRetryMillis);
    it->second.at = now + it->second.delay;
    return it->second.delay;
  }

  // The doors that have not sent their header in time are dropped, to be tried again later.
  // The check is armed for the oldest door still waiting, and for none once every header has
  // come: an idle server has no timer left to wake it.
  void ArmHeaderCheck(long long now) {
    std::optional<long long> first;
    for (const auto& [wsi, d] : doors)
      if (d.id == 0 && (!first || d.since < *first)) first = d.since;
    if (first)
      Arm(headerTimer, *first + ViewPublisher::kHeaderMillis - now,
          [](lws_sorted_usec_list_t* sul) { Of(sul).CheckHeaders(); });
    else
      lws_sul_cancel(&headerTimer.sul);
  }
  void CheckHeaders() {
    const long long now = MonotonicMillis();
    std::optional<long long> next;
    for (auto& [wsi, d] : doors) {
      if (d.id != 0 || d.since + ViewPublisher::kHeaderMillis > now) continue;
      const long long in = Later(d.dir, d.node, now);
      if (!next || in < *next) next = in;
      d.since = now + kMaxRetryMillis;  // not counted again while it closes
      lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
    if (next) Arm(scanTimer, *next, [](lws_sorted_usec_list_t* sul) { Of(sul).Scan(); });
    ArmHeaderCheck(now);
  }

  // What a door sent; false when it is gone.
  bool ReadDoor(Door& d) {
    const long long now = MonotonicMillis();
    std::vector<view::Message> messages;
    ViewClient::Status s = d.client->Receive(messages);
    if (d.id == 0 && d.client->HeaderSeen()) {
      d.id = board.Started(d.board, d.node, d.user);
      retries.erase({d.dir, d.node});
      ArmHeaderCheck(now);
    }
    for (const view::Message& m : messages) board.Take(d.id, m, now);
    if (s != ViewClient::Status::Open && d.id != 0) {
      board.Gone(d.id,
                 s == ViewClient::Status::Bad
                     ? "the door sent what this server does not understand: " + d.client->Error()
                     : "the door ended without saying why (it may have crashed)",
                 now);
      ArmExpiry(now);
    }
    WakeBrowsers();
    return s == ViewClient::Status::Open;
  }

  // Nodes whose door ended leave the board when their time is up.
  void ArmExpiry(long long now) {
    std::optional<long long> first;
    for (const auto& [id, n] : board.Nodes())
      if (n.ended && (!first || n.endedAt < *first)) first = n.endedAt;
    if (first)
      Arm(expireTimer, *first + kEndedShownMillis - now, [](lws_sorted_usec_list_t* sul) {
        Impl& impl = Of(sul);
        const long long at = MonotonicMillis();
        impl.board.Expire(at);
        impl.WakeBrowsers();
        impl.ArmExpiry(at);
      });
  }

  // Each browser behind the board is asked to be written to now, or when its interval is over.
  void WakeBrowsers() {
    const long long now = MonotonicMillis();
    for (auto& [wsi, b] : browsers) Wake(wsi, *b, now);
  }
  void Wake(lws* wsi, Browser& b, long long now) {
    std::optional<long long> due = b.watch.NextDue(board, now);
    if (!due) return;
    if (*due <= now) {
      lws_sul_cancel(&b.due.sul);
      lws_callback_on_writable(wsi);
      return;
    }
    if (lws_dll2_is_detached(&b.due.sul.list)) {
      b.due.wsi = wsi;
      // Past the due millisecond (the clock is read in whole milliseconds, and a timer that
      // fires within it would find the update not due yet), on a grid of kCoalesceMillis, so
      // that browsers due at about the same time are woken together, with one wait.
      const long long at = (*due + kCoalesceMillis) / kCoalesceMillis * kCoalesceMillis;
      Arm(b.due, at - now, [](lws_sorted_usec_list_t* sul) {
        lws_callback_on_writable(reinterpret_cast<Timer*>(sul)->wsi);
      });
    }
  }

  // The adopted descriptors: the doors' sockets, the signals' pipe and the directories' watch.
  int OnDescriptor(lws* wsi, lws_callback_reasons reason) {
    if (reason == LWS_CALLBACK_RAW_RX_FILE) {
      if (wsi == signalWsi) {
        signals->Dispatch(actions);
        if (stop) lws_cancel_service(context);
        return 0;
      }
      if (wsi == watchWsi) {
        if (!dirWatch.Drain()) return 0;
        // A socket nobody answered on may be a new door's now: it is tried at once.
        for (auto it = retries.begin(); it != retries.end();)
          it = it->second.busy ? std::next(it) : retries.erase(it);
        Scan();
        return 0;
      }
      auto it = doors.find(wsi);
      if (it == doors.end()) return -1;
      return ReadDoor(it->second) ? 0 : -1;
    }
    if (reason == LWS_CALLBACK_RAW_CLOSE_FILE) {
      if (wsi == signalWsi) signalWsi = nullptr;
      if (wsi == watchWsi) watchWsi = nullptr;
      auto it = doors.find(wsi);
      if (it == doors.end()) return 0;
      // What came before the door hung up is still taken (the descriptor is still open here).
      if (it->second.id != 0 && !stopping) ReadDoor(it->second);
      const bool waited = it->second.id == 0;
      doors.erase(it);
      if (waited && !stopping) ArmHeaderCheck(MonotonicMillis());
      // The node's next door may have made its socket while this one was still watched, and a
      // door past the planned number may be waiting for this one's place (unless the server is
      // stopping: then every door's connection closes).
      if (!stopping) Scan();
    }
    return 0;
  }

  // A connection has shown the token (or is gone): it no longer counts against the limit.
  void Trust(lws* wsi) {
    auto it = std::find(untrusted.begin(), untrusted.end(), wsi);
    if (it != untrusted.end()) untrusted.erase(it);
  }

  // ---- HTTP ----------------------------------------------------------------------------

  int ServeHttp(lws* wsi, const char* uri) {
    Request r;
    r.method = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0 ? "GET" : "other";
    r.path = uri ? uri : "";
    r.queryToken = QueryToken(wsi);
    r.cookie = Header(wsi, WSI_TOKEN_HTTP_COOKIE);
    Answer a = Route(r, token);
    if (a.status == 200 && a.file != "favicon.ico") Trust(wsi);
    if (a.status != 200) {
      if (Refuse(wsi, static_cast<unsigned>(a.status), std::string(RefusalText(a.status))) != 0)
        return -1;
      return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    unsigned char headers[1024];
    unsigned char* p = headers;
    unsigned char* end = headers + sizeof headers;
    auto add = [&](const char* name, const std::string& value) {
      return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), &p, end) == 0;
    };
    bool ok = add("content-security-policy:",
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                  "connect-src 'self'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'") &&
              add("x-content-type-options:", "nosniff") && add("referrer-policy:", "no-referrer") &&
              add("cache-control:", "no-store") && add("x-frame-options:", "DENY");
    if (ok && a.setCookie)
      ok = add("set-cookie:",
               std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    if (!ok) return -1;
    std::string file = settings.assets + "/" + a.file;
    int n =
        lws_serve_http_file(wsi, file.c_str(), a.mime.c_str(),
                            reinterpret_cast<const char*>(headers), static_cast<int>(p - headers));
    if (n < 0 || (n > 0 && lws_http_transaction_completed(wsi))) return -1;
    return 0;
  }

  // A refusal: its status and one line of plain text, the whole answer (it links nothing, so a
  // browser has nothing more to ask for).
  static int Refuse(lws* wsi, unsigned status, const std::string& line) {
    const std::string body = line + "\n";
    std::vector<unsigned char> buf(LWS_PRE + 1024 + body.size());
    unsigned char* start = buf.data() + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = start + 1024;
    auto add = [&](const char* name, std::string_view value) {
      return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), &p, end) == 0;
    };
    if (lws_add_http_common_headers(wsi, status, "text/plain; charset=utf-8", body.size(), &p,
                                    end) != 0 ||
        !add("content-security-policy:", "default-src 'none'; frame-ancestors 'none'") ||
        !add("x-content-type-options:", "nosniff") || !add("cache-control:", "no-store") ||
        lws_finalize_write_http_header(wsi, start, &p, end) != 0)
      return -1;
    unsigned char* text = buf.data() + LWS_PRE;
    std::memcpy(text, body.data(), body.size());
    return lws_write(wsi, text, body.size(), LWS_WRITE_HTTP_FINAL) == static_cast<int>(body.size())
               ? 0
               : -1;
  }

  // ---- WebSocket -----------------------------------------------------------------------

  // A socket is let in with the token, from the page's own origin, at /ws; any other gets a 403
  // that says which of these it failed.
  bool Admit(lws* wsi) {
    Upgrade u;
    u.path = Header(wsi, WSI_TOKEN_GET_URI);
    u.origin = Header(wsi, WSI_TOKEN_ORIGIN);
    u.host = Header(wsi, WSI_TOKEN_HOST);
    u.cookie = Header(wsi, WSI_TOKEN_HTTP_COOKIE);
    u.queryToken = QueryToken(wsi);
    const Status allowed = CheckUpgrade(u, token, settings.origins);
    if (allowed) return true;
    Refuse(wsi, 403, allowed.error().message);
    return false;
  }

  int Write(lws* wsi, const std::string& text) {
    // The library writes the frame header into the LWS_PRE bytes before the text; without that
    // room it would overwrite other memory.
    std::vector<unsigned char> buf(LWS_PRE + text.size());
    std::memcpy(buf.data() + LWS_PRE, text.data(), text.size());
    int n = lws_write(wsi, buf.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT);
    // A short write counts as failure, and the -1 passed back through SendNext closes the socket.
    return n < static_cast<int>(text.size()) ? -1 : 0;
  }

  // One message per call: lws calls again only when the browser has taken it.
  int SendNext(lws* wsi) {
    auto it = browsers.find(wsi);
    if (it == browsers.end()) return 0;
    Watch& w = it->second->watch;
    std::optional<std::string> next = w.NodesUpdate(board, settings.steer, UnixSeconds());
    if (!next) next = w.NextCells(board, MonotonicMillis());
    if (!next) {
      Wake(wsi, *it->second, MonotonicMillis());
      return 0;
    }
    if (Write(wsi, *next) != 0) return -1;
    Wake(wsi, *it->second, MonotonicMillis());
    return 0;
  }

  void TakeKey(lws* wsi, const char* data, std::size_t len) {
    if (len > kMaxText || !lws_is_first_fragment(wsi) || !lws_is_final_fragment(wsi)) return;
    if (std::optional<Sight> sight = ParseSight(std::string_view(data, len))) {
      auto b = browsers.find(wsi);
      if (b == browsers.end()) return;
      if (sight->open)
        b->second->watch.SetOpen(sight->ids.front());
      else
        b->second->watch.SetInSight(std::move(sight->ids));
      Wake(wsi, *b->second, MonotonicMillis());
      return;
    }
    if (!settings.steer) return;
    std::optional<NodeKey> k = ParseKey(std::string_view(data, len));
    if (!k) return;
    for (auto& [door, d] : doors)
      if (d.id == k->id) d.client->Send(k->key);
  }

  int OnEvent(lws* wsi, lws_callback_reasons reason, void* in, std::size_t len) {
    switch (reason) {
      case LWS_CALLBACK_HTTP:
        return ServeHttp(wsi, static_cast<const char*>(in));
      case LWS_CALLBACK_HTTP_FILE_COMPLETION:
        return lws_http_transaction_completed(wsi) ? -1 : 0;
      case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return Admit(wsi) ? 0 : 1;
      case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
        // Past the limit of connections without the token, the oldest of them makes room: the
        // newest always gets its few seconds to show the token, so a sysop gets in while
        // silent connections come and go.
        if (untrusted.size() >= static_cast<std::size_t>(limits.untrusted)) {
          lws_set_timeout(untrusted.front(), PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
          untrusted.erase(untrusted.begin());
        }
        untrusted.push_back(wsi);
        return 0;
      case LWS_CALLBACK_WSI_DESTROY:
        Trust(wsi);
        return 0;
      case LWS_CALLBACK_ESTABLISHED:
        Trust(wsi);
        browsers[wsi] = std::make_unique<Browser>(1000 / settings.fps);
        lws_callback_on_writable(wsi);
        return 0;
      case LWS_CALLBACK_CLOSED:
        if (auto it = browsers.find(wsi); it != browsers.end()) {
          lws_sul_cancel(&it->second->due.sul);
          browsers.erase(it);
        }
        return 0;
      case LWS_CALLBACK_RAW_RX_FILE:
      case LWS_CALLBACK_RAW_CLOSE_FILE:
        return OnDescriptor(wsi, reason);
      case LWS_CALLBACK_SERVER_WRITEABLE:
        return SendNext(wsi);
      case LWS_CALLBACK_RECEIVE:
        TakeKey(wsi, static_cast<const char*>(in), len);
        return 0;
      default:
        return lws_callback_http_dummy(wsi, reason, nullptr, in, len);
    }
  }
};

namespace {

// Finds the server through the context's user pointer, which Start sets; without one the library's
// default handler answers.
int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  (void)user;
  lws_context* context = lws_get_context(wsi);
  auto* impl = context ? static_cast<Server::Impl*>(lws_context_user(context)) : nullptr;
  if (!impl) return lws_callback_http_dummy(wsi, reason, user, in, len);
  return impl->OnEvent(wsi, reason, in, len);
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Server::~Server() = default;

Server::Made Server::Start(const Settings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->actions.onTerminate = [p = impl.get()] { p->stop = true; };
  impl->actions.onHangup = [p = impl.get()] { p->stop = true; };
  // The token is kept where the doors publish: the directory given, or the user's views root.
  const std::string home =
      settings.dir.empty() ? DoorViewRoot(ViewHost::FromProcess()) : settings.dir;
  if (Status made = EnsurePrivateDirectory(home); !made) return made.error();

  // The descriptors: as many as the system gives this program, and the connections planned
  // within them, so that the server never accepts into a process that is out of them.
  const long descriptors = RaiseDescriptorLimit();
  impl->limits = LimitsFor(descriptors);
  // Quiet while the context is made: a port in use is said in one line of this program's own.
  lws_set_log_level(0, LibraryLog);
  impl->protocols[0] = {"http", Callback, 0, 0, 0, nullptr, 0};
  impl->protocols[1] = {kProtocol.data(), Callback, 0, kMaxText, 0, nullptr, 0};
  impl->protocols[2] = {kDoorProtocol.data(), Callback, 0, 0, 0, nullptr, 0};
  lws_context_creation_info info{};
  info.port = settings.port;  // 0: the system picks a free one
  info.iface = settings.address.c_str();
  info.protocols = impl->protocols;
  info.user = impl.get();
  info.gid = -1;
  info.uid = -1;
  info.options = LWS_SERVER_OPTION_VALIDATE_UTF8 | LWS_SERVER_OPTION_DISABLE_IPV6;
  if (settings.address.find(':') != std::string::npos)
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
  // Requests are small; anything larger is junk and is refused by the library.
  info.max_http_header_data = 4096;
  info.timeout_secs = kRequestSecs;
  info.timeout_secs_ah_idle = kRequestSecs;
  // The library's table holds the doors' sockets too, as they are in its loop.
  const long table = std::min<long>(descriptors, kMaxTable);
  impl->limits.doors =
      static_cast<int>(std::clamp<long>(table - impl->limits.library - 8, 1, impl->limits.doors));
  info.fd_limit_per_thread = static_cast<unsigned>(table);
  // The context first and its listening host after it, so that a port that cannot be had
  // leaves a context that is taken down whole.
  info.options |= LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
  impl->context = lws_create_context(&info);
  lws_vhost* vhost = impl->context ? lws_create_vhost(impl->context, &info) : nullptr;
  impl->vhost = vhost;
  lws_set_log_level(LLL_ERR, LibraryLog);
  if (!vhost)
    return Error{"cannot listen on " + settings.address + " port " + std::to_string(settings.port) +
                 " (is it in use?)"};
  impl->signals = std::make_unique<Signals>();
  impl->port = lws_get_vhost_listen_port(vhost);

  unsigned char random[kTokenBytes];
  if (lws_get_random(impl->context, random, sizeof random) != sizeof random)
    return Error{"no random numbers for the token"};
  impl->token = MakeToken(random, sizeof random);
  impl->tokenPath = home + "/web.token";
  if (Status written = WritePrivateFile(impl->tokenPath, impl->token + "\n"); !written)
    return written.error();
  // The signals and the directories wake the loop as the doors' sockets do: nothing is looked
  // at until something happened.
  for (auto [fd, slot] : {std::pair{impl->signals->Fd(), &impl->signalWsi},
                          std::pair{impl->dirWatch.Fd(), &impl->watchWsi}}) {
    lws_sock_file_fd_type u{};
    u.filefd = fd;
    *slot = fd < 0 ? nullptr
                   : lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, u,
                                                kDoorProtocol.data(), nullptr);
    if (!*slot) return Error{"cannot watch the signals and the views directories"};
  }
  impl->Scan();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::Url() const {
  std::string host = impl_->settings.address;
  // An IPv6 address needs brackets in a URL: ::1 becomes [::1], which keeps its colons apart from
  // the port's.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& Server::TokenPath() const {
  return impl_->tokenPath;
}

// Each pass of lws_service may run a tick, which is where stop gets set. Sockets and the token
// file are cleaned up by the destructor, not here.
void Server::Run() {
  while (!impl_->stop)
    if (lws_service(impl_->context, 0) < 0) break;
}

}  // namespace web
