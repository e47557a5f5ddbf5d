// Entry-name patterns compiled to a row of tokens and matched as a small automaton: the
// set of token positions reachable after each character of the name is carried along
// (each position at most once), so no input makes the match backtrack.
#include "arc/EntryPattern.h"

namespace {

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// The length of the UTF-8 character that starts at text[0], of the `left` bytes
// there (at least 1): 2 to 4 for a valid multi-byte sequence, else 1.
uint32_t CharLength(const uint8_t* text, uint32_t left) {
  uint8_t lead = text[0];
  if (lead < 0xC2 || lead > 0xF4) return 1;  // ASCII, a stray continuation byte, or no lead byte
  uint32_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (left < length) return 1;
  // The second byte's range excludes overlong forms, surrogates and code points past
  // U+10FFFF; the others are plain continuation bytes.
  uint8_t low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (text[1] < low || text[1] > high) return 1;
  for (uint32_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 1;
  }
  return length;
}

uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + ('a' - 'A')) : c; }

// Whether two characters of the same length are the same, ASCII letters in either case.
bool SameChar(const uint8_t* a, const uint8_t* b, uint32_t length) {
  if (length == 1) return FoldAscii(a[0]) == FoldAscii(b[0]);
  for (uint32_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

CEntryPattern::CEntryPattern(const char* text) : text_(text != nullptr ? text : "") {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text_.data());
  const uint32_t size = uint32_t(text_.size());
  bool pendingSeparator = false;  // separators seen since the last token, not yet written
  uint32_t i = 0;
  while (i < size) {
    if (IsSeparator(bytes[i])) {
      pendingSeparator = !tokens_.empty();  // those at the start are dropped
      ++i;
      continue;
    }
    if (pendingSeparator) {
      tokens_.push_back({Kind::Separator, 0, 0});
      pendingSeparator = false;
    }
    if (bytes[i] == '*') {
      uint32_t run = 1;
      while (i + run < size && bytes[i + run] == '*') ++run;
      bool pieceStart = tokens_.empty() || tokens_.back().kind == Kind::Separator;
      if (run == 1) {
        tokens_.push_back({Kind::Star, 0, i});
      } else {
        // A whole piece before a separator that is not dropped at the end may match
        // nothing, its separator included: the next round writes that Separator.
        if (pieceStart) {
          uint32_t next = i + run;
          while (next < size && IsSeparator(bytes[next])) ++next;
          if (next > i + run && next < size) tokens_.push_back({Kind::Folders, 0, i});
        }
        tokens_.push_back({Kind::AnyRun, 0, i});
      }
      i += run;
      continue;
    }
    if (bytes[i] == '?') {
      tokens_.push_back({Kind::One, 0, i});
      ++i;
      continue;
    }
    uint32_t length = CharLength(bytes + i, size - i);
    tokens_.push_back({Kind::Literal, uint8_t(length), i});
    i += length;
  }
}

bool CEntryPattern::Matches(const char* name, uint32_t length) const {
  uint64_t steps = 0;
  return Matches(name, length, &steps);
}

// The positions of the pattern reached while a name is matched: those of the row being
// built, and a stamp per position telling whether it is in that row (stamp == row).
struct CEntryPattern::Reach {
  explicit Reach(uint32_t accept) : stamp(accept + 1, 0) {
    current.reserve(accept + 1);
    next.reserve(accept + 1);
  }
  // Puts `to` in the row `into` is, unless it is there.
  void Add(std::vector<uint32_t>& into, uint32_t to) {
    if (stamp[to] == row) return;
    stamp[to] = row;
    into.push_back(to);
  }
  std::vector<uint32_t> current;
  std::vector<uint32_t> next;
  std::vector<uint32_t> stamp;
  uint32_t row = 1;
};

void CEntryPattern::Close(Reach& reach, std::vector<uint32_t>& into, uint64_t* steps) const {
  const uint32_t accept = uint32_t(tokens_.size());
  for (size_t k = 0; k < into.size(); ++k) {
    ++*steps;
    uint32_t at = into[k];
    if (at == accept) continue;
    const Kind kind = tokens_[at].kind;
    if (kind == Kind::Star || kind == Kind::AnyRun || kind == Kind::Folders) reach.Add(into, at + 1);
    if (kind == Kind::Folders) reach.Add(into, at + 3);  // past the AnyRun and its Separator
  }
}

void CEntryPattern::Take(Reach& reach, const uint8_t* c, uint32_t charLength, bool isSeparator,
                         uint64_t* steps) const {
  const uint32_t accept = uint32_t(tokens_.size());
  const uint8_t* pattern = reinterpret_cast<const uint8_t*>(text_.data());
  ++reach.row;
  reach.next.clear();
  for (uint32_t at : reach.current) {
    ++*steps;
    if (at == accept) continue;
    const Token& token = tokens_[at];
    uint32_t to = accept + 1;  // none
    switch (token.kind) {
      case Kind::Literal:
        if (!isSeparator && token.length == charLength && SameChar(pattern + token.at, c, charLength)) to = at + 1;
        break;
      case Kind::One:
        if (!isSeparator) to = at + 1;
        break;
      case Kind::Star:
        if (!isSeparator) to = at;
        break;
      case Kind::AnyRun:
        to = at;
        break;
      case Kind::Separator:
        if (isSeparator) to = at + 1;
        break;
      case Kind::Folders:
        break;
    }
    if (to <= accept) reach.Add(reach.next, to);
  }
  Close(reach, reach.next, steps);
  reach.current.swap(reach.next);
}

bool CEntryPattern::Matches(const char* name, uint32_t length, uint64_t* steps) const {
  if (tokens_.empty()) return false;
  const uint32_t accept = uint32_t(tokens_.size());
  Reach reach(accept);
  reach.Add(reach.current, 0);
  Close(reach, reach.current, steps);
  // The name's separators are taken as the pattern's: a run is one, and those at the
  // start and the end are dropped.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name);
  bool started = false, pendingSeparator = false;
  uint32_t i = 0;
  while (i < length && !reach.current.empty()) {
    if (IsSeparator(bytes[i])) {
      pendingSeparator = started;
      ++i;
      continue;
    }
    if (pendingSeparator) {
      Take(reach, bytes + i - 1, 1, true, steps);
      pendingSeparator = false;
      if (reach.current.empty()) break;
    }
    uint32_t charLength = CharLength(bytes + i, length - i);
    Take(reach, bytes + i, charLength, false, steps);
    started = true;
    i += charLength;
  }
  return reach.stamp[accept] == reach.row;
}

bool CEntrySelection::Add(const char* text) {
  CEntryPattern pattern(text);
  if (!pattern.IsValid()) return false;
  patterns_.push_back(std::move(pattern));
  selected_.push_back(0);
  return true;
}

bool CEntrySelection::Selects(const char* name, uint32_t length) {
  if (patterns_.empty()) return true;
  bool selected = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    // Once the entry is selected, a pattern already marked has nothing left to tell.
    if (selected && selected_[i] != 0) continue;
    if (patterns_[i].Matches(name, length)) {
      selected_[i] = 1;
      selected = true;
    }
  }
  return selected;
}

std::vector<const char*> CEntrySelection::Unmatched() const {
  std::vector<const char*> texts;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (selected_[i] == 0) texts.push_back(patterns_[i].Text());
  }
  return texts;
}
