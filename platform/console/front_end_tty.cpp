// The sysop's terminal: ncurses on /dev/tty. The local screen's cells are drawn with their PC
// colours (tty_palette.h) and code page 437 glyphs, and the terminal's keys become PC keys
// (tty_keys.h).
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "platform/console/front_end.h"
#include "platform/console/tty_keys.h"
#include "platform/console/tty_palette.h"

// ncurses' term.h names capabilities as macros; the few used here are spelled out below.
#undef lines
#undef columns

namespace {

long long MonotonicMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Utf8Locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Seven-bit stand-ins for the glyphs, for a terminal whose locale is not UTF-8.
wchar_t AsciiGlyph(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return c;
  if (c == 0xB3 || c == 0xBA) return L'|';
  if (c == 0xC4 || c == 0xCD) return L'-';
  if (c >= 0xB4 && c <= 0xDA) return L'+';
  if ((c >= 0xB0 && c <= 0xB2) || (c >= 0xDB && c <= 0xDF)) return L'#';
  if (c == 0x00 || c == 0xFF) return L' ';
  return L'?';
}

class TtyFrontEnd final : public FrontEnd {
 public:
  TtyFrontEnd(LocalConsole& console, int fd, FILE* out, FILE* in, SCREEN* screen)
      : console_(console),
        fd_(fd),
        out_(out),
        in_(in),
        screen_(screen),
        keys_(TermFamilyOf(std::getenv("TERM"))) {
    utf8_ = Utf8Locale();
    SetUpModes();
    SetUpColours();
    SetUpKeys();
    const char* smcup = tigetstr(const_cast<char*>("smcup"));
    alternate_screen_ = smcup && smcup != reinterpret_cast<char*>(-1) && *smcup;
    Redraw();
  }

  ~TtyFrontEnd() override { Finish(); }

  bool Headless() const override { return false; }
  int InputFd() const override { return finished_ ? -1 : fileno(in_); }

  void Refresh() override {
    if (finished_ || suspended_) return;
    set_term(screen_);
    if (console_.Generation() == drawn_generation_ && !full_redraw_) return;
    Draw();
  }

  void PumpInput() override {
    if (finished_ || suspended_) return;
    set_term(screen_);
    const auto next = [] { return ReadInput(); };
    for (TermInput in = ReadInput(); in.kind != TermInput::Kind::None; in = ReadInput())
      if (keys_.Decode(in, next, console_.Keys())) full_redraw_ = true;
    // While the program is busy it never idles, so it is redrawn from here, at a bounded rate.
    if (console_.Generation() != drawn_generation_ || full_redraw_) {
      long long now = MonotonicMillis();
      if (now - drawn_at_ >= kBusyRedrawMillis) Draw();
    }
  }

  void Suspend() override {
    if (finished_ || suspended_) return;
    set_term(screen_);
    def_prog_mode();
    endwin();
    suspended_ = true;
  }

  void Resume() override {
    if (finished_ || !suspended_) return;
    set_term(screen_);
    suspended_ = false;
    reset_prog_mode();
    Redraw();
  }

  void Finish() override {
    if (finished_) return;
    set_term(screen_);
    if (suspended_) {
      reset_prog_mode();
      suspended_ = false;
    }
    full_redraw_ = true;
    Draw();
    endwin();
    finished_ = true;
    LeavePicture();
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
  }

 private:
  void SetUpModes() {
    // Raw input, so every key reaches the door as the PC would give it (Ctrl-S and Ctrl-Q too).
    // Ctrl-C still interrupts: SIGINT puts Alt-H into the keyboard, and the door ends the call
    // as the sysop's hang-up key does. Ctrl-Z and Ctrl-\ are keys, not signals that stop or
    // kill the door in the middle of a call.
    raw();
    noecho();
    nonl();
    struct termios t {};
    if (tcgetattr(fd_, &t) == 0) {
      t.c_lflag |= ISIG;
      t.c_cc[VQUIT] = _POSIX_VDISABLE;
      t.c_cc[VSUSP] = _POSIX_VDISABLE;
      tcsetattr(fd_, TCSANOW, &t);
      def_prog_mode();
    }
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // Long enough for the rest of a key's sequence to arrive, short enough that Esc on its own
    // feels immediate; an Alt-key arrives as ESC and its letter together.
    set_escdelay(25);
    const char* term = std::getenv("TERM");
    if (term && std::strncmp(term, "xterm", 5) == 0) {
      // Make xterm's Alt send ESC and the letter (as tmux and the Linux console do) rather than
      // an eight-bit character; saved first and restored at the end.
      static constexpr char kMetaSendsEscape[] = "\033[?1036s\033[?1036h";
      xterm_meta_ = ::write(fd_, kMetaSendsEscape, sizeof kMetaSendsEscape - 1) > 0;
    }
  }

  void SetUpColours() {
    const bool colour = has_colors() && start_color() != ERR;
    palette_ = ChoosePalette(colour, colour ? COLORS : 0, colour ? COLOR_PAIRS : 0);
    for (const ColourPair& p : PalettePairs(palette_)) init_pair(p.pair, p.fg, p.bg);
  }

  void SetUpKeys() {
    keys_.Bind([](const std::string& seq) { return key_defined(seq.c_str()); },
               [](const std::string& seq, int code) { return define_key(seq.c_str(), code) == OK; },
               KEY_MAX + 1);
  }

  // One read of the terminal's input.
  static TermInput ReadInput() {
    wint_t wc = 0;
    const int r = wget_wch(stdscr, &wc);
    if (r == ERR) return {};
    return {r == KEY_CODE_YES ? TermInput::Kind::Code : TermInput::Kind::Char,
            static_cast<int>(wc)};
  }

  // ---- Output ----

  void Redraw() {
    full_redraw_ = true;
    clearok(curscr, TRUE);
    Draw();
  }

  void Draw() {
    int termRows = std::max(1, LINES), termCols = std::max(1, COLS);
    // A terminal smaller than the local screen would clip it without a word: its last row says
    // so, once, and stays until the terminal is large enough; the picture takes the rows above.
    const bool small = termCols < LocalConsole::kColumns || termRows < console_.Rows();
    if (small != small_notice_) full_redraw_ = true;
    small_notice_ = small;
    int rows = std::min(small ? termRows - 1 : termRows, console_.Rows());
    int cols = std::min(termCols, LocalConsole::kColumns);
    // A terminal smaller than the screen shows the part with the cursor in it.
    int top = 0;
    if (console_.CursorRow() > rows)
      top = std::min(console_.CursorRow() - rows, console_.Rows() - rows);
    if (top != view_top_) full_redraw_ = true;
    view_top_ = top;

    if (shadow_.size() != static_cast<std::size_t>(console_.Rows() * LocalConsole::kColumns)) {
      shadow_.assign(static_cast<std::size_t>(console_.Rows() * LocalConsole::kColumns), Cell{});
      full_redraw_ = true;
    }
    if (full_redraw_) werase(stdscr);

    std::vector<cchar_t> line(static_cast<std::size_t>(cols));
    for (int r = 0; r < rows; ++r) {
      int row = top + r + 1;
      bool changed = full_redraw_;
      for (int c = 0; c < cols && !changed; ++c)
        changed = console_.CellAt(row, c + 1) !=
                  shadow_[static_cast<std::size_t>((row - 1) * LocalConsole::kColumns + c)];
      if (!changed) continue;
      for (int c = 0; c < cols; ++c) {
        Cell cell = console_.CellAt(row, c + 1);
        shadow_[static_cast<std::size_t>((row - 1) * LocalConsole::kColumns + c)] = cell;
        const CellLook look = LookOf(palette_, cell.attr);
        wchar_t text[2] = {look.blank ? L' '
                                      : (utf8_ ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch))
                                               : AsciiGlyph(cell.ch)),
                           0};
        if (text[0] == 0xA0) text[0] = L' ';
        setcchar(&line[static_cast<std::size_t>(c)], text, static_cast<attr_t>(look.attrs),
                 look.pair, nullptr);
      }
      mvwadd_wchnstr(stdscr, r, 0, line.data(), cols);
    }
    if (small && full_redraw_) DrawSmallNotice(termRows, termCols);

    int cr = console_.CursorRow() - 1 - top, cc = console_.CursorCol() - 1;
    bool onScreen = cr >= 0 && cr < rows && cc >= 0 && cc < cols;
    int shape = 0;
    if (console_.CursorVisible() && onScreen)
      shape = (console_.CursorStart() <= 2 && console_.CursorEnd() >= 6) ? 2 : 1;
    if (shape != cursor_shape_) {
      curs_set(shape);
      cursor_shape_ = shape;
    }
    if (onScreen) wmove(stdscr, cr, cc);
    if (console_.Bells() != bells_) {
      bells_ = console_.Bells();
      beep();
    }
    wnoutrefresh(stdscr);
    doupdate();
    full_redraw_ = false;
    drawn_generation_ = console_.Generation();
    drawn_at_ = MonotonicMillis();
  }

  void DrawSmallNotice(int termRows, int termCols) {
    const std::string text = "Terminal " + std::to_string(termCols) + "x" +
                             std::to_string(termRows) + " is smaller than the local screen (" +
                             std::to_string(LocalConsole::kColumns) + "x" +
                             std::to_string(console_.Rows()) + "): part of it is hidden";
    wattr_set(stdscr, A_REVERSE, 0, nullptr);
    mvwaddnstr(stdscr, termRows - 1, 0, text.c_str(), termCols);
    wclrtoeol(stdscr);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
  }

  // After ncurses has left the terminal: the terminal had switched to its alternate screen for
  // the program and is back on the one it had before, so the last picture is printed there
  // (up to its last row that shows anything), and the shell goes on below it, as after a DOS
  // program. A terminal without an alternate screen still shows the picture; a line end puts
  // the shell below it.
  void LeavePicture() {
    std::string out;
    if (xterm_meta_) out += "\033[?1036r";
    if (!alternate_screen_) {
      out += "\r\n";
    } else {
      int last = 0;
      for (int row = 1; row <= console_.Rows(); ++row)
        for (int col = 1; col <= LocalConsole::kColumns; ++col)
          if (!Blank(console_.CellAt(row, col))) last = row;
      for (int row = 1; row <= last; ++row) {
        int end = 0;
        for (int col = 1; col <= LocalConsole::kColumns; ++col)
          if (!Blank(console_.CellAt(row, col))) end = col;
        int attr = -1;
        for (int col = 1; col <= end; ++col) {
          Cell cell = console_.CellAt(row, col);
          if (cell.attr != attr) {
            attr = cell.attr;
            out += SgrOf(palette_, cell.attr);
          }
          std::uint8_t ch = cell.ch;
          if (!utf8_) {
            out += static_cast<char>(AsciiGlyph(ch));
          } else {
            char32_t u = Cp437ToUnicode(ch);
            AppendUtf8(u == 0xA0 ? U' ' : u, out);
          }
        }
        out += "\033[0m\r\n";
      }
    }
    ssize_t off = 0;
    while (off < static_cast<ssize_t>(out.size())) {
      ssize_t n = ::write(fd_, out.data() + off, out.size() - static_cast<std::size_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += n;
    }
  }

  static bool Blank(const Cell& c) {
    return (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF) && (c.attr & 0x70) == 0;
  }

  LocalConsole& console_;
  int fd_;
  FILE* out_;
  FILE* in_;
  SCREEN* screen_;
  bool utf8_ = true;
  bool alternate_screen_ = false;
  bool xterm_meta_ = false;
  Palette palette_ = Palette::None;
  TtyKeys keys_;
  std::vector<Cell> shadow_;
  bool full_redraw_ = true;
  bool small_notice_ = false;  // the terminal's last row says it is too small
  int view_top_ = 0;
  int cursor_shape_ = -1;
  int bells_ = 0;
  std::uint64_t drawn_generation_ = 0;
  long long drawn_at_ = 0;
  bool suspended_ = false;
  bool finished_ = false;
};

}  // namespace

FrontEndResult MakeTtyFrontEnd(LocalConsole& console, UniqueFd tty) {
  // The glyphs need a UTF-8 locale. One that is not set at all (a service's bare environment)
  // is taken to mean UTF-8, as every terminal of today speaks it; one set to something else is
  // kept, and the glyphs are drawn with ASCII stand-ins.
  std::setlocale(LC_CTYPE, "");
  if (!Utf8Locale()) {
    const char* set = std::getenv("LC_ALL");
    if (!set || !*set) set = std::getenv("LC_CTYPE");
    if (!set || !*set) set = std::getenv("LANG");
    if (!set || !*set || std::strcmp(set, "C") == 0 || std::strcmp(set, "POSIX") == 0)
      std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  const int ttyFd = tty.Get();
  UniqueFd input(::fcntl(ttyFd, F_DUPFD_CLOEXEC, 0));
  if (!input) return Error{std::string("cannot use /dev/tty: ") + std::strerror(errno)};
  // Each stream that is made owns its descriptor from then on.
  FILE* out = ::fdopen(ttyFd, "w");
  if (out) (void)tty.Release();
  FILE* in = ::fdopen(input.Get(), "r");
  if (in) (void)input.Release();
  if (!out || !in) {
    if (out) std::fclose(out);
    if (in) std::fclose(in);
    return Error{"cannot use /dev/tty"};
  }
  SCREEN* screen = newterm(nullptr, out, in);
  if (!screen) {
    std::fclose(out);
    std::fclose(in);
    const char* term = std::getenv("TERM");
    return Error{std::string("the terminal type \"") + (term ? term : "") +
                 "\" is not known to terminfo"};
  }
  set_term(screen);
  return std::unique_ptr<FrontEnd>(std::make_unique<TtyFrontEnd>(console, ttyFd, out, in, screen));
}
