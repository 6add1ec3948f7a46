#!/bin/sh
# Merge benchmark: every tool reads the brackets, merges, tone-maps and writes an 8-bit JPEG.
# usage: run-hdr-bench.sh BUILD_DIR RUNS SET_DIR...
# Each SET_DIR holds frame*.jpg and/or frame*.tif (see make-brackets.py). Peers that are not
# installed are skipped. Wall time and peak memory (median of RUNS) per tool, on cores 0-7.
set -u
build=${1:?build dir}; runs=${2:-3}; shift 2
runner="$build/bench/hdr-merge"
peer_py="$(dirname "$0")/opencv_peer.py"
work=$(mktemp -d /tmp/hdr-bench-run.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cores="taskset -c 0-7"
command -v taskset >/dev/null 2>&1 || cores=""
python=""
for p in /usr/bin/python3 python3; do
    if "$p" -c "import cv2, numpy" >/dev/null 2>&1; then python=$p; break; fi
done

have() { command -v "$1" >/dev/null 2>&1; }

# measure NAME CMD...: prints "seconds megabytes" (median of the runs) or "skip".
measure() {
    name=$1; shift
    : > "$work/times"
    i=0
    while [ $i -lt "$runs" ]; do
        if ! /usr/bin/time -f "%e %M" -o "$work/one" $cores "$@" >"$work/log" 2>&1; then
            echo "failed"; tail -3 "$work/log" >&2; return
        fi
        cat "$work/one" >> "$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk '{t[NR]=$1; m[NR]=$2} END {k=int((NR+1)/2); printf "%.2f %.0f\n", t[k], m[k]/1024}'
}

row() { printf "%-28s %-34s %s\n" "$1" "$2" "$3"; }

for set in "$@"; do
    for ext in jpg tif; do
        files=$(ls "$set"/frame*."$ext" 2>/dev/null | tr '\n' ' ')
        [ -n "$files" ] || continue
        n=$(echo $files | wc -w)
        ref=$((n / 2))
        evs=$(for f in $files; do basename "$f" | sed -n 's/.*_ev\([-+0-9.]*\)\..*/\1/p'; done | tr '\n' ',' | sed 's/,$//')
        label="$(basename "$set") $ext ×$n"
        echo "== $label"
        row "set" "tool" "seconds MB"
        row "$label" "hdr-merge" "$(measure ours "$runner" --jpeg "$work/o.jpg" $files)"
        row "$label" "hdr-merge --align --deghost" "$(measure ours-a "$runner" --align --deghost $ref 1 --jpeg "$work/o.jpg" $files)"
        if have enfuse; then
            row "$label" "enfuse" "$(measure enfuse enfuse --compression=92 -o "$work/e.jpg" $files)"
            if have align_image_stack; then
                row "$label" "align_image_stack + enfuse" "$(measure ais sh -c "align_image_stack -a '$work/al_' $files >/dev/null && enfuse --compression=92 -o '$work/e.jpg' '$work'/al_*.tif")"
            else
                row "$label" "align_image_stack + enfuse" "skip (hugin-tools missing)"
            fi
        else
            row "$label" "enfuse" "skip (enfuse missing)"
        fi
        if have luminance-hdr-cli; then
            row "$label" "luminance-hdr-cli" "$(measure lhdr env QT_QPA_PLATFORM=offscreen luminance-hdr-cli -e "$evs" --hdrModel debevec --tmo reinhard02 -q 92 -o "$work/l.jpg" $files)"
        else
            row "$label" "luminance-hdr-cli" "skip (luminance-hdr missing)"
        fi
        if [ -n "$python" ]; then
            row "$label" "OpenCV Debevec + Reinhard" "$(measure cvd $python "$peer_py" debevec "$work/c.jpg" $files)"
            row "$label" "OpenCV Mertens" "$(measure cvm $python "$peer_py" mertens "$work/c.jpg" $files)"
            row "$label" "OpenCV AlignMTB + Mertens" "$(measure cva $python "$peer_py" mtb-mertens "$work/c.jpg" $files)"
        else
            row "$label" "OpenCV" "skip (python3-opencv missing)"
        fi
    done
done
