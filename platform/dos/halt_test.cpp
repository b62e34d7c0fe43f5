/*
 * Checks what a Halt does on the way out: the chain of exit procedures, the report, the note and
 * the exit code. The tests that end a program use a terminator that throws HaltUnwind, so a call
 * that never returns comes back as an exception carrying the code. Sinks that append to vectors
 * record what was said and in which order. The last test needs no Halt, since the report line is
 * formatted by a static function.
 */
#include "platform/dos/halt.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The report sink writes into reports, which is declared before halt and so outlives it.
struct HaltFixture : ::testing::Test {
  std::vector<std::string> reports;
  Halt halt{{.terminator = Halt::Unwinding(),
             .report = [this](std::string_view line) { reports.emplace_back(line); }}};
  // Takes a plain function pointer, so only lambdas without captures fit and the Halt arrives as a
  // parameter. A result of -1 means that fn returned without halting.
  int ExitCodeOf(void (*fn)(Halt&)) {
    try {
      fn(halt);
    } catch (const HaltUnwind& u) {
      return u.code;
    }
    return -1;
  }
};

TEST_F(HaltFixture, ExitProceduresRunMostRecentFirstOnce) {
  std::string order;
  halt.AddExitProc([&] { order += 'a'; });
  halt.AddExitProc([&] { order += 'b'; });
  halt.AddExitProc([&] { order += 'c'; });
  try {
    halt.Exit(3);
  } catch (const HaltUnwind& u) {
    EXPECT_EQ(u.code, 3);
  }
  EXPECT_EQ(order, "cba");
  EXPECT_TRUE(reports.empty());
}

TEST_F(HaltFixture, AnExitProcedureThatHaltsGoesOnWithTheRest) {
  std::string order;
  halt.AddExitProc([&] { order += 'a'; });
  halt.AddExitProc([&] {
    order += 'b';
    // This inner Exit finds only 'a' left on the chain, runs it and throws 7 through this
    // procedure and the outer Exit(0), whose loop never resumes.
    halt.Exit(7);
  });
  halt.AddExitProc([&] { order += 'c'; });
  int code = -1;
  try {
    halt.Exit(0);
  } catch (const HaltUnwind& u) {
    code = u.code;
  }
  EXPECT_EQ(order, "cba");
  EXPECT_EQ(code, 7);
}

TEST_F(HaltFixture, RunErrorReportsAndEndsWithItsCode) {
  bool ran = false;
  halt.AddExitProc([&] { ran = true; });
  int code = ExitCodeOf([](Halt& h) { h.RunError(100); });
  EXPECT_EQ(code, 100);
  EXPECT_TRUE(ran);
  ASSERT_EQ(reports.size(), 1u);
  // The address depends on the build, so only its shape is matched.
  EXPECT_TRUE(
      std::regex_match(reports[0], std::regex(R"(Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\.)")))
      << reports[0];
}

TEST_F(HaltFixture, ARunTimeErrorsNoteComesAfterTheExitProceduresAndOnlyForARunTimeError) {
  std::vector<std::string> events;
  Halt noted{
      {.terminator = Halt::Unwinding(),
       .report = [&](std::string_view line) { events.push_back("report " + std::string(line)); },
       .noteSource =
           [](int code) { return code == 5 ? std::string("what failed") : std::string(); },
       .noteSink = [&](std::string_view line) { events.push_back("note " + std::string(line)); }}};
  auto codeOf = [&noted](void (*fn)(Halt&)) {
    try {
      fn(noted);
    } catch (const HaltUnwind& u) {
      return u.code;
    }
    return -1;
  };
  noted.AddExitProc([&] { events.emplace_back("exit procedure"); });
  EXPECT_EQ(codeOf([](Halt& h) { h.RunError(5); }), 5);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].rfind("report Runtime error 5 at ", 0), 0u) << events[0];
  EXPECT_EQ(events[1], "exit procedure");
  EXPECT_EQ(events[2], "note what failed");
  // No note from the source: no line; a plain exit asks for none.
  events.clear();
  // The first halt took the exit procedure off the chain, so this one leaves a single event, its
  // report.
  EXPECT_EQ(codeOf([](Halt& h) { h.RunError(2); }), 2);
  // The source would give a note for code 5, so silence here shows that Exit does not consult it.
  EXPECT_EQ(codeOf([](Halt& h) { h.Exit(5); }), 5);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("report Runtime error 2 at ", 0), 0u) << events[0];
}

TEST_F(HaltFixture, ExitProceduresSeeTheCodeAndTheReport) {
  int code = -1;
  std::string report = "unset";
  halt.AddExitProc([&] {
    code = halt.ExitCode();
    report = halt.ExitReport();
  });
  EXPECT_EQ(ExitCodeOf([](Halt& h) { h.Exit(4); }), 4);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(report, "") << "a plain exit has no report";

  Halt other{{.terminator = Halt::Unwinding(), .report = [](std::string_view) {}}};
  other.AddExitProc([&] {
    code = other.ExitCode();
    report = other.ExitReport();
  });
  try {
    // RunError stores its report before the chain runs, which is why the procedure can already
    // read it.
    other.RunError(5);
  } catch (const HaltUnwind&) {
  }
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(
      std::regex_match(report, std::regex(R"(Runtime error 5 at [0-9A-F]{4}:[0-9A-F]{4}\.)")))
      << report;
}

// Kept opaque to the optimiser so that two calls stay two calls with two return addresses.
__attribute__((noinline, noipa)) const void* Caller() {
  return __builtin_return_address(0);
}

TEST(HaltFormat, TheAddressIsStableAndNamesThePlace) {
  const void* first = Caller();
  const void* second = Caller();
  const std::string a = Halt::FormatRunError(2, first);
  EXPECT_EQ(a, Halt::FormatRunError(2, first));
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(Runtime error 2 at [0-9A-F]{4}:[0-9A-F]{4}\.)")));
  // Two places in the program give two addresses.
  EXPECT_NE(a, Halt::FormatRunError(2, second));
}

}  // namespace
