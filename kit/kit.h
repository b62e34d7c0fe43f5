#pragma once
// Kit: the door kit, the part every door needs. One instance per program, made in main() on the
// machine and the link the program was built with. Its state is the kit's globals, named as the
// system names them; its operations are split by concern over kit/core (start-up and shut-down,
// call clock, key poll and sysop keys, status line, chat) and kit/term (output pipeline, input,
// prompts, display files), with the local ANSI interpreter, the direct video writer and the
// shared text-file driver as modules of their own.
//
// The key poll, the clock checks, the output pipeline and the prompts call one another (the poll
// runs the chat, which writes and polls; the clock check writes a warning and may shut down), so
// they share this one object rather than a chain of constructors.
//
// Ending the program goes through the machine's Halt; a kit shut-down writes the drop file first.
#include <array>
#include <cstdint>
#include <optional>

#include "base/short_str.h"
#include "comm/link.h"
#include "kit/core/records.h"
#include "kit/term/local_ansi.h"
#include "kit/term/text_driver.h"
#include "kit/term/video_writer.h"
#include "platform/machine.h"

class Kit {
 public:
  Kit(Machine& machine, Link& link);
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  Machine& machine() { return machine_; }
  Link& link() { return link_; }

  // ---- Start-up and shut-down --------------------------------------------------------------
  // Installs the text-file driver, sets StartTick, runs DoorStart.
  void KitInit();
  void DoorStart();
  // Clears the window, writes banner, rule line and message, ends with exit code 0.
  [[noreturn]] void FatalError(const ShortStr& message);
  // Capture closed, TimeLeft stored, drop file written, link drained and closed (in the back
  // end's order). The caller ends the program with exit code 0 right after.
  void DoorShutdown();
  // DoorShutdown, then exit code 0.
  [[noreturn]] void EndCall();
  // The banner line: the program and its serial back end.
  ShortStr Banner() const;
  ShortStr DropFileName() const;     // BbsConfig.NodeDir + "\KVDOOR." + node
  ShortStr CaptureFileName() const;  // BbsConfig.CaptureDir + "\KVCAP" + node + ".CAP"
  void OpenCapture();
  void CloseCapture();

  std::uint8_t NodeNumber = 0;
  ShortStr BbsDir;
  BbsConfigRecord BbsConfig;
  DoorInfoRecord DoorInfo;
  TextFile CaptureFile;
  std::uint8_t PortIndex = 0;
  ShortStr GraphicsMode = "ASC";
  std::uint8_t CursorCol = 1, CursorRow = 1, ScreenRows = 25;

  // ---- Call clock --------------------------------------------------------------------------
  std::int32_t StartTick = 0, StatusTick = 0, ActivityTick = 0;
  bool TimeWarned = false;
  std::int32_t ElapsedSince(std::int32_t tick);
  std::int32_t TimeLeftSecs();
  std::int32_t IdleLeftSecs();
  std::int32_t StatusDueSecs();
  void AdjustTime(std::int16_t delta);
  // The checks every PollKey makes after its key handling; `key` is what it is about to return.
  void ClockChecks(std::uint8_t key);
  std::int32_t Now();  // the tick count

  // ---- Key poll and sysop keys ------------------------------------------------------------
  bool KeyUp = false, KeyDown = false, KeyLeft = false, KeyRight = false, KeyHome = false,
       KeyEnd = false;
  bool InputBreak = false;
  bool LastKeyLocal = false;
  bool ChatActive = false;
  // How long the poll waits for the two characters after a caller's ESC.
  static constexpr std::int32_t kEscapeWaitTicks = 4;  // about 0.22 s
  std::uint8_t PollKey();
  void SysopKey(std::uint8_t scan);
  void ToggleStatusLine();  // F10

  // ---- Status line -------------------------------------------------------------------------
  void DrawStatus(int part);
  void PutStatusText(int col, int row, const ShortStr& text, std::uint8_t fore, std::uint8_t back);
  void RestoreWindow();

  // ---- Sysop chat --------------------------------------------------------------------------
  void SysopChat();

  // ---- Output pipeline ---------------------------------------------------------------------
  std::uint8_t ShownLength = 0;
  std::uint16_t LineCount = 0;
  std::optional<char> LastBackground;  // empty at program start
  std::uint8_t& LocalAttr() { return machine_.console().TextAttr; }

  void SendRemote(const ShortStr& text);
  void WriteText(const ShortStr& text);
  void WriteLine(const ShortStr& text);
  void WriteColour(const ShortStr& text);
  void WriteBoth(const ShortStr& text);
  void EraseChars(std::uint8_t count);
  void PlaceCursor(std::uint8_t col, std::uint8_t row);
  void HideCursor();
  void ShowCursor();
  // CursorCol/CursorRow from the console cursor (row + 2 under the status line).
  void ResyncCursor();
  // The kit's part of a screen clear: CursorCol 1, CursorRow 1 (3 under the status line),
  // LineCount 0.
  void HomeAfterClear();

  // ---- Line input --------------------------------------------------------------------------
  ShortStr EditKey(ShortStr line, std::uint8_t key, std::uint8_t maxLen);
  ShortStr InputLine(std::uint8_t maxLen);
  bool WrapWord(ShortStr& line);

  // ---- Prompts -----------------------------------------------------------------------------
  bool StopDisplay = false;
  ShortStr CommandWord;  // at most 100 characters
  std::uint8_t WordCount = 0;
  std::array<ShortStr, 21> Words;  // 1..20 used
  bool NonStop = false;            // the More prompt's "ns" answer
  void PausePrompt();
  void MorePrompt();
  void SplitWords(const ShortStr& text, bool upcase);

  // ---- Display files -----------------------------------------------------------------------
  void DisplayFile(const ShortStr& path, bool noPause);
  void DisplayColourFile(const ShortStr& path, bool noPause);

  // ---- Modules -----------------------------------------------------------------------------
  VideoWriter Video;
  LocalAnsi Ansi;
  SharedTextDriver TextDriver;

 private:
  void DisplayAbortCheck(std::uint8_t& lastAbortKey);
  Machine& machine_;
  Link& link_;
  bool capture_open_ = false;
};
