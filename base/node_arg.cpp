/*
 * Fills Number and Decimal only for 1 to 255; an argument such as 256 leaves just Typed set.
 */
#include "base/node_arg.h"

#include "base/str_utils.h"

NodeArg NodeArg::FromArgument(std::string_view argument) {
  NodeArg node;
  node.Typed = ShortStr(argument);
  const std::int32_t number = StrToInt(node.Typed.Sub(0, kMaxRead));
  if (number >= 1 && number <= 255) {
    node.Number = static_cast<std::uint8_t>(number);
    node.Decimal = IntToStr(number);
  }
  return node;
}
