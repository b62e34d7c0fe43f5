#pragma once
// KitState: the records and the variables the kit's components share, named as the system names
// them. One instance per kit; every component that reads or sets one of these is given the
// state when it is made. What only one component uses is that component's own.
//
//   the call       Node (the node argument), BbsDir, the two records, the capture file, PortIndex,
//                  GraphicsMode ("ANS" or "ASC")
//   the kit cursor CursorCol/CursorRow (1-based screen position where the colour-code writer
//                  draws next), ScreenRows (the bottom row of the text window), LineCount (lines
//                  shown since the last More prompt), ShownLength (characters shown by the last
//                  colour write)
//   the last key   the direction flags Key*, InputBreak (a wait should give up), LastKeyLocal
//                  (it came from the sysop), ChatActive, ChatsOpened
//   a display      StopDisplay (the caller asked to stop), NonStop (the More prompt's "ns")
#include <cstdint>

#include "base/node_arg.h"
#include "base/short_str.h"
#include "kit/core/records.h"
#include "platform/dos/text_file.h"

class LocalConsole;

// The direction keys, as the flags KeyUp .. KeyEnd record them.
enum class Direction : std::uint8_t { Up, Down, Left, Right, Home, End };

struct KitState {
  NodeArg Node;
  ShortStr BbsDir;
  BbsConfigRecord BbsConfig;
  DoorInfoRecord DoorInfo;
  TextFile CaptureFile;
  // The capture file is open (CaptureOn says whether the caller's text is copied to it).
  bool CaptureOpen = false;
  std::uint8_t PortIndex = 0;
  ShortStr GraphicsMode = "ASC";

  std::uint8_t CursorCol = 1, CursorRow = 1, ScreenRows = 25;
  std::uint16_t LineCount = 0;
  std::uint8_t ShownLength = 0;

  // Set by SetDirection and cleared by ClearDirections alone.
  bool KeyUp = false, KeyDown = false, KeyLeft = false, KeyRight = false, KeyHome = false,
       KeyEnd = false;
  bool InputBreak = false;
  bool LastKeyLocal = false;
  bool ChatActive = false;
  std::uint32_t ChatsOpened = 0;  // how many chats the sysop has opened in this call

  bool StopDisplay = false;
  bool NonStop = false;

  // The flag of one direction key set; every flag cleared (each poll starts so); any set.
  void SetDirection(Direction key);
  void ClearDirections();
  bool AnyDirection() const;

  // The kit's part of a screen clear: CursorCol 1, CursorRow 1 (3 under the status line),
  // LineCount 0.
  void HomeAfterClear();
  // CursorCol/CursorRow from the console cursor (row + 2 under the status line).
  void ResyncCursor(const LocalConsole& console);
};
