#pragma once
// ScreenClearer: the door flow's screen clear (both screens cleared, the caller's cursor sent
// home), which the selector calls when it draws its menu again.
#include "base/short_str.h"

class ScreenClearer {
 public:
  // `code` is the colour code that clears: "@CLS@" or "@cls@".
  virtual void ClearScreens(const ShortStr& code) = 0;

 protected:
  ~ScreenClearer() = default;
};
