#pragma once
// Scan: the PC keyboard's scan codes for the keys that have no character, as the keyboard
// buffer gives them after a 0 (F1 is 0, then 59). The function-key groups run in order, so the
// n-th key of a group is its first plus n - 1 (FunctionKey).
#include <array>
#include <cstdint>

enum class Scan : std::uint8_t {
  ShiftTab = 15,
  // Alt with a letter: the scan code of the letter's key.
  AltQ = 16,
  AltW = 17,
  AltE = 18,
  AltR = 19,
  AltT = 20,
  AltY = 21,
  AltU = 22,
  AltI = 23,
  AltO = 24,
  AltP = 25,
  AltA = 30,
  AltS = 31,
  AltD = 32,
  AltF = 33,
  AltG = 34,
  AltH = 35,
  AltJ = 36,
  AltK = 37,
  AltL = 38,
  AltZ = 44,
  AltX = 45,
  AltC = 46,
  AltV = 47,
  AltB = 48,
  AltN = 49,
  AltM = 50,
  F1 = 59,
  F10 = 68,  // F1 to F10: 59 to 68
  Home = 71,
  Up = 72,
  PgUp = 73,
  Left = 75,
  Centre = 76,
  Right = 77,
  End = 79,
  Down = 80,
  PgDn = 81,
  Ins = 82,
  Del = 83,
  ShiftF1 = 84,
  ShiftF10 = 93,  // Shift-F1 to Shift-F10: 84 to 93
  CtrlF1 = 94,
  CtrlF10 = 103,  // Ctrl-F1 to Ctrl-F10: 94 to 103
  AltF1 = 104,
  AltF10 = 113,  // Alt-F1 to Alt-F10: 104 to 113
  Alt1 = 120,
  Alt0 = 129,  // Alt-1 to Alt-9, then Alt-0: 120 to 129
  AltMinus = 130,
  AltEquals = 131,
  F11 = 133,
  F12 = 134,
};

// The byte the keyboard buffer holds for the key.
constexpr std::uint8_t ScanCode(Scan key) {
  return static_cast<std::uint8_t>(key);
}

// The n-th key (1-based) of the group that starts at `first`: FunctionKey(Scan::CtrlF1, 3) is
// Ctrl-F3.
constexpr Scan FunctionKey(Scan first, int n) {
  return static_cast<Scan>(ScanCode(first) + n - 1);
}

// Alt with the letters A to Z, in alphabetical order.
inline constexpr std::array<Scan, 26> kAltLetters = {
    Scan::AltA, Scan::AltB, Scan::AltC, Scan::AltD, Scan::AltE, Scan::AltF, Scan::AltG,
    Scan::AltH, Scan::AltI, Scan::AltJ, Scan::AltK, Scan::AltL, Scan::AltM, Scan::AltN,
    Scan::AltO, Scan::AltP, Scan::AltQ, Scan::AltR, Scan::AltS, Scan::AltT, Scan::AltU,
    Scan::AltV, Scan::AltW, Scan::AltX, Scan::AltY, Scan::AltZ,
};
