/*
 * Confines a child process with a chosen set of rules, lets it try things from inside and checks
 * the error each attempt met, 0 meaning it worked. The child is needed because confinement cannot
 * be undone and would bind the test program too. In the fixture, Rules makes the rules, Attempts
 * runs the child and brings its results back, and the tests compare those with kConfinedProbes.
 * The remaining tests stay in this process, which they can do because they only build text or
 * gather places and never set any rules.
 */
#include "platform/host/confine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/testing/confined_child.h"
#include "platform/testing/test_dir.h"

namespace {

class ConfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Of these three places only board is among the places of Rules(). The other two exist as
    // well, so that a refusal there comes from the rules and not from a missing path.
    dir_.WriteFile("board/CONFIG.1", "config");
    dir_.WriteFile("outside/secret.txt", "not for the door");
    dir_.MakeDir("home");
  }
  ProbeTargets Targets() const {
    return {.board = dir_.Host("board"),
            .outside = dir_.Host("outside"),
            .home = dir_.Host("home"),
            .elsewhere = {}};
  }
  // The board and what every door needs.
  ConfineRules Rules() const {
    ConfineRules rules;
    rules.places = SystemPlaces(false);
    rules.places.push_back({dir_.Host("board"), PlaceUse::ReadWrite});
    return rules;
  }
  // Confines a child with `rules` and makes every attempt from inside it.
  std::vector<ProbeResult> Attempts(const ConfineRules& rules, std::string* notSet) {
    const ProbeTargets targets = Targets();
    auto results = InChild({}, dir_.Host("board"), [&](ProbeReport report) {
      const ConfineOutcome outcome = ConfineThisProcess(rules);
      std::vector<ProbeResult> r = ProbeFromInside(targets);
      // The outcome is local to the child, so it travels back as extra results with its number in
      // the error field: ABI 4 arrives as {"landlock abi", 4}.
      r.push_back({"landlock abi", outcome.landlockAbi});
      r.push_back({"seccomp", outcome.seccomp ? 1 : 0});
      r.push_back({"no new privileges", outcome.noNewPrivs ? 1 : 0});
      r.push_back({"not set: " + outcome.NotSetLine(), 0});
      report(r);
    });
    if (!results) return {};
    // The text was carried in the name itself; the prefix "not set: " is 9 characters long, hence
    // substr(9).
    for (const ProbeResult& r : *results)
      if (r.what.rfind("not set: ", 0) == 0) *notSet = r.what.substr(9);
    return *results;
  }
  TestDir dir_;
};

TEST_F(ConfineTest, CodeInsideAConfinedProcessReachesOnlyItsPlaces) {
  if (KernelLandlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  std::string notSet;
  const std::vector<ProbeResult> results = Attempts(Rules(), &notSet);
  ASSERT_FALSE(results.empty()) << "the child reported nothing";
  EXPECT_EQ(ErrorOf(results, "landlock abi"), KernelLandlockAbi());
  EXPECT_EQ(ErrorOf(results, "seccomp"), 1);
  EXPECT_EQ(ErrorOf(results, "no new privileges"), 1);
  EXPECT_EQ(notSet, "");
  for (const ProbeExpected& e : kConfinedProbes)
    EXPECT_EQ(ErrorOf(results, e.what), e.error) << e.what;
  // Looked at from the unconfined parent: the disk must agree with the errors the child reported.
  EXPECT_TRUE(dir_.Exists("board/by-shell.txt"));
  EXPECT_FALSE(dir_.Exists("outside/by-shell.txt"));
  EXPECT_FALSE(dir_.Exists("home/.profile"));
}

TEST_F(ConfineTest, WithoutLandlockTheCallsAreStillFilteredAndOneLineSaysWhatIsMissing) {
  ConfineRules rules = Rules();
  rules.landlockAbiLimit = 0;  // as on a kernel without Landlock
  std::string notSet;
  const std::vector<ProbeResult> results = Attempts(rules, &notSet);
  ASSERT_FALSE(results.empty()) << "the child reported nothing";
  EXPECT_EQ(ErrorOf(results, "landlock abi"), 0);
  EXPECT_EQ(ErrorOf(results, "seccomp"), 1);
  EXPECT_NE(notSet.find("file access rules (Landlock): this kernel offers none"), std::string::npos)
      << notSet;
  EXPECT_NE(notSet.find("JOINDOOR_CONFINE=off"), std::string::npos) << notSet;
  // The files are the user's as unconfined; the system calls stay filtered.
  for (const ProbeExpected& e : kConfinedProbes) {
    // Landlock refuses with EACCES and the seccomp filter with EPERM. Probes expecting EACCES are
    // therefore left out here, while those expecting EPERM or success must come out the same
    // without Landlock.
    if (e.error != EPERM && e.error != 0) continue;
    EXPECT_EQ(ErrorOf(results, e.what), e.error) << e.what;
  }
  EXPECT_EQ(ErrorOf(results, "read a file no record names"), 0);
}

TEST(ConfineOutcomeTest, NotSetLineNamesEachPartAndTheSetting) {
  EXPECT_EQ(ConfineOutcome{}.NotSetLine(), "");
  ConfineOutcome some;
  some.notSet = {"file access rules (Landlock): this kernel offers none", "seccomp: x"};
  const std::string line = some.NotSetLine();
  EXPECT_NE(line.find("Landlock): this kernel offers none; seccomp: x"), std::string::npos);
  EXPECT_NE(line.find("JOINDOOR_CONFINE=off"), std::string::npos);
}

TEST(ConfinementTest, OffGathersNothingAndAppliesNothing) {
  // A null resolver will do, since AllowBoardPlace is not called here.
  Confinement off(Confinement::Mode::Off, nullptr);
  bool ran = false;
  off.WhenApplied([&ran] { ran = true; });
  off.Allow("/somewhere");
  off.Apply();
  EXPECT_FALSE(off.Pending());
  EXPECT_FALSE(off.Applied());
  EXPECT_TRUE(off.Rules().places.empty());
  EXPECT_FALSE(ran) << "nothing was applied";
}

TEST(ConfinementTest, BoardPlacesAreResolvedAndMissingOnesPassedOver) {
  Confinement on(Confinement::Mode::On, [](const ShortStr& dos) -> std::optional<std::string> {
    if (dos == ShortStr("C:\\BBS")) return std::string("/srv/bbs");
    return std::nullopt;
  });
  on.AllowBoardPlace("C:\\BBS");
  on.AllowBoardPlace("C:\\MISSING");
  on.AllowBoardPlace("");
  ASSERT_EQ(on.Rules().places.size(), 1u);
  EXPECT_EQ(on.Rules().places[0].path, "/srv/bbs");
  EXPECT_EQ(on.Rules().places[0].use, PlaceUse::ReadWrite);
  // Apply is not called, as it would confine the test program itself; the rules therefore stay
  // pending.
  EXPECT_TRUE(on.Pending());
}

}  // namespace
