#!/usr/bin/env bash
# Builds and runs the whole test suite, each stage the configure, build and test
# presets of its name in CMakePresets.json:
#   gcc    g++ build (Debug, -Werror) + ctest                    build/gcc
#   clang  clang build (RelWithDebInfo, -Werror) + ctest         build/clang
#   win    Windows x86-64 cross build (mingw-w64, static) + its
#          tests under Wine, and those that depend on the code
#          page again under 932 and 1251                         build/win
# and, when asked for, the sanitizer runs:
#   asan   AddressSanitizer + UndefinedBehaviorSanitizer (clang) build/asan
#   tsan   ThreadSanitizer (g++)                                 build/tsan
# Installs the missing packages first when run as root. Prints a summary and
# exits non-zero when any build or test fails. Added here is only what the presets
# leave to the machine and the summary: a build and test job per core, the reports
# the counts are read from, the check that the Windows build imports only system
# DLLs, the code page runs, and sanitizer runs without address-space randomization
# where the kernel's is too wide for the runtimes.
#
#   scripts/test.sh [--linux-only | --windows-only | --sanitizers | --all | STAGE...]
set -euo pipefail

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$LUMOARC_ROOT"

usage() {
  sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

stages=()
for arg in "$@"; do
  case "$arg" in
    --linux-only)   stages+=(gcc clang) ;;
    --windows-only) stages+=(win) ;;
    --sanitizers)   stages+=(asan tsan) ;;
    --all)          stages+=(gcc clang win asan tsan) ;;
    gcc|clang|win|asan|tsan) stages+=("$arg") ;;
    -h|--help) usage; exit 0 ;;
    *) echo "test.sh: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done
[[ ${#stages[@]} -eq 0 ]] && stages=(gcc clang win)

ensure_packages "${LUMOARC_TEST_PACKAGES[@]}"

jobs="$(nproc)"
# Seconds one code page run of the Windows tests may take.
code_page_timeout=600
summary=()
failed=0
total_passed=0 total_failed=0 total_skipped=0

now() { date +%s; }

# xml_attr FILE NAME: first NAME="..." attribute value in FILE.
xml_attr() { grep -o -m1 "$2=\"[0-9]*\"" "$1" | head -n1 | tr -dc '0-9'; }

# Tests that sanitizers run without address-space randomization when the
# kernel's mmap randomization is wider than older runtimes can handle.
sanitizer_runner() {
  local bits
  bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)"
  if [[ "$bits" -gt 28 ]] && setarch "$(uname -m)" -R true 2>/dev/null; then
    echo "setarch $(uname -m) -R"
  fi
}

# run_code_pages DIR: the Windows tests of LUMOARC_CODE_PAGE_FILTER again under each
# code page of LUMOARC_WINE_CODE_PAGES, each run with a gtest report of its own beside
# the first run's (so its cases count in the summary). Returns 1 when a run fails,
# runs no test, or its locale cannot be had.
run_code_pages() {
  local dir="$1" entry locale page xml log status=0 locales=()
  for entry in "${LUMOARC_WINE_CODE_PAGES[@]}"; do locales+=("${entry%%:*}"); done
  ensure_locales "${locales[@]}" || return 1
  for entry in "${LUMOARC_WINE_CODE_PAGES[@]}"; do
    locale="${entry%%:*}" page="${entry##*:}"
    xml="$LUMOARC_ROOT/$dir/lumoarc_tests-wine-cp$page.xml"
    log="$LUMOARC_ROOT/$dir/lumoarc_tests-wine-cp$page.log"
    lumoarc_log "[win] code page $page (LANG=$locale): tests matching '$LUMOARC_CODE_PAGE_FILTER'"
    if ! LANG="$locale" LC_ALL="$locale" LUMOARC_EXPECTED_CODE_PAGE="$page" \
         GTEST_FILTER="$LUMOARC_CODE_PAGE_FILTER" timeout "$code_page_timeout" \
         "$dir/wine-run.sh" "$dir/bin/lumoarc_tests.exe" --gtest_color=no "--gtest_output=xml:Z:$xml" \
         >"$log" 2>&1; then
      cat "$log" >&2
      echo "[win] the code page $page run failed (log: ${log#"$LUMOARC_ROOT"/})" >&2
      status=1
    elif [[ ! -f "$xml" || "$(xml_attr "$xml" tests)" -eq 0 ]]; then
      echo "[win] the code page $page run ran no test" >&2
      status=1
    else
      grep -E '^\[ code page|^\[  (PASSED|SKIPPED) ' "$log" | sed 's/^/  /' || true
    fi
  done
  return $status
}

run_stage() {
  local stage="$1" dir="build/$1"
  local counts="" result="ok"
  lumoarc_log "[$stage] configure + build in $dir"
  local t0 t1 t2
  t0=$(now)
  if ! configure_preset "$stage"; then
    summary+=("$(printf '%-6s FAILED at configure' "$stage")"); failed=1; return
  fi
  if grep -qx 'LUMOARC_SKIP_SLOW_TESTS:BOOL=ON' "$dir/CMakeCache.txt"; then
    lumoarc_log "[$stage] the slow tests are left out (LUMOARC_SKIP_SLOW_TESTS)"
  fi
  if ! cmake --build --preset "$stage" -j "$jobs"; then
    t1=$(now)
    summary+=("$(printf '%-6s FAILED at build (%ss)' "$stage" $((t1 - t0)))"); failed=1; return
  fi
  t1=$(now)

  if [[ "$stage" == win ]]; then
    # The tool must be one self-contained exe: only Windows' own DLLs.
    local exe bad
    for exe in "$dir/bin/LumoARCTool.exe" "$dir/bin/lumoarc_tests.exe"; do
      [[ -f "$exe" ]] || continue
      lumoarc_log "[win] DLL imports of ${exe#"$dir"/}:"
      x86_64-w64-mingw32-objdump -p "$exe" | grep 'DLL Name' | sed 's/^[[:space:]]*/  /' || true
      bad="$(x86_64-w64-mingw32-objdump -p "$exe" | grep 'DLL Name' \
             | grep -iE 'Name: (lib[^ ]*|zlib[^ ]*)\.dll' || true)"
      if [[ -n "$bad" ]]; then
        echo "[win] ${exe##*/} needs non-system DLLs:" >&2; echo "$bad" >&2
        result="FAILED (non-system DLL imports)"
      fi
    done
  fi

  lumoarc_log "[$stage] ctest"
  local runner=() status=0
  local junit="$LUMOARC_ROOT/$dir/ctest-junit.xml"
  rm -f "$junit" "$LUMOARC_ROOT/$dir"/lumoarc_tests-wine*.xml
  case "$stage" in
    asan|tsan) read -r -a runner <<<"$(sanitizer_runner)" ;;
  esac
  ${runner[@]+"${runner[@]}"} ctest --preset "$stage" -j "$jobs" --output-junit "$junit" || status=$?
  if [[ "$stage" == win && -x "$dir/wine-run.sh" ]]; then
    run_code_pages "$dir" || result="FAILED (code page runs)"
    "$dir/wine-run.sh" --stop
  fi
  t2=$(now)
  [[ $status -eq 0 ]] || result="FAILED (ctest exit $status)"

  # Counts of test cases: the gtest report of the Wine run (one ctest test
  # there), CTest's own report natively.
  local n=0 f=0 s=0 p xml reports=()
  if [[ "$stage" == win ]]; then
    for xml in "$LUMOARC_ROOT/$dir"/lumoarc_tests-wine*.xml; do
      [[ -f "$xml" ]] && reports+=("$xml")
    done
  fi
  if [[ ${#reports[@]} -gt 0 ]]; then
    # One report per test executable run (or gtest shard).
    for xml in "${reports[@]}"; do
      n=$((n + $(xml_attr "$xml" tests))); f=$((f + $(xml_attr "$xml" failures)))
      s=$((s + $(grep -c 'result="skipped"' "$xml" || true)))
    done
  elif [[ "$stage" != win && -f "$junit" ]]; then
    n=$(xml_attr "$junit" tests); f=$(xml_attr "$junit" failures); s=$(xml_attr "$junit" skipped)
  else
    n=0 f=0 s=0
    [[ "$result" == ok ]] && result="FAILED (no test report)"
  fi
  p=$((n - f - s))
  [[ $p -lt 0 ]] && p=0
  total_passed=$((total_passed + p)); total_failed=$((total_failed + f)); total_skipped=$((total_skipped + s))
  counts="$p passed, $f failed, $s skipped"
  [[ "$result" == ok ]] || failed=1
  summary+=("$(printf '%-6s %-32s build %4ss  tests %4ss  %s' "$stage" "$result" $((t1 - t0)) $((t2 - t1)) "$counts")")
}

start=$(now)
for stage in "${stages[@]}"; do
  run_stage "$stage"
done

echo
echo "================ LumoARCTool test summary ================"
printf '%s\n' "${summary[@]}"
echo "total time $(( $(now) - start ))s"
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
if [[ -n "${LUMOARC_TOTALS_FILE:-}" ]]; then
  echo "$total_passed $total_failed $total_skipped $failed" >>"$LUMOARC_TOTALS_FILE"
fi
if [[ $failed -ne 0 ]]; then
  echo "RESULT: FAILED"
  exit 1
fi
echo "RESULT: OK"
