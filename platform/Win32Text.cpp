// Text, paths and names on Windows. Paths arrive as UTF-8 text with `\` or `/` between
// folders; SystemPath turns them into the system's form, the one place a path changes
// form: wide text as the user spelled it, or, when its full path reaches the short-path
// limits, the `\\?\` form of that full path, so every call works past 260 characters.
// Names the system gives back become UTF-8 in WideToUtf8. Entry names are bytes in the
// ANSI code page.
#ifdef _WIN32

#include "platform/Win32Internal.h"

#include <shellapi.h>

#include <climits>
#include <cstring>

namespace plat {
namespace win {

// The UTF-8 sequence at text (at most `left` bytes) as one code point; returns the
// sequence's length, or 0 when the bytes there are no valid UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
size_t DecodeUtf8(const unsigned char* text, size_t left, char32_t* code) {
  unsigned char lead = text[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Stores code as one or two UTF-16 units; returns the count.
uint32_t PutUtf16(char32_t code, wchar_t* out) {
  if (code < 0x10000) {
    out[0] = wchar_t(code);
    return 1;
  }
  code -= 0x10000;
  out[0] = wchar_t(0xD800 + (code >> 10));
  out[1] = wchar_t(0xDC00 + (code & 0x3FF));
  return 2;
}

// UTF-8 text as UTF-16. False when it is no valid UTF-8: nothing is guessed, so a path
// never reaches a file it does not name.
bool Utf8ToWide(const char* text, size_t length, std::wstring* wide) {
  wide->clear();
  wide->reserve(length);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  wchar_t units[2];
  for (size_t at = 0; at < length;) {
    char32_t code;
    size_t n = DecodeUtf8(bytes + at, length - at, &code);
    if (n == 0) return false;
    wide->append(units, PutUtf16(code, units));
    at += n;
  }
  return true;
}

// UTF-16 from the system as UTF-8. A lone surrogate (which NTFS allows in a name) has
// no UTF-8 form: it becomes U+FFFD and the result is false.
bool WideToUtf8(const wchar_t* wide, size_t length, std::string* text) {
  text->clear();
  text->reserve(length);
  bool exact = true;
  for (size_t i = 0; i < length; ++i) {
    char32_t code = char16_t(wide[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && char16_t(wide[i + 1]) >= 0xDC00 &&
        char16_t(wide[i + 1]) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (char16_t(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
      exact = false;
    }
    if (code < 0x80) {
      *text += char(code);
    } else if (code < 0x800) {
      *text += char(0xC0 | (code >> 6));
      *text += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *text += char(0xE0 | (code >> 12));
      *text += char(0x80 | ((code >> 6) & 0x3F));
      *text += char(0x80 | (code & 0x3F));
    } else {
      *text += char(0xF0 | (code >> 18));
      *text += char(0x80 | ((code >> 12) & 0x3F));
      *text += char(0x80 | ((code >> 6) & 0x3F));
      *text += char(0x80 | (code & 0x3F));
    }
  }
  return exact;
}

bool StartsWith(const std::wstring& text, const wchar_t* start) { return text.rfind(start, 0) == 0; }

// The full path of path (GetFullPathNameW: `/` made `\`, doubled separators folded, `.`
// and `..` resolved); false when the system cannot make one.
bool FullPath(const std::wstring& path, std::wstring* full) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // The current folder may change between the calls: ask again for what it takes now.
  while (size != 0) {
    full->resize(size);
    DWORD length = ::GetFullPathNameW(path.c_str(), size, full->data(), nullptr);
    if (length == 0) break;
    if (length < size) {
      full->resize(length);
      return true;
    }
    size = length;
  }
  return false;
}

// Turns a wide path into the `\\?\` form of its full path when that full path reaches
// limit; a shorter one stays as the user spelled it, so relative paths, drive-relative
// ones and device names (NUL, CON) mean what they always have.
void UseLongFormWhenLong(std::wstring* path, size_t limit) {
  // Already in the system's own namespaces, taken as they are.
  if (StartsWith(*path, L"\\\\?\\") || StartsWith(*path, L"\\\\.\\")) return;
  std::wstring full;
  if (!FullPath(*path, &full) || full.size() < limit) return;
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return;
  if (StartsWith(full, L"\\\\")) {
    *path = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *path = L"\\\\?\\" + full;
  }
}

// The `\\?\` form of a full path.
std::wstring LongForm(const std::wstring& full) {
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

// The system takes a path in the `\\?\` form as it is, where `/` is no separator and
// an empty piece no name: the separators that the user or the tool put in it (`//`
// between an output folder and an entry's name) become one `\` each.
void FoldVerbatimSeparators(std::wstring* path) {
  if (!StartsWith(*path, L"\\\\?\\")) return;
  size_t kept = 4;
  for (size_t i = 4; i < path->size(); ++i) {
    wchar_t c = (*path)[i] == L'/' ? L'\\' : (*path)[i];
    if (c == L'\\' && (*path)[kept - 1] == L'\\') continue;
    (*path)[kept++] = c;
  }
  path->resize(kept);
}

// Whether a piece of the path ends in a dot or a space (but for `.` and `..`): a name
// that the system trims, unless the path is in the `\\?\` form.
bool HasTrimmedPiece(const std::wstring& path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    size_t length = i - start;
    bool dots = length <= 2 && path.compare(start, length, L"..", 0, length) == 0;
    if (length > 0 && !dots && (path[i - 1] == L'.' || path[i - 1] == L' ')) return true;
    start = i + 1;
  }
  return false;
}

// The `\\?\` form of a path with every piece as written (`.` and `..` resolved, nothing
// trimmed): relative to the current folder, or absolute with a drive or on a share.
// False for the forms whose meaning depends on more (a drive-relative or rooted path).
bool VerbatimForm(const std::wstring& path, std::wstring* verbatim) {
  std::wstring prefix;
  size_t rest = 0;
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return false;
  if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/')) {
    prefix = L"\\\\?\\UNC\\";
    rest = 2;
  } else if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
    prefix = L"\\\\?\\" + path.substr(0, 2) + L"\\";
    rest = 3;
  } else if (!path.empty() && path[0] != L'\\' && path[0] != L'/' && (path.size() < 2 || path[1] != L':')) {
    std::wstring here;
    if (!FullPath(L".", &here)) return false;
    return VerbatimForm(here + L"\\" + path, verbatim);
  } else {
    return false;
  }
  std::vector<std::wstring> pieces;
  size_t start = rest;
  for (size_t i = rest; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    std::wstring piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == L".") continue;
    if (piece == L"..") {
      if (!pieces.empty()) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  *verbatim = prefix;
  for (size_t i = 0; i < pieces.size(); ++i) *verbatim += (i == 0 ? L"" : L"\\") + pieces[i];
  return true;
}

}  // namespace

// The path in the form the system calls take, for a call whose short-path limit is
// limit. A path with a piece the system would trim (`both.`) that names an existing file
// or folder as it is written is taken as it is written (Explorer passes real names).
// False when the path is no valid UTF-8.
bool SystemPath(const char* path, size_t limit, std::wstring* wide) {
  if (!Utf8ToWide(path, strlen(path), wide)) return false;
  std::wstring verbatim;
  if (HasTrimmedPiece(*wide) && VerbatimForm(*wide, &verbatim) &&
      ::GetFileAttributesW(verbatim.c_str()) != INVALID_FILE_ATTRIBUTES) {
    *wide = verbatim;
    return true;
  }
  FoldVerbatimSeparators(wide);
  UseLongFormWhenLong(wide, limit);
  return true;
}

}  // namespace win

using namespace win;

bool SystemPathText(const char* path, bool folderToMake, std::string* form) {
  std::wstring systemPath;
  if (!SystemPath(path, folderToMake ? kFolderLimit : kFileLimit, &systemPath)) return false;
  WideToUtf8(systemPath.data(), systemPath.size(), form);
  return true;
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Only short of memory: the ANSI arguments, read in the code page, are what is left.
    for (int i = 0; i < argc; ++i) {
      std::string text;
      EntryNameToText(argv[i], strlen(argv[i]), &text);
      arguments.push_back(std::move(text));
    }
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    std::string text;
    // An argument with a lone surrogate keeps U+FFFD in its place and names nothing.
    WideToUtf8(wide[i], wcslen(wide[i]), &text);
    arguments.push_back(std::move(text));
  }
  ::LocalFree(wide);
  return arguments;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the piece that starts at `at` ends: at the next separator or the text's end.
size_t PieceEnd(const char* path, size_t at) {
  while (path[at] != 0 && !IsSeparator(path[at])) ++at;
  return at;
}

// The end of `server\share\` (or `UNC\server\share\`'s last two pieces) from `at`:
// after the separator that follows the share, or the text's end.
size_t ShareEnd(const char* path, size_t at) {
  at = PieceEnd(path, at);
  if (path[at] == 0) return at;
  at = PieceEnd(path, at + 1);
  return path[at] == 0 ? at : at + 1;
}

}  // namespace

size_t PathRootLength(const char* path) {
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    // `\\?\` and `\\.\`: a share below `UNC`, or one piece (a drive, a volume).
    if ((path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
      auto upper = [&](size_t i) { return path[i] >= 'a' && path[i] <= 'z' ? char(path[i] - 32) : path[i]; };
      if (upper(4) == 'U' && upper(5) == 'N' && upper(6) == 'C' && IsSeparator(path[7])) return ShareEnd(path, 8);
      size_t end = PieceEnd(path, 4);
      return path[end] == 0 ? end : end + 1;
    }
    return ShareEnd(path, 2);
  }
  if (IsSeparator(path[0])) return 1;
  // The system reads any character before a colon as a drive.
  if (path[0] != 0 && path[1] == ':') return IsSeparator(path[2]) ? 3 : 2;
  return 0;
}

std::string ResolveDriveRelative(const char* path) {
  if (path[0] == 0 || path[1] != ':' || IsSeparator(path[2])) return path;
  std::wstring wide;
  std::wstring full;
  std::string text;
  bool resolved = Utf8ToWide(path, strlen(path), &wide) && FullPath(wide, &full) &&
                  WideToUtf8(full.data(), full.size(), &text);
  return resolved ? text : std::string(path);
}

// ---- Names ----

namespace {

// Code page bytes as UTF-16; false when they are not valid in the code page, and wide
// then holds the system's closest reading of them.
bool CodePageToWide(UINT codePage, const char* bytes, size_t length, std::wstring* wide) {
  wide->clear();
  if (length == 0) return true;
  if (length > size_t(INT_MAX)) return false;
  int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, int(length), nullptr, 0);
  bool valid = n > 0;
  DWORD flags = valid ? MB_ERR_INVALID_CHARS : 0;
  if (!valid) n = ::MultiByteToWideChar(codePage, flags, bytes, int(length), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(size_t(n));
  return ::MultiByteToWideChar(codePage, flags, bytes, int(length), wide->data(), n) == n && valid;
}

}  // namespace

bool EntryNameToText(const char* name, size_t length, std::string* text) {
  std::wstring wide;
  bool valid = CodePageToWide(::GetACP(), name, length, &wide);
  return WideToUtf8(wide.data(), wide.size(), text) && valid;
}

bool TextToEntryName(const char* text, size_t length, std::string* name) {
  std::wstring wide;
  if (!Utf8ToWide(text, length, &wide)) {
    name->assign(text, length);
    return false;
  }
  name->clear();
  if (wide.empty()) return true;
  if (wide.size() > size_t(INT_MAX)) return false;
  UINT codePage = ::GetACP();
  bool utf8 = codePage == CP_UTF8;
  // Best fit would give `l` for `ł`: a name for another file. Every character must be
  // the code page's own, and must read back as itself.
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* defaulted = utf8 ? nullptr : &usedDefault;
  int n = ::WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, defaulted);
  if (n <= 0) return false;
  name->resize(size_t(n));
  if (::WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), name->data(), n, nullptr, defaulted) != n ||
      usedDefault) {
    return false;
  }
  std::wstring back;
  return CodePageToWide(codePage, name->data(), name->size(), &back) && back == wide;
}

namespace {

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c; }

// Whether text starts with name, ASCII letters in any case.
bool StartsWithName(const std::wstring& text, const wchar_t* name) {
  size_t n = wcslen(name);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Upper(text[i]) != name[i]) return false;
  }
  return true;
}

// Whether a piece, as the system sees it, names a device.
bool IsDevicePiece(const std::wstring& piece) {
  // The device names count with any extension or stream: con.txt and con:x are the
  // console too; spaces before them are dropped by the system as well.
  size_t length = 0;
  while (length < piece.size() && piece[length] != L'.' && piece[length] != L':') ++length;
  while (length > 0 && piece[length - 1] == L' ') --length;
  std::wstring base = piece.substr(0, length);
  for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (base.size() == wcslen(name) && StartsWithName(base, name)) return true;
  }
  if (base.size() != 4 || (!StartsWithName(base, L"COM") && !StartsWithName(base, L"LPT"))) return false;
  // COM and LPT take a digit 1 to 9, or a superscript 1, 2 or 3.
  wchar_t digit = base[3];
  return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

}  // namespace

bool IsReservedDeviceName(const char* piece, size_t length) {
  std::wstring wide;
  return Utf8ToWide(piece, length, &wide) && IsDevicePiece(wide);
}

bool HoldsNamePiece(const char* piece, size_t length, bool extensionFollows) {
  std::wstring wide;
  if (!Utf8ToWide(piece, length, &wide) || IsDevicePiece(wide)) return false;
  for (wchar_t c : wide) {
    if (c < 0x20 || wcschr(L":<>\"|?*", c) != nullptr) return false;
  }
  if (wide.empty() || extensionFollows || wide == L"." || wide == L"..") return true;
  // The system drops a name's trailing dots and spaces: `ver1.` would be `ver1`.
  return wide.back() != L'.' && wide.back() != L' ';
}

std::string NameMatchText(const char* text, size_t length) {
  std::wstring wide;
  if (!Utf8ToWide(text, length, &wide) || wide.empty() || wide.size() > size_t(INT_MAX)) {
    return std::string(text, length);
  }
  // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's, one unit for one.
  std::wstring upper(wide.size(), L'\0');
  int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), upper.data(),
                          int(upper.size()), nullptr, nullptr, 0);
  std::string folded;
  if (n != int(upper.size()) || !WideToUtf8(upper.data(), upper.size(), &folded)) return std::string(text, length);
  return folded;
}

}  // namespace plat

#endif  // _WIN32
