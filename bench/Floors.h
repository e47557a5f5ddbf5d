// The one-thread floors the tool is measured against: what zlib alone costs to
// compress every corpus file at level 9, and what inflating every stream of an
// archive and writing the files costs, each done in this process on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Corpus.h"

namespace bench {

// One in-memory deflate per file, as the packer does it (level 9, zlib wrapper,
// deflateBound output, one Z_FINISH call). The files are read before the clock
// starts. seconds gets one figure per run.
bool CompressFloor(const CorpusPlan& plan, const std::string& corpusRoot, int runs, std::vector<double>& seconds,
                   uint64_t& compressedBytes, std::string& error);

// An archive as read by the floor's own parser.
struct ParsedEntry {
  std::string path;  // name with '/' separators, a dot and the type name
  uint32_t compressedSize;
  uint32_t size;
  uint32_t offset;
};
bool ParseArchive(const std::vector<uint8_t>& image, std::vector<ParsedEntry>& entries, std::string& error);

// Inflates every entry of the archive (loaded before the clock starts) and writes
// it under outputRoot, made fresh and empty before each run.
bool InflateFloor(const std::string& archivePath, const std::string& outputRoot, int runs,
                  std::vector<double>& seconds, std::string& error);

}  // namespace bench
