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
#include "platform/host/signals.h"
#include "platform/view/private_file.h"
#include "platform/view/view_client.h"
#include "platform/view/view_dir.h"
#include "platform/view/view_publisher.h"
#include "web/access.h"
#include "web/board.h"

namespace web {

namespace {

constexpr int kTickMillis = 10;          // how often the doors' sockets are read
constexpr int kScanMillis = 500;         // how often the directory is looked at for new doors
constexpr std::size_t kMaxKeyText = 32;  // a browser only ever sends keys
constexpr std::string_view kProtocol = "joindoor-web";

long long MonotonicMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A header of the request, or empty.
std::string Header(lws* wsi, lws_token_indexes which) {
  int n = lws_hdr_total_length(wsi, which);
  if (n <= 0 || n > 8192) return "";
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  if (lws_hdr_copy(wsi, out.data(), n + 1, which) < 0) return "";
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string QueryToken(lws* wsi) {
  char buf[128];
  // The fragment "token=..." is copied whole; what comes back points at its value.
  const char* value = lws_get_urlarg_by_name(wsi, "token=", buf, sizeof buf);
  return value ? value : "";
}

// The Node number of a socket's name node<N>.sock, or 0.
int NodeOfName(const std::string& name) {
  constexpr std::string_view kPrefix = "node", kSuffix = ".sock";
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.size() > 12 ||
      name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return 0;
  int node = 0;
  for (std::size_t i = kPrefix.size(); i < name.size() - kSuffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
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
  std::string token_path;
  int port = 0;
  lws_context* context = nullptr;
  std::unique_ptr<Signals> signals;  // made after the library, which sets SIGPIPE its own way
  SignalActions actions;
  bool stop = false;
  Board board;
  struct Door {
    std::string dir;
    int node = 0;
    std::unique_ptr<ViewClient> client;
  };
  std::map<int, Door> doors;  // by id on the board
  struct Browser {
    explicit Browser(long long interval) : watch(interval) {}
    Watch watch;
  };
  std::map<lws*, std::unique_ptr<Browser>> browsers;
  // Connections that have not shown the token yet, and how many of them are let in at once.
  ConnectionLimits limits;
  std::vector<lws*> untrusted;  // oldest first
  struct Timer {
    lws_sorted_usec_list_t sul;  // first, so that the timer's callback finds its owner
    Impl* owner;
  } tick{};
  long long scanned_at = -kScanMillis;
  lws_protocols protocols[3]{};

  ~Impl() {
    if (context) lws_context_destroy(context);
    // The token dies with the server; a file another server has written since is left alone.
    if (!token_path.empty()) {
      std::string held;
      std::getline(std::ifstream(token_path), held);
      std::error_code ec;
      if (held == token) std::filesystem::remove(token_path, ec);
    }
  }

  // The directories the doors publish in: the one given, or those joindoor-view looks in.
  std::vector<ViewPlace> Places() {
    if (!settings.dir.empty()) return {ViewPlace{settings.dir, "", ""}};
    std::string error;
    return ViewerPlaces(ViewHost::FromProcess(), error);
  }

  bool Watching(const std::string& dir, int node) const {
    for (const auto& [id, d] : doors)
      if (d.node == node && d.dir == dir) return true;
    return false;
  }

  void Scan(long long now) {
    for (const ViewPlace& place : Places()) {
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
        ViewClient::Connected c = ViewClient::Connect(ViewPublisher::SocketPath(place.dir, node));
        if (!c.client) continue;  // left behind by a door that is gone
        int id = board.Started(place.board.empty() ? place.dir : place.board, node, place.user);
        doors[id] = Door{place.dir, node, std::move(c.client)};
      }
    }
    board.Expire(now);
  }

  void ReadDoors(long long now) {
    for (auto it = doors.begin(); it != doors.end();) {
      std::vector<view::Message> messages;
      ViewClient::Status s = it->second.client->Receive(messages);
      for (const view::Message& m : messages) board.Take(it->first, m, now);
      if (s == ViewClient::Status::Open) {
        ++it;
        continue;
      }
      board.Gone(
          it->first,
          s == ViewClient::Status::Bad
              ? "the door sent what this server does not understand: " + it->second.client->Error()
              : "the door ended without saying why (it may have crashed)",
          now);
      it = doors.erase(it);
    }
  }

  void OnTick() {
    signals->Dispatch(actions);
    const long long now = MonotonicMillis();
    if (now - scanned_at >= kScanMillis) {
      scanned_at = now;
      Scan(now);
    }
    ReadDoors(now);
    for (auto& [wsi, b] : browsers)
      if (b->watch.Behind(board)) lws_callback_on_writable(wsi);
    if (stop) {
      lws_cancel_service(context);
      return;
    }
    lws_sul_schedule(context, 0, &tick.sul, &Impl::TickCallback, kTickMillis * LWS_US_PER_MS);
  }

  static void TickCallback(lws_sorted_usec_list_t* sul) {
    reinterpret_cast<Timer*>(sul)->owner->OnTick();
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
    const std::string why = UpgradeRefusal(u, token, settings.origins);
    if (why.empty()) return true;
    Refuse(wsi, 403, why);
    return false;
  }

  int Write(lws* wsi, const std::string& text) {
    std::vector<unsigned char> buf(LWS_PRE + text.size());
    std::memcpy(buf.data() + LWS_PRE, text.data(), text.size());
    int n = lws_write(wsi, buf.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT);
    return n < static_cast<int>(text.size()) ? -1 : 0;
  }

  // One message per call: lws calls again only when the browser has taken it.
  int SendNext(lws* wsi) {
    auto it = browsers.find(wsi);
    if (it == browsers.end()) return 0;
    Watch& w = it->second->watch;
    std::optional<std::string> next = w.NodesUpdate(board, settings.steer, UnixSeconds());
    if (!next) next = w.NextCells(board, MonotonicMillis());
    if (!next) return 0;
    if (Write(wsi, *next) != 0) return -1;
    if (w.Behind(board)) lws_callback_on_writable(wsi);
    return 0;
  }

  void TakeKey(lws* wsi, const char* data, std::size_t len) {
    if (!settings.steer || len > kMaxKeyText || !lws_is_first_fragment(wsi) ||
        !lws_is_final_fragment(wsi))
      return;
    std::optional<NodeKey> k = ParseKey(std::string_view(data, len));
    if (!k) return;
    auto door = doors.find(k->id);
    if (door != doors.end()) door->second.client->Send(k->key);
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
        browsers.erase(wsi);
        return 0;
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

int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  (void)user;
  lws_context* context = lws_get_context(wsi);
  auto* impl = context ? static_cast<Server::Impl*>(lws_context_user(context)) : nullptr;
  if (!impl) return lws_callback_http_dummy(wsi, reason, user, in, len);
  return impl->OnEvent(wsi, reason, in, len);
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

Server::Made Server::Start(const Settings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->tick.owner = impl.get();
  impl->actions.onTerminate = [p = impl.get()] { p->stop = true; };
  impl->actions.onHangup = [p = impl.get()] { p->stop = true; };
  // The token is kept where the doors publish: the directory given, or the user's views root.
  const std::string home =
      settings.dir.empty() ? DoorViewRoot(ViewHost::FromProcess()) : settings.dir;
  if (std::string e = EnsurePrivateDirectory(home); !e.empty()) return {nullptr, e};

  // The descriptors: as many as the system gives this program, and the connections planned
  // within them, so that the server never accepts into a process that is out of them.
  impl->limits = LimitsFor(RaiseDescriptorLimit());
  // Quiet while the context is made: a port in use is said in one line of this program's own.
  lws_set_log_level(0, LibraryLog);
  impl->protocols[0] = {"http", Callback, 0, 0, 0, nullptr, 0};
  impl->protocols[1] = {kProtocol.data(), Callback, 0, 256, 0, nullptr, 0};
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
  info.fd_limit_per_thread = static_cast<unsigned>(impl->limits.library);
  // The context first and its listening host after it, so that a port that cannot be had
  // leaves a context that is taken down whole.
  info.options |= LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
  impl->context = lws_create_context(&info);
  lws_vhost* vhost = impl->context ? lws_create_vhost(impl->context, &info) : nullptr;
  lws_set_log_level(LLL_ERR, LibraryLog);
  if (!vhost)
    return {nullptr, "cannot listen on " + settings.address + " port " +
                         std::to_string(settings.port) + " (is it in use?)"};
  impl->signals = std::make_unique<Signals>();
  impl->port = lws_get_vhost_listen_port(vhost);

  unsigned char random[kTokenBytes];
  if (lws_get_random(impl->context, random, sizeof random) != sizeof random)
    return {nullptr, "no random numbers for the token"};
  impl->token = MakeToken(random, sizeof random);
  impl->token_path = home + "/web.token";
  if (std::string e = WritePrivateFile(impl->token_path, impl->token + "\n"); !e.empty())
    return {nullptr, e};
  lws_sul_schedule(impl->context, 0, &impl->tick.sul, &Impl::TickCallback, 1);
  return {std::unique_ptr<Server>(new Server(std::move(impl))), ""};
}

std::string Server::Url() const {
  std::string host = impl_->settings.address;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& Server::TokenPath() const {
  return impl_->token_path;
}

void Server::Run() {
  while (!impl_->stop)
    if (lws_service(impl_->context, 0) < 0) break;
}

}  // namespace web
