#pragma once
// The BBS's records, as byte images of their exact size with an accessor for every defined
// field. Bytes that no field covers are never touched, so a record read and written back keeps
// them as they were.
//
//   BbsConfigRecord  the node's configuration, CONFIG.<node> in the BBS directory, 10000 bytes
//   DoorInfoRecord   the door information (drop) file, KVDOOR.<node> in NodeDir, 1453 bytes
//   MessageHeader    one record of a conference's HEADERS.DAT, 150 bytes
//
// Integers are little-endian; texts are length-prefixed (a length byte, then the characters);
// a setter cuts a text to its field's capacity. Flags read as on for any nonzero byte and are
// stored as 1 or 0.
//
// Field tables (Fields()) list every defined field with its name, offset and kind; the record
// tool and the tests work through them. The configuration's tables are listed entry by entry:
// SysopMacro1 to SysopMacro20 and TextDir0 to TextDir86.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/short_str.h"

enum class FieldKind : std::uint8_t { Text, U8, S32, F64, Flag, Char };

struct FieldDesc {
  std::string_view name;
  std::uint32_t offset;
  FieldKind kind;
  std::uint16_t cap = 0;  // texts: the largest length the field holds
};

// Shared by the three records: raw access by offset. Every access is bounds-safe: a field that
// reaches past the record reads as empty or 0 and a write to it changes nothing outside the
// record; a text's length byte above the field's capacity reads as the capacity.
template <std::size_t Size>
class RecordImage {
 public:
  static constexpr std::size_t kSize = Size;
  std::array<std::uint8_t, Size> bytes{};

  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  void Zero() { bytes.fill(0); }

  ShortStr GetText(std::uint32_t off, std::uint16_t cap) const;
  void SetText(std::uint32_t off, std::uint16_t cap, const ShortStr& v);
  std::uint8_t GetU8(std::uint32_t off) const { return off < Size ? bytes[off] : 0; }
  void SetU8(std::uint32_t off, std::uint8_t v) {
    if (off < Size) bytes[off] = v;
  }
  std::int32_t GetS32(std::uint32_t off) const;
  void SetS32(std::uint32_t off, std::int32_t v);
  double GetF64(std::uint32_t off) const;
  void SetF64(std::uint32_t off, double v);
  bool GetFlag(std::uint32_t off) const { return GetU8(off) != 0; }
  void SetFlag(std::uint32_t off, bool v) { SetU8(off, v ? 1 : 0); }
};

// The members are defined in records.cpp for the three record sizes.
extern template class RecordImage<150>;
extern template class RecordImage<1453>;
extern template class RecordImage<10000>;

#define JD_TEXT(Name, off, cap)       \
  ShortStr Name() const {             \
    return GetText(off, cap);         \
  }                                   \
  void Set##Name(const ShortStr& v) { \
    SetText(off, cap, v);             \
  }
#define JD_U8(Name, off)           \
  std::uint8_t Name() const {      \
    return GetU8(off);             \
  }                                \
  void Set##Name(std::uint8_t v) { \
    SetU8(off, v);                 \
  }
#define JD_S32(Name, off)          \
  std::int32_t Name() const {      \
    return GetS32(off);            \
  }                                \
  void Set##Name(std::int32_t v) { \
    SetS32(off, v);                \
  }
#define JD_F64(Name, off)    \
  double Name() const {      \
    return GetF64(off);      \
  }                          \
  void Set##Name(double v) { \
    SetF64(off, v);          \
  }
#define JD_FLAG(Name, off) \
  bool Name() const {      \
    return GetFlag(off);   \
  }                        \
  void Set##Name(bool v) { \
    SetFlag(off, v);       \
  }

class DoorInfoRecord : public RecordImage<1453> {
 public:
  JD_TEXT(UserName, 0, 30)
  JD_TEXT(Location, 31, 30)
  JD_TEXT(RealName, 62, 30)
  JD_TEXT(NetName, 93, 46)
  JD_TEXT(Phone, 140, 30)
  JD_TEXT(Computer, 171, 30)
  JD_TEXT(ConfAccess, 202, 3)
  JD_S32(ConfNumber, 206)
  JD_U8(PageLength, 210)
  JD_U8(Ratio, 212)
  JD_U8(Security, 214)
  JD_S32(Calls, 215)
  JD_S32(UploadFiles, 227)
  JD_S32(DownloadFiles, 231)
  JD_F64(UploadBytes, 235)
  JD_F64(DownloadBytes, 243)
  JD_S32(BytesAvail, 255)
  JD_S32(MsgsLeft, 259)
  JD_S32(MsgsRead, 263)
  JD_S32(CpsUp, 267)
  JD_S32(CpsDown, 271)
  JD_TEXT(LastOn, 323, 44)
  JD_S32(TimeLeft, 368)
  JD_U8(TextSet, 400)
  JD_TEXT(SentBy, 405, 331)
  JD_FLAG(Chatted, 737)
  JD_FLAG(CarrierLost, 740)
  JD_FLAG(FlagS, 754)
  JD_FLAG(FlagC, 755)
  JD_FLAG(StatusLineOn, 756)
  JD_FLAG(CaptureOn, 757)
  JD_FLAG(FlagF, 758)
  JD_FLAG(PageRequest, 760)
  JD_TEXT(Graphics, 761, 3)
  JD_FLAG(LocalMode, 765)
  JD_TEXT(ConfPath, 766, 60)
  JD_TEXT(ConfName, 827, 30)
  JD_TEXT(DoorCommand, 858, 255)
  JD_S32(OnlineBaud, 1114)

  static std::span<const FieldDesc> Fields();
};

class BbsConfigRecord : public RecordImage<10000> {
 public:
  static constexpr int kMacroCount = 20;
  // Texts with no stated capacity are read through their length byte, bounded by the next
  // defined field.
  JD_TEXT(BoardName, 0, 30)
  JD_TEXT(SysopName, 31, 30)
  JD_TEXT(BoardLocation, 62, 111)
  JD_TEXT(NodeDir, 174, 255)
  JD_TEXT(ConfListDir, 601, 121)
  JD_TEXT(CaptureDir, 723, 121)
  JD_U8(UartIrq, 845)
  JD_TEXT(UartVector, 846, 3)
  JD_TEXT(UartBase, 850, 5)
  JD_U8(RemoteOutput, 856)
  JD_U8(ComPort, 857)
  JD_S32(FossilRequired, 858)
  JD_U8(LineParity, 862)
  JD_U8(LineDataBits, 863)
  JD_U8(LineStopBits, 864)
  JD_U8(StatusFore, 1546)
  JD_U8(StatusBack, 1547)
  JD_U8(StatusPageFore, 1548)
  JD_U8(LocalIgnoreColour, 1553)

  // Entry k of 1..20: 1-10 Shift-F1..F10, 11-20 Ctrl-F1..F10.
  ShortStr SysopMacro(int k) const { return GetText(2313 + 66 * (k - 1), 65); }
  void SetSysopMacro(int k, const ShortStr& v) { SetText(2313 + 66 * (k - 1), 65, v); }
  // Entry n of the text directory table.
  ShortStr TextDir(int n) const { return GetText(4643 + 61 * n, 60); }
  void SetTextDir(int n, const ShortStr& v) { SetText(4643 + 61 * n, 60, v); }
  // Number of TextDirs entries (0 to kTextDirCount - 1) that lie wholly inside the record.
  static constexpr int kTextDirCount = (10000 - 4643) / 61;

  static std::span<const FieldDesc> Fields();
};

class MessageHeader : public RecordImage<150> {
 public:
  JD_TEXT(To, 0, 30)
  JD_TEXT(From, 31, 30)
  JD_TEXT(Subject, 93, 53)
  JD_U8(Status, 147)
  JD_U8(Flag, 148)

  static std::span<const FieldDesc> Fields();
};

#undef JD_TEXT
#undef JD_U8
#undef JD_S32
#undef JD_F64
#undef JD_FLAG
