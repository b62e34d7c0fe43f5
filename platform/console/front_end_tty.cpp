// The sysop's terminal: ncurses on /dev/tty. The local screen's cells are drawn with their PC
// colours and code page 437 glyphs, and the terminal's keys become PC keys.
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
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/cp437.h"
#include "base/pc_keys.h"
#include "platform/console/front_end.h"

// ncurses' term.h names capabilities as macros; the few used here are spelled out below.
#undef lines
#undef columns

namespace {

// ---- PC keys -------------------------------------------------------------------------------

using ascii::kBackspace;
using ascii::kDel;
using ascii::kEsc;
using ascii::kReturn;

// Escape sequences terminals send for keys their terminfo entry may not name (tmux's and
// xterm's modified function keys above all), bound to our own key codes with define_key.
struct KeySequence {
  std::string seq;
  std::uint8_t scan;
};

std::vector<KeySequence> ExtraSequences() {
  std::vector<KeySequence> s;
  auto scan = [](int base, int i) { return static_cast<std::uint8_t>(base + i); };
  // F1-F4 come as SS3 P-S or CSI 11-14 ~ (and CSI [ A-E on the Linux console, which has F5
  // there too); F5-F10 as CSI 15, 17-21 ~.
  const char* f1to4[] = {"P", "Q", "R", "S"};
  const int f5to10[] = {15, 17, 18, 19, 20, 21};
  for (int i = 0; i < 4; ++i) {
    s.push_back({std::string("\033O") + f1to4[i], scan(ScanCode(Scan::F1), i)});
    s.push_back({"\033[" + std::to_string(11 + i) + "~", scan(ScanCode(Scan::F1), i)});
  }
  for (int i = 0; i < 5; ++i)
    s.push_back({std::string("\033[[") + static_cast<char>('A' + i), scan(ScanCode(Scan::F1), i)});
  for (int i = 0; i < 6; ++i)
    s.push_back({"\033[" + std::to_string(f5to10[i]) + "~", scan(ScanCode(Scan::F1), 4 + i)});
  // The modifier parameter of xterm's (and tmux's) sequences: 2 Shift, 3 Alt, 5 Ctrl.
  const std::pair<int, std::uint8_t> mods[] = {
      {2, ScanCode(Scan::ShiftF1)}, {3, ScanCode(Scan::AltF1)}, {5, ScanCode(Scan::CtrlF1)}};
  for (auto [m, base] : mods) {
    std::string mod = std::to_string(m);
    for (int i = 0; i < 4; ++i) {
      s.push_back({"\033[1;" + mod + f1to4[i], scan(base, i)});
      s.push_back({"\033O" + mod + f1to4[i], scan(base, i)});
    }
    for (int i = 0; i < 6; ++i)
      s.push_back({"\033[" + std::to_string(f5to10[i]) + ";" + mod + "~", scan(base, 4 + i)});
  }
  const std::pair<const char*, std::uint8_t> cursor[] = {
      {"\033[A", ScanCode(Scan::Up)},      {"\033OA", ScanCode(Scan::Up)},
      {"\033[B", ScanCode(Scan::Down)},    {"\033OB", ScanCode(Scan::Down)},
      {"\033[C", ScanCode(Scan::Right)},   {"\033OC", ScanCode(Scan::Right)},
      {"\033[D", ScanCode(Scan::Left)},    {"\033OD", ScanCode(Scan::Left)},
      {"\033[H", ScanCode(Scan::Home)},    {"\033OH", ScanCode(Scan::Home)},
      {"\033[1~", ScanCode(Scan::Home)},   {"\033[7~", ScanCode(Scan::Home)},
      {"\033[F", ScanCode(Scan::End)},     {"\033OF", ScanCode(Scan::End)},
      {"\033[4~", ScanCode(Scan::End)},    {"\033[8~", ScanCode(Scan::End)},
      {"\033[5~", ScanCode(Scan::PgUp)},   {"\033[6~", ScanCode(Scan::PgDn)},
      {"\033[2~", ScanCode(Scan::Ins)},    {"\033[3~", ScanCode(Scan::Del)},
      {"\033[E", ScanCode(Scan::Centre)},  {"\033[G", ScanCode(Scan::Centre)},
      {"\033[Z", ScanCode(Scan::ShiftTab)}};
  for (auto [seq, code] : cursor) s.push_back({seq, code});
  return s;
}

// The Linux console sends Shift-F1 to Shift-F10 as its F11-F20.
const char* const kLinuxShiftF[10] = {"\033[23~", "\033[24~", "\033[25~", "\033[26~", "\033[28~",
                                      "\033[29~", "\033[31~", "\033[32~", "\033[33~", "\033[34~"};

// ---- Colours -------------------------------------------------------------------------------

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, grey) as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// The same as ANSI colour numbers, for the picture left behind at the end.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

enum class Palette {
  None,     // no colour: reverse for a background, bold for intensity
  Eight64,  // 8 colours, 64 pairs (pair 0 is the terminal's own): bold for intensity
  Eight,    // 8 colours, a pair for each of the 64 combinations
  Sixteen,  // 16 colours, a pair for each of the 128 combinations
};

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
      : console_(console), fd_(fd), out_(out), in_(in), screen_(screen) {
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
    for (;;) {
      wint_t wc = 0;
      int r = wget_wch(stdscr, &wc);
      if (r == ERR) break;
      if (r == KEY_CODE_YES)
        KeyCode(static_cast<int>(wc));
      else
        Char(wc);
    }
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
    if (!has_colors() || start_color() == ERR) {
      palette_ = Palette::None;
      return;
    }
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
      palette_ = Palette::Sixteen;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(1 + bg * 16 + fg),
                    static_cast<short>(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
    } else if (COLOR_PAIRS > 64) {
      palette_ = Palette::Eight;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          init_pair(static_cast<short>(1 + bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]);
    } else if (COLOR_PAIRS >= 64) {
      // Pair 0 cannot be set; it stands for black on black, where no glyph shows anyway.
      palette_ = Palette::Eight64;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (bg * 8 + fg != 0)
            init_pair(static_cast<short>(bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]);
    } else {
      palette_ = Palette::None;
    }
  }

  void SetUpKeys() {
    for (int n = 1; n <= 10; ++n)
      keys_[KEY_F(n)] = static_cast<std::uint8_t>(ScanCode(Scan::F1) + n - 1);
    const char* term = std::getenv("TERM");
    bool linux = term && std::strncmp(term, "linux", 5) == 0;
    if (linux) {
      for (int n = 0; n < 10; ++n)
        keys_[KEY_F(11 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::ShiftF1) + n);
    } else {
      // xterm's numbering: F13-F24 are Shift-F1-F12, F25-F36 Ctrl-, F49-F60 Alt-.
      keys_[KEY_F(11)] = ScanCode(Scan::F11);
      keys_[KEY_F(12)] = ScanCode(Scan::F12);
      for (int n = 0; n < 10; ++n) {
        keys_[KEY_F(13 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::ShiftF1) + n);
        keys_[KEY_F(25 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::CtrlF1) + n);
        keys_[KEY_F(49 + n)] = static_cast<std::uint8_t>(ScanCode(Scan::AltF1) + n);
      }
    }
    const std::pair<int, std::uint8_t> named[] = {
        {KEY_UP, ScanCode(Scan::Up)},      {KEY_DOWN, ScanCode(Scan::Down)},
        {KEY_LEFT, ScanCode(Scan::Left)},  {KEY_RIGHT, ScanCode(Scan::Right)},
        {KEY_HOME, ScanCode(Scan::Home)},  {KEY_END, ScanCode(Scan::End)},
        {KEY_PPAGE, ScanCode(Scan::PgUp)}, {KEY_NPAGE, ScanCode(Scan::PgDn)},
        {KEY_IC, ScanCode(Scan::Ins)},     {KEY_DC, ScanCode(Scan::Del)},
        {KEY_A1, ScanCode(Scan::Home)},    {KEY_A3, ScanCode(Scan::PgUp)},
        {KEY_B2, ScanCode(Scan::Centre)},  {KEY_C1, ScanCode(Scan::End)},
        {KEY_C3, ScanCode(Scan::PgDn)},    {KEY_FIND, ScanCode(Scan::Home)},
        {KEY_SELECT, ScanCode(Scan::End)}, {KEY_BTAB, ScanCode(Scan::ShiftTab)}};
    for (auto [code, scan] : named) keys_[code] = scan;

    int next = KEY_MAX + 1;
    auto bind = [this, &next](const char* seq, std::uint8_t scan) {
      int code = key_defined(seq);
      if (code > 0) {
        keys_[code] = scan;  // terminfo knows it: what it sends is what it is
      } else if (code == 0 && define_key(seq, next) == OK) {
        keys_[next++] = scan;
      }
    };
    for (const auto& k : ExtraSequences()) bind(k.seq.c_str(), k.scan);
    if (linux)
      for (int n = 0; n < 10; ++n)
        bind(kLinuxShiftF[n], static_cast<std::uint8_t>(ScanCode(Scan::ShiftF1) + n));
  }

  // ---- Input ----

  void PushScan(std::uint8_t scan) { console_.Keys().PushExtended(scan); }

  void KeyCode(int code) {
    if (code == KEY_RESIZE) {
      full_redraw_ = true;
      return;
    }
    if (code == KEY_BACKSPACE) return console_.Keys().PushChar(kBackspace);
    if (code == KEY_ENTER) return console_.Keys().PushChar(kReturn);
    auto it = keys_.find(code);
    if (it != keys_.end()) PushScan(it->second);
  }

  void Char(wint_t wc) {
    if (wc == kEsc) return Escape();
    if (wc == kDel || wc == kBackspace) return console_.Keys().PushChar(kBackspace);
    if (wc < 0x80) return console_.Keys().PushChar(static_cast<std::uint8_t>(wc));
    // Typed text outside ASCII: the code page's character for it, when it has one.
    auto c = UnicodeToCp437(static_cast<char32_t>(wc));
    if (c && *c >= 0x80) console_.Keys().PushChar(*c);
  }

  // ESC on its own is Esc; ESC and a letter, digit, "-" or "=" is that key with Alt (tmux, the
  // Linux console and xterm set up above send Alt so); ESC and a key sequence terminfo does not
  // know is dropped whole rather than typed as characters.
  void Escape() {
    wint_t wc = 0;
    int r = wget_wch(stdscr, &wc);
    if (r == ERR) return console_.Keys().PushChar(kEsc);
    if (r == KEY_CODE_YES) {
      int code = static_cast<int>(wc);
      auto it = keys_.find(code);
      if (it != keys_.end() && it->second >= ScanCode(Scan::F1) &&
          it->second < ScanCode(Scan::F1) + 10)
        return PushScan(
            static_cast<std::uint8_t>(ScanCode(Scan::AltF1) + it->second - ScanCode(Scan::F1)));
      return KeyCode(code);
    }
    if (wc >= 'a' && wc <= 'z') return PushScan(ScanCode(kAltLetters[wc - 'a']));
    if (wc >= 'A' && wc <= 'Z') return PushScan(ScanCode(kAltLetters[wc - 'A']));
    if (wc >= '1' && wc <= '9')
      return PushScan(static_cast<std::uint8_t>(ScanCode(Scan::Alt1) + wc - '1'));
    if (wc == '0') return PushScan(static_cast<std::uint8_t>(ScanCode(Scan::Alt1) + 9));
    if (wc == '-') return PushScan(ScanCode(Scan::AltMinus));
    if (wc == '=') return PushScan(ScanCode(Scan::AltEquals));
    if (wc == '[' || wc == 'O') {
      // A sequence terminfo does not know: parameters, then one final character. ESC and O
      // with nothing after it is Alt-O.
      wint_t introducer = wc;
      bool first = true;
      for (;;) {
        r = wget_wch(stdscr, &wc);
        if (r == ERR && first && introducer == 'O')
          return PushScan(ScanCode(kAltLetters['O' - 'A']));
        if (r == ERR || r == KEY_CODE_YES) return;
        if (wc >= 0x40 && wc <= 0x7E) return;
        first = false;
      }
    }
    console_.Keys().PushChar(kEsc);
    Char(wc);
  }

  // ---- Output ----

  void Redraw() {
    full_redraw_ = true;
    clearok(curscr, TRUE);
    Draw();
  }

  attr_t CellAttributes(std::uint8_t a, short& pair, bool& blank) const {
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    attr_t attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
    blank = false;
    switch (palette_) {
      case Palette::Sixteen:
        pair = static_cast<short>(1 + bg * 16 + fg);
        break;
      case Palette::Eight:
        pair = static_cast<short>(1 + bg * 8 + (fg & 7));
        if (fg & 8) attrs |= A_BOLD;
        break;
      case Palette::Eight64:
        pair = static_cast<short>(bg * 8 + (fg & 7));
        if (fg & 8) attrs |= A_BOLD;
        if (pair == 0) {
          // Black on black: a blank, except dark grey, which shows as grey (the nearest there
          // is without a pair to spare).
          if (fg == 8) {
            pair = 7;
            attrs &= ~A_BOLD;
          } else {
            blank = true;
          }
        }
        break;
      case Palette::None:
        pair = 0;
        if (bg != 0) attrs |= A_REVERSE;
        if (fg & 8) attrs |= A_BOLD;
        break;
    }
    return attrs;
  }

  void Draw() {
    int termRows = std::max(1, LINES), termCols = std::max(1, COLS);
    int rows = std::min(termRows, console_.Rows());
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
        short pair = 0;
        bool blank = false;
        attr_t attrs = CellAttributes(cell.attr, pair, blank);
        wchar_t text[2] = {
            blank ? L' '
                  : (utf8_ ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch)) : AsciiGlyph(cell.ch)),
            0};
        if (text[0] == 0xA0) text[0] = L' ';
        setcchar(&line[static_cast<std::size_t>(c)], text, attrs, pair, nullptr);
      }
      mvwadd_wchnstr(stdscr, r, 0, line.data(), cols);
    }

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
            out += Sgr(cell.attr);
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

  std::string Sgr(std::uint8_t a) const {
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    std::string s = "\033[0";
    if (palette_ == Palette::Sixteen && (fg & 8))
      s += ";" + std::to_string(90 + kAnsiColour[fg & 7]);
    else
      s += std::string(fg & 8 ? ";1" : "") + ";" + std::to_string(30 + kAnsiColour[fg & 7]);
    s += ";" + std::to_string(40 + kAnsiColour[bg]);
    if (a & 0x80) s += ";5";
    return s + "m";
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
  std::unordered_map<int, std::uint8_t> keys_;
  std::vector<Cell> shadow_;
  bool full_redraw_ = true;
  int view_top_ = 0;
  int cursor_shape_ = -1;
  int bells_ = 0;
  std::uint64_t drawn_generation_ = 0;
  long long drawn_at_ = 0;
  bool suspended_ = false;
  bool finished_ = false;
};

}  // namespace

FrontEndResult MakeTtyFrontEnd(LocalConsole& console, int ttyFd) {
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
  int inFd = ::fcntl(ttyFd, F_DUPFD_CLOEXEC, 0);
  if (inFd < 0) {
    ::close(ttyFd);
    return {nullptr, std::string("cannot use /dev/tty: ") + std::strerror(errno)};
  }
  FILE* out = ::fdopen(ttyFd, "w");
  FILE* in = ::fdopen(inFd, "r");
  if (!out || !in) {
    if (out)
      std::fclose(out);
    else
      ::close(ttyFd);
    if (in)
      std::fclose(in);
    else
      ::close(inFd);
    return {nullptr, "cannot use /dev/tty"};
  }
  SCREEN* screen = newterm(nullptr, out, in);
  if (!screen) {
    std::fclose(out);
    std::fclose(in);
    const char* term = std::getenv("TERM");
    return {nullptr, std::string("the terminal type \"") + (term ? term : "") +
                         "\" is not known to terminfo"};
  }
  set_term(screen);
  return {std::make_unique<TtyFrontEnd>(console, ttyFd, out, in, screen), ""};
}
