#include "kit/core/kit_state.h"

#include "platform/console/console.h"

void KitState::HomeAfterClear() {
  CursorCol = 1;
  CursorRow = DoorInfo.StatusLineOn() ? 3 : 1;
  LineCount = 0;
}

void KitState::ResyncCursor(const LocalConsole& console) {
  CursorCol = static_cast<std::uint8_t>(console.WhereX());
  CursorRow = static_cast<std::uint8_t>(console.WhereY() + (DoorInfo.StatusLineOn() ? 2 : 0));
}
