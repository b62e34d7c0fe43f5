/*
 * Tries the rules for tokens, requests, origins, upgrades, browser messages and descriptors by
 * calling them directly, with no server or socket. The larger tests are tables whose rows hold an
 * input beside the result wanted, run through one loop that names the row when it fails. kToken
 * stands for the secret in the token, Route and upgrade tests. The other data is built inside each
 * test, so the tests may run in any order.
 */
#include "web/access.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 48 hex digits, as long as what MakeToken gives for kTokenBytes. It starts with '0' and ends with
// 'f', which the near misses below rely on when they change one end.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Token, OnlyTheWholeTokenMatches) {
  EXPECT_TRUE(web::TokenMatches(kToken, kToken));
  // Near misses: nothing at all, one character short, one too many, a change in the first
  // character only, a change in the last only, and the right length with other contents. The two
  // single changes show that the comparison covers both ends.
  const std::string wrong[] = {"",
                               kToken.substr(1),
                               kToken + "0",
                               "1" + kToken.substr(1),
                               kToken.substr(0, 47) + "0",
                               std::string(48, '0')};
  for (const std::string& w : wrong) EXPECT_FALSE(web::TokenMatches(kToken, w)) << w;
  // Two empty strings are equal byte for byte, so this passes only because an empty token is
  // refused outright.
  EXPECT_FALSE(web::TokenMatches("", "")) << "no token set lets nobody in";
}

TEST(Token, IsHexOfTheRandomBytes) {
  // 0x00 shows that leading zeros are kept, 0x9f and 0xa0 that the halves come in the right order
  // and that digits go over to letters after 9.
  const unsigned char bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(web::MakeToken(bytes, sizeof bytes), "009fa0ff");
}

TEST(Cookie, TheNamedValueIsFoundAmongOthers) {
  EXPECT_EQ(web::CookieValue("a=1; joindoor_web_token=xyz; b=2", "joindoor_web_token"), "xyz");
  EXPECT_EQ(web::CookieValue("joindoor_web_token=xyz", "joindoor_web_token"), "xyz");
  // The cookie's name at the end of a longer name is not a match. Here and for an empty header the
  // result is the same empty string.
  EXPECT_EQ(web::CookieValue("xjoindoor_web_token=xyz", "joindoor_web_token"), "");
  EXPECT_EQ(web::CookieValue("", "joindoor_web_token"), "");
}

// Junk and hostile requests, each with the answer it gets.
TEST(Route, EveryRequestGetsTheAnswerItsTokenAndPathAllow) {
  // Built as a browser sends it back, name and value, so the rows that use it go through
  // CookieValue as well.
  const std::string cookie = "joindoor_web_token=" + kToken;
  struct Case {
    const char* name;
    web::Request request;
    int status;
    std::string file;
    bool setCookie;
  };
  // The third field of a request is the token from the address, the fourth the Cookie header.
  // `setCookie` is wanted only where the address's token opened a file that needs it, so not for
  // the icon, which is served before the token is looked at. Paths are compared as whole strings:
  // ways up, encoded or not, and doubled slashes equal no entry and get 404 with the token, 403
  // without.
  const Case cases[] = {
      {"the printed URL", {"GET", "/", kToken, ""}, 200, "index.html", true},
      {"the page's script with the cookie", {"GET", "/app.js", "", cookie}, 200, "app.js", false},
      {"the style sheet", {"GET", "/app.css", "", cookie}, 200, "app.css", false},
      {"the code page table with the cookie",
       {"GET", "/cp437.js", "", cookie},
       200,
       "cp437.js",
       false},
      {"the code page table without the token", {"GET", "/cp437.js", "", ""}, 403, "", false},
      {"no token", {"GET", "/", "", ""}, 403, "", false},
      {"a wrong token", {"GET", "/", kToken.substr(0, 47) + "x", ""}, 403, "", false},
      {"a wrong cookie", {"GET", "/", "", "joindoor_web_token=nope"}, 403, "", false},
      {"a file that is not the page's", {"GET", "/etc/passwd", kToken, ""}, 404, "", false},
      {"a way up", {"GET", "/../web.token", kToken, ""}, 404, "", false},
      {"an encoded way up", {"GET", "/%2e%2e/web.token", "", cookie}, 404, "", false},
      {"the token file by name", {"GET", "/web.token", "", cookie}, 404, "", false},
      {"a page's name twice", {"GET", "//app.js", "", cookie}, 404, "", false},
      {"a very long path", {"GET", "/" + std::string(5000, 'a'), "", cookie}, 404, "", false},
      {"POST", {"POST", "/", kToken, ""}, 405, "", false},
      {"no method", {"", "/", kToken, ""}, 405, "", false},
      {"a 404 needs the token too", {"GET", "/nothing", "", ""}, 403, "", false},
      {"the icon, which every page asks for",
       {"GET", "/favicon.ico", "", ""},
       200,
       "favicon.ico",
       false},
      {"the icon with the token", {"GET", "/favicon.ico", kToken, ""}, 200, "favicon.ico", false},
      {"the icon by POST", {"POST", "/favicon.ico", "", ""}, 405, "", false},
      {"another icon", {"GET", "/favicon.png", "", ""}, 403, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::Answer a = web::Route(c.request, kToken);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.file, c.file);
    EXPECT_EQ(a.setCookie, c.setCookie);
  }
}

TEST(Origin, OnlyThePageItselfOrAGivenOriginMayOpenTheSocket) {
  const std::vector<std::string> none, proxy = {"https://bbs.example.org"};
  struct Case {
    std::string origin, host;
    // A reference, so the vectors `none` and `proxy` must be declared before the table and outlive
    // it.
    const std::vector<std::string>& allowed;
    bool ok;
  };
  // The refused rows stay close to the accepted ones: a port off by one, the right origin with
  // more text after it, and a scheme alone with an empty host. "null" is what a browser sends for
  // a page without an origin of its own.
  const Case cases[] = {
      {"http://127.0.0.1:8023", "127.0.0.1:8023", none, true},
      {"https://127.0.0.1:8023", "127.0.0.1:8023", none, true},
      {"http://127.0.0.1:8024", "127.0.0.1:8023", none, false},
      {"http://evil.example", "127.0.0.1:8023", none, false},
      {"http://127.0.0.1:8023.evil.example", "127.0.0.1:8023", none, false},
      {"null", "127.0.0.1:8023", none, false},
      {"", "127.0.0.1:8023", none, false},
      {"http://", "", none, false},
      {"https://bbs.example.org", "127.0.0.1:8023", proxy, true},
      {"https://bbs.example.org.evil", "127.0.0.1:8023", proxy, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(web::OriginAllowed(c.origin, c.host, c.allowed), c.ok) << c.origin << " " << c.host;
}

// A refused upgrade says in one line which check failed and what to do about it.
TEST(Upgrade, ARefusalNamesTheCheckThatFailed) {
  const std::string cookie = "joindoor_web_token=" + kToken;
  // `own` is a scheme followed by `host`, so a row with both passes the Origin check and can fail
  // only elsewhere.
  const std::string own = "http://127.0.0.1:8023", host = "127.0.0.1:8023";
  const std::vector<std::string> none, proxy = {"https://bbs.example.org"};
  struct Case {
    const char* name;
    web::Upgrade upgrade;
    const std::vector<std::string>& allowed;
    // Looked for inside the message, so the wording around it may change without breaking the
    // test.
    std::string says;  // "" when let in
  };
  // The fields of an upgrade are path, origin, host, cookie and the address's token. Each refused
  // row spoils one of them and leaves the others good, so the message can only come from the check
  // it is meant for. In the last row the carriage return and the line feed each become a '?'.
  const Case cases[] = {
      {"the page's own", {"/ws", own, host, cookie, ""}, none, ""},
      {"the token in the address", {"/ws", own, host, "", kToken}, none, ""},
      {"a reverse proxy allowed", {"/ws", "https://bbs.example.org", host, cookie, ""}, proxy, ""},
      {"another path", {"/other", own, host, cookie, ""}, none, "at /ws, not /other"},
      {"no Origin", {"/ws", "", host, cookie, ""}, none, "no Origin header"},
      {"a proxy's Origin",
       {"/ws", "https://bbs.example.org", host, cookie, ""},
       none,
       "Origin https://bbs.example.org is not the page's own (host 127.0.0.1:8023): start "
       "joindoor-web with --origin https://bbs.example.org"},
      {"no Host", {"/ws", own, "", cookie, ""}, none, "(no Host header)"},
      {"no token", {"/ws", own, host, "", ""}, none, "needs the token"},
      {"a wrong token",
       {"/ws", own, host, "joindoor_web_token=" + std::string(48, '0'), ""},
       none,
       "needs the token"},
      {"a control in the Origin",
       {"/ws", "http://x\r\nSet-Cookie: a", host, cookie, ""},
       none,
       "Origin http://x??Set-Cookie: a is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status allowed = web::CheckUpgrade(c.upgrade, kToken, c.allowed);
    if (c.says.empty()) {
      EXPECT_TRUE(allowed.ok()) << allowed.error().message;
    } else {
      // ASSERT stops the test here, since the error read next exists only for a refusal.
      ASSERT_FALSE(allowed.ok());
      const std::string& why = allowed.error().message;
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
      EXPECT_EQ(why.find_first_of("\r\n"), std::string::npos) << "one line";
    }
  }
}

TEST(Sight, OnlyWellFormedSightsAreTaken) {
  struct Case {
    std::string text;
    bool ok;
    bool open;
    std::vector<int> ids;
  };
  // `open` and `ids` are compared only for a row that is taken; in the refused rows they are
  // fillers. "open 0" is good and "see 0" is not, and the last row is a proper message of the
  // other kind, which ParseKey would take.
  const Case cases[] = {
      {"see 1 2 30", true, false, {1, 2, 30}},
      {"see", true, false, {}},
      {"open 7", true, true, {7}},
      {"open 0", true, true, {0}},
      {"open", false, false, {}},
      {"open 1 2", false, false, {}},
      {"see 0", false, false, {}},
      {"see 1 ", false, false, {}},
      {"see -1", false, false, {}},
      {"see x", false, false, {}},
      {"look 1", false, false, {}},
      {"key 1 0 35", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = web::ParseSight(c.text);
    // ASSERT again: the loop below this line may use `got` once it is known to hold what the row
    // says.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->open, c.open);
    EXPECT_EQ(got->ids, c.ids);
  }
  // kMaxInSight ids after "see" are the most that is taken. The id added next, 9999, would be fine
  // by itself, so it is the count that gets the second text refused.
  std::string many = "see";
  for (std::size_t i = 1; i <= web::kMaxInSight; ++i) many += " " + std::to_string(i);
  EXPECT_TRUE(web::ParseSight(many).has_value());
  EXPECT_FALSE(web::ParseSight(many + " 9999").has_value()) << "past the most in sight";
}

TEST(Keys, OnlyAWellFormedKeyForANodeIsTaken) {
  // An extended key: CH is 0 and the key is in SCAN. The second key below is the other kind, a
  // character with SCAN 0.
  auto k = web::ParseKey("key 1 0 72");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->id, 1);
  EXPECT_EQ(k->key, (view::Key{0, 72}));
  // Nine digits, the longest id that is taken; the list of junk has one of ten.
  k = web::ParseKey("key 123456789 13 0");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->id, 123456789);
  EXPECT_EQ(k->key, (view::Key{13, 0}));
  // Among these are a key with neither or both of CH and SCAN, an id of 0, a value past 255, a
  // sign, a word too few or too many, a blank too many at the end or in the middle, capitals, hex,
  // leading zeros and a letter after a digit.
  const char* junk[] = {"",
                        "key",
                        "key 1 0 0",
                        "key 1 65 30",
                        "key 0 65 0",
                        "key 1234567890 65 0",
                        "key 1 256 0",
                        "key 1 -1 0",
                        "key 1 65",
                        "key 1 65 0 0",
                        "key 1 65 0 ",
                        "key  1 65 0",
                        "KEY 1 65 0",
                        "key 1 0x41 0",
                        "key 1 0065 0",
                        "key 1 6a 0"};
  for (const char* j : junk) EXPECT_FALSE(web::ParseKey(j).has_value()) << j;
}

// The connections fit in the descriptors with room to spare for the doors, and there is always
// room for a sysop with the token beside the connections without it.
TEST(Limits, ConnectionsFitTheDescriptorsWithRoomForTheDoors) {
  struct Case {
    long descriptors;
    int library, untrusted, doors;
  } cases[] = {
      {40, 24, 12, 8},             // the smallest a test gives
      {1024, 768, 64, 248},        // a login shell's usual soft limit
      {524288, 4096, 64, 520184},  // a service's hard limit, raised to
      {10, 8, 4, 1},               // less than the library needs: a handful anyway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    const web::ConnectionLimits l = web::LimitsFor(c.descriptors);
    EXPECT_EQ(l.library, c.library);
    EXPECT_EQ(l.untrusted, c.untrusted);
    EXPECT_EQ(l.doors, c.doors);
    // Strictly less, so that at least one place is left for a connection with the token even when
    // those without it are at their limit.
    EXPECT_LT(l.untrusted, l.library);
    // For fewer descriptors the lower bounds win over the sum: with 10, the figures add up to 8 +
    // 1 + 8 = 17. The 8 is what LimitsFor keeps for the program.
    if (c.descriptors >= 40) {
      EXPECT_LE(l.library + l.doors + 8, c.descriptors);
    }
  }
}

}  // namespace
