/*
 * Checks the text form of record fields against byte images. Table-driven helpers store entries
 * through StoreEntry into a patterned record and compare the whole image, so a write beyond the
 * named field shows as well as a wrong value. The expected bytes are built by hand from plain
 * offsets, not with the records' own setters, which keeps the field tables under test too. Other
 * tests cover odd stored bytes, exact reals, random records shown and stored again, and
 * ParseDecimal by itself.
 */
#include "kit/core/record_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// The low n bytes of v, lowest first: S32(INT32_MIN) becomes 00 00 00 80.
std::vector<std::uint8_t> Le(std::uint64_t v, int n) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
std::vector<std::uint8_t> S32(std::int32_t v) {
  return Le(static_cast<std::uint32_t>(v), 4);
}
std::vector<std::uint8_t> F64(double v) {
  return Le(std::bit_cast<std::uint64_t>(v), 8);
}
// Length byte and characters only, without padding to the capacity, so CheckStored demands that
// the unused tail of a text field keeps its old bytes.
std::vector<std::uint8_t> Text(std::string_view cp437) {
  std::vector<std::uint8_t> out;
  out.reserve(cp437.size() + 1);
  out.push_back(static_cast<std::uint8_t>(cp437.size()));
  for (char c : cp437) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// The values run 7, 38, 69 and so on modulo 256; as 31 is odd they repeat only after 256 bytes.
// Neighbours differ, so a shifted or stray write is noticed, which a zeroed record could hide.
template <class R>
void FillPattern(R& r) {
  for (std::size_t i = 0; i < R::kSize; ++i) r.bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
}

// One entry stored into a record full of a pattern: the bytes it must leave at `offset` (and
// nowhere else), and the value the field then shows.
struct Stored {
  // Only a view: an entry joined from a temporary string lives until the end of the CheckStored
  // call it is written in, so these tables must not be moved into a variable.
  std::string_view entry;
  std::uint32_t offset;
  std::vector<std::uint8_t> bytes;
  std::string shown;
};

// A failed ASSERT leaves only this helper: the table's remaining cases are skipped, but the
// calling test goes on with its next table.
template <class R>
void CheckStored(const std::vector<Stored>& cases, std::string_view what) {
  for (const Stored& c : cases) {
    R r;
    FillPattern(r);
    const auto before = r.bytes;
    const Status stored = StoreEntry(r, c.entry, what);
    ASSERT_TRUE(stored.ok()) << c.entry << ": " << stored.error().message;
    for (std::size_t i = 0; i < R::kSize; ++i) {
      // Inside the expected bytes the new value must stand, everywhere else the pattern from
      // before the store.
      const bool inside = i >= c.offset && i < c.offset + c.bytes.size();
      ASSERT_EQ(r.bytes[i], inside ? c.bytes[i - c.offset] : before[i]) << c.entry << " byte " << i;
    }
    const std::string name(c.entry.substr(0, c.entry.find('=')));
    const FieldDesc* f = FieldNamed(R::Fields(), name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(FormatField(r, *f), c.shown) << c.entry;
  }
}

TEST(RecordText, StoresEachKindOfField) {
  // The shown value is the normal form, not an echo of the entry: "+7" comes back as "7", "-0" as
  // "0" and "1e3" as "1000". The SentBy text gives its length of 5 explicitly, because its first
  // byte is NUL and would end a C string at once.
  CheckStored<DoorInfoRecord>(
      {
          {"UserName=J\u00F6rg", 0, Text("J\x94rg"), "J\u00F6rg"},
          {"UserName=", 0, Text(""), ""},
          {"UserName=" + std::string(30, 'x'), 0, Text(std::string(30, 'x')), std::string(30, 'x')},
          // Control bytes and NUL are written as their glyphs and stored as the bytes.
          {"SentBy=\u2400\u263A\u2302 \u00A0", 405, Text(std::string("\0\x01\x7F \xFF", 5)),
           "\u2400\u263A\u2302 \u00A0"},
          {"Security=255", 214, {255}, "255"},
          {"Security=+7", 214, {7}, "7"},
          {"TimeLeft=-2147483648", 368, S32(INT32_MIN), "-2147483648"},
          {"TimeLeft=2147483647", 368, S32(INT32_MAX), "2147483647"},
          {"TimeLeft=-0", 368, S32(0), "0"},
          {"UploadBytes=1234.5", 235, F64(1234.5), "1234.5"},
          {"UploadBytes=-0.03125", 235, F64(-0.03125), "-0.03125"},
          {"UploadBytes=1e3", 235, F64(1000), "1000"},
          {"FlagS=1", 754, {1}, "1"},
          {"FlagS=0", 754, {0}, "0"},
      },
      "door information record");
  // The last entries of both tables are included to test the stride. Macros count from 1, so
  // number 20 lies 19 strides in, at 2313 + 1254 = 3567. Directories count from 0, so number 86
  // starts at 4643 + 5246 = 9889. FossilRequired is a 32-bit number, so its "1" changes four
  // bytes.
  CheckStored<BbsConfigRecord>(
      {
          {"LineParity=N", 862, {'N'}, "N"},
          {"LineParity=\u00E9", 862, {0x82}, "\u00E9"},
          {"LineParity=", 862, {0}, ""},
          {"FossilRequired=1", 858, S32(1), "1"},
          {"SysopMacro1=Hi @USER@", 2313, Text("Hi @USER@"), "Hi @USER@"},
          {"SysopMacro20=x", 2313 + 66 * 19, Text("x"), "x"},
          {"TextDir0=C:\\T", 4643, Text("C:\\T"), "C:\\T"},
          {"TextDir86=" + std::string(60, 'd'), 4643 + 61 * 86, Text(std::string(60, 'd')),
           std::string(60, 'd')},
      },
      "configuration record");
  CheckStored<MessageHeader>(
      {
          {"Subject=Re: hi", 93, Text("Re: hi"), "Re: hi"},
          {"Flag=3", 148, {3}, "3"},  // the header's Flag is a number, not a flag
      },
      "message header file");
}

// Bad entries: the one-line reason, and the record left as it was.
struct Refused {
  std::string entry;
  // The whole message, including the "Name: " that StoreEntry puts before StoreField's reason.
  std::string error;
};

// The error is read only once the store is known to have failed, hence ASSERT first and EXPECT
// after it.
template <class R>
void CheckRefused(const std::vector<Refused>& cases, std::string_view what) {
  for (const Refused& c : cases) {
    R r;
    FillPattern(r);
    const auto before = r.bytes;
    const Status stored = StoreEntry(r, c.entry, what);
    ASSERT_FALSE(stored.ok()) << c.entry;
    EXPECT_EQ(stored.error().message, c.error) << c.entry;
    EXPECT_EQ(r.bytes, before) << c.entry;
  }
}

TEST(RecordText, RefusesWhatDoesNotFit) {
  // The 19 nines fail ParseDecimal's length limit, the smaller numbers the field's range, yet both
  // give the same message. A character outside the code page is quoted alone, not with the text
  // around it. The lone C3 starts a sequence that never ends, so there is no character to name.
  CheckRefused<DoorInfoRecord>(
      {
          {"Nope", "'Nope' is not Name=value"},
          {"Nope=1", "no field Nope in a door information record"},
          {"username=x", "no field username in a door information record"},
          {"Security=256", "Security: '256' is not a number 0 to 255"},
          {"Security=-1", "Security: '-1' is not a number 0 to 255"},
          {"Security=", "Security: '' is not a number 0 to 255"},
          {"Security= 1", "Security: ' 1' is not a number 0 to 255"},
          {"TimeLeft=2147483648",
           "TimeLeft: '2147483648' is not a number -2147483648 to 2147483647"},
          {"TimeLeft=-2147483649",
           "TimeLeft: '-2147483649' is not a number -2147483648 to 2147483647"},
          {"TimeLeft=12a", "TimeLeft: '12a' is not a number -2147483648 to 2147483647"},
          {"TimeLeft=9999999999999999999",
           "TimeLeft: '9999999999999999999' is not a number -2147483648 to 2147483647"},
          {"TimeLeft=+", "TimeLeft: '+' is not a number -2147483648 to 2147483647"},
          {"TimeLeft=--5", "TimeLeft: '--5' is not a number -2147483648 to 2147483647"},
          {"UploadBytes=lots", "UploadBytes: 'lots' is not a decimal number"},
          {"UploadBytes=1.5x", "UploadBytes: '1.5x' is not a decimal number"},
          {"UploadBytes=", "UploadBytes: '' is not a decimal number"},
          {"FlagS=2", "FlagS: '2' is not 0 or 1"},
          {"FlagS=", "FlagS: '' is not 0 or 1"},
          {"UserName=" + std::string(31, 'x'),
           "UserName: text of 31 characters; the field holds 30"},
          {"UserName=price \u20AC5", "UserName: '\u20AC' is not in code page 437"},
          {"UserName=a\tb", "UserName: '\t' is not in code page 437"},
          {"UserName=ab\xC3", "UserName: malformed UTF-8"},
      },
      "door information record");
  // The euro sign is three bytes in UTF-8 but is refused for the code page, not for its length,
  // because conversion comes first. Macro 0 and 21 and directory 87 are the numbers just outside
  // the tables.
  CheckRefused<BbsConfigRecord>(
      {
          {"LineParity=NO", "LineParity: 'NO' is more than one character"},
          {"LineParity=\u20AC", "LineParity: '\u20AC' is not in code page 437"},
          {"SysopMacro0=x", "no field SysopMacro0 in a configuration record"},
          {"SysopMacro21=x", "no field SysopMacro21 in a configuration record"},
          {"TextDir87=x", "no field TextDir87 in a configuration record"},
          {"TextDir3=" + std::string(61, 'd'),
           "TextDir3: text of 61 characters; the field holds 60"},
      },
      "configuration record");
}

// Offset 9950 is where a TextDir87 would start (4643 + 61 * 87). No table lists such a field, so
// the test makes its own descriptor and calls StoreField directly.
TEST(RecordText, TextCutShortByTheRecordsEndHoldsWhatFits) {
  // A text 60 long that starts 50 bytes before the end has room for 49 characters.
  const FieldDesc tail{"Tail", 9950, FieldKind::Text, 60};
  BbsConfigRecord r;
  FillPattern(r);
  const auto before = r.bytes;
  const Status tooLong = StoreField(r, tail, std::string(50, 'z'));
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().message, "text of 50 characters; the field holds 49");
  EXPECT_EQ(r.bytes, before);
  EXPECT_TRUE(StoreField(r, tail, std::string(49, 'z')).ok());
  EXPECT_EQ(r.bytes[9950], 49);
  // The length byte takes 9950 and the 49 characters 9951 to 9999, the record's last byte.
  EXPECT_EQ(r.bytes[9999], 'z');
  EXPECT_EQ(FormatField(r, tail), std::string(49, 'z'));
}

TEST(RecordText, ShowsStoredBytesAsTheyAre) {
  DoorInfoRecord d;
  d.Zero();
  const FieldDesc& flag = *FieldNamed(DoorInfoRecord::Fields(), "FlagS");
  const FieldDesc& name = *FieldNamed(DoorInfoRecord::Fields(), "UserName");
  d.bytes[754] = 0x80;  // another program's "on"
  EXPECT_EQ(FormatField(d, flag), "1");
  d.bytes[0] = 200;  // a length above the capacity shows the capacity's worth
  d.bytes[1] = 'A';
  // Of the claimed 200 characters 30 are shown: the A and 29 zero bytes, each as the NUL glyph.
  std::string shown = "A";
  for (int i = 1; i < 30; ++i) shown += "\u2400";
  EXPECT_EQ(FormatField(d, name), shown);

  BbsConfigRecord c;
  c.Zero();
  EXPECT_EQ(FormatField(c, *FieldNamed(BbsConfigRecord::Fields(), "LineParity")), "");
}

TEST(RecordText, RealsReadBackAsTheSameDouble) {
  const FieldDesc& f = *FieldNamed(DoorInfoRecord::Fields(), "DownloadBytes");
  // DBL_MAX has the most digits before the point and DBL_TRUE_MIN the most after it, so these two
  // try the size of FormatField's buffer.
  for (double v : {0.1, -1e-300, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, 123456789.125}) {
    DoorInfoRecord a;
    a.Zero();
    a.SetDownloadBytes(v);
    const std::string text = FormatField(a, f);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;  // fixed point, never exponents
    DoorInfoRecord b;
    b.Zero();
    ASSERT_TRUE(StoreField(b, f, text).ok()) << text;
    EXPECT_EQ(b.DownloadBytes(), v) << text;
  }
}

// A record of random bytes shown whole and made again from its lines shows the same.
template <class R>
void CheckRoundTrip(std::mt19937& rng) {
  R original;
  for (auto& b : original.bytes) b = static_cast<std::uint8_t>(rng());
  const std::string text = FormatRecord(original);
  // One newline per field proves that a random 0A byte in a text was shown as a glyph; the
  // splitting below relies on it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            static_cast<std::ptrdiff_t>(R::Fields().size()));
  R copy;
  // Starting from zeros, whatever the copy shows must have come from the lines.
  copy.Zero();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(text.data() + start, end - start);
    ASSERT_TRUE(StoreEntry(copy, line, "record").ok()) << line;
  }
  // Texts are compared because the images may rightly differ: a length byte of 200 becomes the
  // capacity, a flag of 80 hex becomes 1, and bytes outside any field or past a text's end stay 0.
  EXPECT_EQ(FormatRecord(copy), text);
  for (const FieldDesc& f : R::Fields()) {
    if (f.kind != FieldKind::F64) continue;  // a NaN's payload may not survive; the rest does
    const std::size_t n = 8;
    if (!std::isnan(original.GetF64(f.offset))) {
      // Compared as bytes, since == would take -0.0 and 0.0 for the same.
      EXPECT_TRUE(std::equal(original.bytes.begin() + f.offset,
                             original.bytes.begin() + f.offset + n, copy.bytes.begin() + f.offset))
          << f.name;
    }
  }
}

TEST(RecordText, EveryRecordSurvivesShowAndStore) {
  // The seed is fixed, so a failure repeats; the generator is passed by reference, so each record
  // gets fresh bytes.
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    CheckRoundTrip<DoorInfoRecord>(rng);
    CheckRoundTrip<BbsConfigRecord>(rng);
    CheckRoundTrip<MessageHeader>(rng);
  }
}

TEST(RecordText, ShowsEveryFieldInTableOrder) {
  MessageHeader h;
  h.Zero();
  h.SetTo("ALL");
  h.SetStatus(3);
  // Empty texts still get their line, so the output has the same names for every header.
  EXPECT_EQ(FormatRecord(h), "To=ALL\nFrom=\nSubject=\nStatus=3\nFlag=0\n");
}

TEST(RecordText, ParsesWholeDecimals) {
  struct Case {
    std::string_view text;
    std::optional<long long> value;
  } cases[] = {
      {"0", 0},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"999999999999999999", 999999999999999999LL},
      {"-999999999999999999", -999999999999999999LL},
      {"1000000000000000000", std::nullopt},  // 19 digits
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--5", std::nullopt},  // a second sign is a typo, not a double negative
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
      {"$10", std::nullopt},
  };
  // Comparing optionals keeps a refusal apart from a parsed 0.
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

}  // namespace
