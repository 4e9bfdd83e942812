#!/bin/sh
# Runs the shell blocks of a Markdown file that are marked runnable, in order,
# each with `sh -e` in one scratch folder, with a folder of programs first on
# the PATH. A block is marked by a line just before its opening fence:
#   <!-- runnable -->               or   <!-- runnable needs=ffmpeg,gst-launch-1.0 -->
# A block whose needed programs are missing is skipped. Exit status: 0 when
# every block ran (or was skipped, with at least one run), 1 when one failed
# or no block is marked, 77 when every block was skipped.
#
# usage: run-blocks.sh MARKDOWN BIN_DIR SCRATCH_DIR
set -eu
markdown=$1
bin=$(cd "$2" && pwd)
work=$3

rm -rf "$work"
mkdir -p "$work/blocks"
awk -v dir="$work/blocks" '
  /^<!-- runnable( needs=[^ ]+)? -->$/ {
    pending = 1; needs = ""
    if (match($0, /needs=[^ ]+/)) needs = substr($0, RSTART + 6, RLENGTH - 6)
    next
  }
  pending && /^```sh$/ {
    n++; inblock = 1; pending = 0
    file = sprintf("%s/%03d", dir, n)
    print NR + 1 > (file ".line"); print needs > (file ".needs"); printf "" > (file ".sh")
    next
  }
  inblock && /^```$/ { inblock = 0; close(file ".sh"); next }
  inblock { print >> (file ".sh"); next }
  { pending = 0 }
' "$markdown"

PATH="$bin:$PATH"
export PATH
ran=0
skipped=0
for block in "$work"/blocks/*.sh; do
  [ -e "$block" ] || { echo "$markdown: no block is marked runnable" >&2; exit 1; }
  base=${block%.sh}
  line=$(cat "$base.line")
  missing=""
  for program in $(tr ',' ' ' < "$base.needs"); do
    command -v "$program" >/dev/null 2>&1 || missing="$missing $program"
  done
  if [ -n "$missing" ]; then
    echo "$markdown:$line: skipped, missing:$missing"
    skipped=$((skipped + 1))
    continue
  fi
  echo "$markdown:$line: running"
  if ! (cd "$work" && sh -e "$block"); then
    echo "$markdown:$line: this block failed:" >&2
    sed 's/^/    /' "$block" >&2
    exit 1
  fi
  ran=$((ran + 1))
done
echo "$ran blocks ran, $skipped skipped"
[ "$ran" -gt 0 ] || exit 77
