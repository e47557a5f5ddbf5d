// Control characters shown as `?`, and display columns from UTF-8 with a table of the
// wide ranges (Unicode 14's East Asian Width W and F) and one of the common zero-width
// ones (combining marks used with every script, kana sound marks, the zero-width format
// characters and variation selectors). A zero-width character missing from the short
// table counts one column, which only ever makes a line narrower than it could be.
#include "support/TerminalText.h"

#include <algorithm>
#include <vector>

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3},
    {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA},
    {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B},
    {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x2E80, 0x3029},
    {0x302E, 0x303E}, {0x3041, 0x3096}, {0x309B, 0x3247}, {0x3250, 0x4DBF}, {0x4E00, 0xA4C6}, {0xA960, 0xA97C},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAD9}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x16FE0, 0x16FE3}, {0x16FF0, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF6},
    {0x20000, 0x3FFFD},
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},  {0x200B, 0x200F},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},  {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
  const Range* end = ranges + N;
  const Range* at = std::lower_bound(ranges, end, c, [](const Range& r, char32_t v) { return r.last < v; });
  return at != end && at->first <= c;
}

// One character of the text: its code point and its bytes (1 for a byte that starts no
// valid UTF-8 sequence, which then has no code point).
struct Character {
  char32_t codePoint;
  size_t length;
  bool valid;
};

Character CharacterAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0, 1, false};
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {0, 1, false};
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no characters.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {0, 1, false};
  return {c, length, true};
}

size_t ColumnsOf(const Character& c) {
  if (!c.valid) return 1;
  if (InRanges(kZeroWidth, c.codePoint)) return 0;
  return InRanges(kWide, c.codePoint) ? 2 : 1;
}

}  // namespace

void AppendShown(std::string* out, std::string_view text) {
  out->reserve(out->size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      out->push_back('?');
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out->push_back('?');  // U+0080 to U+009F
      ++i;
    } else {
      out->push_back(char(b));
    }
  }
}

size_t DisplayColumns(std::string_view text) {
  size_t columns = 0;
  for (size_t at = 0; at < text.size();) {
    Character c = CharacterAt(text, at);
    columns += ColumnsOf(c);
    at += c.length;
  }
  return columns;
}

size_t FittingStart(std::string_view text, size_t columns) {
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    Character c = CharacterAt(text, at);
    size_t width = ColumnsOf(c);
    if (used + width > columns) break;
    used += width;
    at += c.length;
  }
  return at;
}

std::string ShortenInMiddle(std::string_view text, size_t columns) {
  if (DisplayColumns(text) <= columns) return std::string(text);
  if (columns < 3) return std::string();
  size_t keep = columns - 3;
  size_t head = FittingStart(text, keep - keep / 2);
  size_t room = keep - DisplayColumns(text.substr(0, head));
  // The end: the characters from the last one back while they fit.
  std::vector<Character> rest;
  std::vector<size_t> starts;
  for (size_t at = head; at < text.size();) {
    rest.push_back(CharacterAt(text, at));
    starts.push_back(at);
    at += rest.back().length;
  }
  size_t first = rest.size();
  size_t used = 0;
  while (first > 0 && used + ColumnsOf(rest[first - 1]) <= room) used += ColumnsOf(rest[--first]);
  // A mark whose character was left out would sit on the dots.
  while (first < rest.size() && ColumnsOf(rest[first]) == 0) ++first;
  size_t tail = first < rest.size() ? starts[first] : text.size();
  std::string shown(text.substr(0, head));
  shown += "...";
  shown.append(text.substr(tail));
  return shown;
}
