#!/bin/sh
# CPU time of one camera: `xqtrack track` on a live 1080p25 H.264 RTSP stream
# for SECONDS of wall time with no camera, read from /proc; then
# `xqtrack run` on the same stream for as many frames, whose summary gives
# the library's own time per frame (what is left is demuxing and decoding).
# Not part of CI: it takes a minute and the machine's load shows in it.
#
# The stream is the RTSP test server's moving ball encoded by openh264enc,
# or H264_MP4 (an MP4 file holding 1080p25 H.264) sent as it is, paced by
# its time stamps; a file from real footage:
#   ffmpeg -i /usr/share/doc/opencv-doc/examples/data/vtest.avi -vf fps=25,scale=1920:1080 \
#     -c:v libx264 -preset veryfast -profile:v main -bf 0 -b:v 4M -maxrate 4M -bufsize 8M -g 50 vtest1080.mp4
#
# usage: bench/cpu_per_camera.sh BUILD_DIR [SECONDS [H264_MP4]]   (e.g. build/ci 60)
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
launch="( videotestsrc pattern=ball is-live=true ! video/x-raw,format=I420,width=1920,height=1080,framerate=25/1 ! valve name=gate drop-mode=transform-to-gap ! openh264enc bitrate=4000000 gop-size=50 ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 )"
if [ $# -ge 3 ]; then
  launch="( filesrc location=\"$(cd "$(dirname "$3")" && pwd)/$(basename "$3")\" ! qtdemux ! h264parse ! valve name=gate ! rtph264pay name=pay0 pt=96 config-interval=1 )"
fi
xqtrack=$build/bin/xqtrack
server=$build/tests/xqtrack_rtsp_test_server
for p in "$xqtrack" "$server"; do
  [ -x "$p" ] || { echo "cpu_per_camera: $p not built" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'kill "$spid" 2>/dev/null || true; rm -rf "$work"' EXIT

"$server" --launch "$launch" >"$work/server.out" 2>"$work/server.err" &
spid=$!
i=0
until grep -q '^url ' "$work/server.out" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 200 ] || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
url=$(sed -n 's/^url //p' "$work/server.out")
ticks=$(getconf CLK_TCK)

# The track process's user and system time, in seconds, from /proc.
cpu_of() { awk -v t="$ticks" '{ sub(/.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$1/stat"; }

"$xqtrack" track "$url" --camera none >"$work/track.out" 2>"$work/track.err" &
tpid=$!
# From the first position line (the stream is open and decoding) on.
i=0
until [ -s "$work/track.out" ]; do
  i=$((i + 1)); [ $i -lt 300 ] || { cat "$work/track.err" >&2; exit 1; }
  sleep 0.1
done
start=$(cpu_of "$tpid")
sleep "$seconds"
end=$(cpu_of "$tpid")
kill -TERM "$tpid"
wait "$tpid" || true

frames=$((seconds * 25))
t0=$(date +%s.%N)
"$xqtrack" run "$url" --frames "$frames" >/dev/null 2>"$work/run.err"
t1=$(date +%s.%N)
library_us=$(sed -n 's/.*, \([0-9.]*\) us per frame in the library.*/\1/p' "$work/run.err")
awk -v s="$seconds" -v a="$start" -v b="$end" -v lib="$library_us" 'BEGIN {
  cpu = (b - a) / s
  printf "xqtrack track, 1080p25 H.264 over RTSP, %d s: %.3f s of CPU per second of video (%.1f%% of one core)\n", s, cpu, 100 * cpu
  printf "  in the library: %.1f us per frame = %.3f s per second of video; demuxing, decoding and the rest: %.3f s\n", lib, lib * 25 / 1e6, cpu - lib * 25 / 1e6
}'
grep ' frames ' "$work/run.err" | sed 's/^/  /'
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "  (xqtrack run took %.1f s of wall time: the stream came at its own pace)\n", b - a }'
