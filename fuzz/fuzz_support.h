#pragma once
// What the fuzz targets share: a door kit started once per process on a test BBS (a headless
// machine, a test clock, a test link), with the text macro unit and the door program on it,
// and the ways a target cuts its input into the texts the kit takes.
//
// Waits in the kit (a pause prompt, a More prompt) would wait for a key that never comes; the
// targets keep the bytes that start one out of their texts, and a halt (a run-time error, the
// inactivity limit) ends one input, never the process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/short_str.h"
#include "door/door.h"
#include "kit/testing/test_support.h"
#include "text/macro_unit.h"

namespace fuzz {

struct Door {
  KitHarness h;
  std::unique_ptr<MacroUnit> macros;
  std::unique_ptr<::Door> door;

  Door() {
    h.door.SetStatusLineOn(true);
    h.door.SetGraphics("ANS");
    h.dir().WriteFile("BBS/ABC.nfo", "CONF 1 General\r\n");
    h.dir().WriteFile("BBS/CONFCFG.1", "");
    if (h.Start().has_value()) std::abort();  // the fixture itself is wrong
    macros = std::make_unique<MacroUnit>(h.kit(), MacroServices::From(h.machine()));
    macros->MacroUnitStart();
    door = std::make_unique<::Door>(h.kit(), *macros, DoorServices::From(h.machine()));
  }
};

// The one door of the process, started on first use.
inline Door& TheDoor() {
  static Door* d = new Door();  // never destroyed: the process ends after the last input
  return *d;
}

// Runs one input's work; a halt ends only that input. What was sent to the caller is dropped,
// so that memory stays flat over millions of inputs.
inline void RunOne(Door& d, const std::function<void()>& body) {
  try {
    body();
  } catch (const HaltUnwind&) {
  }
  (void)d.h.link().TakeSent();
}

// The input as texts of at most 255 characters; a byte that would start a wait for a key (the
// pause mark, Ctrl-A) becomes a blank.
inline std::vector<ShortStr> Texts(const std::uint8_t* data, std::size_t size) {
  std::vector<ShortStr> texts;
  for (std::size_t i = 0; i < size; i += ShortStr::kCapacity) {
    std::string piece(reinterpret_cast<const char*>(data + i),
                      std::min(ShortStr::kCapacity, size - i));
    for (char& c : piece)
      if (c == '\x01') c = ' ';
    texts.emplace_back(piece);
  }
  return texts;
}

}  // namespace fuzz
