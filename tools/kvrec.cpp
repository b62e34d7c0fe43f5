// kvrec: the record tool. Dumps the BBS's records as Name=value lines, changes single fields,
// and makes new records from text, for sysops and for test fixtures.
//
//   kvrec dump [--type config|door|headers] FILE
//   kvrec set  [--type config|door|headers] [--record N] FILE Name=value ...
//   kvrec make --type config|door|headers FILE      (Name=value lines on standard input)
//   kvrec board [--owner USER[:GROUP]] DIR [NODES]  (a new board, given to USER when named)
//
// Texts are code page 437 in the records and UTF-8 on the command line and in dumps (the
// field texts are kit/core/record_text's). Any bad input gets one line on standard error and exit
// code 2, and the file is not touched.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/record_text.h"
#include "kit/core/records.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/process.h"
#include "platform/host/file_owner.h"
#include "tools/command_line.h"

namespace {

// Reads, edits and creates fixed-size binary records as text fields. ParseArgs turns the command
// line into one Options value, and main hands it to a Tool, whose Run picks the command. Existing
// files are read whole into a byte string, their kind is settled from the size, and each record is
// worked on through WithRecord before the string goes back in one write. A step that fails leaves
// its message in the Tool and returns false up the chain, so main alone prints it. Usage errors
// and failed commands both end with this exit code.
constexpr int kBadInput = 2;

// --- Records ------------------------------------------------------------------------------------

enum class Kind { Config, Door, Headers };

// For config and door, size is the length of the whole file; for headers it is the length of one
// record, and a file may hold several.
struct KindInfo {
  Kind kind;
  std::string_view name;
  std::string_view what;
  std::size_t size;
};

// KindOf picks entries by position when no type is given, so the order here has to stay config,
// door, headers.
const KindInfo kKinds[] = {
    {Kind::Config, "config", "configuration record", BbsConfigRecord::kSize},
    {Kind::Door, "door", "door information record", DoorInfoRecord::kSize},
    {Kind::Headers, "headers", "message header file", MessageHeader::kSize},
};

// Gives a null pointer for an unknown name, which ParseArgs turns into an error line. Board passes
// only names that are in the table.
const KindInfo* KindNamed(std::string_view name) {
  for (const KindInfo& k : kKinds)
    if (k.name == name) return &k;
  return nullptr;
}

// Runs fn on a record of the kind made from `bytes`, and stores the record back into them.
template <class Fn>
Status WithRecord(Kind kind, std::uint8_t* bytes, Fn&& fn) {
  auto run = [&](auto record) {
    std::memcpy(record.data(), bytes, record.kSize);
    Status done = fn(record);
    std::memcpy(bytes, record.data(), record.kSize);
    return done;
  };
  switch (kind) {
    case Kind::Config:
      return run(BbsConfigRecord{});
    case Kind::Door:
      return run(DoorInfoRecord{});
    case Kind::Headers:
      return run(MessageHeader{});
  }
  return Error{"no such kind of record"};
}

// --- The commands -----------------------------------------------------------------------------
//
// Every step that fails says what is wrong in one line; nothing is written before every value has
// been checked.

struct Options {
  std::string command;
  const KindInfo* kind = nullptr;
  long long record = 0;  // 1-based; 0 = not given
  std::string file;
  std::vector<std::string> assignments;
  std::string owner;  // board: USER[:GROUP] to give what it writes to; empty = the caller's
};

class Tool {
 public:
  explicit Tool(Process& process) : dos_(process) {}

  Status Run(const Options& o) {
    if (o.command == "dump") return Dump(o);
    if (o.command == "set") return Set(o);
    if (o.command == "board") return Board(o.file, static_cast<int>(o.record), o.owner);
    return Make(o, std::cin);
  }

 private:
  static Result<ShortStr> DosName(const std::string& file) {
    if (file.size() > ShortStr::kCapacity) return Error{"the path is longer than 255 characters"};
    return ShortStr(file);
  }

  Status ReadAll(const std::string& file, std::string& data) {
    Result<ShortStr> name = DosName(file);
    if (!name) return name.error();
    auto opened = dos_.Open(*name, 0x00);
    if (!opened.ok())
      return Error{"cannot be read (DOS error " + std::to_string(opened.error) + ")"};
    auto end = dos_.Seek(opened.value, 0, SeekFrom::End);
    auto start = dos_.Seek(opened.value, 0, SeekFrom::Start);
    bool ok = end.ok() && start.ok();
    if (ok) {
      data.resize(end.value);
      auto got = dos_.Read(opened.value, data.data(), data.size());
      ok = got.ok() && got.value == data.size();
    }
    ok = dos_.Close(opened.value) == dos::kOk && ok;
    if (!ok) return Error{"cannot be read"};
    return Ok();
  }

  Status WriteAll(const std::string& file, const std::string& data) {
    Result<ShortStr> name = DosName(file);
    if (!name) return name.error();
    const std::uint16_t error = dos_.ReplaceFile(*name, data.data(), data.size());
    if (error != dos::kOk)
      return Error{"cannot be written (DOS error " + std::to_string(error) + ")"};
    return Ok();
  }

  static Result<const KindInfo*> KindOf(const Options& o, std::size_t size) {
    if (o.kind) {
      const bool headers = o.kind->kind == Kind::Headers;
      if (headers ? size % o.kind->size == 0 : size == o.kind->size) return o.kind;
      return Error{"is " + std::to_string(size) + " bytes, not a " + std::string(o.kind->what) +
                   (headers ? " (a multiple of 150 bytes)"
                            : " (" + std::to_string(o.kind->size) + " bytes)")};
    }
    if (size == BbsConfigRecord::kSize) return &kKinds[0];
    if (size == DoorInfoRecord::kSize) return &kKinds[1];
    if (size > 0 && size % MessageHeader::kSize == 0) return &kKinds[2];
    return Error{"is " + std::to_string(size) +
                 " bytes: not a configuration record (10000), a door information record (1453) "
                 "or a message header file (a multiple of 150); give --type"};
  }

  Status Dump(const Options& o) {
    std::string data;
    if (Status read = ReadAll(o.file, data); !read) return read;
    Result<const KindInfo*> kind = KindOf(o, data.size());
    if (!kind) return kind.error();
    const KindInfo* k = *kind;
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += k->size) {
      if (at) out += '\n';
      const Status shown = WithRecord(k->kind, reinterpret_cast<std::uint8_t*>(data.data() + at),
                                      [&](const auto& r) {
                                        out += FormatRecord(r);
                                        return Ok();
                                      });
      if (!shown) return shown;
    }
    std::cout << out << std::flush;
    return Ok();
  }

  // Stores one Name=value into a record; `where` starts the error line ("line 3: ").
  template <class R>
  static Status Assign(const KindInfo& k, R& r, std::string_view entry, const std::string& where) {
    if (Status stored = StoreEntry(r, entry, k.what); !stored)
      return Error{where + stored.error().message};
    return Ok();
  }

  Status Set(const Options& o) {
    std::string data;
    if (Status read = ReadAll(o.file, data); !read) return read;
    Result<const KindInfo*> kind = KindOf(o, data.size());
    if (!kind) return kind.error();
    const KindInfo* k = *kind;
    const std::size_t count = data.size() / k->size;
    std::size_t index = 0;
    if (k->kind == Kind::Headers) {
      if (o.record == 0 && count != 1) {
        return Error{"holds " + std::to_string(count) + " header records; give --record N"};
      }
      const long long n = o.record == 0 ? 1 : o.record;
      if (static_cast<std::size_t>(n) > count) {
        return Error{"has no record " + std::to_string(n) + " (it holds " + std::to_string(count) +
                     ")"};
      }
      index = static_cast<std::size_t>(n - 1);
    } else if (o.record > 1) {
      return Error{"holds one record; --record is for header files"};
    }
    const Status assigned = WithRecord(
        k->kind, reinterpret_cast<std::uint8_t*>(data.data() + index * k->size), [&](auto& r) {
          for (const std::string& a : o.assignments)
            if (Status one = Assign(*k, r, a, ""); !one) return one;
          return Ok();
        });
    if (!assigned) return assigned;
    return WriteAll(o.file, data);
  }

  Status Make(const Options& o, std::istream& in) {
    const KindInfo& k = *o.kind;
    struct Entry {
      int line;
      std::string text;
    };
    // Header files take one record per block of lines; the other kinds one record in all.
    std::vector<std::vector<Entry>> blocks(1);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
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
      const Status made = WithRecord(
          k.kind, reinterpret_cast<std::uint8_t*>(data.data() + b * k.size), [&](auto& r) {
            for (const Entry& e : blocks[b]) {
              const std::string where = "line " + std::to_string(e.line) + ": ";
              if (Status one = Assign(k, r, e.text, where); !one) return one;
            }
            return Ok();
          });
      if (!made) return made;
    }
    return WriteAll(o.file, data);
  }

  // A minimal board that the door runs on at once, for `nodes` nodes: the records with paths
  // relative to the board (the door runs with the board as its current directory), the
  // conference list and path files as a Linux editor writes them (LF), two conferences, one with
  // a welcome message for every caller. Nothing is written when the directory holds a board.
  //
  // With an owner (USER or USER:GROUP) everything it writes is given to that user: every file,
  // every directory it makes inside the board, and the board's directory when it makes that too
  // (one that was there keeps its owner). Only root may give files to another user; the owner is
  // checked before anything is written.
  Status Board(const std::string& dir, int nodes, const std::string& owner_spec) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::optional<FileOwner> owner;
    if (!owner_spec.empty()) {
      Result<FileOwner> named = LookUpFileOwner(owner_spec);
      if (!named)
        return Error{"--owner " + owner_spec + ": " + named.error().message +
                     "; nothing was written"};
      owner = *named;
      if (!MayGiveFilesTo(*owner))
        return Error{"--owner " + owner_spec +
                     ": only root may give files to another user (run kvrec board as root); "
                     "nothing was written"};
    }
    for (const char* taken : {"CONFIG.1", "LISTS", "CONFCFG.1", "NODE1"})
      if (fs::exists(fs::path(dir) / taken, ec))
        return Error{"holds a board already (" + std::string(taken) + "); nothing was written"};
    std::vector<fs::path> written;  // what the owner gets, in the order it was made
    // Makes the directory `sub` of the board and those on the way to it, noting each it made.
    auto directory = [&](const std::string& sub) -> Status {
      fs::path at = dir;
      bool made = !fs::exists(at, ec);
      fs::create_directories(at, ec);
      if (ec) return Error{ec.message()};
      if (made) written.push_back(at);
      for (const fs::path& part : fs::path(sub)) {
        at /= part;
        made = !fs::exists(at, ec);
        fs::create_directory(at, ec);
        if (ec) return Error{sub + ": " + ec.message()};
        if (made) written.push_back(at);
      }
      return Ok();
    };
    for (const std::string sub : {"LISTS", "CAPTURE", "MSGS/GENERAL/MSGBASE", "MSGS/LOCAL"})
      if (Status made = directory(sub); !made) return made;
    auto text = [&](const std::string& name, const std::string& body) -> Status {
      std::ofstream f(fs::path(dir) / name, std::ios::binary);
      f << body;
      f.close();
      written.push_back(fs::path(dir) / name);
      if (!f.good()) return Error{name + " cannot be written"};
      return Ok();
    };
    auto record = [&](const char* kind, const std::string& name,
                      const std::string& lines) -> Status {
      Options make;
      make.kind = KindNamed(kind);
      make.file = (fs::path(dir) / name).string();
      std::istringstream in(lines);
      written.push_back(make.file);
      if (Status made = Make(make, in); !made) return Error{name + ": " + made.error().message};
      return Ok();
    };
    if (Status made = text("LISTS/A.nfo",
                           "; The conferences callers of access class A may join, in menu order: "
                           "a word the\n"
                           "; door does not read, the conference number, the name (_ for a "
                           "blank).\n"
                           "CONF 1 General_Chat\n"
                           "CONF 2 Local_Talk\n");
        !made)
      return made;
    if (Status made =
            record("headers", "MSGS/GENERAL/MSGBASE/HEADERS.DAT",
                   "To=EALL\nFrom=The Sysop\nSubject=Welcome to the board\nStatus=32\nFlag=32\n");
        !made)
      return made;
    for (int node = 1; node <= nodes; ++node) {
      const std::string n = std::to_string(node);
      if (Status dirMade = directory("NODE" + n); !dirMade) return dirMade;
      Status made =
          text("CONFCFG." + n,
               "; Node " + n +
                   "'s conference paths: a word, the conference number, its short name and the\n"
                   "; directory of its message base (MSGBASE/HEADERS.DAT under it).\n"
                   "CONF 1 GENERAL MSGS/GENERAL\n"
                   "CONF 2 LOCAL MSGS/LOCAL\n");
      if (!made) return made;
      made = record("config", "CONFIG." + n,
                    "BoardName=New Board\nSysopName=The Sysop\nNodeDir=NODE" + n +
                        "\nConfListDir=LISTS\nCaptureDir=CAPTURE\nComPort=1\nRemoteOutput=1\n"
                        "FossilRequired=1\nLineParity=N\nLineDataBits=8\nLineStopBits=1\n"
                        "UartBase=$3F8\nUartIrq=4\nUartVector=0\nStatusFore=14\nStatusBack=1\n"
                        "StatusPageFore=12\n");
      if (!made) return made;
      made = record("door", "NODE" + n + "/KVDOOR." + n,
                    "UserName=NEW CALLER\nConfAccess=A\nConfNumber=1\nPageLength=24\n"
                    "Security=10\nTimeLeft=3600\nStatusLineOn=1\nGraphics=ANS\nLocalMode=0\n"
                    "ConfPath=MSGS/GENERAL\nConfName=................. General Chat\n"
                    "DoorCommand=JOIN\nOnlineBaud=38400\n");
      if (!made) return made;
    }
    if (owner) {
      for (const fs::path& path : written) {
        if (Status given = GiveFileTo(path.string(), *owner); !given)
          return Error{path.string() + " cannot be given to " + owner_spec + ": " +
                       given.error().message};
      }
    }
    return Ok();
  }

  DosFiles dos_;
};

constexpr std::string_view kUsage =
    "usage: kvrec dump [--type config|door|headers] FILE\n"
    "       kvrec set [--type config|door|headers] [--record N] FILE Name=value ...\n"
    "       kvrec make --type config|door|headers FILE < lines\n"
    "       kvrec board [--owner USER[:GROUP]] DIR [NODES]\n"
    "                                   a new board for NODES nodes (1) in DIR, given to USER\n"
    "       kvrec --help | --version\n";

// Reads the command line into `o`; fails with an error line when it is not a valid one.
Status ParseArgs(int argc, char** argv, Options& o) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool has_value = false;
    if (a.rfind("--type=", 0) == 0 || a.rfind("--record=", 0) == 0 || a.rfind("--owner=", 0) == 0) {
      const std::size_t eq = a.find('=');
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    if (a == "--type" || a == "--record" || a == "--owner") {
      if (!has_value) {
        if (i + 1 >= argc) return Error{a + " needs a value"};
        value = argv[++i];
      }
      if (a == "--owner") {
        if (value.empty()) return Error{"--owner needs a user (USER or USER:GROUP)"};
        o.owner = value;
      } else if (a == "--type") {
        o.kind = KindNamed(value);
        if (!o.kind) return Error{"unknown --type " + value + " (config, door or headers)"};
      } else {
        auto n = ParseDecimal(value);
        if (!n || *n < 1) return Error{"--record needs a record number from 1"};
        o.record = *n;
      }
    } else if (a == "-h" || a == "--help") {
      o.command = "help";
      return Ok();
    } else if (a == "--version") {
      o.command = "version";
      return Ok();
    } else if (a.rfind("--", 0) == 0) {
      return Error{"unknown option " + a};
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) return Error{"no command given"};
  o.command = rest[0];
  if (o.command == "help") return Ok();
  if (o.command != "dump" && o.command != "set" && o.command != "make" && o.command != "board") {
    return Error{"unknown command " + o.command};
  }
  if (!o.owner.empty() && o.command != "board") return Error{"--owner is for kvrec board"};
  if (o.command == "board") {
    if (rest.size() < 2) return Error{"board needs a DIR"};
    if (rest.size() > 3) return Error{"unexpected argument " + rest[3]};
    o.file = rest[1];
    o.record = 1;
    if (rest.size() == 3) {
      auto n = ParseDecimal(rest[2]);
      if (!n || *n < 1 || *n > 255) return Error{"board needs a number of nodes from 1 to 255"};
      o.record = *n;
    }
    return Ok();
  }
  if (rest.size() < 2) return Error{o.command + " needs a FILE"};
  o.file = rest[1];
  o.assignments.assign(rest.begin() + 2, rest.end());
  if (o.command == "make" && !o.kind) return Error{"make needs --type config, door or headers"};
  if (o.command == "set" && o.assignments.empty()) return Error{"set needs Name=value"};
  if (o.command != "set" && !o.assignments.empty())
    return Error{"unexpected argument " + o.assignments[0]};
  return Ok();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const Status parsed = ParseArgs(argc, argv, o);
  const CommandLine commandLine("kvrec", kUsage);
  if (!parsed)
    return commandLine.Fail(parsed.error().message + " (kvrec --help shows the usage)", kBadInput);
  if (o.command == "help") return commandLine.Help();
  if (o.command == "version") return commandLine.Version();
  Process process = Process::FromHost(argc, argv);
  Tool tool(process);
  if (Status done = tool.Run(o); !done)
    return commandLine.Fail(o.file + ": " + done.error().message, kBadInput);
  return 0;
}
