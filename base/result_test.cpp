/*
 * Checks Result and Status through small functions that fail on odd numbers. Half makes the error,
 * and HalfText and Even hand it on through a Result of another type, so the tests can compare the
 * message at the far end with the one first made. The rest covers conversions, temporaries and
 * access to the wrong side.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Error{std::to_string(n) + " is odd"};
  return n / 2;
}

// A failure passes up through a caller of another type unchanged.
Result<std::string> HalfText(int n) {
  Result<int> half = Half(n);
  if (!half) return half.error();
  return std::to_string(*half);
}

Status Even(int n) {
  if (Result<int> half = Half(n); !half) return half.error();
  return Ok();
}

TEST(Result, HoldsTheValueOrTheErrorItWasMadeWith) {
  const Result<int> two = Half(4);
  ASSERT_TRUE(two.ok());
  EXPECT_TRUE(static_cast<bool>(two));
  EXPECT_EQ(*two, 2);
  EXPECT_EQ(two.value(), 2);

  const Result<int> odd = Half(3);
  EXPECT_FALSE(odd.ok());
  EXPECT_FALSE(static_cast<bool>(odd));
  EXPECT_EQ(odd.error().message, "3 is odd");
}

TEST(Result, AFailurePassesUpUnchangedThroughOtherTypes) {
  EXPECT_EQ(HalfText(8).value(), "4");
  EXPECT_EQ(HalfText(5).error().message, "5 is odd");
  EXPECT_TRUE(Even(6).ok());
  const Status odd = Even(7);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "7 is odd");
}

TEST(Result, ValuesAreMadeFromWhatTheTypeIsMadeOfAndMovedOut) {
  // A string literal, and a pointer to a derived class, without spelling the held type.
  struct Base {
    // The Derived made below is destroyed through a pointer to Base, which needs a virtual
    // destructor.
    virtual ~Base() = default;
    virtual int Id() const { return 0; }
  };
  struct Derived : Base {
    int Id() const override { return 7; }
  };
  auto text = []() -> Result<std::string> { return "made"; };
  auto made = []() -> Result<std::unique_ptr<Base>> { return std::make_unique<Derived>(); };
  EXPECT_EQ(*text(), "made");
  EXPECT_EQ(text()->size(), 4u);
  std::unique_ptr<Base> moved = *made();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->Id(), 7);
}

TEST(Result, AValueTakenFromATemporaryOutlivesIt) {
  auto words = []() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"one", "two"};
  };
  std::string joined;
  // The loop keeps the vector that value() returns alive, but not the Result it came from; a
  // reference into that Result would dangle from the first pass on.
  for (const std::string& w : words().value()) joined += w;
  EXPECT_EQ(joined, "onetwo");
}

TEST(Result, TheWrongSideIsAFaultThatThrows) {
  EXPECT_THROW((void)Half(1).value(), std::bad_variant_access);
  EXPECT_THROW((void)Half(2).error(), std::bad_variant_access);
  // Status holds an optional Error rather than a variant, hence the other exception type.
  EXPECT_THROW((void)Even(2).error(), std::bad_optional_access);
}

}  // namespace
