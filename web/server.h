#pragma once
// The joindoor-web server: one viewer connection to each door that publishes in the view
// directory, and an HTTP and WebSocket server for the browsers that watch them (the page's files,
// the board's updates, the sysop's keys).
//
// Nothing a browser does reaches a door's pace: the doors' sockets are read as fast as they
// send, each browser is sent only what changed since its last update, at most `fps` updates of a
// node a second, and a browser that has not taken its last update gets no other until it has.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace web {

struct Settings {
  std::string dir;                    // the view directory; empty: where joindoor-view looks
  std::vector<std::string> moreDirs;  // the doors of more directories, with `dir`
  std::string address = "127.0.0.1";  // where to listen
  int port = 8023;                    // 0: any free port
  bool steer = true;                  // the sysop's keys go to the doors
  int fps = 10;                       // updates of a node a second, at most, to each browser
  std::vector<std::string> origins;   // origins allowed besides the page's own
  std::string assets;                 // the page's files
};

class Server {
 public:
  using Made = Result<std::unique_ptr<Server>>;
  static Made Start(const Settings& settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address a sysop opens, token and all.
  std::string Url() const;
  const std::string& TokenPath() const;
  // Serves until SIGINT or SIGTERM.
  void Run();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
