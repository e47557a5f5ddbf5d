// The one place that speaks zlib: making an entry's stream from a file's bytes, inflating
// an entry exactly, checking one without keeping its bytes, telling whether a stored
// stream gives exactly a file's bytes, and comparing two entries' streams. No other file
// includes <zlib.h>.
//
// How a stream is made. A file of at most kBlockedStreamThreshold bytes (or any file when
// the caller asks for one call) is one deflate call with Z_FINISH over the whole file,
// after deflateInit at the level (15-bit window, memory level 8, default strategy) with a
// deflateBound output area. A larger file is made in blocks, so that its blocks can be
// compressed side by side and still give the same bytes at every thread count:
//   1. the two header bytes zlib writes for the level with a 15-bit window and no
//      dictionary (0x78 0xDA at level 9, 0x78 0x01 at level 1);
//   2. block k (kStreamBlockSize bytes, the last one the rest: 1 to kStreamBlockSize) as
//      its own raw deflate stream: deflateInit2(level, Z_DEFLATED, -15, 8,
//      Z_DEFAULT_STRATEGY); for every block but the first, deflateSetDictionary with the
//      32768 bytes of the file just before the block; one deflate over all of the block's
//      bytes with Z_SYNC_FLUSH (Z_FINISH for the last block) into an area of
//      BlockBound(block length) bytes, called again with more room if the area runs out;
//      deflateEnd;
//   3. the blocks' outputs in file order, then the Adler-32 of the whole file, 4 bytes
//      big-endian.
// The result is one ordinary zlib stream: every reader inflates it like any other.
#pragma once

#include <cstdint>
#include <functional>

#include "arc/ArcFormat.h"
#include "support/ByteBuffer.h"

enum class StreamStatus {
  Ok,
  Corrupt,   // (reading) the stream is bad, cannot start, or does not give exactly size bytes;
             // (making) a block number at or past the file's block count
  NoMemory,  // zlib or the output area could not get memory
  TooLarge,  // (making) the stream would not fit in 32 bits
};

// ---- Making streams ----

constexpr uint64_t kBlockedStreamThreshold = uint64_t(8) << 20;  // files larger are made in blocks
constexpr uint32_t kStreamBlockSize = uint32_t(1) << 20;
constexpr uint32_t kStreamDictionarySize = 32768;

// Whether a file of this size is made in blocks (unless the caller asks for one call).
inline bool MadeInBlocks(uint64_t fileSize) { return fileSize > kBlockedStreamThreshold; }
// The number of blocks of a file made in blocks: fileSize / kStreamBlockSize rounded up
// (0 for an empty file).
uint32_t StreamBlockCount(uint64_t fileSize);

// An upper bound on the one-call stream of n bytes at either level (deflateBound of the
// wrapper), without setting up a stream; more than 0xFFFFFFFF when n is that large.
uint64_t StreamBound(uint64_t n);
// An upper bound on the raw output of one block of n bytes (at most kStreamBlockSize),
// flushed with Z_SYNC_FLUSH or finished with Z_FINISH, with or without a dictionary.
uint32_t BlockBound(uint32_t n);

// Reports how many input bytes deflate has taken so far; called on the deflating thread.
using DeflateProgress = std::function<void(uint64_t consumed)>;

// The one-call stream of size bytes at input (level 9 or 1) into out, whose old bytes do
// not matter; out.size is the stream's length on Ok, 0 otherwise. With a progress
// callback the input is handed to deflate in pieces of 1 MiB, the callback running after
// each: the stream's bytes are exactly those of one call. NoMemory when zlib or out
// cannot get memory; TooLarge when the stream does not fit in the largest area out can
// hold (its bound, or at most 0xFFFFFFFF bytes).
StreamStatus DeflateWhole(int level, const uint8_t* input, uint32_t size, CByteBuffer& out,
                          const DeflateProgress& progress = nullptr);

// The two header bytes of a stream made in blocks.
void BlockedStreamHeader(int level, uint8_t header[2]);
// Block `block` of the file whose fileSize bytes are at file (only the block and the 32768
// bytes before it are read, in place): its raw deflate output into out (old bytes do not
// matter; out.size set on Ok, 0 otherwise) and the Adler-32 of the block's bytes (from 1)
// into *adler. Safe to call for different blocks on different threads, each with its own
// out. NoMemory when zlib or out cannot get memory; Corrupt when block is not below
// StreamBlockCount(fileSize).
StreamStatus DeflateBlock(int level, const uint8_t* file, uint64_t fileSize, uint32_t block, CByteBuffer& out,
                          uint32_t* adler);
// The same block from its window alone: the 32768 bytes before the block (none for
// block 0) followed by the block's bytes, BlockWindowLength(fileSize, block) bytes in
// all, which start BlockWindowOffset(block) bytes into the file. Gives exactly the
// bytes and checksum of DeflateBlock, so a caller may read each block's window from
// the file on its own instead of holding the file whole.
uint64_t BlockWindowOffset(uint32_t block);
uint32_t BlockWindowLength(uint64_t fileSize, uint32_t block);  // 0 past the last block
StreamStatus DeflateBlockWindow(int level, const uint8_t* window, uint64_t fileSize, uint32_t block,
                                CByteBuffer& out, uint32_t* adler);
// The Adler-32 of two pieces, first then second, from their own checksums (any length).
uint32_t CombineAdler(uint32_t first, uint32_t second, uint64_t secondLength);
// The 4-byte trailer: the whole file's Adler-32, big-endian.
void BlockedStreamTrailer(uint32_t adler, uint8_t trailer[4]);

// Puts a stream made in blocks together, for a caller that stores its pieces one after
// the other as they come: the header, each block's raw output in file order (its
// Adler-32 joined into the whole file's), then the trailer.
class CBlockedStream {
 public:
  CBlockedStream(int level, uint64_t fileSize);
  // The two header bytes, to store before block 0.
  const uint8_t* Header() const { return header_; }
  static constexpr uint32_t kHeaderSize = 2;
  // The next block's output (block 0, 1, ...) was stored: its length and Adler-32.
  void AddBlock(uint32_t length, uint32_t adler);
  // The four trailer bytes, to store after the last block: the whole file's Adler-32.
  const uint8_t* Trailer();
  static constexpr uint32_t kTrailerSize = 4;
  uint32_t BlockCount() const { return count_; }
  // The length of the whole stream: header, every block's output and trailer. More than
  // 0xFFFFFFFF when it would not fit an entry.
  uint64_t Length() const { return kHeaderSize + blocks_ + kTrailerSize; }

 private:
  uint64_t fileSize_;
  uint32_t count_;
  uint32_t next_ = 0;
  uint64_t blocks_ = 0;  // the blocks' output so far
  uint32_t adler_ = 1;
  uint8_t header_[kHeaderSize];
  uint8_t trailer_[kTrailerSize];
};

// The whole stream of a file held in memory, by the rule: in blocks (one after the
// other, on this thread) when blocks is true and the file is large enough, else one
// call. out's old bytes do not matter; out.size is the stream's length on Ok. NoMemory
// and TooLarge as for the calls it is made of.
StreamStatus DeflateFile(int level, const uint8_t* input, uint32_t size, bool blocks, CByteBuffer& out);

// ---- Reading streams ----

// Whether size is more than a stream of compressedSize bytes could inflate to (1032:1),
// or compressedSize is 0: such an entry is corrupt before anything is reserved for it.
bool EntryCannotInflate(const ArcEntry& entry);
// The bound of a whole archive of archiveSize bytes: entries whose stored bytes do not
// overlap can never claim more, together, than 1032 times the archive's size, so
// entries that claim more share their bytes to multiply them. The index of the entry
// at which the running total of the sizes of the count entries (of any type or name),
// in table order, passes that bound: it and every later entry are streams that cannot
// inflate, as for EntryCannotInflate. An entry that is refused on its own (its stored
// bytes outside the file, or EntryCannotInflate) adds nothing, as nothing is inflated
// for it. count when the total stays within the bound.
uint32_t FirstEntryPastArchiveBound(const ArcEntry* entries, uint32_t count, uint32_t archiveSize);

// Reports the bytes that one more piece of inflating gave; called on the inflating thread.
using InflateProgress = std::function<void(uint32_t gave)>;

// Inflates the entry's stored bytes (which must lie within the archive at `archive`)
// into out, whose old bytes do not matter: exactly entry.size bytes, one inflate call.
// Ok only when the stream ends (Z_STREAM_END, its Adler-32 checked) having produced
// exactly entry.size bytes; then out.size is entry.size (0 on any other result). Bytes
// after the stream's end are ignored. Corrupt when EntryCannotInflate (nothing is then
// reserved), when inflate cannot start, or for a bad or wrong-sized stream; NoMemory
// when out cannot grow. With a progress callback the output is made in pieces of 1 MiB,
// the callback running after each: the bytes and the result are those of one call.
StreamStatus InflateEntry(const uint8_t* archive, const ArcEntry& entry, CByteBuffer& out,
                          const InflateProgress& progress = nullptr);
// The same checks without keeping the inflated bytes (a small window is reused): Ok or
// Corrupt.
StreamStatus CheckEntry(const uint8_t* archive, const ArcEntry& entry);
// Whether the entry's stored stream passes exactly the checks of InflateEntry and gives
// exactly the size bytes at expected (entry.size must equal size, else false at once).
// Inflates in small pieces, compares each as it comes, and stops at the first piece that
// differs: it never inflates more than size bytes nor holds more than a small window.
// False too when inflate cannot start.
bool EntryGivesBytes(const uint8_t* archive, const ArcEntry& entry, const uint8_t* expected, uint32_t size);


// What comparing two entries' streams found: each side checked as CheckEntry checks it,
// and whether they give the same bytes.
struct EntryComparison {
  StreamStatus first = StreamStatus::Corrupt;   // Ok or Corrupt
  StreamStatus second = StreamStatus::Corrupt;  // Ok or Corrupt
  bool same = false;  // both Ok and the same size bytes; false whenever a side is Corrupt
};
// Inflates the stored streams of two entries (each lying within its archive) side by
// side in small pieces, comparing the pieces as they come. A difference (or two sizes
// that differ) ends the comparing, not the checks: each stream is still inflated to its
// end, so a corrupt side is told whatever the other holds, and a side that is corrupt
// (as for CheckEntry: EntryCannotInflate, inflate cannot start, a bad or wrong-sized
// stream) leaves the other still checked. Never holds more than two small windows.
EntryComparison CompareEntries(const uint8_t* firstArchive, const ArcEntry& first, const uint8_t* secondArchive,
                               const ArcEntry& second);
