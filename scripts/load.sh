#!/usr/bin/env bash
# Load run (not part of CI): packs and unpacks the two extreme shapes of archive
# with the release build of the tool (build/release, the release preset), printing
# wall time and peak resident memory of each run, and checks the memory bounds the
# tool promises:
#   pack    at most the archive + threads x 2 x the largest file  + 64 MiB
#   unpack  at most the archive + threads x 2 x the largest entry + 64 MiB
# The shapes:
#   many   a tree of 65535 small files (1-16 KiB, 256 to a folder): the most
#          entries an archive can hold;
#   big    a tree holding one file of 1 GiB.
# Each unpacked tree is compared with its source. Exits non-zero when a run fails,
# a tree differs or a bound is exceeded. Installs the missing packages first when
# run as root.
#
#   scripts/load.sh [many|big]...        (default: both)
#
# Environment:
#   LUMOARC_LOAD_DIR   scratch folder for the trees and archives (about 4 GB;
#                      default build/load-data); removed at the end
#   LUMOARC_LOAD_JOBS  the -j given to the tool (default: the hardware threads)
set -euo pipefail

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

data="${LUMOARC_LOAD_DIR:-$LUMOARC_ROOT/build/load-data}"
threads="${LUMOARC_LOAD_JOBS:-$(nproc)}"
shapes=("$@")
[[ ${#shapes[@]} -eq 0 ]] && shapes=(many big)
for shape in "${shapes[@]}"; do
  case "$shape" in
    many|big) ;;
    *) echo "load.sh: unknown shape '$shape' (many or big)" >&2; exit 2 ;;
  esac
done

# /usr/bin/time measures the runs, python3 makes the trees.
ensure_packages "${LUMOARC_NATIVE_PACKAGES[@]}" time python3
configure_preset release
lumoarc_log "Building build/release"
(cd "$LUMOARC_ROOT" && cmake --build --preset release >/dev/null)
tool="$LUMOARC_ROOT/build/release/bin/LumoARCTool"

rm -rf "$data"
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT

failed=0

# Makes the source tree of a shape; prints the size of its largest file.
make_tree() {
  local shape="$1" dir="$2"
  python3 - "$shape" "$dir" <<'EOF'
import os, random, sys
shape, top = sys.argv[1], sys.argv[2]
rng = random.Random(20260101)
words = [b"vertex ", b"texture ", b"stage ", b"model ", b"0.125 ", b"anim ", b"layout "]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
    return bytes(out[:n])
largest = 0
if shape == "many":
    types = [".rTexture", ".rModel", ".rMessage", ".rCollision"]
    for i in range(65535):
        folder = os.path.join(top, "d%03d" % (i // 256))
        if i % 256 == 0:
            os.makedirs(folder, exist_ok=True)
        n = rng.randint(1024, 16384)
        body = text(n // 2) + rng.randbytes(n - n // 2)
        with open(os.path.join(folder, "f%05d%s" % (i, types[i % 4])), "wb") as f:
            f.write(body)
        largest = max(largest, n)
else:
    os.makedirs(top, exist_ok=True)
    # 4 MiB of text, noise and zero runs, repeated: far past the 32 KiB window, so
    # the repeats do not make it compress better than its blocks do.
    block = bytearray()
    while len(block) < (4 << 20):
        block += text(96 << 10) + rng.randbytes(64 << 10) + bytes(32 << 10)
    block = bytes(block[:4 << 20])
    size = 1 << 30
    with open(os.path.join(top, "huge.rModel"), "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)
    largest = size
print(largest)
EOF
}

# run_timed COMMAND...: runs the command under /usr/bin/time; sets wall (seconds),
# rss (peak resident bytes) and run_status.
run_timed() {
  local stats="$data/time.txt"
  run_status=0
  /usr/bin/time -f "%e %M" -o "$stats" "$@" >"$data/out.txt" || run_status=$?
  local rss_kb
  read -r wall rss_kb <"$stats"
  rss=$((rss_kb * 1024))
  if [[ $run_status -ne 0 ]]; then
    echo "  exit status $run_status; last lines:" >&2
    tail -n 5 "$data/out.txt" >&2
    failed=1
  fi
}

# report LABEL BOUND: prints the figures of the last run and checks the bound.
report() {
  local label="$1" bound="$2" verdict=ok
  if [[ $run_status -ne 0 || $rss -gt $bound ]]; then verdict=FAILED; failed=1; fi
  printf '%-15s %8.2f s  peak %6d MiB  bound %6d MiB  %s\n' "$label" "$wall" $((rss >> 20)) $((bound >> 20)) "$verdict"
}

echo "LumoARCTool load run: $(nproc) hardware threads, -j $threads"
for shape in "${shapes[@]}"; do
  src="$data/$shape-src"
  arc="$data/$shape.arc"
  out="$data/$shape-out"
  t0=$(date +%s)
  largest="$(make_tree "$shape" "$src")"
  echo "[$shape] tree of $(find "$src" -type f | wc -l) files, $(du -sb "$src" | cut -f1) bytes," \
       "largest $largest, made in $(( $(date +%s) - t0 )) s"

  run_timed "$tool" -pack "$src" "$arc" -j "$threads"
  archive_bytes="$(stat -c %s "$arc" 2>/dev/null || echo 0)"
  report "[$shape] pack" $(( archive_bytes + threads * 2 * largest + (64 << 20) ))
  echo "[$shape] archive of $archive_bytes bytes"

  run_timed "$tool" -unpack "$arc" "$out" -j "$threads"
  report "[$shape] unpack" $(( archive_bytes + threads * 2 * largest + (64 << 20) ))
  if diff -rq "$src" "$out" >/dev/null; then
    echo "[$shape] unpacked tree equals the source"
  else
    echo "[$shape] unpacked tree DIFFERS from the source" >&2
    failed=1
  fi
  rm -rf "$src" "$out" "$arc"
done
exit $failed
