// Entry-name patterns: what each rule matches, invalid patterns, a set's unmatched
// patterns, a check against a plain backtracking matcher on short texts, and the bound
// on the work a hostile pattern can cause.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arc/EntryPattern.h"

namespace {

struct MatchCase {
  const char* pattern;
  std::string name;
  bool matches;
};

bool Matches(const char* pattern, const std::string& name) {
  return CEntryPattern(pattern).Matches(name.data(), uint32_t(name.size()));
}

TEST(EntryPatternTest, MatchesByEachRule) {
  const std::vector<MatchCase> cases = {
      // The whole name, nothing less.
      {"stage\\a01.rTexture", "stage\\a01.rTexture", true},
      {"a01", "a01.rTexture", false},
      {"a01.rTexture", "stage\\a01.rTexture", false},
      {"misc\\x.0ABCDEF0", "misc\\x.0ABCDEF0", true},
      // `*` stays within one piece.
      {"*.rTexture", "a01.rTexture", true},
      {"*.rTexture", "stage\\a01.rTexture", false},
      {"stage\\*", "stage\\a01.rTexture", true},
      {"stage\\*", "stage\\x\\a01.rTexture", false},
      {"a*", "a", true},
      {"a*b*c", "axxbyybc", true},
      {"a*b*c", "axxbyyb", false},
      // `**` at the start, in the middle and at the end, crossing separators.
      {"**.rTexture", "x\\y\\a.rTexture", true},
      {"**\\a.rTexture", "a.rTexture", true},
      {"**\\a.rTexture", "x\\y\\a.rTexture", true},
      {"**\\a.rTexture", "xa.rTexture", false},
      {"stage\\**\\a.rTexture", "stage\\a.rTexture", true},
      {"stage\\**\\a.rTexture", "stage\\x\\y\\a.rTexture", true},
      {"stage\\**\\a.rTexture", "stagea.rTexture", false},
      {"stage\\**\\**\\a.rTexture", "stage\\a.rTexture", true},
      {"stage\\**", "stage\\x\\a.rTexture", true},
      {"stage\\**", "stage", false},
      {"**", "x\\y\\z", true},
      {"a**b", "a\\x\\b", true},
      {"a**b", "ab", true},
      // Only a `**` that is a whole piece may take its separator with it.
      {"x**\\y", "xy", false},
      {"x**\\y", "xz\\y", true},
      {"**x\\y", "y", false},
      {"***\\a", "a", true},
      {"***\\a", "p\\q\\a", true},
      // `?` is one character, never a separator.
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a\\c", false},
      {"a?c", "a/c", false},
      {"a?b", "a\\\\b", false},
      {"stage\\???.rTexture", "stage\\\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.rTexture", true},  // three CJK characters
      {"?", "\xE3\x81\x82", true},
      {"??", "\xE3\x81\x82", false},
      {"?", "\xF0\x9F\x98\x80", true},  // four bytes, the longest character
      {"\xF0\x9F\x98\x80?", "\xF0\x9F\x98\x80x", true},
      // A byte that starts no valid character is one character of its own.
      {"?", "\xE3\x81", false},  // cut short
      {"??", "\xE3\x81", true},
      {"?", "\xFF", true},
      {"??", "\xC0\x80", true},  // overlong forms
      {"???", "\xE0\x9F\xBF", true},
      {"????", "\xF0\x8F\xBF\xBF", true},
      {"?", "\xE0\xA0\x80", true},  // the shortest that are not
      {"?", "\xF0\x90\x80\x80", true},
      {"???", "\xED\xA0\x80", true},       // a surrogate
      {"???", "\xF4\x90\x80\x80", false},  // past U+10FFFF: four characters
      {"\xE3?", "\xE3\x81", true},
      {"\xE3*", "\xE3\x81\x82", false},
      // `/` and `\` alike; runs count as one, at the ends they are dropped, in the
      // pattern and in the name.
      {"stage/a01.rTexture", "stage\\a01.rTexture", true},
      {"stage\\a01.rTexture", "stage/a01.rTexture", true},
      {"stage\\/\\a01.rTexture", "stage\\a01.rTexture", true},
      {"stage\\a01.rTexture", "stage\\\\a01.rTexture", true},
      {"\\stage\\a01.rTexture\\", "stage\\a01.rTexture", true},
      {"//stage/*//", "stage\\a01.rTexture", true},
      {"a01.rTexture", "\\a01.rTexture\\", true},
      {"stage?a01.rTexture", "stage\\a01.rTexture", false},
      // `[` stands for itself, and `\` escapes nothing.
      {"[a].rTexture", "[a].rTexture", true},
      {"[a].rTexture", "a.rTexture", false},
      {"[ab]*", "a.rTexture", false},
      {"a\\*", "a*", false},
      {"a\\*", "a\\b", true},
      // ASCII letters fold, nothing else does.
      {"STAGE\\A01.RTEXTURE", "stage\\a01.rTexture", true},
      {"\xC3\x89.rTexture", "\xC3\x89.RTEXTURE", true},   // É
      {"\xC3\x89.rTexture", "\xC3\xA9.rTexture", false},  // É and é
      {"[", "{", false},
      {"@", "`", false},
      {"^", "~", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Matches(c.pattern, c.name), c.matches) << '"' << c.pattern << "\" against \"" << c.name << '"';
  }
}

TEST(EntryPatternTest, NothingButSeparatorsIsInvalidAndKeepsItsText) {
  for (const char* text : {"", "\\", "/", "//\\"}) {
    CEntryPattern pattern(text);
    EXPECT_FALSE(pattern.IsValid()) << '"' << text << '"';
    EXPECT_STREQ(pattern.Text(), text);
    EXPECT_FALSE(pattern.Matches("a", 1)) << '"' << text << '"';
    EXPECT_FALSE(pattern.Matches("", 0)) << '"' << text << '"';
  }
  EXPECT_FALSE(CEntryPattern(nullptr).IsValid());
  EXPECT_STREQ(CEntryPattern(nullptr).Text(), "");
  for (const char* text : {"*", "?", ".", "\\a//", "["}) {
    EXPECT_TRUE(CEntryPattern(text).IsValid()) << '"' << text << '"';
  }
  EXPECT_STREQ(CEntryPattern("//Stage\\**").Text(), "//Stage\\**");
}

TEST(EntryPatternTest, NameIsTakenByItsLengthNotItsEnd) {
  const char name[] = "a.rTexture.0ABCDEF0";
  EXPECT_TRUE(CEntryPattern("a.rTexture").Matches(name, 10));
  EXPECT_FALSE(CEntryPattern("a.rTexture").Matches(name, 9));
  // A zero byte inside the length is a character like any other.
  const std::string withZero("a\0b", 3);
  EXPECT_TRUE(Matches("a?b", withZero));
}

TEST(EntrySelectionTest, ReportsEachPatternThatSelectedNothingInOrder) {
  CEntrySelection selection;
  EXPECT_FALSE(selection.HasPatterns());
  EXPECT_FALSE(selection.Add("//"));
  EXPECT_FALSE(selection.HasPatterns());
  for (const char* text : {"missing*", "stage\\*.rTexture", "a.*", "missing*", "//Other\\*.rMessage/", "STAGE//*"}) {
    EXPECT_TRUE(selection.Add(text)) << text;
  }
  const std::vector<std::pair<std::string, bool>> names = {
      {"stage\\a01.rTexture", true},  // the second pattern and the last
      {"a.rModel", true},
      {"other\\a.rModel", false},
  };
  for (const auto& [name, selected] : names) {
    EXPECT_EQ(selection.Selects(name.data(), uint32_t(name.size())), selected) << name;
  }
  const std::vector<const char*> texts = selection.Unmatched();
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()),
            (std::vector<std::string>{"missing*", "missing*", "//Other\\*.rMessage/"}));
}

TEST(EntrySelectionTest, EveryPatternThatMatchesIsMarkedNotOnlyTheFirst) {
  CEntrySelection selection;
  selection.Add("*.rTexture");
  selection.Add("a.*");
  selection.Add("a.rTexture");
  const std::string name = "a.rTexture";
  EXPECT_TRUE(selection.Selects(name.data(), uint32_t(name.size())));
  EXPECT_TRUE(selection.Unmatched().empty());
  // Once every pattern is marked, names are still told apart.
  const std::string other = "b.rModel";
  EXPECT_FALSE(selection.Selects(other.data(), uint32_t(other.size())));
  EXPECT_TRUE(selection.Selects(name.data(), uint32_t(name.size())));
}

TEST(EntrySelectionTest, NoPatternSelectsEveryEntry) {
  CEntrySelection selection;
  EXPECT_TRUE(selection.Selects("x\\y.rModel", 10));
  EXPECT_TRUE(selection.Unmatched().empty());
}

// A plain matcher written from the rules, over texts whose characters are known:
// separators as `\` (already joined and trimmed), one entry per character.
using Chars = std::vector<std::string>;

bool FoldEqual(const std::string& a, const std::string& b) {
  if (a.size() != 1 || b.size() != 1) return a == b;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return fold(a[0]) == fold(b[0]);
}

bool ReferenceMatch(const Chars& p, size_t pi, const Chars& n, size_t ni) {
  if (pi == p.size()) return ni == n.size();
  if (p[pi] == "*") {
    size_t stars = pi;
    while (stars < p.size() && p[stars] == "*") ++stars;
    if (stars - pi == 1) {
      for (size_t k = ni;; ++k) {
        if (ReferenceMatch(p, stars, n, k)) return true;
        if (k == n.size() || n[k] == "\\") return false;
      }
    }
    bool wholePiece = (pi == 0 || p[pi - 1] == "\\") && stars < p.size() && p[stars] == "\\";
    if (wholePiece && ReferenceMatch(p, stars + 1, n, ni)) return true;
    for (size_t k = ni; k <= n.size(); ++k) {
      if (ReferenceMatch(p, stars, n, k)) return true;
    }
    return false;
  }
  if (ni == n.size()) return false;
  if (p[pi] == "?") return n[ni] != "\\" && ReferenceMatch(p, pi + 1, n, ni + 1);
  if (p[pi] == "\\") return n[ni] == "\\" && ReferenceMatch(p, pi + 1, n, ni + 1);
  return n[ni] != "\\" && FoldEqual(p[pi], n[ni]) && ReferenceMatch(p, pi + 1, n, ni + 1);
}

// The characters of a text built from whole characters, `/` read as `\`, runs of
// separators joined and those at the ends dropped.
Chars Normalized(const Chars& text) {
  Chars out;
  bool pending = false;
  for (const std::string& c : text) {
    if (c == "\\" || c == "/") {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back("\\");
    pending = false;
    out.push_back(c);
  }
  return out;
}

std::string Joined(const Chars& text) {
  std::string out;
  for (const std::string& c : text) out += c;
  return out;
}

TEST(EntryPatternTest, AgreesWithPlainBacktrackingOnShortTexts) {
  const Chars patternAlphabet = {"a", "A", "b", "\\", "/", "*", "?", "\xC3\xA9", "["};
  const Chars nameAlphabet = {"a", "A", "b", "\\", "/", "\xC3\xA9", "\xE3\x81\x82", "["};
  std::mt19937 random(22);
  int matched = 0;
  for (int round = 0; round < 20000; ++round) {
    Chars pattern(random() % 8), name(random() % 9);
    for (std::string& c : pattern) c = patternAlphabet[random() % patternAlphabet.size()];
    for (std::string& c : name) c = nameAlphabet[random() % nameAlphabet.size()];
    const Chars p = Normalized(pattern);
    const bool expected = !p.empty() && ReferenceMatch(p, 0, Normalized(name), 0);
    const std::string patternText = Joined(pattern), nameText = Joined(name);
    ASSERT_EQ(Matches(patternText.c_str(), nameText), expected)
        << '"' << patternText << "\" against \"" << nameText << '"';
    matched += expected ? 1 : 0;
  }
  // The draw is fixed; it must hold matches as well as misses to be worth anything.
  EXPECT_GT(matched, 500);
}

TEST(EntryPatternTest, HostilePatternsStayWithinTheirBound) {
  std::string folders;  // a\a\a... 63 characters
  for (int i = 0; i < 32; ++i) folders += i == 0 ? "a" : "\\a";
  const std::vector<MatchCase> cases = {
      {"*a*a*a*a*a*a*b", std::string(63, 'a'), false},
      {"*a*a*a*a*a*a*a", std::string(63, 'a'), true},
      {"**a**a**a**a**a**a**b", std::string(63, 'a'), false},
      {"**\\**\\**\\**\\x", folders, false},
      {"**\\**\\**\\**\\a", folders, true},
      {"?*?*?*?*?*?*?*?*b", std::string(63, 'a'), false},
  };
  std::string manyStars;
  for (int i = 0; i < 100; ++i) manyStars += "a*";
  const std::string longName(5000, 'a');
  std::vector<MatchCase> all = cases;
  all.push_back({nullptr, longName, false});
  for (const MatchCase& c : all) {
    const std::string text = c.pattern != nullptr ? c.pattern : manyStars + "b";
    uint64_t steps = 0;
    EXPECT_EQ(CEntryPattern(text.c_str()).Matches(c.name.data(), uint32_t(c.name.size()), &steps), c.matches) << text;
    EXPECT_LE(steps, 2 * (c.name.size() + 1) * (text.size() + 1)) << text;
  }
}

}  // namespace
