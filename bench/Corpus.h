// The benchmark's corpus: a folder tree of resource files whose names, sizes and
// bytes follow from a seed alone. Every number is drawn with integer arithmetic
// from a generator of our own, so one seed gives the same bytes with any compiler,
// C library or machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// splitmix64: a small, fast generator whose output is fixed by its definition.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n > 0. The slight bias of the modulo does not matter here.
  uint64_t Below(uint64_t n) { return Next() % n; }
  // Uniform in [lo, hi].
  uint64_t Between(uint64_t lo, uint64_t hi) { return lo + Below(hi - lo + 1); }

 private:
  uint64_t state_;
};

// How a file's bytes are made; each compresses differently under zlib.
enum class ContentKind : uint8_t {
  Text,     // words from a word list, as messages and XML-like markup
  Floats,   // vertex-like float arrays: smooth walks with noisy low bits
  Texture,  // block-compressed texture data: 8-byte colour/index blocks
  Noise,    // already-compressed audio or video: incompressible
  Records,  // fixed-size records with small fields and zero padding
  Zeros,    // runs of zero bytes (padding, empty mip tails)
};
constexpr int kContentKindCount = 6;
const char* ContentKindName(ContentKind kind);

struct CorpusOptions {
  uint64_t seed = 1;
  uint64_t totalBytes = uint64_t(400) << 20;
  uint32_t files = 1600;
};

struct CorpusFile {
  std::string path;      // relative, '/' between folders, with the type extension
  uint64_t size = 0;
  uint32_t typeCode = 0;
  uint64_t seed = 0;     // seeds the file's content generator
};

struct CorpusPlan {
  std::vector<CorpusFile> files;
  uint64_t totalBytes = 0;
  uint64_t largestFile = 0;
  uint32_t folders = 0;
  uint32_t maxDepth = 0;   // folders between the root and the deepest file
  uint64_t kindBytes[kContentKindCount] = {};
};

// Names, sizes and types of every file; no bytes yet.
CorpusPlan PlanCorpus(const CorpusOptions& options);

// The bytes of one planned file (out is resized to file.size).
void MakeFileContent(const CorpusFile& file, std::vector<uint8_t>& out);

// A line that identifies the plan and its generator, kept beside the corpus so a
// later run can tell whether the folder already holds exactly this corpus.
std::string PlanStamp(const CorpusOptions& options, const CorpusPlan& plan);

// One large file, as a game's long movie or texture atlas: chunks of block-compressed
// texture data and of movie data (noise), half and half by chunk count, from the seed
// and the size alone. It is made in segments of kLargeSegmentBytes, each from its own
// generator, so that threads can make them side by side and give the same bytes.
constexpr uint64_t kLargeSegmentBytes = uint64_t(16) << 20;
struct LargeFilePlan {
  uint64_t seed = 0;
  uint64_t size = 0;
  std::string name;  // the file's name, with its type extension
  uint64_t kindBytes[kContentKindCount] = {};
};
LargeFilePlan PlanLargeFile(uint64_t seed, uint64_t size);
std::string LargeFileStamp(const LargeFilePlan& plan);
// Writes the file at path (replacing it) on `threads` threads. False with a message
// in error when it cannot be written.
bool WriteLargeFile(const LargeFilePlan& plan, const std::string& path, unsigned threads, std::string& error);

// Writes every file of the plan under root (which must exist and be empty), on
// `threads` threads. False with a message in error when a file cannot be written.
bool WriteCorpus(const CorpusPlan& plan, const std::string& root, unsigned threads, std::string& error);

}  // namespace bench
