/*
 * Keeps the record of direction keys seen and the position where the kit draws next. Direction
 * flags add up until ClearDirections drops them together, and the two cursor methods place the
 * kit's rows below the status line when DoorInfo says it is on.
 */
#include "kit/core/kit_state.h"

#include "platform/console/console.h"

void KitState::SetDirection(Direction key) {
  switch (key) {
    case Direction::Up:
      KeyUp = true;
      break;
    case Direction::Down:
      KeyDown = true;
      break;
    case Direction::Left:
      KeyLeft = true;
      break;
    case Direction::Right:
      KeyRight = true;
      break;
    case Direction::Home:
      KeyHome = true;
      break;
    case Direction::End:
      KeyEnd = true;
      break;
  }
}

void KitState::ClearDirections() {
  KeyUp = KeyDown = KeyLeft = KeyRight = KeyHome = KeyEnd = false;
}

bool KitState::AnyDirection() const {
  return KeyUp || KeyDown || KeyLeft || KeyRight || KeyHome || KeyEnd;
}

void KitState::HomeAfterClear() {
  CursorCol = 1;
  CursorRow = DoorInfo.StatusLineOn() ? 3 : 1;
  LineCount = 0;
}

void KitState::ResyncCursor(const LocalConsole& console) {
  CursorCol = static_cast<std::uint8_t>(console.WhereX());
  // With the status line on, console row 1 becomes kit row 3, the same row HomeAfterClear gives.
  CursorRow = static_cast<std::uint8_t>(console.WhereY() + (DoorInfo.StatusLineOn() ? 2 : 0));
}
