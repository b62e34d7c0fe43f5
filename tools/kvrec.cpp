// kvrec: the record tool. Dumps the BBS's records as Name=value lines, changes single fields,
// and makes new records from text, for sysops and for test fixtures.
//
//   kvrec dump [--type config|door|headers] FILE
//   kvrec set  [--type config|door|headers] [--record N] FILE Name=value ...
//   kvrec make --type config|door|headers FILE      (Name=value lines on standard input)
//
// Texts are code page 437 in the records and UTF-8 on the command line and in dumps; the
// conversion table is below. Any bad input gets one line on standard error and exit code 2,
// and the file is not touched.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "kit/core/records.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/process.h"

namespace {

constexpr int kBadInput = 2;

// --- Code page 437 <-> UTF-8 ------------------------------------------------------------------
//
// Texts are shown as the glyphs the PC's screen shows for their bytes (the machine's own table),
// so that any text, control bytes included, dumps as one line and reads back as the same bytes.
// The PC shows nothing for byte 0; here it is written as U+2400 (the symbol for NUL) so that it
// survives the round trip.

constexpr char32_t kNulGlyph = 0x2400;

class Cp437 {
 public:
  Cp437() {
    for (int b = 0; b < 0x100; ++b)
      to_unicode_[b] = b == 0 ? kNulGlyph : Cp437ToUnicode(static_cast<std::uint8_t>(b));
    for (int b = 0; b < 0x100; ++b) from_unicode_[to_unicode_[b]] = static_cast<std::uint8_t>(b);
  }
  std::string ToUtf8(std::string_view bytes) const {
    std::string out;
    for (char c : bytes) AppendUtf8(to_unicode_[static_cast<unsigned char>(c)], out);
    return out;
  }
  // The code page 437 bytes of a UTF-8 text; nullopt (and the offending character in `bad`)
  // when a character has no place in the code page or the UTF-8 is malformed.
  std::optional<std::string> FromUtf8(std::string_view text, std::string& bad) const {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      auto cp = DecodeUtf8(text, i);
      if (!cp) {
        bad = "malformed UTF-8";
        return std::nullopt;
      }
      auto it = from_unicode_.find(*cp);
      if (it == from_unicode_.end()) {
        bad = "'" + std::string(text.substr(start, i - start)) + "' is not in code page 437";
        return std::nullopt;
      }
      out += static_cast<char>(it->second);
    }
    return out;
  }

 private:
  std::array<char32_t, 256> to_unicode_{};
  std::map<char32_t, std::uint8_t> from_unicode_;
};

// --- Records ------------------------------------------------------------------------------------

enum class Kind { Config, Door, Headers };

struct KindInfo {
  Kind kind;
  std::string_view name;
  std::string_view what;
  std::size_t size;
  std::span<const FieldDesc> (*fields)();
};

const KindInfo kKinds[] = {
    {Kind::Config, "config", "configuration record", BbsConfigRecord::kSize,
     &BbsConfigRecord::Fields},
    {Kind::Door, "door", "door information record", DoorInfoRecord::kSize, &DoorInfoRecord::Fields},
    {Kind::Headers, "headers", "message header file", MessageHeader::kSize, &MessageHeader::Fields},
};

const KindInfo* KindNamed(std::string_view name) {
  for (const KindInfo& k : kKinds)
    if (k.name == name) return &k;
  return nullptr;
}

// Runs fn on a record of the kind made from `bytes`, and stores the record back into them.
template <class Fn>
bool WithRecord(Kind kind, std::uint8_t* bytes, Fn&& fn) {
  auto run = [&](auto record) {
    std::memcpy(record.data(), bytes, record.kSize);
    const bool ok = fn(record);
    std::memcpy(bytes, record.data(), record.kSize);
    return ok;
  };
  switch (kind) {
    case Kind::Config:
      return run(BbsConfigRecord{});
    case Kind::Door:
      return run(DoorInfoRecord{});
    case Kind::Headers:
      return run(MessageHeader{});
  }
  return false;
}

template <class R>
std::string FormatField(const Cp437& cp, const R& r, const FieldDesc& f) {
  switch (f.kind) {
    case FieldKind::Text:
      return cp.ToUtf8(r.GetText(f.offset, f.cap).view());
    case FieldKind::U8:
      return std::to_string(r.GetU8(f.offset));
    case FieldKind::Char:
      if (r.GetU8(f.offset) == 0) return {};
      return cp.ToUtf8(std::string(1, static_cast<char>(r.GetU8(f.offset))));
    case FieldKind::S32:
      return std::to_string(r.GetS32(f.offset));
    case FieldKind::F64: {
      char buf[400];
      auto res = std::to_chars(buf, buf + sizeof buf, r.GetF64(f.offset), std::chars_format::fixed);
      return std::string(buf, res.ptr);
    }
    case FieldKind::Flag:
      // The byte as stored: a flag that some program set to another nonzero value shows so.
      return r.GetU8(f.offset) ? "1" : "0";
  }
  return {};
}

// Parses a whole decimal integer with an optional sign.
std::optional<long long> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -v : v;
}

// Stores a value given as text into the field; an error text when the value does not fit.
template <class R>
std::string StoreField(const Cp437& cp, R& r, const FieldDesc& f, std::string_view value) {
  switch (f.kind) {
    case FieldKind::Text: {
      std::string bad;
      auto bytes = cp.FromUtf8(value, bad);
      if (!bytes) return bad;
      const std::size_t room = std::min<std::size_t>(f.cap, R::kSize - f.offset - 1);
      if (bytes->size() > room) {
        return "text of " + std::to_string(bytes->size()) + " characters; the field holds " +
               std::to_string(room);
      }
      r.SetText(f.offset, f.cap, ShortStr(*bytes));
      return {};
    }
    case FieldKind::U8: {
      auto v = ParseInteger(value);
      if (!v || *v < 0 || *v > 255) return "'" + std::string(value) + "' is not a number 0 to 255";
      r.SetU8(f.offset, static_cast<std::uint8_t>(*v));
      return {};
    }
    case FieldKind::Char: {
      std::string bad;
      auto bytes = cp.FromUtf8(value, bad);
      if (!bytes) return bad;
      if (bytes->size() > 1) return "'" + std::string(value) + "' is more than one character";
      r.SetU8(f.offset, bytes->empty() ? 0 : static_cast<std::uint8_t>((*bytes)[0]));
      return {};
    }
    case FieldKind::S32: {
      auto v = ParseInteger(value);
      if (!v || *v < -2147483648LL || *v > 2147483647LL) {
        return "'" + std::string(value) + "' is not a number -2147483648 to 2147483647";
      }
      r.SetS32(f.offset, static_cast<std::int32_t>(*v));
      return {};
    }
    case FieldKind::F64: {
      double d = 0;
      auto res = std::from_chars(value.data(), value.data() + value.size(), d);
      if (value.empty() || res.ec != std::errc() || res.ptr != value.data() + value.size()) {
        return "'" + std::string(value) + "' is not a decimal number";
      }
      r.SetF64(f.offset, d);
      return {};
    }
    case FieldKind::Flag:
      if (value != "0" && value != "1") return "'" + std::string(value) + "' is not 0 or 1";
      r.SetU8(f.offset, value == "1" ? 1 : 0);  // MessageHeader::SetFlag hides the base one
      return {};
  }
  return {};
}

const FieldDesc* FieldNamed(const KindInfo& k, std::string_view name) {
  for (const FieldDesc& f : k.fields())
    if (f.name == name) return &f;
  return nullptr;
}

// --- The commands -----------------------------------------------------------------------------
//
// Every step returns false after recording one line that says what is wrong; nothing is written
// before every value has been checked.

struct Options {
  std::string command;
  const KindInfo* kind = nullptr;
  long long record = 0;  // 1-based; 0 = not given
  std::string file;
  std::vector<std::string> assignments;
};

class Tool {
 public:
  explicit Tool(Process& process) : dos_(process) {}

  bool Run(const Options& o) {
    if (o.command == "dump") return Dump(o);
    if (o.command == "set") return Set(o);
    return Make(o);
  }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool DosName(const std::string& file, ShortStr& name) {
    if (file.size() > ShortStr::kCapacity) return Fail("the path is longer than 255 characters");
    name = ShortStr(file);
    return true;
  }

  bool ReadAll(const std::string& file, std::string& data) {
    ShortStr name;
    if (!DosName(file, name)) return false;
    auto opened = dos_.Open(name, 0x00);
    if (!opened.ok())
      return Fail("cannot be read (DOS error " + std::to_string(opened.error) + ")");
    auto end = dos_.Seek(opened.value, 0, SeekFrom::End);
    auto start = dos_.Seek(opened.value, 0, SeekFrom::Start);
    bool ok = end.ok() && start.ok();
    if (ok) {
      data.resize(end.value);
      auto got = dos_.Read(opened.value, data.data(), data.size());
      ok = got.ok() && got.value == data.size();
    }
    ok = dos_.Close(opened.value) == dos::kOk && ok;
    return ok || Fail("cannot be read");
  }

  bool WriteAll(const std::string& file, const std::string& data) {
    ShortStr name;
    if (!DosName(file, name)) return false;
    const std::uint16_t error = dos_.ReplaceFile(name, data.data(), data.size());
    if (error != dos::kOk)
      return Fail("cannot be written (DOS error " + std::to_string(error) + ")");
    return true;
  }

  const KindInfo* KindOf(const Options& o, std::size_t size) {
    if (o.kind) {
      const bool headers = o.kind->kind == Kind::Headers;
      if (headers ? size % o.kind->size == 0 : size == o.kind->size) return o.kind;
      Fail("is " + std::to_string(size) + " bytes, not a " + std::string(o.kind->what) +
           (headers ? " (a multiple of 150 bytes)"
                    : " (" + std::to_string(o.kind->size) + " bytes)"));
      return nullptr;
    }
    if (size == BbsConfigRecord::kSize) return &kKinds[0];
    if (size == DoorInfoRecord::kSize) return &kKinds[1];
    if (size > 0 && size % MessageHeader::kSize == 0) return &kKinds[2];
    Fail("is " + std::to_string(size) +
         " bytes: not a configuration record (10000), a door information record (1453) or a "
         "message header file (a multiple of 150); give --type");
    return nullptr;
  }

  bool Dump(const Options& o) {
    std::string data;
    if (!ReadAll(o.file, data)) return false;
    const KindInfo* k = KindOf(o, data.size());
    if (!k) return false;
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += k->size) {
      if (at) out += '\n';
      WithRecord(k->kind, reinterpret_cast<std::uint8_t*>(data.data() + at), [&](const auto& r) {
        for (const FieldDesc& f : k->fields()) {
          out += std::string(f.name) + "=" + FormatField(cp_, r, f) + "\n";
        }
        return true;
      });
    }
    std::cout << out << std::flush;
    return true;
  }

  // Stores one Name=value into a record; `where` starts the error line ("line 3: ").
  template <class R>
  bool Assign(const KindInfo& k, R& r, std::string_view entry, const std::string& where) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      return Fail(where + "'" + std::string(entry) + "' is not Name=value");
    }
    const std::string_view name = entry.substr(0, eq);
    const FieldDesc* f = FieldNamed(k, name);
    if (!f) return Fail(where + "no field " + std::string(name) + " in a " + std::string(k.what));
    const std::string error = StoreField(cp_, r, *f, entry.substr(eq + 1));
    if (!error.empty()) return Fail(where + std::string(name) + ": " + error);
    return true;
  }

  bool Set(const Options& o) {
    std::string data;
    if (!ReadAll(o.file, data)) return false;
    const KindInfo* k = KindOf(o, data.size());
    if (!k) return false;
    const std::size_t count = data.size() / k->size;
    std::size_t index = 0;
    if (k->kind == Kind::Headers) {
      if (o.record == 0 && count != 1) {
        return Fail("holds " + std::to_string(count) + " header records; give --record N");
      }
      const long long n = o.record == 0 ? 1 : o.record;
      if (static_cast<std::size_t>(n) > count) {
        return Fail("has no record " + std::to_string(n) + " (it holds " + std::to_string(count) +
                    ")");
      }
      index = static_cast<std::size_t>(n - 1);
    } else if (o.record > 1) {
      return Fail("holds one record; --record is for header files");
    }
    const bool ok = WithRecord(
        k->kind, reinterpret_cast<std::uint8_t*>(data.data() + index * k->size), [&](auto& r) {
          for (const std::string& a : o.assignments) {
            if (!Assign(*k, r, a, "")) return false;
          }
          return true;
        });
    if (!ok) return false;
    return WriteAll(o.file, data);
  }

  bool Make(const Options& o) {
    const KindInfo& k = *o.kind;
    struct Entry {
      int line;
      std::string text;
    };
    // Header files take one record per block of lines; the other kinds one record in all.
    std::vector<std::vector<Entry>> blocks(1);
    std::string line;
    int number = 0;
    while (std::getline(std::cin, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        if (k.kind == Kind::Headers && !blocks.back().empty()) blocks.emplace_back();
        continue;
      }
      if (line[0] == '#') continue;
      blocks.back().push_back({number, line});
    }
    if (k.kind == Kind::Headers && blocks.back().empty()) blocks.pop_back();
    std::string data(k.size * blocks.size(), '\0');
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const bool ok = WithRecord(
          k.kind, reinterpret_cast<std::uint8_t*>(data.data() + b * k.size), [&](auto& r) {
            for (const Entry& e : blocks[b]) {
              if (!Assign(k, r, e.text, "line " + std::to_string(e.line) + ": ")) return false;
            }
            return true;
          });
      if (!ok) return false;
    }
    return WriteAll(o.file, data);
  }

  DosFiles dos_;
  Cp437 cp_;
  std::string error_;
};

constexpr std::string_view kUsage =
    "usage: kvrec dump [--type config|door|headers] FILE\n"
    "       kvrec set [--type config|door|headers] [--record N] FILE Name=value ...\n"
    "       kvrec make --type config|door|headers FILE < lines\n";

// Reads the command line into `o`; an error line when it is not a valid one.
std::string ParseArgs(int argc, char** argv, Options& o) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool has_value = false;
    if (a.rfind("--type=", 0) == 0 || a.rfind("--record=", 0) == 0) {
      const std::size_t eq = a.find('=');
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    if (a == "--type" || a == "--record") {
      if (!has_value) {
        if (i + 1 >= argc) return a + " needs a value";
        value = argv[++i];
      }
      if (a == "--type") {
        o.kind = KindNamed(value);
        if (!o.kind) return "unknown --type " + value + " (config, door or headers)";
      } else {
        auto n = ParseInteger(value);
        if (!n || *n < 1) return "--record needs a record number from 1";
        o.record = *n;
      }
    } else if (a == "-h" || a == "--help") {
      o.command = "help";
      return {};
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option " + a;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) return "no command given";
  o.command = rest[0];
  if (o.command == "help") return {};
  if (o.command != "dump" && o.command != "set" && o.command != "make") {
    return "unknown command " + o.command;
  }
  if (rest.size() < 2) return o.command + " needs a FILE";
  o.file = rest[1];
  o.assignments.assign(rest.begin() + 2, rest.end());
  if (o.command == "make" && !o.kind) return "make needs --type config, door or headers";
  if (o.command == "set" && o.assignments.empty()) return "set needs Name=value";
  if (o.command != "set" && !o.assignments.empty())
    return "unexpected argument " + o.assignments[0];
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string usage_error = ParseArgs(argc, argv, o);
  if (!usage_error.empty()) {
    std::cerr << "kvrec: " << usage_error << " (kvrec --help shows the usage)\n";
    return kBadInput;
  }
  if (o.command == "help") {
    std::cout << kUsage;
    return 0;
  }
  Process process = Process::FromHost(argc, argv);
  Tool tool(process);
  if (!tool.Run(o)) {
    std::cerr << "kvrec: " << o.file << ": " << tool.Error() << "\n";
    return kBadInput;
  }
  return 0;
}
