#!/usr/bin/env bash
# Builds the fuzz targets (every fuzz/*.cpp, clang with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) in build/fuzz and runs each one for a number of
# seconds over a scratch copy of its seed corpus. Exits non-zero when any target
# finds a crash, a leak, a timeout or an out-of-memory; the input that did it is
# kept in build/fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds] [libFuzzer options...]     (default 60 seconds each)
#
# Environment:
#   LUMOARC_FUZZ_TARGETS   the targets to run, e.g. "UnpackFuzz" (default: all)
#   LUMOARC_FUZZ_PARALLEL  1 runs the targets side by side instead of one by one
#   LUMOARC_FUZZ_KEEP      1 keeps the working corpus of an earlier run and grows it
#   LUMOARC_FUZZ_BUILD_DIR the build folder (default build/fuzz)
#   CC, CXX                the compilers (default clang, clang++)
set -euo pipefail

seconds="${1:-60}"
if [[ $# -gt 0 ]]; then shift; fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "fuzz.sh: the run time must be a positive number of seconds, not '$seconds'" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMOARC_FUZZ_BUILD_DIR:-$root/build/fuzz}"

shopt -s nullglob
targets=()
if [[ -n "${LUMOARC_FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$LUMOARC_FUZZ_TARGETS"
else
  for source in "$root"/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz.sh: no fuzz targets under fuzz/" >&2
  exit 2
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMOARC_FUZZ=ON -DLUMOARC_BUILD_TESTS=OFF >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
cmake --build "$build" --target "${build_targets[@]}"

# Scratch files of the unpack target (archives and output folders) go here, not to
# the system's temporary folder.
scratch="$build/tmp"
mkdir -p "$scratch"

run_target() {
  local target="$1"
  shift
  local work="$build/corpus/$target"
  local artifacts="$build/artifacts/$target"
  local log="$build/logs/$target.log"
  if [[ "${LUMOARC_FUZZ_KEEP:-0}" != 1 ]]; then rm -rf "$work"; fi
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  if [[ -d "$root/fuzz/corpus/$target" ]]; then
    cp -f "$root/fuzz/corpus/$target"/* "$work"/ 2>/dev/null || true
  fi
  local status=0
  TMPDIR="$scratch" "$build/bin/fuzz_$target" \
    -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@" "$work" >"$log" 2>&1 || status=$?
  local done_line
  # The last statistics line: DONE in a plain run, the last job's line with -fork.
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  [[ -n "$done_line" ]] || done_line="$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)"
  if [[ $status -ne 0 ]]; then
    echo "fuzz.sh: $target FAILED (status $status); log: $log" >&2
    grep -E "ERROR|SUMMARY|Test unit written|$target:" "$log" | head -n 20 >&2 || true
    return 1
  fi
  echo "$target: ${done_line:-no statistics line} ($(ls "$work" | wc -l) corpus files)"
}

failed=0
if [[ "${LUMOARC_FUZZ_PARALLEL:-0}" == 1 ]]; then
  pids=()
  for target in "${targets[@]}"; do
    run_target "$target" "$@" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
else
  for target in "${targets[@]}"; do
    run_target "$target" "$@" || failed=1
  done
fi
exit $failed
