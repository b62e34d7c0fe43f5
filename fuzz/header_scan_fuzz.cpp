// The mail scan over any message header file: no crash, no sanitizer report, and the counts
// agree with the file (every mail found is a record of it, in order).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Door& d = fuzz::TheDoor();
  ::Door& door = *d.door;
  // A pause byte in a sender or subject stops the listing for a key, as it should; no key
  // comes here, so it is kept out.
  std::string file(reinterpret_cast<const char*>(data), size);
  for (char& c : file)
    if (c == '\x01') c = ' ';
  d.h.dir().WriteFile("MSGS/MSGBASE/HEADERS.DAT", file);
  door.DoorInfo = d.h.kit().state().DoorInfo;
  door.DoorInfo.SetConfPath(ShortStr(d.h.dir().Path() + "/MSGS"));
  MailScanner& mail = door.mail();
  mail.FirstMsg = mail.LastMsg = 0;
  bool halted = true;
  fuzz::RunOne(d, [&] {
    mail.ScanMail();
    halted = false;
  });
  if (halted) std::abort();
  const auto records = static_cast<std::int32_t>(size / MessageHeader::kSize);
  if (mail.RecordTotal != records || mail.MailCount > records) std::abort();
  if (mail.FirstMsg > mail.LastMsg || mail.LastMsg > records) std::abort();
  const std::int32_t listed = std::min<std::int32_t>(mail.MailCount, MailScanner::kMaxMail);
  for (std::int32_t k = 1; k <= listed; ++k) {
    if (mail.MailRecords[k] < 1 || mail.MailRecords[k] > records) std::abort();
    if (k > 1 && mail.MailRecords[k] <= mail.MailRecords[k - 1]) std::abort();
  }
  return 0;
}
