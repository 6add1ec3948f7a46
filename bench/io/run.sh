#!/usr/bin/env bash
# Start-up and JPEG decode against their floors, in one run:
#   hdr-merge --help          against a program that only returns
#   image-decode 24 MP JPEG   against libjpeg-turbo's own djpeg, both to 8-bit PPM
# Usage: bench/io/run.sh [BUILD_DIR]   (needs hyperfine and djpeg: libjpeg-turbo-progs)
set -euo pipefail
build=${1:-build}
for tool in hyperfine djpeg; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (make deps)" >&2; exit 2; }
done
for exe in hdr-merge empty-program image-decode; do
  [ -x "$build/bench/$exe" ] || { echo "run.sh: build $build/bench/$exe first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/image-decode" --make-jpeg "$work/24mp.jpg" 6000 4000
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "shared libraries of hdr-merge: $(ldd "$build/bench/hdr-merge" | wc -l)"
hyperfine -N --warmup 5 --runs 40 \
  -n empty-program "$build/bench/empty-program" \
  -n "hdr-merge --help" "$build/bench/hdr-merge --help"
hyperfine -N --warmup 2 --runs 15 \
  -n "djpeg -ppm" "djpeg -ppm -outfile $work/djpeg.ppm $work/24mp.jpg" \
  -n "image-decode" "$build/bench/image-decode $work/24mp.jpg $work/ours.ppm"
cmp -s "$work/djpeg.ppm" "$work/ours.ppm" && echo "the two decodes are identical" || echo "the two decodes differ"
