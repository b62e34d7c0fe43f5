#pragma once
// MailScanner: the mail for the caller in the chosen conference. The conference's message header
// file is read through once, the messages for the caller collected, and the summary and the
// listing shown through the macro unit.
//
// Terms: a message number is a record's place 1.. in the header file.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/short_str.h"
#include "kit/core/records.h"

class DosFiles;
class MacroUnit;
class Output;
class RecordFiles;

class MailScanner {
 public:
  static constexpr int kMaxMail = 1000;

  // `doorInfo` is the door's own copy of the drop file record: the chosen conference's path and
  // the caller's name.
  MailScanner(Output& output, MacroUnit& macros, DosFiles& dos, RecordFiles& records,
              const DoorInfoRecord& doorInfo);
  MailScanner(const MailScanner&) = delete;
  MailScanner& operator=(const MailScanner&) = delete;

  // Opening line, summary, result line and, when there is mail, the listing.
  void ScanMail();
  ShortStr HeaderFileName() const;  // DoorInfo.ConfPath\MSGBASE\HEADERS.DAT
  // One listing row for message m, from HeaderRecord.
  void ShowMailRow(std::int32_t m);

  MessageHeader HeaderRecord;
  // The counts and message numbers are kept in 32 bits so that a header file of any size is
  // scanned whole and every message number is shown as it is.
  std::int32_t RecordTotal = 0;
  std::int32_t FirstMsg = 0, LastMsg = 0;
  std::int32_t LastOtherMsg = 0;
  std::int32_t MailCount = 0;  // every message collected, also beyond the first kMaxMail
  std::array<std::int32_t, kMaxMail + 1> MailRecords{};  // 1..min(MailCount, kMaxMail) used

 private:
  // Whether a message to `addressee` is for the caller, whose name is given upper-cased.
  bool IsForCaller(std::string_view addressee, const ShortStr& callerUpper) const;

  Output& output_;
  MacroUnit& macros_;
  DosFiles& dos_;
  RecordFiles& records_;
  const DoorInfoRecord& door_info_;
};
