#!/usr/bin/env bash
# Brackets -> merge -> tone-mapped JPEG, in one run on cores 0-7:
#   hdr-merge            ours
#   merge-floor          parallel decode + weighted average + global tone curve + JPEG write
#   enfuse               (Debian: enfuse)
#   luminance-hdr-cli    (Debian: luminance-hdr), Debevec + Reinhard 02
# Wall time (median) and peak resident memory (/usr/bin/time -v) of each, and the ratios
# against the goals: ours >= 5x faster than the fastest peer, <= 3x the floor, peak memory
# below enfuse's. Installs nothing: a missing tool is named and its row skipped.
# Usage: bench/hdr/run-merge-peers.sh [-b BUILD_DIR] [-r RUNS] [-p PEER_RUNS] FILE...
# A 24 MP set: /usr/bin/python3 make-brackets.py --mp 24 --ev=-4,-2,0,2,4 --formats jpg --out /tmp/b24
set -euo pipefail
build=build runs=3 peerRuns=1
while getopts "b:r:p:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    r) runs=$OPTARG ;;
    p) peerRuns=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || { echo "usage: $0 [-b BUILD_DIR] [-r RUNS] [-p PEER_RUNS] FILE..." >&2; exit 2; }
files=("$@")
for f in "${files[@]}"; do
  [ -r "$f" ] || { echo "run-merge-peers.sh: cannot read $f" >&2; exit 2; }
done

missing=0
[ -x /usr/bin/time ] || { echo "run-merge-peers.sh: /usr/bin/time is missing (Debian: time)" >&2; missing=1; }
for exe in hdr-merge merge-floor; do
  [ -x "$build/bench/$exe" ] || { echo "run-merge-peers.sh: build $build/bench/$exe first" >&2; missing=1; }
done
[ $missing = 0 ] || exit 2
have() { command -v "$1" >/dev/null 2>&1; }
have enfuse || echo "run-merge-peers.sh: enfuse is missing (Debian: enfuse); its row is skipped" >&2
have luminance-hdr-cli || echo "run-merge-peers.sh: luminance-hdr-cli is missing (Debian: luminance-hdr); its row is skipped" >&2
cores=()
have taskset && cores=(taskset -c 0-7)

work=$(mktemp -d /tmp/merge-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# EVs for luminance-hdr-cli from "_ev<EV>" in the names.
evs=$(for f in "${files[@]}"; do basename "$f" | sed -n 's/.*_ev\([-+0-9.]*\)\..*/\1/p'; done | paste -sd, -)
[ "$(echo "$evs" | tr ',' '\n' | grep -c .)" = ${#files[@]} ] || evs=""

# measure NAME RUNS CMD...: sets secs[NAME] and mem[NAME] (medians), prints the row.
declare -A secs mem
measure() {
  local name=$1 n=$2
  shift 2
  : > "$work/times"
  for ((i = 0; i < n; ++i)); do
    if ! /usr/bin/time -v -o "$work/tv" "${cores[@]}" "$@" > "$work/log.$name" 2>&1; then
      echo "run-merge-peers.sh: $name failed:" >&2
      tail -5 "$work/log.$name" >&2
      return 0
    fi
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/tv" | awk -F: '{s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s}')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/tv")
    echo "$wall $rss" >> "$work/times"
  done
  read -r secs[$name] mem[$name] < <(sort -n "$work/times" | awk '{t[NR] = $1; m[NR] = $2} END {k = int((NR + 1) / 2); printf "%.2f %.0f\n", t[k], m[k] / 1024}')
  printf "%-22s %9s s %8s MB   (%d run%s)\n" "$name" "${secs[$name]}" "${mem[$name]}" "$n" "$([ "$n" = 1 ] || echo s)"
}

echo "set: ${#files[@]} files, $(du -ch "${files[@]}" | tail -1 | cut -f1)"
echo "machine: $(nproc) cores, load at start $(cut -d' ' -f1-3 /proc/loadavg)"
measure hdr-merge "$runs" "$build/bench/hdr-merge" --jpeg "$work/ours.jpg" "${files[@]}"
grep -E '^\s|^merged|^total' "$work/log.hdr-merge" | sed 's/^/    /' || true
measure merge-floor "$runs" "$build/bench/merge-floor" "$work/floor.jpg" "${files[@]}"
sed 's/^/    /' "$work/log.merge-floor"
if have enfuse; then
  measure enfuse "$peerRuns" enfuse --compression=92 -o "$work/enfuse.jpg" "${files[@]}"
fi
if have luminance-hdr-cli; then
  measure luminance-hdr-cli "$peerRuns" env QT_QPA_PLATFORM=offscreen luminance-hdr-cli ${evs:+-e "$evs"} \
    --hdrModel debevec --tmo reinhard02 -q 92 -o "$work/lhdr.jpg" "${files[@]}"
fi
echo "machine: load at end $(cut -d' ' -f1-3 /proc/loadavg)"

ours=${secs[hdr-merge]:-}
[ -n "$ours" ] || exit 1
fastest="" fastestName=""
for p in enfuse luminance-hdr-cli; do
  t=${secs[$p]:-}
  [ -n "$t" ] || continue
  if [ -z "$fastest" ] || awk -v a="$t" -v b="$fastest" 'BEGIN {exit !(a < b)}'; then fastest=$t fastestName=$p; fi
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v v="$1" -v g="$2" -v dir="$3" 'BEGIN {ok = dir == "ge" ? v >= g : v <= g; print ok ? "met" : "missed"}'; }
if [ -n "$fastest" ]; then
  r=$(ratio "$fastest" "$ours")
  echo "speed-up over the fastest peer ($fastestName): ${r}x   goal >= 5x: $(verdict "$r" 5 ge)"
fi
if [ -n "${secs[merge-floor]:-}" ]; then
  r=$(ratio "$ours" "${secs[merge-floor]}")
  echo "ours / floor: ${r}x   goal <= 3x: $(verdict "$r" 3 le)"
fi
if [ -n "${mem[enfuse]:-}" ]; then
  r=$(ratio "${mem[hdr-merge]}" "${mem[enfuse]}")
  echo "peak memory ours / enfuse: ${r}   goal < 1: $(verdict "$r" 0.9999 le)"
fi
