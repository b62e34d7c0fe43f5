/*
 * Checks how NodeArg::FromArgument splits an argument into its number and its spellings. A table
 * of arguments covers both ends of the range and text that is no number, and a separate test
 * covers how far into the argument the number is looked for.
 */
#include "base/node_arg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A number of 0 with an empty decimal stands for an argument that names no node.
struct NodeCase {
  std::string argument;
  int number;
  std::string decimal;
};

class NodeArgSpellings : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeArgSpellings, KeepTheArgumentAsTypedBesideTheNumber) {
  const NodeCase& c = GetParam();
  const NodeArg node = NodeArg::FromArgument(c.argument);
  EXPECT_EQ(node.Number, c.number);
  EXPECT_EQ(node.Named(), c.number != 0);
  EXPECT_EQ(node.Decimal.str(), c.decimal);
  EXPECT_EQ(node.Typed.str(), c.argument);
}

INSTANTIATE_TEST_SUITE_P(Arguments, NodeArgSpellings,
                         ::testing::Values(NodeCase{"1", 1, "1"}, NodeCase{"01", 1, "1"},
                                           NodeCase{"255", 255, "255"}, NodeCase{"256", 0, ""},
                                           NodeCase{"0", 0, ""}, NodeCase{"-3", 0, ""},
                                           NodeCase{"", 0, ""}, NodeCase{"node", 0, ""}));

TEST(NodeArg, ReadsTheNumberFromTheFirstEightyCharactersOnly) {
  // A number that starts past the characters read is no number.
  EXPECT_EQ(NodeArg::FromArgument(std::string(80, ' ') + "7").Number, 0);
  // The 7 is at index 79, the last character read.
  EXPECT_EQ(NodeArg::FromArgument(std::string(79, ' ') + "7").Number, 7);
}

}  // namespace
