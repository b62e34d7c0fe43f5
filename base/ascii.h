#pragma once
// The control characters the program gives a meaning to, by their ASCII codes. Text is code page
// 437 bytes, so these are bytes; where a key is meant, they are what the keyboard or the caller
// sends for it.
#include <cstdint>

namespace ascii {

inline constexpr std::uint8_t kCtrlA = 0x01;
inline constexpr std::uint8_t kCtrlB = 0x02;
inline constexpr std::uint8_t kCtrlC = 0x03;
inline constexpr std::uint8_t kBackspace = 0x08;
inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kFormFeed = 0x0C;
inline constexpr std::uint8_t kReturn = 0x0D;
inline constexpr std::uint8_t kCtrlX = 0x18;
inline constexpr std::uint8_t kCtrlZ = 0x1A;
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kSpace = 0x20;  // the first printable character
inline constexpr std::uint8_t kDel = 0x7F;

}  // namespace ascii
