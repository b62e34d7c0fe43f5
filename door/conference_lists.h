#pragma once
// ConferenceLists: the conferences the caller may choose from, read from the two list files:
// the conference list (each conference the caller's access class may join, with its number and
// name) and the node's conference path file (the message-base directory of each number).
//
// Terms: a list position is an entry's place 1..ConfCount in the tables below. A conference
// number (1..255) serves only to match the two files.
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/short_str.h"

class TextFiles;

class ConferenceLists {
 public:
  static constexpr int kMaxConferences = 100;
  // The lists (and the selector's header) are read line by line, each line up to 255
  // characters; what a longer line holds past them is skipped for at most this many bytes
  // before the file is taken to end there, so that a file of one endless line (a sparse file of
  // gigabytes) costs no more.
  static constexpr std::size_t kLongestLineRest = 65536;
  static constexpr std::size_t kNameWidth = 30;  // a name with its dot leader
  static constexpr std::size_t kPathWidth = 40;

  explicit ConferenceLists(TextFiles& texts) : texts_(texts) {}
  ConferenceLists(const ConferenceLists&) = delete;
  ConferenceLists& operator=(const ConferenceLists&) = delete;

  // The entries of the conference list in file `name`, in its order.
  void ReadConferenceList(const ShortStr& name);
  // The directories of the path file `name`, given to the entries of their numbers.
  void ReadConferencePaths(const ShortStr& name);

  std::int16_t ConfCount = 0;
  std::array<ShortStr, kMaxConferences + 1> ConfNames;  // 1..ConfCount used, 30 characters
  std::array<std::uint8_t, kMaxConferences + 1> ConfNumbers{};
  std::array<ShortStr, kMaxConferences + 1> ConfPaths;  // at most 40 characters; may be empty

 private:
  TextFiles& texts_;
};
