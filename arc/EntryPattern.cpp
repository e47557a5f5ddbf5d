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

bool CEntryPattern::Matches(const char* name, uint32_t length, uint64_t* steps) const {
  if (tokens_.empty()) return false;
  const uint32_t accept = uint32_t(tokens_.size());
  const uint8_t* pattern = reinterpret_cast<const uint8_t*>(text_.data());

  // The positions reached so far, and a stamp per position telling whether it is in
  // the row being built (stamp == the row's number).
  std::vector<uint32_t> current, next;
  std::vector<uint32_t> stamp(accept + 1, 0);
  uint32_t row = 1;
  current.reserve(accept + 1);
  next.reserve(accept + 1);

  // Adds the position, then every one it reaches without taking a character.
  auto close = [&](std::vector<uint32_t>& into) {
    for (size_t k = 0; k < into.size(); ++k) {
      ++*steps;
      uint32_t at = into[k];
      if (at == accept) continue;
      const Token& token = tokens_[at];
      auto reach = [&](uint32_t to) {
        if (stamp[to] != row) {
          stamp[to] = row;
          into.push_back(to);
        }
      };
      if (token.kind == Kind::Star || token.kind == Kind::AnyRun || token.kind == Kind::Folders) reach(at + 1);
      if (token.kind == Kind::Folders) reach(at + 3);  // past the AnyRun and its Separator
    }
  };
  stamp[0] = row;
  current.push_back(0);
  close(current);

  // One character of the name (a separator when isSeparator) taken from every position.
  auto take = [&](const uint8_t* c, uint32_t charLength, bool isSeparator) {
    ++row;
    next.clear();
    for (uint32_t at : current) {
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
      if (to <= accept && stamp[to] != row) {
        stamp[to] = row;
        next.push_back(to);
      }
    }
    close(next);
    current.swap(next);
  };

  // The name's separators are taken as the pattern's: a run is one, and those at the
  // start and the end are dropped.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name);
  bool started = false, pendingSeparator = false;
  uint32_t i = 0;
  while (i < length && !current.empty()) {
    if (IsSeparator(bytes[i])) {
      pendingSeparator = started;
      ++i;
      continue;
    }
    if (pendingSeparator) {
      take(bytes + i - 1, 1, true);
      pendingSeparator = false;
      if (current.empty()) break;
    }
    uint32_t charLength = CharLength(bytes + i, length - i);
    take(bytes + i, charLength, false);
    started = true;
    i += charLength;
  }
  return stamp[accept] == row;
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
