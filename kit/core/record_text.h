#pragma once
// The records as text: a field's value as a line of `Name=value` and back, for the record tool
// (dumps, `set` and `make`) and for anyone writing records by hand.
//
// A value is written as:
//   texts       the characters as UTF-8, each code page 437 byte as its glyph, NUL as U+2400,
//               so that every text is one line and reads back as the same bytes
//   characters  the character the same way, or nothing for byte 0
//   numbers     decimal (u8 0 to 255, s32 -2147483648 to 2147483647), an optional sign
//   reals       decimal, fixed point, the shortest form that reads back as the same double
//   flags       the byte: 0, 1, or whatever other nonzero value a program left there
//
// Storing checks the value first and changes nothing when it does not fit; the error is one line
// that says what is wrong ("'256' is not a number 0 to 255").
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "kit/core/records.h"

// A whole decimal integer with an optional sign, at most 18 digits; nothing for anything else.
std::optional<long long> ParseDecimal(std::string_view text);

// The field's value as text.
template <std::size_t Size>
std::string FormatField(const RecordImage<Size>& record, const FieldDesc& field);

// Stores a value given as text into the field; a failure says why it was not (and the record is
// unchanged).
template <std::size_t Size>
Status StoreField(RecordImage<Size>& record, const FieldDesc& field, std::string_view value);

// The field of the table with that name; nullptr when there is none.
const FieldDesc* FieldNamed(std::span<const FieldDesc> fields, std::string_view name);

// Every field of the record, one Name=value line each, in the order of its table.
template <class Record>
std::string FormatRecord(const Record& record) {
  std::string out;
  for (const FieldDesc& f : Record::Fields()) {
    out += f.name;
    out += '=';
    out += FormatField(record, f);
    out += '\n';
  }
  return out;
}

// Stores one `Name=value` entry into the record; a failure says why it was not ("no field Nope
// in a door information record", "TimeLeft: 'x' is not a number ..."), with `what` naming the
// record. Only the named field's bytes change.
template <class Record>
Status StoreEntry(Record& record, std::string_view entry, std::string_view what) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return Error{"'" + std::string(entry) + "' is not Name=value"};
  const std::string_view name = entry.substr(0, eq);
  const FieldDesc* f = FieldNamed(Record::Fields(), name);
  if (!f) return Error{"no field " + std::string(name) + " in a " + std::string(what)};
  if (Status stored = StoreField(record, *f, entry.substr(eq + 1)); !stored)
    return Error{std::string(name) + ": " + stored.error().message};
  return Ok();
}

extern template std::string FormatField(const RecordImage<150>&, const FieldDesc&);
extern template std::string FormatField(const RecordImage<1453>&, const FieldDesc&);
extern template std::string FormatField(const RecordImage<10000>&, const FieldDesc&);
extern template Status StoreField(RecordImage<150>&, const FieldDesc&, std::string_view);
extern template Status StoreField(RecordImage<1453>&, const FieldDesc&, std::string_view);
extern template Status StoreField(RecordImage<10000>&, const FieldDesc&, std::string_view);
