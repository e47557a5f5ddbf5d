#!/usr/bin/env bash
# Builds the tool (Linux release build in build/release, only what is stale)
# and runs it on the sample folder shipped in the repo:
#   LumoARCTool -pack   sample                   build/release/sample.arc
#   LumoARCTool -unpack build/release/sample.arc build/release/sample_out
# Installs the missing build packages first when run as root.
set -euo pipefail

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$LUMOARC_ROOT"

ensure_packages "${LUMOARC_NATIVE_PACKAGES[@]}"

build=build/release
configure_preset release
lumoarc_log "Building $build"
cmake --build --preset release

tool="$build/bin/LumoARCTool"
archive="$build/sample.arc"
out="$build/sample_out"
rm -rf "$archive" "$out"

lumoarc_log "$tool -pack sample $archive"
"$tool" -pack sample "$archive"
lumoarc_log "$tool -unpack $archive $out"
"$tool" -unpack "$archive" "$out"

lumoarc_log "Files in $out:"
(cd "$out" && find . -type f | LC_ALL=C sort | sed 's|^\./|  |')

# The round trip must give back every packed file byte for byte.
count=0
while IFS= read -r -d '' file; do
  rel="${file#"$out"/}"
  if ! cmp -s "$file" "sample/$rel"; then
    echo "run-sample: $rel differs from sample/$rel" >&2
    exit 1
  fi
  count=$((count + 1))
done < <(find "$out" -type f -print0)
[[ $count -gt 0 ]] || { echo "run-sample: nothing was unpacked" >&2; exit 1; }
lumoarc_log "Round trip OK: $count files identical to sample/"
