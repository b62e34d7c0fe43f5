// The page's code page 437 table as the build wrote it (cp437.js beside app.js) holds, for every
// byte, the glyph the programs' own table gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp437.h"

namespace {

// The numbers of the array `const CP437 = [...]` in the script, in order; empty when the script
// has no such array or an entry is not a number.
std::vector<unsigned long> TableOf(const std::string& script) {
  const std::string start = "const CP437 = [";
  const std::size_t open = script.find(start);
  if (open == std::string::npos) return {};
  const std::size_t close = script.find("];", open);
  if (close == std::string::npos) return {};
  std::vector<unsigned long> entries;
  std::stringstream list(script.substr(open + start.size(), close - open - start.size()));
  for (std::string entry; std::getline(list, entry, ',');) {
    std::size_t used = 0;
    try {
      entries.push_back(std::stoul(entry, &used, 0));
    } catch (const std::exception&) {
      return {};
    }
    if (entry.find_first_not_of(" \n", used) != std::string::npos) return {};
  }
  return entries;
}

TEST(PageCp437Table, EveryByteHasTheGlyphOfTheProgramsTable) {
  std::ifstream file(JOINDOOR_CP437_JS, std::ios::binary);
  ASSERT_TRUE(file) << JOINDOOR_CP437_JS << " was not written";
  std::stringstream script;
  script << file.rdbuf();
  const std::vector<unsigned long> table = TableOf(script.str());
  ASSERT_EQ(table.size(), 256u) << script.str();
  for (unsigned byte = 0; byte < 256; ++byte)
    EXPECT_EQ(table[byte],
              static_cast<unsigned long>(Cp437ToUnicode(static_cast<std::uint8_t>(byte))))
        << "byte " << byte;
  // A few glyphs by their numbers, so that a table that is wrong in the same way on both sides
  // shows too: the face of 01h, the house of 7Fh, the C cedilla of 80h, the blank of FFh.
  EXPECT_EQ(table[0x01], 0x263Au);
  EXPECT_EQ(table[0x41], 0x41u);
  EXPECT_EQ(table[0x7F], 0x2302u);
  EXPECT_EQ(table[0x80], 0xC7u);
  EXPECT_EQ(table[0xDB], 0x2588u);
  EXPECT_EQ(table[0xFF], 0xA0u);
}

}  // namespace
