"""The caller's terminal as every end-to-end test sees it: a PC ANSI terminal (the kind of
terminal ANSI art and BBS doors are made for), built on pyte, a VT100-style emulator, with the
behaviours in which a PC differs from a VT100 set to the PC's, each explained where it is set.
It is fed with the bytes the door sends, decoded as code page 437."""
import sys

try:
    import pyte
except ImportError:  # Debian's python3-pyte, when the interpreter is not the system's
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

COLUMNS = 80

# Code page 437 glyphs of the control bytes, as a PC's screen shows them from text memory.
CP437_LOW = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a"
             "\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192"
             "\u2190\u221f\u2194\u25b2\u25bc")

BLINKING = "blinking "  # a blinking cell's background name starts with it


def cp437_glyph(byte):
    if byte < 0x20:
        return CP437_LOW[byte]
    if byte == 0x7F:
        return "\u2302"
    return bytes([byte]).decode("cp437")


class BlinkKeeping(pyte.Screen):
    """pyte has no blink; a PC keeps it in the attribute (bit 7) like a colour, so here it rides
    on the background's name, where erases and scrolls carry it along as a PC carries the
    attribute."""

    blinking = False

    def select_graphic_rendition(self, *attrs, **kwargs):
        blink = self.blinking
        for attr in attrs or (0,):
            if attr in (0, 25):
                blink = False
            elif attr == 5:
                blink = True
        super().select_graphic_rendition(*attrs, **kwargs)
        self.blinking = blink
        bg = self.cursor.attrs.bg.removeprefix(BLINKING)
        self.cursor.attrs = self.cursor.attrs._replace(bg=BLINKING + bg if blink else bg)


class PcAnsiScreen(BlinkKeeping):
    """pyte's screen with the behaviours in which a PC ANSI terminal differs from a VT100, as far
    as a door's output meets them."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        # A DOS ANSI driver's saved place starts as the top left corner.
        self.saved_position = (0, 0)

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2:
            # pyte erases only the cells that were ever written, so a clear in colour left the
            # rest in the default colours; a PC clears every cell to the current attribute.
            for y in range(self.lines):
                line = self.buffer[y]
                for x in range(self.columns):
                    line[x] = self.cursor.attrs
            # On a PC ANSI terminal ESC [2J clears the screen and homes the cursor; a VT100
            # leaves the cursor where it was. Doors (this one included: its screen clear is
            # ESC [2J and then text from the top left corner) rely on the PC meaning.
            self.cursor_position()

    def draw(self, data):
        # A PC terminal moves to the next line as soon as the last column is written; a VT100
        # keeps the cursor on the last column until the next printable character. The two
        # differ for a line of exactly 80 characters followed by CR LF (one line down on a
        # VT100, two on a PC) and for a write into the bottom right corner (a PC scrolls at
        # once).
        for char in data:
            # A control character that a PC terminal has no function for is shown as its code
            # page glyph (the door's key help shows arrows that way); a VT100 drops it.
            if ord(char) < 0x20:
                char = CP437_LOW[ord(char)]
            super().draw(char)
            if self.cursor.x >= self.columns:
                self.carriage_return()
                self.linefeed()

    def index(self):
        # A PC scrolls with the BIOS, which fills the new bottom row with the current attribute
        # (a coloured background spreads as the screen scrolls); pyte leaves it in the default
        # colours.
        at_bottom = self.cursor.y == self.lines - 1
        super().index()
        if at_bottom:
            line = self.buffer[self.lines - 1]
            for x in range(self.columns):
                line[x] = self.cursor.attrs

    def form_feed(self):
        # On a BBS caller's terminal a form feed clears the screen and homes the cursor; a VT100
        # takes it for a line feed.
        self.erase_in_display(2)

    def save_position(self, *args, **kwargs):
        # ESC [s and ESC [u save and restore the cursor position on a PC terminal (a VT100 has
        # ESC 7 and ESC 8 instead, and pyte does not know the CSI forms). A DOS ANSI driver
        # keeps the position only (not the colours), every restore goes back to the place last
        # saved, and a restore before any save goes to the top left corner.
        self.saved_position = (self.cursor.y, self.cursor.x)

    def restore_position(self, *args, **kwargs):
        self.cursor.y, self.cursor.x = self.saved_position


class PcAnsiStream(pyte.Stream):
    # A PC terminal acts on BEL, BS, LF, CR, ESC and (on a BBS terminal) FF and tab; VT, SO and
    # SI are glyphs there.
    basic = {k: v for k, v in pyte.Stream.basic.items() if k not in "\x0b\x0e\x0f"}
    basic["\x0c"] = "form_feed"
    csi = dict(pyte.Stream.csi, s="save_position", u="restore_position")


class PcTerminal:
    """A caller's PC ANSI terminal, 80 columns wide, fed with the door's bytes as code page 437;
    `raw` keeps every byte it was fed."""

    def __init__(self, rows=25):
        self.screen = PcAnsiScreen(COLUMNS, rows)
        self.stream = PcAnsiStream(self.screen)
        self.raw = bytearray()

    def feed(self, data):
        self.raw += data
        # pyte drops DEL; a PC shows its glyph.
        self.stream.feed(bytes(data).decode("cp437").replace("\x7f", cp437_glyph(0x7F)))
        return self

    def text(self):
        return "\n".join(self.screen.display)

    def row_of(self, text):
        for i, line in enumerate(self.screen.display):
            if text in line:
                return i
        return None

    def char(self, row, col):
        return self.screen.buffer[row][col]

    def attrs_of(self, text):
        """(fg, bg, bold, reverse) of the first character of the first place `text` is shown."""
        row = self.row_of(text)
        if row is None:
            return None
        col = self.screen.display[row].index(text)
        c = self.char(row, col)
        return (c.fg, c.bg, c.bold, c.reverse)


def shown(data, rows=25):
    """The terminal after it was fed `data`."""
    return PcTerminal(rows).feed(data)
