// Planning and writing the benchmark corpus. Sizes are heavy-tailed (a crowd of
// small layout and message files, fewer medium ones and a handful of multi-MB
// textures, models and movies), and each file is a run of chunks of differently
// compressible content chosen by its resource type.
#include "bench/Corpus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "arc/ResourceTypes.h"

namespace bench {
namespace {

// Bumped whenever a change here alters the bytes made for a seed, so that an old
// corpus folder is recognised as stale.
constexpr int kGeneratorVersion = 2;
// The limit covers the folder, slash and base name. The extension with the type name is added
// after the check and does not count towards it.
constexpr uint32_t kMaxEntryName = 63;   // longest entry name the archive accepts
// 44 for the folder, 1 for the slash and 18 for the name make the 63 of kMaxEntryName.
constexpr uint32_t kMaxFolderPath = 44;  // leaves room for a file name of up to 18

// Single bits, so that a profile can belong to several classes at once and PickProfile can test
// membership with an and.
enum SizeClass : uint8_t { kSmall = 1, kMedium = 2, kLarge = 4 };

// One row of the drawing table. Both weight and mix are relative: the code that draws from them
// sums them first, so neither has to add up to a fixed total.
struct TypeProfile {
  const char* typeName;
  uint8_t classes;                      // the size classes this type is drawn for
  uint8_t weight;                       // how often it is drawn within those classes
  uint8_t mix[kContentKindCount];       // chunk kind weights: Text Floats Texture Noise Records Zeros
  const char* prefix;                   // start of the file names
};

// The order of the rows counts. PickProfile walks them top to bottom, so moving, adding or
// reweighting a row changes which type a given draw selects, and ProfileOf falls back on the first
// row. Each size class needs at least one row with a weight above zero, or PickProfile would have
// nothing to draw from.
const TypeProfile kProfiles[] = {
    {"rMessage", kSmall | kMedium, 14, {100, 0, 0, 0, 0, 0}, "msg"},
    {"rEnemyLayoutXml", kSmall | kMedium, 4, {100, 0, 0, 0, 0, 0}, "em"},
    {"rMarkerLayoutXml", kSmall, 3, {100, 0, 0, 0, 0, 0}, "mk"},
    {"rModelLayoutXml", kSmall | kMedium, 3, {100, 0, 0, 0, 0, 0}, "ml"},
    {"rRouteNodeXml", kSmall, 2, {100, 0, 0, 0, 0, 0}, "rt"},
    {"rSchedulerXml", kSmall, 2, {100, 0, 0, 0, 0, 0}, "sch"},
    {"rModelInfoXml", kSmall, 2, {100, 0, 0, 0, 0, 0}, "mi"},
    {"rFSMBrainXml", kSmall, 2, {100, 0, 0, 0, 0, 0}, "ai"},
    {"rCameraListXml", kSmall, 1, {100, 0, 0, 0, 0, 0}, "cam"},
    {"rEnemyLayout", kSmall | kMedium, 6, {10, 0, 0, 0, 85, 5}, "em"},
    {"rItemLayout", kSmall, 4, {10, 0, 0, 0, 85, 5}, "it"},
    {"rMarkerLayout", kSmall, 3, {10, 0, 0, 0, 85, 5}, "mk"},
    {"rMapLink", kSmall, 2, {0, 0, 0, 0, 95, 5}, "map"},
    {"rMobLayout", kSmall, 3, {10, 0, 0, 0, 85, 5}, "mob"},
    {"rRouteNode", kSmall, 3, {0, 10, 0, 0, 85, 5}, "rt"},
    {"rAreaHitLayout", kSmall, 2, {0, 20, 0, 0, 75, 5}, "hit"},
    {"rScheduler", kSmall | kMedium, 3, {10, 0, 0, 0, 80, 10}, "sch"},
    {"rEventTimeSchedule", kSmall, 2, {10, 0, 0, 0, 85, 5}, "ev"},
    {"rSMAdd", kSmall, 2, {0, 0, 0, 0, 90, 10}, "sm"},
    {"rEffectList", kSmall, 3, {20, 0, 0, 0, 75, 5}, "fx"},
    {"rSprAnm", kSmall, 2, {0, 20, 0, 0, 80, 0}, "spr"},
    {"rGridEnvLight", kSmall, 1, {0, 40, 0, 0, 40, 20}, "env"},
    {"rShader", kSmall | kMedium, 3, {20, 0, 0, 30, 50, 0}, "sh"},
    {"rEffectAnim", kSmall | kMedium, 4, {0, 40, 0, 0, 60, 0}, "fxa"},
    {"rEffectSetData", kSmall, 2, {0, 40, 0, 0, 60, 0}, "fxs"},
    {"rCloth", kSmall | kMedium, 2, {0, 60, 0, 0, 40, 0}, "cl"},
    {"rCollision", kSmall | kMedium | kLarge, 4, {0, 80, 0, 0, 20, 0}, "col"},
    {"rHkCollision", kSmall | kMedium, 2, {0, 80, 0, 0, 20, 0}, "hk"},
    {"rModel", kMedium | kLarge, 12, {0, 70, 0, 0, 20, 10}, "mdl"},
    {"rMotionList", kMedium | kLarge, 6, {0, 90, 0, 0, 10, 0}, "mot"},
    {"rTexture", kSmall | kMedium | kLarge, 16, {0, 0, 85, 0, 5, 10}, "tex"},
    {"r2Texture", kMedium | kLarge, 6, {0, 0, 95, 0, 0, 5}, "tx"},
    {"rSoundSnd", kSmall | kMedium | kLarge, 6, {0, 0, 0, 90, 10, 0}, "se"},
    {"rSoundAst", kMedium | kLarge, 3, {0, 0, 0, 95, 5, 0}, "bgm"},
    {"rSoundSeq", kSmall, 2, {0, 0, 0, 30, 70, 0}, "seq"},
    {"rSoundRrd", kSmall, 1, {0, 0, 0, 30, 70, 0}, "rrd"},
    {"rMovie", kLarge, 4, {0, 0, 0, 98, 0, 2}, "mov"},
};
constexpr int kProfileCount = int(sizeof(kProfiles) / sizeof(kProfiles[0]));

const char* const kTopFolders[] = {"chr", "stage", "effect", "sound", "ui", "message", "movie", "system", "weapon", "npc"};
// The subfolder draw in PlanCorpus uses a literal 20, the length of this list, so the two have to
// change together.
const char* const kFolderStems[] = {"pl", "em", "npc", "st", "area", "obj", "lod", "mot", "tex", "mdl",
                                    "col", "se", "bgm", "ev", "fx", "wp", "it", "sm", "map", "common"};

// Position sets frequency, because SkewedWord favours low indexes: words near the front turn up
// far more often than those near the end. The words are plain letters, so the markup needs no
// escaping, and a record's name field keeps at most 11 of them.
const char* const kWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
    "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
    "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each",
    "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then",
    "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time", "has", "look",
    "two", "more", "write", "go", "see", "number", "no", "way", "could", "people", "my", "than", "first",
    "water", "been", "call", "who", "oil", "its", "now", "find", "long", "down", "day", "did", "get",
    "come", "made", "may", "part", "sword", "shield", "potion", "dragon", "castle", "forest", "cave",
    "village", "knight", "mage", "quest", "reward", "gold", "silver", "armor", "helmet", "boots",
    "enemy", "boss", "attack", "defend", "spell", "fire", "ice", "thunder", "wind", "earth", "light",
    "dark", "heal", "poison", "sleep", "stun", "level", "experience", "skill", "map", "door", "key",
    "chest", "treasure", "merchant", "shop", "inn", "rest", "save", "load", "continue", "menu",
    "option", "sound", "music", "volume", "camera", "speed", "jump", "run", "walk", "climb", "swim",
    "fly", "ride", "horse", "ship", "island", "mountain", "river", "bridge", "tower", "dungeon",
    "floor", "stairs", "switch", "lever", "trap", "puzzle", "stone", "crystal", "orb", "ring",
    "amulet", "scroll", "book", "letter", "message", "captain", "soldier", "guard", "king", "queen",
    "prince", "princess", "elder", "child", "monster", "beast", "ghost", "spirit", "demon", "angel",
    "hero", "friend", "rival", "journey", "battle", "victory", "defeat", "retry", "hidden", "secret",
    "ancient", "cursed", "blessed", "broken", "golden", "crimson", "azure", "emerald", "shadow",
    "morning", "night", "storm", "rain", "snow", "north", "south", "east", "west", "return", "begin",
};
constexpr uint32_t kWordCount = uint32_t(sizeof(kWords) / sizeof(kWords[0]));

// Derives a new seed from a seed and a small tag, so that one seed can drive several unrelated
// streams. The tags keep them apart: 0 for the plan, 1 for a file's chunk layout, 2 for its bytes,
// and 1000 plus the index for each corpus file's own seed.
uint64_t Mix(uint64_t a, uint64_t b) {
  Random r(a * 0x9E3779B97F4A7C15ull + b);
  r.Next();
  return r.Next();
}

// A skewed pick: small indexes come up far more often, like words in prose.
uint32_t SkewedWord(Random& r) { return uint32_t(r.Below(r.Below(kWordCount) + 1)); }

// Uniform octave, then uniform within it: a log-uniform size with integer maths.
uint64_t OctaveSize(Random& r, int lowOctave, int highOctave) {
  // The + 1 makes highOctave itself possible. Octaves 10 to 15, for example, give sizes from 1024
  // up to 32768 + 32767 = 65535.
  int octave = lowOctave + int(r.Below(uint64_t(highOctave - lowOctave + 1)));
  return (uint64_t(1) << octave) + r.Below(uint64_t(1) << octave);
}

// A CorpusFile carries its type code but not its profile, so the profile is found again here by
// looking up each row's name in the resource table. Planning and writing both come through this
// function, which is why the byte totals per kind agree with the content made later. A code that
// matches no row gets the first profile, which is pure text.
const TypeProfile& ProfileOf(uint32_t typeCode) {
  for (const TypeProfile& p : kProfiles) {
    const ResourceType* type = nullptr;
    for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) {
      if (std::strcmp(row->name, p.typeName) == 0) type = row;
    }
    if (type != nullptr && type->typeCode == typeCode) return p;
  }
  return kProfiles[0];
}

// A name missing from the table gives code 0, which callers get without any other sign of failure.
uint32_t TypeCodeOf(const char* typeName) {
  for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, typeName) == 0) return row->typeCode;
  }
  return 0;
}

// Weighted draw among the types of one class: the pick is lowered by each weight in turn until it
// falls inside one. For kLarge the weights total 57; a pick of 20 loses 4 for rCollision and 12
// for rModel, and the 4 left is below the 6 of rMotionList. Types outside the class count as
// weight 0 and cannot be hit.
int PickProfile(Random& r, uint8_t sizeClass) {
  uint32_t total = 0;
  for (const TypeProfile& p : kProfiles) total += (p.classes & sizeClass) ? p.weight : 0;
  uint64_t pick = r.Below(total);
  for (int i = 0; i < kProfileCount; ++i) {
    uint32_t w = (kProfiles[i].classes & sizeClass) ? kProfiles[i].weight : 0;
    if (pick < w) return i;
    pick -= w;
  }
  return 0;
}

// The chunk layout of a file: kinds and lengths, from its own generator, so that
// the plan can total the bytes per kind without making them.
template <typename Visit>
void ForEachChunkOfMix(const uint8_t (&mix)[kContentKindCount], uint64_t seed, uint64_t size, Visit visit) {
  uint32_t mixTotal = 0;
  for (uint8_t w : mix) mixTotal += w;
  // The layout has its own stream, separate from the one that fills the bytes. If they shared one,
  // the plan would have to make all the content just to learn where the chunks begin.
  Random layout(Mix(seed, 1));
  uint64_t offset = 0;
  while (offset < size) {
    uint64_t left = size - offset;
    // Lengths run from 4096 to 262128 and are multiples of 16, so each chunk starts at a multiple
    // of 16. Only the last chunk can have another length.
    uint64_t length = std::min<uint64_t>(left, OctaveSize(layout, 12, 17) & ~uint64_t(15));
    // With 5000 bytes left and 4800 drawn, the 200 over would be a crumb, so the chunk takes all
    // 5000. The same test ends the loop when nothing would be left.
    if (length == 0 || left - length < 256) length = left;  // no crumb at the end
    // The length is drawn before the kind, and both come from the same stream, so swapping the two
    // draws would change every layout. With the weights {20, 0, 0, 30, 50, 0} a pick of 35 drops
    // to 15 after text, passes the two zero weights unchanged and stops at noise, as 15 is below
    // 30.
    uint64_t pick = layout.Below(mixTotal);
    int kind = 0;
    while (pick >= mix[kind]) pick -= mix[kind++];
    visit(ContentKind(kind), offset, length);
    offset += length;
  }
}

template <typename Visit>
void ForEachChunk(const CorpusFile& file, Visit visit) {
  ForEachChunkOfMix(ProfileOf(file.typeCode).mix, file.seed, file.size, visit);
}

// Appends text to a chunk, cutting it at the chunk's end.
class TextSink {
 public:
  // The sink borrows the chunk's memory and writes no terminator into it.
  TextSink(uint8_t* out, uint64_t length) : out_(out), left_(length) {}
  bool Full() const { return left_ == 0; }
  void Put(const char* text) {
    // Once the chunk is full n is 0 and the call does nothing, so callers can go on putting text
    // without checking between calls.
    size_t n = std::min<uint64_t>(std::strlen(text), left_);
    std::memcpy(out_, text, n);
    out_ += n;
    left_ -= n;
  }
  template <typename... Args>
  void Format(const char* format, Args... args) {
    char line[256];
    // A line longer than 255 characters is cut here, before the chunk's own limit applies.
    std::snprintf(line, sizeof line, format, args...);
    Put(line);
  }
  uint64_t Left() const { return left_; }
  uint8_t* Cursor() const { return out_; }
  void Skip(uint64_t n) {
    out_ += n;
    left_ -= n;
  }

 private:
  uint8_t* out_;
  uint64_t left_;
};

// The whole chunk is either markup or message lines, decided once, with ids counting up from a
// random start. Fullness is checked between objects or messages, so the last one is cut wherever
// the chunk ends. The draws made for the part cut off still advance the generator that later
// chunks of the file use.
void MakeText(Random& r, uint8_t* out, uint64_t length) {
  TextSink sink(out, length);
  bool markup = (r.Below(2) == 0);
  uint32_t id = uint32_t(r.Below(90000));
  while (!sink.Full()) {
    if (markup) {
      sink.Format("<Object id=\"%u\" name=\"%s_%s\" class=\"%s\">\n", id++, kWords[SkewedWord(r)],
                  kWords[SkewedWord(r)], kWords[r.Below(kWordCount)]);
      sink.Format("  <Position x=\"%d.%02u\" y=\"%d.%02u\" z=\"%d.%02u\"/>\n", int(r.Below(2000)) - 1000,
                  unsigned(r.Below(100)), int(r.Below(200)) - 100, unsigned(r.Below(100)), int(r.Below(2000)) - 1000,
                  unsigned(r.Below(100)));
      for (uint64_t k = r.Below(4); k > 0; --k) {
        sink.Format("  <Param key=\"%s\" value=\"%u\"/>\n", kWords[SkewedWord(r)], unsigned(r.Below(1000)));
      }
      sink.Put("</Object>\n");
    } else {
      sink.Format("MSG_%05u\t", id++);
      uint64_t words = r.Between(3, 16);
      for (uint64_t w = 0; w < words; ++w) {
        const char* word = kWords[SkewedWord(r)];
        // The first word gets a capital and is exempt from the replacement by a number that about
        // one in twenty of the others undergo.
        if (w == 0) {
          char capital[32];
          std::snprintf(capital, sizeof capital, "%s", word);
          // In ASCII a lower-case letter lies 32 above its capital.
          if (capital[0] >= 'a' && capital[0] <= 'z') capital[0] = char(capital[0] - 32);
          sink.Put(capital);
        } else {
          sink.Put(" ");
          if (r.Below(20) == 0) {
            sink.Format("%u", unsigned(r.Below(10000)));
          } else {
            sink.Put(word);
          }
        }
      }
      static const char* const kEnds[] = {".\n", "!\n", "?\n", "...\n"};
      sink.Put(kEnds[r.Below(4)]);
    }
  }
}

// Copies in the machine's byte order. memcpy is used because the target is a byte buffer with no
// promise of alignment.
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// Vertex buffers (position, normal, texture coordinates as floats, 32 bytes a
// vertex) followed by a 16-bit index list. The values are integer walks scaled by
// powers of two, so every float is exact on any machine; they use the whole
// mantissa, as exported meshes do.
void MakeFloats(Random& r, uint8_t* out, uint64_t length) {
  // Positions start between -2^23 and 2^23, which the scale of 1/2^20 turns into -8 to 8.
  int32_t p[3] = {int32_t(r.Below(1 << 24)) - (1 << 23), int32_t(r.Below(1 << 24)) - (1 << 23),
                  int32_t(r.Below(1 << 24)) - (1 << 23)};
  int32_t n[3] = {0, 0, 1 << 22};
  int32_t u = int32_t(r.Below(1 << 22)), v = int32_t(r.Below(1 << 22));
  uint8_t vertex[32];
  // Three quarters of the chunk go to vertices and the rest to indexes. A chunk of 4096 bytes gets
  // 3072 / 32 = 96 vertices, which leaves 1024 bytes for 512 indexes.
  uint64_t vertices = length * 3 / 4 / 32;
  uint64_t at = 0;
  for (uint64_t i = 0; i < vertices; ++i, at += 32) {
    for (int a = 0; a < 3; ++a) {
      // A step is at most 2^15, or 1/32 once scaled. The walk needs no clamp against integer
      // overflow: the largest chunk holds about 6150 vertices, so a coordinate moves by less than
      // 2^28 in all.
      p[a] += int32_t(r.Below(1 << 16)) - (1 << 15);
      PutF32(vertex + 4 * a, float(p[a]) * (1.0f / 1048576.0f));
      // The clamp keeps the scaled component within -1 to 1. Dividing by 2 and multiplying again
      // drops the lowest bit towards zero, so 5 becomes 4 and -5 becomes -4.
      n[a] = std::clamp((n[a] + int32_t(r.Below(1 << 20)) - (1 << 19)) / 2 * 2, -(1 << 23), 1 << 23);
      PutF32(vertex + 12 + 4 * a, float(n[a]) * (1.0f / 8388608.0f));
    }
    // The mask wraps the walk at both ends: a value of -1 becomes 2^22 - 1. Scaled by 1/2^22, the
    // coordinate stays at or above 0 and below 1.
    u = (u + int32_t(r.Below(1 << 14)) - (1 << 13)) & ((1 << 22) - 1);
    v = (v + int32_t(r.Below(1 << 14)) - (1 << 13)) & ((1 << 22) - 1);
    PutF32(vertex + 24, float(u) * (1.0f / 4194304.0f));
    PutF32(vertex + 28, float(v) * (1.0f / 4194304.0f));
    std::memcpy(out + at, vertex, 32);
  }
  // Each index lies within 5 of a base that moves up by one about every third time, so
  // neighbouring indexes are close and often equal, which gives a compressor something to find.
  uint32_t base = 0;
  for (; at + 2 <= length; at += 2) {
    uint16_t index = uint16_t(base + r.Below(6));
    if (r.Below(3) == 0) base += 1;
    std::memcpy(out + at, &index, 2);
  }
  // An odd length leaves one byte that no index fills. It has to be written, because the buffer
  // may still hold the content of an earlier file.
  if (at < length) out[at] = 0;
}

// Index patterns that smooth gradients give block-compressed textures.
const uint32_t kBlockPatterns[16] = {0x00000000u, 0x55555555u, 0xAAAAAAAAu, 0xFFFFFFFFu, 0xE4E4E4E4u, 0x1B1B1B1Bu,
                                     0x50505050u, 0x05050505u, 0xA5A5A5A5u, 0x5A5A5A5Au, 0x00FF00FFu, 0xFF00FF00u,
                                     0x0000FFFFu, 0xFFFF0000u, 0x44444444u, 0x11111111u};

// 8-byte blocks as block-compressed textures hold them: two 5:6:5 end colours,
// the first following a gradient across the image, and 2-bit indexes; a fifth of
// the blocks repeat their neighbour, as flat areas do.
void MakeTexture(Random& r, uint8_t* out, uint64_t length) {
  // The width is a power of two, at least 16 blocks. The row number wraps at the same width, so
  // the gradient repeats in squares down a long chunk.
  uint32_t width = 1u << r.Between(4, 9);  // blocks per row
  uint32_t baseR = uint32_t(r.Below(32)), baseG = uint32_t(r.Below(64)), baseB = uint32_t(r.Below(32));
  uint8_t block[8] = {};
  uint64_t index = 0;
  for (uint64_t at = 0; at < length; at += 8, ++index) {
    // When this test fails, block still holds the previous block, and that is what gets copied
    // again. If the very first block is skipped, it comes out as zeros.
    if (r.Below(5) != 0) {
      uint32_t x = uint32_t(index % width), y = uint32_t(index / width % width);
      // Start colour plus gradient plus a little noise, wrapped to the channel's 5 bits. With
      // baseR 10, x at half the width and a draw of 3, this is 10 + 15 + 3 = 28.
      uint32_t red = (baseR + x * 31 / width + uint32_t(r.Below(8))) & 31;
      uint32_t green = (baseG + y * 63 / width + uint32_t(r.Below(16))) & 63;
      uint32_t blue = (baseB + (x + y) * 15 / width + uint32_t(r.Below(8))) & 31;
      uint16_t c0 = uint16_t(red << 11 | green << 5 | blue);
      uint16_t c1 = uint16_t(r.Next());
      std::memcpy(block, &c0, 2);
      std::memcpy(block + 2, &c1, 2);
      // A quarter of the new blocks take one of the regular index patterns; the others get random
      // indexes, which hardly compress.
      PutU32(block + 4, r.Below(4) == 0 ? kBlockPatterns[r.Below(16)] : uint32_t(r.Next()));
    }
    // The last block is cut when the length is not a multiple of 8.
    std::memcpy(out + at, block, std::min<uint64_t>(8, length - at));
  }
}

void MakeNoise(Random& r, uint8_t* out, uint64_t length) {
  uint64_t at = 0;
  for (; at + 8 <= length; at += 8) {
    uint64_t word = r.Next();
    std::memcpy(out + at, &word, 8);
  }
  // The tail of 0 to 7 bytes. The word is drawn even when there is no tail, so leaving it out in
  // that case would shift the bytes of the chunks that follow in the same file.
  uint64_t word = r.Next();
  std::memcpy(out + at, &word, length - at);
}

// 48-byte records: id, kind, a float position, flags, a parameter, a short name
// and zero padding; now and then a zeroed reserve block.
void MakeRecords(Random& r, uint8_t* out, uint64_t length) {
  uint32_t id = uint32_t(r.Below(1 << 16));
  int32_t pos[3] = {0, 0, 0};
  uint8_t record[48];
  for (uint64_t at = 0; at < length;) {
    // The gap can have any length in its range, so records after it need not lie at multiples of
    // 48 from the chunk's start.
    if (r.Below(64) == 0) {
      uint64_t gap = std::min<uint64_t>(length - at, r.Between(64, 2048));
      std::memset(out + at, 0, gap);
      at += gap;
      continue;
    }
    // The record buffer is reused. Without this, the end of a longer name from the record before
    // would show up behind a shorter one, and the last 8 bytes would be undefined.
    std::memset(record, 0, sizeof record);
    PutU32(record, id++);
    PutU32(record + 4, uint32_t(r.Below(8)));
    for (int a = 0; a < 3; ++a) {
      pos[a] += int32_t(r.Below(1 << 20)) - (1 << 19);
      PutF32(record + 8 + 4 * a, float(pos[a]) * (1.0f / 4096.0f));
    }
    // Keeps the low four bits of the two lowest bytes, so the field looks like sparse flags and
    // its upper half is zero.
    PutU32(record + 20, uint32_t(r.Next() & 0x0F0F));
    PutU32(record + 24, uint32_t(r.Below(100000)));
    // The 12 bytes include the terminator, so a longer word is cut to 11 letters and cannot run
    // into the padding at offset 40.
    std::snprintf(reinterpret_cast<char*>(record + 28), 12, "%s", kWords[SkewedWord(r)]);
    uint64_t n = std::min<uint64_t>(sizeof record, length - at);
    std::memcpy(out + at, record, n);
    at += n;
  }
}

// Each maker has to fill exactly length bytes. The callers reuse their buffers and do not clear
// them, so a byte left out would keep old content and make the file depend on which thread wrote
// what before.
void MakeChunk(ContentKind kind, Random& r, uint8_t* out, uint64_t length) {
  switch (kind) {
    case ContentKind::Text: MakeText(r, out, length); break;
    case ContentKind::Floats: MakeFloats(r, out, length); break;
    case ContentKind::Texture: MakeTexture(r, out, length); break;
    case ContentKind::Noise: MakeNoise(r, out, length); break;
    case ContentKind::Records: MakeRecords(r, out, length); break;
    case ContentKind::Zeros: std::memset(out, 0, length); break;
  }
}

// FNV-1a over n bytes. The running hash is passed in and returned, so fields can be chained one
// after another.
uint64_t Fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Spreads `target` bytes over files whose raw weights are given, none over cap;
// what a capped file cannot take goes to the others in proportion.
void FillLarge(std::vector<uint64_t>& sizes, const std::vector<uint64_t>& weights, uint64_t target, uint64_t cap) {
  size_t n = weights.size();
  std::vector<bool> capped(n, false);
  // Each round shares the room left among the uncapped files and starts again if one of them went
  // over. With target 100, cap 50 and weights 8, 1, 1 the first round gives 80, 10, 10 and caps
  // the first file; the second shares the other 50 as 25 and 25. A repeated round has capped at
  // least one more file, so the loop ends.
  for (;;) {
    uint64_t freeWeight = 0, cappedBytes = 0;
    for (size_t i = 0; i < n; ++i) {
      if (capped[i]) cappedBytes += cap;
      else freeWeight += weights[i];
    }
    // All files are at the cap, so there is no one left to take more and the total stays at n
    // times cap, which may be below the target. This also avoids a division by zero below.
    if (freeWeight == 0) {
      for (size_t i = 0; i < n; ++i) sizes[i] = cap;
      return;
    }
    uint64_t room = target > cappedBytes ? target - cappedBytes : 0;
    bool changed = false;
    uint64_t given = cappedBytes;
    for (size_t i = 0; i < n; ++i) {
      if (capped[i]) {
        sizes[i] = cap;
        continue;
      }
      // The product is taken in 128 bits, since a weight of many megabytes times a very large room
      // could exceed 64. The division rounds down, so the shares cannot add up to more than the
      // room.
      sizes[i] = uint64_t((unsigned __int128)(weights[i]) * room / freeWeight);
      if (sizes[i] > cap) {
        capped[i] = true;
        changed = true;
      }
      given += sizes[i];
    }
    // This round's sizes were computed before the new cap was known, so they are thrown away.
    if (changed) continue;
    // The rounding remainder, a byte per file, keeps the total exact.
    for (size_t i = 0; i < n && given < target; ++i) {
      if (!capped[i] && sizes[i] < cap) {
        sizes[i] += 1;
        given += 1;
      }
    }
    return;
  }
}

}  // namespace

const char* ContentKindName(ContentKind kind) {
  // The order has to match the ContentKind values, as the kind is used directly as the index.
  static const char* const kNames[] = {"text", "floats", "texture", "noise", "records", "zeros"};
  return kNames[int(kind)];
}

// Decides folders, sizes, types, names and seeds without touching the disk. One generator serves
// all the steps in turn, so an extra or moved draw changes everything planned after it. The
// requested total is a goal: the plan's own total is summed from the final sizes and can come out
// lower when the few large files all reach the cap.
CorpusPlan PlanCorpus(const CorpusOptions& options) {
  CorpusPlan plan;
  Random r(Mix(options.seed, 0));
  uint32_t fileCount = std::max<uint32_t>(options.files, 10);

  // Folders: the top-level categories, then subfolders hung under random parents.
  struct Folder {
    std::string path;
    uint32_t depth;
  };
  std::vector<Folder> folders;
  // The root has to stay at index 0. Later draws skip it with 1 + Below(size - 1), so new
  // subfolders go under a named folder, and files reach the root only through their own separate
  // draw.
  folders.push_back({"", 0});
  for (const char* top : kTopFolders) folders.push_back({top, 1});
  uint32_t folderTarget = std::max<uint32_t>(uint32_t(folders.size()) + 4, fileCount / 10);
  std::set<std::string> taken;
  for (const Folder& f : folders) taken.insert(f.path);
  // A draw is rejected when it is too deep, too long or already taken, so the attempts are
  // bounded; the plan may then end up with fewer folders than folderTarget.
  for (uint32_t attempt = 0; folders.size() < folderTarget && attempt < folderTarget * 20; ++attempt) {
    const Folder& parent = folders[1 + r.Below(folders.size() - 1)];
    if (parent.depth >= 5) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%s%02u", kFolderStems[r.Below(20)], unsigned(r.Below(40)));
    std::string path = parent.path + "/" + name;
    if (path.size() > kMaxFolderPath || taken.count(path) != 0) continue;
    taken.insert(path);
    // parent refers into this same vector, which push_back may move. Its depth is read while the
    // argument is built, before that can happen, and parent must not be used afterwards.
    folders.push_back({path, parent.depth + 1});
  }

  // Size classes: 80% small, 16% medium, the rest large, in shuffled order.
  uint32_t large = std::max<uint32_t>(1, fileCount * 4 / 100);
  // Integer shares: the minimum of 10 files gives 1 large, 1 medium and 8 small.
  uint32_t medium = fileCount * 16 / 100;
  std::vector<uint8_t> classes(fileCount, kSmall);
  for (uint32_t i = 0; i < large; ++i) classes[i] = kLarge;
  for (uint32_t i = large; i < large + medium; ++i) classes[i] = kMedium;
  // A Fisher-Yates shuffle. Without it the low file indexes, which appear in the names, would all
  // belong to the large files.
  for (uint32_t i = fileCount - 1; i > 0; --i) std::swap(classes[i], classes[r.Below(i + 1)]);

  uint64_t target = options.totalBytes;
  uint64_t cap = target * 39 / 1000;  // a margin under 4% of the total
  std::vector<uint64_t> sizes(fileCount, 0);
  std::vector<uint64_t> largeWeights;
  std::vector<uint32_t> largeIndex;
  uint64_t smallAndMedium = 0;
  bool madeEmpty = false;
  for (uint32_t i = 0; i < fileCount; ++i) {
    if (classes[i] == kSmall) {
      // A few files under 1 KB and one empty file, as real folders have.
      if (!madeEmpty) {
        sizes[i] = 0;
        madeEmpty = true;
      } else {
        sizes[i] = r.Below(20) == 0 ? OctaveSize(r, 7, 9) : OctaveSize(r, 10, 15);
      }
    } else if (classes[i] == kMedium) {
      sizes[i] = OctaveSize(r, 16, 19);
    } else {
      // Octaves of 1 to 16 MB weighted 8:4:2:1, a Pareto-like tail.
      uint64_t pick = r.Below(15);
      int octave = pick < 8 ? 20 : pick < 12 ? 21 : pick < 14 ? 22 : 23;
      // This is a weight, not yet a size. FillLarge keeps the proportions between the large files
      // but scales them to the bytes that remain.
      largeWeights.push_back((uint64_t(1) << octave) + r.Below(uint64_t(1) << octave));
      largeIndex.push_back(i);
      continue;
    }
    // A tiny corpus can have a cap below the usual small and medium sizes, so they are held to it
    // as well.
    sizes[i] = std::min(sizes[i], cap);
    smallAndMedium += sizes[i];
  }
  // A small corpus with many files: shrink the small and medium ones so that the
  // large files still hold about 40% of the bytes.
  if (smallAndMedium > target / 100 * 60) {
    // The old sum is kept as the divisor while the new one is built up. With want 60 and had 90, a
    // file of 30 becomes 20. The sum is taken again from the rounded sizes, so that the large
    // files receive exactly what is left.
    uint64_t want = target / 100 * 60, had = smallAndMedium;
    smallAndMedium = 0;
    for (uint32_t i = 0; i < fileCount; ++i) {
      if (classes[i] == kLarge) continue;
      sizes[i] = uint64_t((unsigned __int128)(sizes[i]) * want / had);
      smallAndMedium += sizes[i];
    }
  }
  std::vector<uint64_t> largeSizes(largeWeights.size(), 0);
  FillLarge(largeSizes, largeWeights, target > smallAndMedium ? target - smallAndMedium : 0, cap);
  for (size_t k = 0; k < largeIndex.size(); ++k) sizes[largeIndex[k]] = largeSizes[k];

  // Types and names. A name is the folder, the type's prefix and the file's index,
  // which keeps every path unique and well under the entry name limit.
  plan.files.resize(fileCount);
  std::set<std::string> folderSet;
  for (uint32_t i = 0; i < fileCount; ++i) {
    CorpusFile& file = plan.files[i];
    const TypeProfile& profile = kProfiles[PickProfile(r, classes[i])];
    // Files at the root are rare; most sit a few folders down.
    const Folder& folder = r.Below(50) == 0 ? folders[0] : folders[1 + r.Below(folders.size() - 1)];
    char base[32];
    // The index makes the name unique whatever the folder and the random suffix; file 12 of type
    // rMessage might be msg0012_07.
    std::snprintf(base, sizeof base, "%s%04u_%02u", profile.prefix, unsigned(i), unsigned(r.Below(100)));
    std::string entryName = folder.path.empty() ? std::string(base) : folder.path + "/" + base;
    // With the present limits this does not cut: a 44-character folder, a slash, a 3-letter
    // prefix, a 10-digit index and the suffix make 61. A longer prefix or folder limit could bring
    // the cut into play and cost names their unique part.
    if (entryName.size() > kMaxEntryName) entryName.resize(kMaxEntryName);
    file.path = entryName + "." + profile.typeName;
    file.size = sizes[i];
    file.typeCode = TypeCodeOf(profile.typeName);
    // Each file has its own seed, so it can be made alone, on any thread and in any order. The
    // offset of 1000 keeps these tags clear of the 0 that seeds the plan.
    file.seed = Mix(options.seed, 1000 + i);
    plan.totalBytes += file.size;
    plan.largestFile = std::max(plan.largestFile, file.size);
    plan.maxDepth = std::max(plan.maxDepth, folder.depth);
    if (!folder.path.empty()) folderSet.insert(folder.path);
    // Replays only the layout, so the totals per kind cost no content.
    ForEachChunk(file, [&](ContentKind kind, uint64_t, uint64_t length) { plan.kindBytes[int(kind)] += length; });
  }
  // Count every folder on the way to a used one, as the file system will hold them.
  std::set<std::string> allFolders;
  for (const std::string& f : folderSet) {
    // For a/b/c this adds a and a/b, and the insert after the loop adds a/b/c itself.
    for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) {
      allFolders.insert(f.substr(0, slash));
    }
    allFolders.insert(f);
  }
  plan.folders = uint32_t(allFolders.size());
  return plan;
}

void MakeFileContent(const CorpusFile& file, std::vector<uint8_t>& out) {
  out.resize(file.size);
  // One stream runs through all the chunks in order, so a chunk's bytes depend on those before it
  // and the file has to be made from its start.
  Random bytes(Mix(file.seed, 2));
  ForEachChunk(file, [&](ContentKind kind, uint64_t offset, uint64_t length) {
    MakeChunk(kind, bytes, out.data() + offset, length);
  });
}

std::string PlanStamp(const CorpusOptions& options, const CorpusPlan& plan) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const CorpusFile& f : plan.files) {
    // The + 1 takes in the string's terminator, which marks where the path ends and the size
    // begins. The hash covers the plan and not the bytes, so a change in how content is made shows
    // up only through the version number.
    h = Fnv(h, f.path.data(), f.path.size() + 1);
    h = Fnv(h, &f.size, sizeof f.size);
    h = Fnv(h, &f.seed, sizeof f.seed);
  }
  char text[256];
  std::snprintf(text, sizeof text, "lumoarc bench corpus v%d seed=%llu files=%zu bytes=%llu plan=%016llx\n",
                kGeneratorVersion, (unsigned long long)options.seed, plan.files.size(),
                (unsigned long long)plan.totalBytes, (unsigned long long)h);
  return text;
}

namespace {

constexpr uint8_t kLargeMix[kContentKindCount] = {0, 0, 50, 50, 0, 0};  // texture and movie data

// Each segment has its own seed and can be made without the ones before it, which is what lets
// WriteLargeFile share them out among threads.
uint64_t SegmentSeed(const LargeFilePlan& plan, uint64_t segment) { return Mix(plan.seed, 1 + segment); }

template <typename Visit>
void ForEachLargeChunk(const LargeFilePlan& plan, uint64_t segment, Visit visit) {
  uint64_t start = segment * kLargeSegmentBytes;
  // The last segment takes what is left. Offsets passed to visit count from the start of the
  // segment, not of the file.
  uint64_t length = std::min(kLargeSegmentBytes, plan.size - start);
  ForEachChunkOfMix(kLargeMix, SegmentSeed(plan, segment), length, visit);
}

}  // namespace

LargeFilePlan PlanLargeFile(uint64_t seed, uint64_t size) {
  LargeFilePlan plan;
  // The size is part of the seed, so files of two sizes have different content and the smaller is
  // not just the start of the larger.
  plan.seed = Mix(seed, 0x4C61726765ull + size);
  plan.size = size;
  char name[64];
  // The number is the size in whole MiB: 1 GiB gives mov_large01024.rMovie.
  std::snprintf(name, sizeof name, "mov_large%05llu.rMovie", (unsigned long long)(size >> 20));
  plan.name = name;
  // Rounds up so that a partial last segment counts; a size of 0 gives no segments.
  uint64_t segments = (size + kLargeSegmentBytes - 1) / kLargeSegmentBytes;
  for (uint64_t s = 0; s < segments; ++s) {
    ForEachLargeChunk(plan, s,
                      [&](ContentKind kind, uint64_t, uint64_t length) { plan.kindBytes[int(kind)] += length; });
  }
  return plan;
}

std::string LargeFileStamp(const LargeFilePlan& plan) {
  char text[256];
  // Unlike PlanStamp there is no hash. The content also depends on the segment size and the large
  // mix, which are not in the text, so changing either needs a new generator version.
  std::snprintf(text, sizeof text, "lumoarc bench large file v%d seed=%016llx bytes=%llu name=%s\n", kGeneratorVersion,
                (unsigned long long)plan.seed, (unsigned long long)plan.size, plan.name.c_str());
  return text;
}

bool WriteLargeFile(const LargeFilePlan& plan, const std::string& path, unsigned threads, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  uint64_t segments = (plan.size + kLargeSegmentBytes - 1) / kLargeSegmentBytes;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<int> writeError{0};
  auto worker = [&] {
    std::vector<uint8_t> bytes;
    // The shared counter hands each segment to one thread. After a failure the other threads
    // finish the segment they are on and take no more.
    for (uint64_t s = next++; s < segments && !failed; s = next++) {
      uint64_t start = s * kLargeSegmentBytes;
      bytes.resize(std::min(kLargeSegmentBytes, plan.size - start));
      // Seeded by the segment and not by the thread, so the file comes out the same for any number
      // of threads.
      Random r(Mix(SegmentSeed(plan, s), 2));
      ForEachLargeChunk(plan, s, [&](ContentKind kind, uint64_t offset, uint64_t length) {
        MakeChunk(kind, r, bytes.data() + offset, length);
      });
      for (size_t done = 0; done < bytes.size();) {
        // pwrite takes the position with each call, so the threads can share one descriptor
        // without moving each other's file offset. It may write less than asked, hence the loop.
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(start + done));
        if (n <= 0) {
          // A return of 0 sets no errno, so it is reported as a full disk.
          writeError = n < 0 ? errno : ENOSPC;
          failed = true;
          break;
        }
        done += size_t(n);
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  // Some file systems report a write error only at close. An error already noted from a write is
  // kept.
  if (close(fd) != 0 && !failed) {
    writeError = errno;
    failed = true;
  }
  if (failed) error = "cannot write " + path + ": " + std::strerror(writeError);
  return !failed;
}

bool WriteCorpus(const CorpusPlan& plan, const std::string& root, unsigned threads, std::string& error) {
  // Folders first, parents before children (a set sorts a/b after a).
  std::set<std::string> folders;
  for (const CorpusFile& f : plan.files) {
    for (size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
      folders.insert(f.path.substr(0, slash));
    }
  }
  for (const std::string& folder : folders) {
    std::string path = root + "/" + folder;
    // A folder that already exists is accepted, so the corpus can be written over an earlier one.
    // root itself is not made here and has to exist.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "cannot make folder " + path + ": " + std::strerror(errno);
      return false;
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::string firstError;
  // firstError is a plain string, so only the thread that wins this flag may write it. The main
  // thread reads it after joining all workers.
  std::atomic_flag errorTaken = ATOMIC_FLAG_INIT;
  auto worker = [&] {
    std::vector<uint8_t> content;
    for (size_t i = next++; i < plan.files.size() && !failed; i = next++) {
      const CorpusFile& file = plan.files[i];
      MakeFileContent(file, content);
      std::string path = root + "/" + file.path;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      bool ok = fd >= 0;
      // An empty file skips the loop and is complete once it has been created.
      for (size_t done = 0; ok && done < content.size();) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) ok = false;
        else done += size_t(n);
      }
      // The descriptor is closed after a failed write too, and a failing close makes the file
      // count as failed.
      if (fd >= 0 && close(fd) != 0) ok = false;
      if (!ok) {
        if (!errorTaken.test_and_set()) firstError = "cannot write " + path + ": " + std::strerror(errno);
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  if (failed) error = firstError;
  return !failed;
}

}  // namespace bench
