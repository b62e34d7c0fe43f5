#pragma once
// NodeArg: the node the BBS started the door on, read once from the program's first argument,
// with each spelling the node's files are named by.
//
//   Number   the node, 1..255; 0 when the argument names none (missing, not a number, or out
//            of range)
//   Typed    the argument as the BBS gave it. The door's and the macro unit's own copies of the
//            two records (SYSTEM\config.<Typed>, NodeDir\kvdoor.<Typed>) and the @NODE@ code use
//            it, so that "01" finds config.01
//   Decimal  Number in decimal without leading zeros: the kit's CONFIG.<n>, KVDOOR.<n> and
//            KVCAP<n>.CAP
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/short_str.h"

struct NodeArg {
  // Only the argument's first characters are read as the number.
  static constexpr std::size_t kMaxRead = 80;

  std::uint8_t Number = 0;
  ShortStr Typed;
  ShortStr Decimal;

  // Whether the argument names a node (1..255).
  bool Named() const { return Number != 0; }

  // The node an argument names, or the empty value's Number 0 with the argument kept in Typed.
  static NodeArg FromArgument(std::string_view argument);
};
