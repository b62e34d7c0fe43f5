#include "base/control_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The plain search the fast one must agree with.
template <typename Stop>
std::size_t Naive(std::string_view text, std::size_t from, Stop stop) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < ascii::kSpace && stop(c)) return i;
  }
  return text.size();
}

bool IsCrOrEsc(std::uint8_t c) {
  return c == ascii::kReturn || c == ascii::kEsc;
}

TEST(FindControl, FindsTheFirstStopAtEveryPlaceInAWord) {
  struct Case {
    std::string text;
    std::size_t from, want;
  };
  const std::string art(40, '\xB1');
  const Case cases[] = {
      {"", 0, 0},
      {"plain text, no control at all", 0, 29},
      {"\r", 0, 0},
      {"ab\rcd", 0, 2},
      {"ab\rcd\r", 3, 5},
      {"ab\rcd", 3, 5},
      {art + "\x1b[0m", 0, 40},
      {art.substr(0, 7) + "\r" + art, 0, 7},
      {art.substr(0, 8) + "\r" + art, 0, 8},
      {art.substr(0, 9) + "\r" + art, 0, 9},
      // Controls that are not asked for are passed over, also next to one that is.
      {"\t\x01\x02\n\x1a\x1b", 0, 5},
      {std::string("\x1f\x7f\x80\xff") + "\r", 0, 4},
      // 0x20 and every byte above it are never controls, whatever the stop says.
      {" \xa0\xe0\x9f\x8d\x9b", 0, 6},
      {"abc", 5, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::FindControl(c.text, c.from, IsCrOrEsc), c.want) << c.text;
    EXPECT_EQ(Naive(c.text, c.from, IsCrOrEsc), c.want) << c.text;
  }
  // A stop that takes every control finds the first byte below the space.
  EXPECT_EQ(ascii::FindControl(art + "\x1f" + "\x01", 0, [](std::uint8_t) { return true; }), 40u);
}

TEST(FindControl, AgreesWithAPlainSearchOverRandomText) {
  std::mt19937 random(17);
  // Mostly printable bytes of every value, with a control now and then.
  std::uniform_int_distribution<int> byte(0, 255), controlEvery(1, 40);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = round % 97;
    for (int i = 0; i < length; ++i) {
      int b = byte(random);
      if (b < 0x20 && controlEvery(random) != 1) b += 0x20;
      text.push_back(static_cast<char>(b));
    }
    const std::size_t from = length > 0 ? static_cast<std::size_t>(round) % length : 0;
    ASSERT_EQ(ascii::FindControl(text, from, IsCrOrEsc), Naive(text, from, IsCrOrEsc)) << round;
    auto any = [](std::uint8_t) { return true; };
    ASSERT_EQ(ascii::FindControl(text, from, any), Naive(text, from, any)) << round;
  }
}

}  // namespace
