// The patterns that pick entries by their written name (`stage\a01.rTexture`), and a
// set of them that tells which entries are picked and which patterns picked none.
//
// In a pattern `*` matches any run of characters within one piece of the name, `**`
// any run that may hold separators, and `?` one character other than a separator.
// `\` and `/` both separate pieces; a run of them counts as one, and those at the
// start or the end are dropped, in the pattern and in the name alike. A `**` that is a
// whole piece before a separator matches no folder at all too (`**\a` matches `a`),
// and a longer run of `*` is a `**`. Every other character, `[` included, stands for
// itself; ASCII letters match either case, other letters only themselves. A character
// is one UTF-8 code point; a byte that starts no valid UTF-8 sequence is one character
// of its own. A name is matched whole, in time proportional to the length of the name
// times that of the pattern, whatever they hold. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CEntryPattern {
 public:
  // Compiles the pattern text (UTF-8; null counts as "").
  explicit CEntryPattern(const char* text);

  // False when nothing is left of the pattern once its separators are dropped (`""`,
  // `\`, `//\`): such a pattern matches no name.
  bool IsValid() const { return !tokens_.empty(); }
  // The pattern as it was given.
  const char* Text() const { return text_.c_str(); }

  // Whether the whole name (length bytes of UTF-8 text, `\` or `/` between pieces)
  // matches; false for an invalid pattern.
  bool Matches(const char* name, uint32_t length) const;
  // The same, also adding to *steps the pattern positions looked at, at most two for
  // each position for each character of the name and one more (for the tests that
  // hold it to that bound).
  bool Matches(const char* name, uint32_t length, uint64_t* steps) const;

 private:
  enum class Kind : uint8_t {
    Literal,    // the character text_[at, at + length)
    One,        // `?`: one character other than a separator
    Star,       // `*`: any run without a separator
    AnyRun,     // `**`: any run
    Separator,  // one separator
    Folders,    // takes nothing: goes on to the AnyRun and Separator after it, or past both
  };
  struct Token {
    Kind kind;
    uint8_t length;  // of a Literal: 1 to 4 bytes, the most a UTF-8 character takes
    uint32_t at;
  };

  struct Reach;
  // Adds to `into` every position reached from those in it without taking a character.
  void Close(Reach& reach, std::vector<uint32_t>& into, uint64_t* steps) const;
  // Takes one character of the name (a separator when isSeparator) from every position.
  void Take(Reach& reach, const uint8_t* c, uint32_t charLength, bool isSeparator, uint64_t* steps) const;

  std::string text_;
  std::vector<Token> tokens_;
};

// The patterns of one run. An entry is selected when any of them matches its name,
// or, when the set holds no pattern, always. Each pattern remembers whether it has
// selected an entry. One thread at a time may use a set.
class CEntrySelection {
 public:
  // Adds a pattern after the others. False, with nothing added, when it is invalid.
  bool Add(const char* text);
  // Whether the set holds any pattern (when it does not, every entry is selected).
  bool HasPatterns() const { return !patterns_.empty(); }

  // Whether the entry of this written name (length bytes) is selected; every pattern
  // that matches it is marked as having selected an entry.
  bool Selects(const char* name, uint32_t length);
  // The text of each pattern that has selected no entry yet, in the order they were
  // added (a pattern given twice is there twice); empty when every one has. The texts
  // last until the next Add.
  std::vector<const char*> Unmatched() const;

 private:
  std::vector<CEntryPattern> patterns_;
  std::vector<uint8_t> selected_;  // per pattern: it has matched a name
};
