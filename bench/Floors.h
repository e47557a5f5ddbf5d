// The one-thread floors the tool is measured against: what zlib alone costs to
// compress every corpus file at level 9, what inflating every stream of an archive
// and writing the files costs, and what packing again with the old streams reused
// costs, each done in this process on one thread.
// Each floor loads its input once (not timed) and then times one run per call,
// so that its runs can alternate with the tool's and share the same conditions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Corpus.h"

namespace bench {

// One in-memory deflate per file, as the packer does it (level 9, zlib wrapper,
// deflateBound output, one Z_FINISH call).
class CompressFloor {
 public:
  // Reads every corpus file; false with a message in error when one cannot be read.
  bool Load(const CorpusPlan& plan, const std::string& corpusRoot, std::string& error);
  // One timed pass over all files; false when zlib fails.
  bool RunOnce(double& seconds, std::string& error);
  uint64_t compressedBytes = 0;  // the streams' total of the last run

 private:
  std::vector<std::vector<uint8_t>> files_;
  std::vector<uint8_t> output_;
};

// An archive as read by the floor's own parser.
struct ParsedEntry {
  std::string path;  // name with '/' separators, a dot and the type name
  uint32_t compressedSize;
  uint32_t size;
  uint32_t offset;
};
bool ParseArchive(const std::vector<uint8_t>& image, std::vector<ParsedEntry>& entries, std::string& error);
// The same from the header and table alone, read from the file at path (its streams
// are not read, only checked to lie within the file).
bool ParseArchiveTable(const std::string& path, std::vector<ParsedEntry>& entries, std::string& error);

// Inflates every entry of the archive and writes it under outputRoot, which is
// made fresh and empty before each run (not timed).
class InflateFloor {
 public:
  bool Load(const std::string& archivePath, std::string& error);
  bool RunOnce(const std::string& outputRoot, double& seconds, std::string& error);

 private:
  std::vector<uint8_t> image_;
  std::vector<ParsedEntry> entries_;
  std::vector<uint8_t> output_;
};

// What a repack must do at the least, on one thread: read every file of the tree,
// inflate every stream of the old archive and compare it with its file, compress each
// file its old stream does not give (level 9, one call: the changed file is far under
// the block threshold), and write the new archive, header block, table and streams,
// to a file that is removed before each run (not timed). The old archive is read
// before the clock starts; its entries give the files, in its order.
class RepackFloor {
 public:
  bool Load(const std::string& oldArchivePath, std::string& error);
  bool RunOnce(const std::string& treeRoot, const std::string& outputPath, double& seconds, std::string& error);
  uint32_t recompressed = 0;  // files of the last run that their old stream did not give

 private:
  std::vector<uint8_t> image_;
  std::vector<ParsedEntry> entries_;
  std::vector<uint8_t> file_, inflated_, stream_, pending_;
};

}  // namespace bench
