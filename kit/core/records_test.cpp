/*
 * Checks the three record layouts against a second, handwritten list of names, offsets, kinds and
 * capacities. For each row a record is filled with a known pattern, a probe value is written
 * through the setter, and the whole image is compared with separately built bytes; the getter is
 * then run on those bytes placed by hand. The same rows are matched by position against the tables
 * from Fields(), so they must stand in the order of the field lists. The remaining tests cover the
 * numbered configuration entries, accesses at and past the record's end, and flag values.
 */
#include "kit/core/records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A row per defined field: where it lies, what it is, and its accessors by name, so that a
// wrong offset in an accessor or in the field table shows as a wrong byte.
template <class R>
struct Row {
  std::string_view name;
  std::uint32_t offset;
  FieldKind kind;
  std::uint16_t cap;
  // The row picks its own value from the probe number, so one loop can drive fields of different
  // types.
  std::function<void(R&, int probe)> set;
  // Gives the value as text, so that results of all types compare as strings.
  std::function<std::string(const R&)> get;
};

// Probe values by kind; probe 1 and 2 differ in every byte they write.
ShortStr TextProbe(int probe, std::uint16_t cap) {
  // Ten characters too many: for a capacity of 30, 40 go in and the field must hold a length byte
  // of 30 and 30 characters.
  if (probe == 1) return ShortStr(std::string(cap + 10u, 'Q'));  // cut to the capacity
  return ShortStr("ab");
}
std::int32_t S32Probe(int probe) {
  // The first is 0xF8A432EB, stored as EB 32 A4 F8, and tests the sign; the second is stored as 78
  // 56 34 12, so a swapped byte order shows.
  return probe == 1 ? -123456789 : 0x12345678;
}
std::uint8_t U8Probe(int probe) {
  // Both are above 127, so a getter that took the byte as signed would give a negative number
  // instead of 165 or 200.
  return probe == 1 ? 0xA5 : 200;
}
double F64Probe(int probe) {
  // Both are exact in binary and survive std::to_string's six decimals: "1234.500000" and
  // "-0.031250".
  return probe == 1 ? 1234.5 : -0.03125;
}

template <class R>
Row<R> TextRow(std::string_view name, std::uint32_t off, std::uint16_t cap,
               void (R::*set)(const ShortStr&), ShortStr (R::*get)() const) {
  // The lambdas capture by value because they outlive this call, stored in the static row lists.
  return {name,
          off,
          FieldKind::Text,
          cap,
          [=](R& r, int p) { (r.*set)(TextProbe(p, cap)); },
          [=](const R& r) { return (r.*get)().str(); }};
}

template <class R, class V>
Row<R> NumRow(std::string_view name, std::uint32_t off, FieldKind kind, void (R::*set)(V),
              V (R::*get)() const, V (*probe)(int)) {
  // V is deduced from the setter, the getter and the probe together, so a row whose accessor type
  // differs from its probe's does not compile.
  return {name,
          off,
          kind,
          0,
          [=](R& r, int p) { (r.*set)(probe(p)); },
          [=](const R& r) { return std::to_string((r.*get)()); }};
}

template <class R>
Row<R> FlagRow(std::string_view name, std::uint32_t off, void (R::*set)(bool),
               bool (R::*get)() const) {
  return {name,
          off,
          FieldKind::Flag,
          0,
          [=](R& r, int p) { (r.*set)(p == 1); },
          [=](const R& r) { return std::string((r.*get)() ? "on" : "off"); }};
}

// The name once, the accessors found from it.
#define TEXT_ROW(R, N, off, cap) TextRow<R>(#N, off, cap, &R::Set##N, &R::N)
#define NUM_ROW(R, N, off, K, PROBE) NumRow<R>(#N, off, FieldKind::K, &R::Set##N, &R::N, PROBE)
#define FLAG_ROW(R, N, off) FlagRow<R>(#N, off, &R::Set##N, &R::N)

using D = DoorInfoRecord;
using C = BbsConfigRecord;
using H = MessageHeader;

// A new field goes here at the same position as in the header's list, since CheckTable compares by
// index.
const std::vector<Row<D>>& DoorRows() {
  static const std::vector<Row<D>> rows = {
      TEXT_ROW(D, UserName, 0, 30),
      TEXT_ROW(D, Location, 31, 30),
      TEXT_ROW(D, RealName, 62, 30),
      TEXT_ROW(D, NetName, 93, 46),
      TEXT_ROW(D, Phone, 140, 30),
      TEXT_ROW(D, Computer, 171, 30),
      TEXT_ROW(D, ConfAccess, 202, 3),
      NUM_ROW(D, ConfNumber, 206, S32, S32Probe),
      NUM_ROW(D, PageLength, 210, U8, U8Probe),
      NUM_ROW(D, Ratio, 212, U8, U8Probe),
      NUM_ROW(D, Security, 214, U8, U8Probe),
      NUM_ROW(D, Calls, 215, S32, S32Probe),
      NUM_ROW(D, UploadFiles, 227, S32, S32Probe),
      NUM_ROW(D, DownloadFiles, 231, S32, S32Probe),
      NUM_ROW(D, UploadBytes, 235, F64, F64Probe),
      NUM_ROW(D, DownloadBytes, 243, F64, F64Probe),
      NUM_ROW(D, BytesAvail, 255, S32, S32Probe),
      NUM_ROW(D, MsgsLeft, 259, S32, S32Probe),
      NUM_ROW(D, MsgsRead, 263, S32, S32Probe),
      NUM_ROW(D, CpsUp, 267, S32, S32Probe),
      NUM_ROW(D, CpsDown, 271, S32, S32Probe),
      TEXT_ROW(D, LastOn, 323, 44),
      NUM_ROW(D, TimeLeft, 368, S32, S32Probe),
      NUM_ROW(D, TextSet, 400, U8, U8Probe),
      TEXT_ROW(D, SentBy, 405, 331),
      FLAG_ROW(D, Chatted, 737),
      FLAG_ROW(D, CarrierLost, 740),
      FLAG_ROW(D, FlagS, 754),
      FLAG_ROW(D, FlagC, 755),
      FLAG_ROW(D, StatusLineOn, 756),
      FLAG_ROW(D, CaptureOn, 757),
      FLAG_ROW(D, FlagF, 758),
      FLAG_ROW(D, PageRequest, 760),
      TEXT_ROW(D, Graphics, 761, 3),
      FLAG_ROW(D, LocalMode, 765),
      TEXT_ROW(D, ConfPath, 766, 60),
      TEXT_ROW(D, ConfName, 827, 30),
      TEXT_ROW(D, DoorCommand, 858, 255),
      NUM_ROW(D, OnlineBaud, 1114, S32, S32Probe),
  };
  return rows;
}

const std::vector<Row<C>>& ConfigRows() {
  static const std::vector<Row<C>> rows = {
      TEXT_ROW(C, BoardName, 0, 30),
      TEXT_ROW(C, SysopName, 31, 30),
      TEXT_ROW(C, BoardLocation, 62, 111),
      TEXT_ROW(C, NodeDir, 174, 255),
      TEXT_ROW(C, ConfListDir, 601, 121),
      TEXT_ROW(C, CaptureDir, 723, 121),
      NUM_ROW(C, UartIrq, 845, U8, U8Probe),
      TEXT_ROW(C, UartVector, 846, 3),
      TEXT_ROW(C, UartBase, 850, 5),
      NUM_ROW(C, RemoteOutput, 856, U8, U8Probe),
      NUM_ROW(C, ComPort, 857, U8, U8Probe),
      NUM_ROW(C, FossilRequired, 858, S32, S32Probe),
      NUM_ROW(C, LineParity, 862, Char, U8Probe),
      NUM_ROW(C, LineDataBits, 863, U8, U8Probe),
      NUM_ROW(C, LineStopBits, 864, U8, U8Probe),
      NUM_ROW(C, StatusFore, 1546, U8, U8Probe),
      NUM_ROW(C, StatusBack, 1547, U8, U8Probe),
      NUM_ROW(C, StatusPageFore, 1548, U8, U8Probe),
      NUM_ROW(C, LocalIgnoreColour, 1553, U8, U8Probe),
  };
  return rows;
}

const std::vector<Row<H>>& HeaderRows() {
  static const std::vector<Row<H>> rows = {
      TEXT_ROW(H, To, 0, 30),
      TEXT_ROW(H, From, 31, 30),
      TEXT_ROW(H, Subject, 93, 53),
      NUM_ROW(H, Status, 147, U8, U8Probe),
      NUM_ROW(H, Flag, 148, U8, U8Probe),
  };
  return rows;
}

std::uint8_t Pattern(std::size_t i) {
  // The multiplier is odd, so 256 bytes in a row all differ (7, 38, 69 and so on). A byte that was
  // shifted or overwritten therefore stands out from its neighbours.
  return static_cast<std::uint8_t>(i * 31 + 7);
}

template <class R>
void FillPattern(R& r) {
  for (std::size_t i = 0; i < R::kSize; ++i) r.bytes[i] = Pattern(i);
}

// The bytes a field's probe must leave at its offset.
std::vector<std::uint8_t> Encoding(FieldKind kind, std::uint16_t cap, int probe) {
  std::vector<std::uint8_t> out;
  // Appends the low n bytes of v, lowest first. It is written apart from the record's own setters
  // so that the test does not lean on the code it checks.
  auto le = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  switch (kind) {
    case FieldKind::Text: {
      ShortStr t = TextProbe(probe, cap);
      // Probe 2 gives just three bytes: 2, 'a', 'b'. The rest of the field is then not part of the
      // encoding, and CheckRows demands that it keep the pattern.
      const std::size_t n = std::min<std::size_t>(t.size(), cap);
      out.push_back(static_cast<std::uint8_t>(n));
      for (std::size_t i = 0; i < n; ++i) out.push_back(t.at(i));
      break;
    }
    case FieldKind::U8:
    case FieldKind::Char:
      out.push_back(U8Probe(probe));
      break;
    case FieldKind::S32:
      le(static_cast<std::uint32_t>(S32Probe(probe)), 4);
      break;
    case FieldKind::F64:
      le(std::bit_cast<std::uint64_t>(F64Probe(probe)), 8);
      break;
    case FieldKind::Flag:
      out.push_back(probe == 1 ? 1 : 0);
      break;
  }
  return out;
}

// The string a row's get must return for the probe. Numbers go through std::to_string and flags
// become "on" or "off", exactly as NumRow and FlagRow do it; a change of format there must be made
// here too.
std::string Expected(FieldKind kind, std::uint16_t cap, int probe) {
  switch (kind) {
    case FieldKind::Text:
      return TextProbe(probe, cap).Sub(0, cap).str();
    case FieldKind::U8:
    case FieldKind::Char:
      return std::to_string(U8Probe(probe));
    case FieldKind::S32:
      return std::to_string(S32Probe(probe));
    case FieldKind::F64:
      return std::to_string(F64Probe(probe));
    case FieldKind::Flag:
      return probe == 1 ? "on" : "off";
  }
  // Reached only by a value that is none of the enumerators, as each case returns.
  return {};
}

// Tests writing and reading apart: an accessor pair that shared the same wrong offset would pass a
// plain round trip, but fails here against the bytes at the row's offset.
template <class R>
void CheckRows(const std::vector<Row<R>>& rows) {
  for (const Row<R>& row : rows) {
    for (int probe : {1, 2}) {
      // Written through the accessor: exactly the field's bytes change.
      R r;
      FillPattern(r);
      row.set(r, probe);
      const std::vector<std::uint8_t> enc = Encoding(row.kind, row.cap, probe);
      for (std::size_t i = 0; i < R::kSize; ++i) {
        // The scan covers the whole record, so a write that spills over before or after the field
        // is caught as well.
        const bool inside = i >= row.offset && i < row.offset + enc.size();
        const std::uint8_t want = inside ? enc[i - row.offset] : Pattern(i);
        // Stops this helper at the first wrong byte, which saves a report for each byte after it.
        // The calling test goes on to its CheckTable.
        ASSERT_EQ(r.bytes[i], want) << row.name << " probe " << probe << " byte " << i;
      }
      // Read through the accessor from raw bytes at the offset.
      R raw;
      FillPattern(raw);
      // Placed without the setter, so the getter is judged on its own.
      std::memcpy(raw.bytes.data() + row.offset, enc.data(), enc.size());
      EXPECT_EQ(row.get(raw), Expected(row.kind, row.cap, probe)) << row.name;
    }
  }
}

// Compares the leading entries with the rows; extra is the number of further entries that may
// follow and are only counted here.
template <class R>
void CheckTable(const std::vector<Row<R>>& rows, std::span<const FieldDesc> fields,
                std::size_t extra = 0) {
  // Must be an ASSERT: the loop indexes fields by the row count and would run past the end of a
  // shorter table.
  ASSERT_EQ(fields.size(), rows.size() + extra);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(fields[i].name, rows[i].name);
    EXPECT_EQ(fields[i].offset, rows[i].offset) << rows[i].name;
    EXPECT_EQ(fields[i].kind, rows[i].kind) << rows[i].name;
    EXPECT_EQ(fields[i].cap, rows[i].cap) << rows[i].name;
  }
}

TEST(Records, DoorInfoFieldsAtTheirOffsets) {
  CheckRows(DoorRows());
  CheckTable(DoorRows(), DoorInfoRecord::Fields());
}

TEST(Records, ConfigFieldsAtTheirOffsets) {
  CheckRows(ConfigRows());
  // The 107 extra entries are the 20 macros and 87 text directories, whose contents the
  // entry-by-entry test checks.
  CheckTable(ConfigRows(), BbsConfigRecord::Fields(), 20 + 87);
}

TEST(Records, HeaderFieldsAtTheirOffsets) {
  CheckRows(HeaderRows());
  CheckTable(HeaderRows(), MessageHeader::Fields());
}

TEST(Records, ConfigTablesEntryByEntry) {
  auto fields = BbsConfigRecord::Fields();
  // The numbered entries start right after the fixed fields. With 19 of those, SysopMacro1 is at
  // index 19, TextDir0 at 39 and TextDir86 at 125.
  const std::size_t base = ConfigRows().size();
  EXPECT_EQ(fields[base].name, "SysopMacro1");
  EXPECT_EQ(fields[base].offset, 2313u);
  EXPECT_EQ(fields[base + 19].name, "SysopMacro20");
  EXPECT_EQ(fields[base + 19].offset, 2313u + 66 * 19);
  EXPECT_EQ(fields[base + 20].name, "TextDir0");
  EXPECT_EQ(fields[base + 20].offset, 4643u);
  EXPECT_EQ(fields.back().name, "TextDir86");
  EXPECT_EQ(fields.back().offset, 4643u + 61 * 86);
  // The last entry runs from 9889 up to 9950. The 50 bytes left are too few for another 61, which
  // is why the table ends at 86.
  EXPECT_LE(fields.back().offset + 61, 10000u);
  // Every entry: 20 macros of 66 bytes from 2313, 87 directories of 61 bytes from 4643.
  for (std::size_t i = 0; i < 20 + 87; ++i) {
    const FieldDesc& f = fields[base + i];
    const bool macro = i < 20;
    // Macros count from 1 and directories from 0: i = 0 gives SysopMacro1 and i = 20 gives
    // TextDir0.
    const std::size_t n = macro ? i + 1 : i - 20;
    EXPECT_EQ(f.name, (macro ? "SysopMacro" : "TextDir") + std::to_string(n));
    EXPECT_EQ(f.offset, macro ? 2313 + 66 * i : 4643 + 61 * n) << f.name;
    EXPECT_EQ(f.kind, FieldKind::Text) << f.name;
    // Each capacity is the stride less the length byte: 66 - 1 and 61 - 1.
    EXPECT_EQ(f.cap, macro ? 65 : 60) << f.name;
  }
  EXPECT_EQ(BbsConfigRecord::kMacroCount, 20);
  EXPECT_EQ(BbsConfigRecord::kTextDirCount, 87);

  BbsConfigRecord r;
  FillPattern(r);
  r.SetSysopMacro(11, "Ctrl-F1 text");
  // Entry 11 starts 66 * (11 - 1) = 660 bytes into the table, and its text has 12 characters.
  EXPECT_EQ(r.bytes[2313 + 660], 12);
  EXPECT_EQ(r.GetText(2313 + 660, 65), "Ctrl-F1 text");
  EXPECT_EQ(r.SysopMacro(11), "Ctrl-F1 text");
  r.SetTextDir(3, "C:\\TEXT3");
  // Entry 3 starts 61 * 3 = 183 bytes in; the doubled backslash is one character, so the length is
  // 8.
  EXPECT_EQ(r.bytes[4643 + 183], 8);
  EXPECT_EQ(r.TextDir(3), "C:\\TEXT3");

  // Each entry's accessor at the entry's own offset, with its own capacity.
  for (int k = 1; k <= 20; ++k) {
    BbsConfigRecord m;
    m.Zero();
    // 70 characters exceed both capacities, 65 here and 60 below, so each entry is filled to its
    // last byte.
    m.SetSysopMacro(k, ShortStr(std::string(70, 'm')));
    const std::size_t at = 2313 + 66 * (k - 1);
    EXPECT_EQ(m.bytes[at], 65) << "SysopMacro" << k;
    EXPECT_EQ(m.bytes[at + 65], 'm') << "SysopMacro" << k;
    // The first byte after the entry must still be 0; between two entries that is the next one's
    // length byte.
    EXPECT_EQ(m.bytes[at + 66], 0) << "SysopMacro" << k;
  }
  for (int n = 0; n < 87; ++n) {
    BbsConfigRecord t;
    t.Zero();
    t.SetTextDir(n, ShortStr(std::string(70, 't')));
    const std::size_t at = 4643 + 61 * n;
    EXPECT_EQ(t.bytes[at], 60) << "TextDir" << n;
    EXPECT_EQ(t.bytes[at + 60], 't') << "TextDir" << n;
    EXPECT_EQ(t.bytes[at + 61], 0) << "TextDir" << n;
  }
}

TEST(Records, AccessPastTheRecordIsHarmless) {
  BbsConfigRecord c;
  FillPattern(c);
  const auto before = c.bytes;
  // Entry 87 starts inside the record but ends outside it; entry 200 starts outside.
  c.SetTextDir(200, "X");
  // Only 2 bytes remain at 9998, and 5 at 9995 for the double below. Such a write must be dropped
  // whole, not stored in part.
  c.SetS32(9998, 5);
  c.SetF64(9995, 1.0);
  c.SetU8(10000, 1);
  c.SetFlag(20000, true);
  EXPECT_EQ(c.bytes, before);
  EXPECT_EQ(c.TextDir(200), "");
  EXPECT_EQ(c.GetS32(9998), 0);
  EXPECT_EQ(c.GetF64(9995), 0.0);
  EXPECT_EQ(c.GetU8(10000), 0);
  EXPECT_FALSE(c.GetFlag(20000));
  // Entry 87 starts at 4643 + 61 * 87 = 9950. After its length byte 49 bytes remain, so a stored
  // length of 60 must read as 49.
  c.bytes[4643 + 61 * 87] = 60;
  EXPECT_EQ(c.TextDir(87).size(), 10000u - (4643 + 61 * 87) - 1);
  c.SetTextDir(87, ShortStr(std::string(60, 'z')));
  // The setter stores the shortened length, 49, and the text then fills the record exactly to byte
  // 9999.
  EXPECT_EQ(c.bytes[4643 + 61 * 87], 10000 - (4643 + 61 * 87) - 1);
  EXPECT_EQ(c.bytes[9999], 'z');

  MessageHeader h;
  h.Zero();
  h.bytes[0] = 200;  // a length above the capacity reads as the capacity
  EXPECT_EQ(h.To().size(), 30u);
  // The length byte is the record's last byte, so no character can follow: 150 - 149 - 1 = 0.
  h.bytes[149] = 9;
  EXPECT_EQ(h.GetText(149, 30), "");
}

TEST(Records, FlagsReadAnyNonzeroAsOnAndStoreOne) {
  DoorInfoRecord d;
  d.Zero();
  // Nonzero but not 1: it must read as on, and setting the flag must replace it with 1 rather than
  // leave the old bits.
  d.bytes[754] = 0x80;
  EXPECT_TRUE(d.FlagS());
  d.SetFlagS(true);
  EXPECT_EQ(d.bytes[754], 1);
  d.SetFlagS(false);
  EXPECT_EQ(d.bytes[754], 0);
}

}  // namespace
