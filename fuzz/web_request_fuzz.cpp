// joindoor-web's rules on any request and any browser message: no crash, no sanitizer report;
// nothing but the icon is served without the token, only the page's own files are served, a
// key taken is a well-formed one, and a door's text comes out of the JSON escaper with no
// markup and no control character in it.
//
// The input is lines: method, path, the token given in the address, the Cookie header, a
// browser's message, a door's text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web/access.h"
#include "web/board.h"

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff0011223344556677";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  while (parts.size() < 5) {
    std::size_t nl = in.find('\n');
    parts.emplace_back(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  parts.emplace_back(in);

  web::Request r{parts[0], parts[1], parts[2], parts[3]};
  web::Answer a = web::Route(r, kToken);
  if (a.status == 200) {
    const bool tokenGiven =
        r.queryToken == kToken || web::CookieValue(r.cookie, web::kCookieName) == kToken;
    if (r.method != "GET") std::abort();
    // Only a page file, and without the token only one that is open to all (the icon).
    const web::PageFile* served = nullptr;
    for (const web::PageFile& f : web::kPageFiles)
      if (f.path == r.path && f.file == a.file) served = &f;
    if (served == nullptr || (!tokenGiven && !served->open)) std::abort();
  } else if (a.status != 403 && a.status != 404 && a.status != 405) {
    std::abort();
  }

  if (auto k = web::ParseKey(parts[4])) {
    if (k->id < 1 || ((k->key.ch != 0) == (k->key.scan != 0))) std::abort();
  }

  const std::string json = web::JsonString(parts[5]);
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') std::abort();
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') std::abort();
    if (c == '"' && json[i - 1] != '\\') std::abort();
  }
  return 0;
}
