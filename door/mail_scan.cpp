#include "door/mail_scan.h"

#include <algorithm>
#include <limits>

#include "base/str_utils.h"
#include "door/door_texts.h"
#include "kit/core/kit_utils.h"
#include "kit/term/output.h"
#include "platform/dos/record_file.h"
#include "text/macro_unit.h"

namespace {

constexpr std::size_t kMessageSize = MessageHeader::kSize;

// Blanks appended on the right up to `width`; a longer text stays whole.
ShortStr Filled(ShortStr text, std::size_t width) {
  while (text.size() < width) text += ' ';
  return text;
}

}  // namespace

MailScanner::MailScanner(Output& output, MacroUnit& macros, DosFiles& dos, RecordFiles& records,
                         const DoorInfoRecord& doorInfo)
    : output_(output), macros_(macros), dos_(dos), records_(records), door_info_(doorInfo) {}

ShortStr MailScanner::HeaderFileName() const {
  return door_info_.ConfPath() + "\\MSGBASE\\HEADERS.DAT";
}

bool MailScanner::IsForCaller(std::string_view addressee, const ShortStr& callerUpper) const {
  // Upper-casing keeps the length, so an addressee of another length than the caller's name and
  // "EALL" is for someone else; most headers are, and need no upper-casing.
  if (addressee.size() != callerUpper.size() && addressee.size() != 4) return false;
  const ShortStr to = UpperCase(ShortStr(addressee));
  return to == callerUpper || to == "EALL";
}

void MailScanner::ScanMail() {
  using namespace door_text;
  macros_.ShowText(Plain(OpenBefore) + door_info_.ConfPath() + Plain(OpenAfter));
  output_.WriteLine("");
  MailCount = 0;
  LastOtherMsg = 0;

  if (!FileExists(dos_, door_info_.ConfPath() + "\\msgbase\\headers.dat")) {
    macros_.ShowScrambledLine(NoMessageBase);
    output_.WriteLine("");
    return;
  }

  {
    RecordFiles::RecordFile file = records_.OpenRecords(HeaderFileName(), kMessageSize);
    RecordTotal = static_cast<std::int32_t>(
        std::min<std::size_t>(file.Count(), std::numeric_limits<std::int32_t>::max()));
    // The caller's name, upper-cased once for the whole pass: nothing in it changes the record.
    const ShortStr callerUpper = UpperCase(door_info_.UserName());
    for (std::int32_t n = 1; n <= RecordTotal; ++n) {
      file.Read(static_cast<std::size_t>(n - 1), HeaderRecord.data());
      if (HeaderRecord.Flag() != ' ') continue;
      if (FirstMsg == 0) FirstMsg = n;
      LastMsg = n;
      if (!IsForCaller(HeaderRecord.ToView(), callerUpper)) continue;
      const std::uint8_t status = HeaderRecord.Status();
      if (status == '*' || status == ' ') {
        ++MailCount;
        if (MailCount <= kMaxMail) MailRecords[MailCount] = n;
      } else {
        LastOtherMsg = n;
      }
    }
    file.Close();
  }

  macros_.ShowLine(Plain(SummaryFirst) + IntToStr(FirstMsg) + Plain(SummaryMiddle) +
                   IntToStr(LastMsg) + Plain(SummaryEnd));
  macros_.ShowLine(Plain(SummaryOther) + IntToStr(LastOtherMsg));
  output_.WriteLine("");

  macros_.ShowScrambled(ResultStart);
  if (MailCount == 0) {
    macros_.ShowScrambledLine(ResultNone);
    output_.WriteLine("");
    return;
  }

  RecordFiles::RecordFile file = records_.OpenRecords(HeaderFileName(), kMessageSize);
  macros_.ShowScrambledLine(ResultFound);
  macros_.ShowScrambledLine(Headings);
  // The listing holds the first kMaxMail messages; MailCount still counts them all.
  const std::int32_t listed = std::min<std::int32_t>(MailCount, kMaxMail);
  for (std::int32_t k = 1; k <= listed; ++k) {
    file.Read(static_cast<std::size_t>(MailRecords[k] - 1), HeaderRecord.data());
    ShowMailRow(MailRecords[k]);
  }
  file.Close();
  output_.WriteLine("");
  macros_.ShowScrambledLine(ListClosing);
  output_.WriteLine("");
}

void MailScanner::ShowMailRow(std::int32_t m) {
  using namespace door_text;
  // Sender and subject are other callers' text: their colour and value codes are shown as
  // codes, but an embedded command in them (a file shown, a batch file run) is not carried out.
  macros_.ShowText(ShortStr("@x03 ") + Filled(IntToStr(m), 6) + "@x06 :");
  macros_.ShowText(ShortStr("@x03 ") + Filled(HeaderRecord.From(), 31) + " @x06:",
                   EmbeddedCommands::Show);
  const ShortStr to = UpperCase(HeaderRecord.To());
  const ShortStr kind = to == "EALL" ? Plain(KindEall) : to == "ALL" ? Plain(KindAll) : "PRIV8";
  macros_.ShowText(ShortStr("@x03 ") + Filled(kind, 6) + " @x06:");
  macros_.ShowLine(ShortStr("@x03 ") + Filled(HeaderRecord.Subject(), 24) + "@x07",
                   EmbeddedCommands::Show);
}
