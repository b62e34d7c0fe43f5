#!/bin/sh
# Makes the demo BBS from its text sources: make-demo.sh KVREC SOURCE OUT
#
#   KVREC   the record tool
#   SOURCE  demo/bbs in the source tree
#   OUT     the demo BBS directory (build/demo)
#
# Records come from Name=value lines through the record tool; the list files, the header file
# and the display files are turned into what the door reads: code page 437 text with CR LF line
# ends (and, in .ANS files, "\e" written as the ESC byte). The door runs with the demo BBS as its
# current directory, so every path inside the records is relative to OUT.
set -eu

kvrec=$1
src=$2
out=$3

# A text source (UTF-8, LF line ends) as a DOS text file.
dos_text() {
  iconv -f UTF-8 -t CP437 "$1" | sed 's/$/\r/' > "$2"
}

# The same for a display file, whose last line has no line end of its own: the line that shows
# the file ends it.
display_text() {
  iconv -f UTF-8 -t CP437 | awk 'NR > 1 { printf "\r\n" } { printf "%s", $0 }' > "$1"
}

mkdir -p "$out"
cd "$out"
# Only what this script makes is replaced; the build system keeps files of its own here.
rm -rf CONFIG.1 NODE1 LISTS TEXT MSGS CAPTURE CONFHDR.PCB CONFCFG.1 KVDOOR.1.local \
  KVDOOR.1.remote
mkdir -p NODE1 LISTS TEXT MSGS CAPTURE

"$kvrec" make --type config CONFIG.1 < "$src/CONFIG.txt"
# The drop file for a caller at the sysop's keyboard, and one for a caller on the line.
"$kvrec" make --type door KVDOOR.1.local < "$src/KVDOOR.txt"
sed 's/^LocalMode=1$/LocalMode=0/' "$src/KVDOOR.txt" | "$kvrec" make --type door KVDOOR.1.remote
cp KVDOOR.1.local NODE1/KVDOOR.1

dos_text "$src/CONFHDR.PCB" CONFHDR.PCB
dos_text "$src/CONFCFG.1" CONFCFG.1
dos_text "$src/LISTS/A.nfo" LISTS/A.nfo
for f in "$src"/TEXT/*.PCB "$src"/TEXT/*.ASC; do
  display_text "TEXT/$(basename "$f")" < "$f"
done
for f in "$src"/TEXT/*.ANS; do
  printf '%b\n' "$(cat "$f")" | display_text "TEXT/$(basename "$f")"
done

for f in "$src"/MSGS/*.txt; do
  base=MSGS/$(basename "$f" .txt)
  mkdir -p "$base/MSGBASE"
  "$kvrec" make --type headers "$base/MSGBASE/HEADERS.DAT" < "$f"
done
# A conference whose directory holds no message base.
mkdir -p MSGS/MUSIC
