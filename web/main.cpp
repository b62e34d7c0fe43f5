// joindoor-web: every node at a glance, in a browser. Watches the view directory the doors
// publish in (where joindoor-view looks), connects to each door as a viewer and serves a page
// with a board of every node, one node's screen full size, and the sysop's keys.
//
//   joindoor-web [--listen ADDRESS] [--port N] [--dir DIR]... [--no-steer] [--fps N]
//                [--origin URL]... [--assets DIR]
//   joindoor-web --help | --version
//
// It prints the address to open, with the secret token every page and socket needs; the token is
// also in web.token in the view directory (0600).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/std_streams.h"
#include "platform/host/own_program.h"
#include "tools/command_line.h"
#include "web/server.h"

#ifndef JOINDOOR_WEB_ASSETS
#define JOINDOOR_WEB_ASSETS "/usr/share/joindoor/web"
#endif

namespace {

const char kUsage[] =
    "usage: joindoor-web [--listen ADDRESS] [--port N] [--dir DIR]... [--no-steer] [--fps N]\n"
    "                    [--origin URL]... [--assets DIR]\n"
    "  --listen ADDRESS  where to listen (127.0.0.1; another address lets other machines in)\n"
    "  --port N          the port (8023; 0 picks a free one)\n"
    "  --dir DIR         where the doors publish (JOINDOOR_VIEW_DIR; without either, where\n"
    "                    joindoor-view looks: every board's doors, or those of SYSTEM's);\n"
    "                    again for the doors of another directory\n"
    "  --no-steer        watch only: the browser's keys do not reach the doors\n"
    "  --fps N           updates of a node a second to each browser, at most (10; 1 to 60)\n"
    "  --origin URL      a page origin allowed besides the server's own (a reverse proxy's)\n"
    "  --assets DIR      the page's files\n"
    "  --help, --version\n"
    "It prints the address to open, with the token that every page needs.\n";

const CommandLine kCommandLine("joindoor-web", kUsage);

int Fail(const std::string& line, int code = CommandLine::kFailed) {
  return kCommandLine.Fail(line, code);
}

bool Number(const std::string& text, int low, int high, int& out) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::atoi(text.c_str());
  return out >= low && out <= high;
}

// The page's files: beside the program when it runs from its build directory, else in the share
// directory of the tree it is installed in, else where the build was told they go.
std::string DefaultAssets() {
  std::error_code ec;
  if (const Result<std::string> self = OwnProgramPath(); self) {
    const std::filesystem::path dir = std::filesystem::path(*self).parent_path();
    for (const std::filesystem::path& candidate :
         {dir / "web-assets", dir.parent_path() / "share" / "joindoor" / "web"})
      if (std::filesystem::is_regular_file(candidate / "index.html", ec)) return candidate.string();
  }
  return JOINDOOR_WEB_ASSETS;
}

}  // namespace

int main(int argc, char** argv) {
  web::Settings s;
  if (const char* dir = std::getenv("JOINDOOR_VIEW_DIR")) s.dir = dir;
  s.assets = DefaultAssets();
  bool dirGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (kCommandLine.AnswersAsked(a)) {
      return 0;
    } else if (a == "--no-steer") {
      s.steer = false;
    } else if (a == "--listen" && value(v) && !v.empty()) {
      s.address = v;
    } else if (a == "--port" && value(v)) {
      if (!Number(v, 0, 65535, s.port))
        return Fail("--port: \"" + v + "\" is not 0 to 65535", CommandLine::kBadUsage);
    } else if (a == "--fps" && value(v)) {
      if (!Number(v, 1, 60, s.fps))
        return Fail("--fps: \"" + v + "\" is not 1 to 60", CommandLine::kBadUsage);
    } else if (a == "--dir" && value(v) && !v.empty()) {
      // Given again, another directory of doors to watch (another board's).
      if (dirGiven)
        s.moreDirs.push_back(v);
      else
        s.dir = v;
      dirGiven = true;
    } else if (a == "--origin" && value(v) && !v.empty()) {
      s.origins.push_back(v);
    } else if (a == "--assets" && value(v) && !v.empty()) {
      s.assets = v;
    } else {
      return kCommandLine.BadUsage();
    }
  }
  if (s.dir == "off")
    return Fail(
        "JOINDOOR_VIEW_DIR (or --dir) is off: the doors publish no screen; set it to "
        "the doors' view directory, or unset it");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(s.assets) / "index.html", ec))
    return Fail("the page's files are not in " + s.assets + " (give --assets)");

  web::Server::Made made = web::Server::Start(s);
  if (!made) return Fail(made.error().message);
  const char* system = std::getenv("SYSTEM");
  const std::string watched = !s.dir.empty()                ? s.dir
                              : system && system[0] != '\0' ? std::string("the board ") + system
                                                            : std::string("every board");
  std::printf("joindoor-web: watching the doors of %s\n", watched.c_str());
  // The token lets whoever has it watch and steer every caller, so it is written out only to a
  // terminal: output that is kept (the journal, a file) says where the token is instead.
  const std::string url = (*made)->Url();
  const bool shown = StandardOutputIsTerminal();
  if (shown)
    std::printf("joindoor-web: open %s\n", url.c_str());
  else
    std::printf("joindoor-web: open %s followed by the token in %s\n",
                url.substr(0, url.find("token=") + 6).c_str(), (*made)->TokenPath().c_str());
  const bool loopback = s.address.rfind("127.", 0) == 0 || s.address == "::1";
  if (!loopback)
    std::fprintf(stderr,
                 "joindoor-web: listening on %s: other machines reach the page over plain HTTP; "
                 "put a reverse proxy with TLS in front\n",
                 s.address.c_str());
  std::printf("joindoor-web: the token is %sin %s\n", shown ? "also " : "",
              (*made)->TokenPath().c_str());
  std::fflush(stdout);
  (*made)->Run();
  std::printf("joindoor-web: stopped\n");
  return 0;
}
