// Writes the page's code page 437 table (cp437.js, served beside app.js) from the programs' own
// table, so that the page maps the keys typed in it with the same glyphs the doors and the
// server use. Run by the build; not installed.
//
//   joindoor-web-cp437 FILE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/cp437.h"

namespace {

std::string Script() {
  std::string out =
      "// Code page 437's glyphs, byte 00h to FFh, for the keys typed in the page (the server\n"
      "// sends the screens' glyphs). Written by the build from the programs' own table.\n"
      "'use strict';\n"
      "\n"
      "const CP437 = [";
  constexpr int kPerLine = 12;
  for (int byte = 0; byte < 256; ++byte) {
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%04x",
                  static_cast<unsigned>(Cp437ToUnicode(static_cast<std::uint8_t>(byte))));
    out += byte % kPerLine == 0 ? "\n  " : " ";
    out += entry;
    if (byte < 255) out += ',';
  }
  out += "];\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: joindoor-web-cp437 FILE\n", stderr);
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << Script();
  file.close();
  if (!file) {
    std::fprintf(stderr, "joindoor-web-cp437: %s not written\n", argv[1]);
    return 1;
  }
  return 0;
}
