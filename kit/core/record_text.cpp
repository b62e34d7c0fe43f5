/*
 * Turns one field of a fixed-size record image into text and parses text back into it, both
 * steered by the field's descriptor: the kind picks the conversion, the offset and capacity say
 * where. FormatField and StoreField mirror each other case by case, so a change to one kind's text
 * form has to be made in both. Texts and characters pass through code page 437 on the way,
 * integers through ParseDecimal.
 */
#include "kit/core/record_text.h"

#include <algorithm>
#include <charconv>

#include "base/cp437.h"

std::optional<long long> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // One sign only: from_chars would take a second minus, and "--5" would read as 5. 18 digits
  // always fit, so the sign can be applied afterwards without overflow.
  if (text.empty() || text.size() > 18 || text[0] == '-') return std::nullopt;
  long long v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports success for the digits it could read, so the end pointer must be checked
  // too: "12a" gives 12 but stops before the 'a'. It skips no leading space, so " 1" fails.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -v : v;
}

namespace {

std::string Quoted(std::string_view value) {
  return "'" + std::string(value) + "'";
}

// The code page 437 bytes of a value, or the one-line reason there are none.
Result<std::string> Cp437Bytes(std::string_view value) {
  Utf8ToCp437Result r = Utf8ToCp437Exact(value);
  switch (r.status) {
    case Utf8ToCp437Result::Status::Ok:
      return std::move(r.bytes);
    case Utf8ToCp437Result::Status::Malformed:
      return Error{"malformed UTF-8"};
    case Utf8ToCp437Result::Status::NotInCodePage:
      return Error{Quoted(r.character) + " is not in code page 437"};
  }
  return Error{"malformed UTF-8"};
}

}  // namespace

template <std::size_t Size>
std::string FormatField(const RecordImage<Size>& r, const FieldDesc& f) {
  switch (f.kind) {
    case FieldKind::Text:
      return Cp437ToUtf8Exact(r.GetText(f.offset, f.cap).view());
    case FieldKind::U8:
      return std::to_string(r.GetU8(f.offset));
    case FieldKind::Char: {
      const std::uint8_t b = r.GetU8(f.offset);
      // Byte 0 means no character here, while a NUL inside a text shows as a glyph; StoreField
      // turns the empty value back into 0.
      if (b == 0) return {};
      return Cp437ToUtf8Exact(std::string(1, static_cast<char>(b)));
    }
    case FieldKind::S32:
      return std::to_string(r.GetS32(f.offset));
    case FieldKind::F64: {
      // Room for the longest fixed-point double (DBL_MAX has 309 digits, the smallest
      // subnormal 324 decimals).
      char buf[400];
      // Without a precision to_chars gives the shortest digits that read back as the same double.
      // Infinities and NaNs come out as words, which from_chars accepts again.
      auto res = std::to_chars(buf, buf + sizeof buf, r.GetF64(f.offset), std::chars_format::fixed);
      return std::string(buf, res.ptr);
    }
    case FieldKind::Flag:
      // The byte as stored: a flag that some program set to another nonzero value shows so.
      return r.GetU8(f.offset) ? "1" : "0";
  }
  return {};
}

// Each case converts and checks in locals and calls its setter last, so an error returns before
// the record is touched.
template <std::size_t Size>
Status StoreField(RecordImage<Size>& r, const FieldDesc& f, std::string_view value) {
  switch (f.kind) {
    case FieldKind::Text: {
      const Result<std::string> bytes = Cp437Bytes(value);
      if (!bytes) return bytes.error();
      // A field cut short by the record's end holds only what fits in the record.
      const std::size_t room = std::min<std::size_t>(f.cap, Size - f.offset - 1);
      // Counted in code page bytes, not UTF-8 ones. SetText would cut a longer text without a
      // word, so the length is refused here.
      if (bytes->size() > room) {
        return Error{"text of " + std::to_string(bytes->size()) + " characters; the field holds " +
                     std::to_string(room)};
      }
      r.SetText(f.offset, f.cap, ShortStr(*bytes));
      return Ok();
    }
    case FieldKind::U8: {
      const std::optional<long long> v = ParseDecimal(value);
      if (!v || *v < 0 || *v > 255) return Error{Quoted(value) + " is not a number 0 to 255"};
      r.SetU8(f.offset, static_cast<std::uint8_t>(*v));
      return Ok();
    }
    case FieldKind::Char: {
      const Result<std::string> bytes = Cp437Bytes(value);
      if (!bytes) return bytes.error();
      if (bytes->size() > 1) return Error{Quoted(value) + " is more than one character"};
      // The length was checked after conversion, so a letter of two UTF-8 bytes still counts as
      // one character.
      r.SetU8(f.offset, bytes->empty() ? 0 : static_cast<std::uint8_t>((*bytes)[0]));
      return Ok();
    }
    case FieldKind::S32: {
      const std::optional<long long> v = ParseDecimal(value);
      if (!v || *v < -2147483648LL || *v > 2147483647LL) {
        return Error{Quoted(value) + " is not a number -2147483648 to 2147483647"};
      }
      r.SetS32(f.offset, static_cast<std::int32_t>(*v));
      return Ok();
    }
    case FieldKind::F64: {
      double d = 0;
      auto res = std::from_chars(value.data(), value.data() + value.size(), d);
      // Exponents are accepted ("1e3" stores 1000), but a leading plus is not, unlike in
      // ParseDecimal.
      if (value.empty() || res.ec != std::errc() || res.ptr != value.data() + value.size()) {
        return Error{Quoted(value) + " is not a decimal number"};
      }
      r.SetF64(f.offset, d);
      return Ok();
    }
    case FieldKind::Flag:
      if (value != "0" && value != "1") return Error{Quoted(value) + " is not 0 or 1"};
      r.SetFlag(f.offset, value == "1");
      return Ok();
  }
  return Ok();
}

// The match is exact, case included, and the result points into the caller's table.
const FieldDesc* FieldNamed(std::span<const FieldDesc> fields, std::string_view name) {
  for (const FieldDesc& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

// These match the extern templates in the header, one pair per record size; a record of another
// size needs its own lines in both places.
template std::string FormatField(const RecordImage<150>&, const FieldDesc&);
template std::string FormatField(const RecordImage<1453>&, const FieldDesc&);
template std::string FormatField(const RecordImage<10000>&, const FieldDesc&);
template Status StoreField(RecordImage<150>&, const FieldDesc&, std::string_view);
template Status StoreField(RecordImage<1453>&, const FieldDesc&, std::string_view);
template Status StoreField(RecordImage<10000>&, const FieldDesc&, std::string_view);
