# Shared helpers for the scripts in this folder; source it, don't run it.
# shellcheck shell=bash

LUMOARC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Packages of the native Linux build.
LUMOARC_NATIVE_PACKAGES=(cmake ninja-build g++ zlib1g-dev)
# Everything the full test run needs: clang, GoogleTest, the Windows cross
# toolchain with its zlib, Wine to run the Windows tests, and the locales that give
# Wine its other code pages.
LUMOARC_TEST_PACKAGES=("${LUMOARC_NATIVE_PACKAGES[@]}" clang libgtest-dev googletest
                       g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine locales)

# The code pages the Windows tests that depend on one run under again, after the first
# run: LOCALE:CODE-PAGE, the locale Wine takes the ANSI code page from and the code page
# GetACP() must then report.
LUMOARC_WINE_CODE_PAGES=(ja_JP.UTF-8:932 ru_RU.UTF-8:1251)
# Those tests, as a gtest filter: every test with CodePage in its name.
LUMOARC_CODE_PAGE_FILTER='*CodePage*'

lumoarc_log() { printf '==> %s\n' "$*"; }

lumoarc_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# ensure_packages PKG...: installs the missing ones with apt-get when root;
# otherwise prints the command to run and returns 1.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    lumoarc_installed "$pkg" || missing+=("$pkg")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root, then run this script again:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  lumoarc_log "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y "${missing[@]}" </dev/null; then
    # A fresh machine may have no package lists yet.
    apt-get update </dev/null
    apt-get install -y "${missing[@]}" </dev/null
  fi
}

# lumoarc_locale_present NAME: whether the locale NAME (ja_JP.UTF-8, say) is there;
# `locale -a` spells it ja_JP.utf8.
lumoarc_locale_present() {
  local wanted
  wanted="$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')"
  locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | grep -qxF "$wanted"
}

# ensure_locales NAME...: generates the missing locales (language_COUNTRY.CHARSET) with
# localedef when root; otherwise prints the command to run and returns 1.
ensure_locales() {
  local missing=() name
  for name in "$@"; do
    lumoarc_locale_present "$name" || missing+=("$name")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing locales: ${missing[*]}" >&2
    echo "Generate them as root, then run this script again:" >&2
    for name in "${missing[@]}"; do echo "  localedef -i ${name%%.*} -f ${name#*.} $name" >&2; done
    return 1
  fi
  for name in "${missing[@]}"; do
    lumoarc_log "Generating the locale $name"
    # localedef warns about some locales' data and may say so in its status; what counts
    # is whether the locale is there afterwards.
    localedef -i "${name%%.*}" -f "${name#*.}" "$name" || true
    if ! lumoarc_locale_present "$name"; then
      echo "localedef could not make the locale $name" >&2
      return 1
    fi
  done
}

# configure_preset PRESET CMAKE-ARGS...: configures build/PRESET from the preset of
# that name, starting it afresh when it was configured for another source tree.
configure_preset() {
  local preset="$1"; shift
  local dir="$LUMOARC_ROOT/build/$preset"
  local cache="$dir/CMakeCache.txt"
  if [[ -f "$cache" ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$LUMOARC_ROOT" "$cache"; then
    lumoarc_log "$dir was configured for another source tree; starting it afresh"
    rm -rf "$dir"
  fi
  (cd "$LUMOARC_ROOT" && cmake --preset "$preset" "$@" >/dev/null)
}
