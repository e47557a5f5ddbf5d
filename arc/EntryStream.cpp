// Every zlib call of the tool: the one-call and the blocked ways of making an entry's
// stream, and the ways of reading one (into a buffer, only checking it, comparing it
// with a file's bytes or with another entry's stream), which share one set of checks.
#include "arc/EntryStream.h"

// The input pointers zlib takes are then const, as the bytes behind them are.
#define ZLIB_CONST
#include <zlib.h>

#include "support/TestSeams.h"

#include <algorithm>
#include <cstring>

#include "arc/ArcReader.h"

namespace {

constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
// The pieces a progress callback sees.
constexpr uint32_t kProgressPiece = uint32_t(1) << 20;
// The inflated bytes that checking and comparing hold at a time.
constexpr uint32_t kInflatePiece = 32768;
// Adler-32 works modulo this prime; a combined checksum depends on the second length
// only modulo it.
constexpr uint64_t kAdlerBase = 65521;

bool SetupRefused(bool deflating) {
  bool (*refused)(bool) = Seams().streamSetup;
  return refused != nullptr && refused(deflating);
}

// What deflateBound returns for a stream set up with a 15-bit window and memory level 8
// (at any level), less the 6 bytes of the zlib wrapper: the raw data finished with
// Z_FINISH. Computed here in 64 bits, because deflateBound's own length is 32 bits on
// some systems.
uint64_t RawDeflateBound(uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 7; }

// A deflate stream that is ended whenever it was set up, on every way out.
struct Deflater {
  z_stream stream;
  bool started = false;

  Deflater() { std::memset(&stream, 0, sizeof stream); }
  ~Deflater() {
    if (started) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The zlib wrapper exactly as deflateInit makes it. False when it cannot start.
  bool StartWrapped(int level) {
    if (SetupRefused(true)) return false;
    started = deflateInit(&stream, level) == Z_OK;
    return started;
  }
  // A raw deflate stream with the same settings. False when it cannot start.
  bool StartRaw(int level) {
    if (SetupRefused(true)) return false;
    started = deflateInit2(&stream, level, Z_DEFLATED, -kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    return started;
  }
};

// An inflate stream over an entry's stored bytes, ended on every way out.
struct Inflater {
  z_stream stream;
  bool started = false;

  Inflater() { std::memset(&stream, 0, sizeof stream); }
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The zlib wrapper with a 15-bit window over the entry's stored bytes. False when
  // zlib cannot start (a lack of memory included).
  bool Start(const uint8_t* archive, const ArcEntry& entry) {
    if (SetupRefused(false)) return false;
    started = inflateInit(&stream) == Z_OK;
    stream.next_in = archive + entry.offset;
    stream.avail_in = entry.compressedSize;
    return started;
  }
};

// An entry's stream inflated a piece at a time into a window of its own, never more
// than entry.size bytes in all.
class PieceInflater {
 public:
  enum class Step {
    Piece,  // the window holds the next bytes (perhaps none); the stream goes on
    End,    // the window holds the last bytes (perhaps none): the stream ended, its
            // Adler-32 checked, having given exactly entry.size bytes
    Bad,    // anything else: a bad stream, one that ends early or goes on past size
  };

  // False when EntryCannotInflate or inflate cannot start: the stream is then bad.
  bool Start(const uint8_t* archive, const ArcEntry& entry) {
    size_ = entry.size;
    return !EntryCannotInflate(entry) && inflater_.Start(archive, entry);
  }
  // Inflates the next piece into Window(), its length into *got.
  Step Next(uint32_t* got) {
    z_stream& stream = inflater_.stream;
    uint32_t room = std::min(kInflatePiece, size_ - produced_);
    stream.next_out = window_;
    stream.avail_out = room;
    int result = inflate(&stream, Z_NO_FLUSH);
    *got = room - stream.avail_out;
    produced_ += *got;
    if (result == Z_STREAM_END) return produced_ == size_ ? Step::End : Step::Bad;
    // Z_BUF_ERROR: nothing more can happen, because the stored bytes ran out (a stream
    // cut short) or there is no room left (a stream going on past size). Any other
    // result than Z_OK is a bad stream.
    return result == Z_OK ? Step::Piece : Step::Bad;
  }
  const uint8_t* Window() const { return window_; }

 private:
  Inflater inflater_;
  uint32_t size_ = 0;
  uint32_t produced_ = 0;
  uint8_t window_[kInflatePiece];
};

// Inflates the entry in pieces of at most kInflatePiece bytes and never more than
// entry.size bytes in all, handing each piece to take(piece, offset, length), which
// returns false to stop there. True only when the stream ends (its Adler-32 checked)
// having given exactly entry.size bytes and take accepted every piece; false too when
// EntryCannotInflate or inflate cannot start.
template <typename Take>
bool InflateInPieces(const uint8_t* archive, const ArcEntry& entry, Take take) {
  PieceInflater pieces;
  if (!pieces.Start(archive, entry)) return false;
  uint32_t offset = 0;
  for (;;) {
    uint32_t got = 0;
    PieceInflater::Step step = pieces.Next(&got);
    if (step == PieceInflater::Step::Bad) return false;
    if (got != 0 && !take(pieces.Window(), offset, got)) return false;
    offset += got;
    if (step == PieceInflater::Step::End) return true;
  }
}

}  // namespace

uint32_t StreamBlockCount(uint64_t fileSize) {
  return uint32_t((fileSize + kStreamBlockSize - 1) / kStreamBlockSize);
}

uint64_t StreamBound(uint64_t n) {
  // The 2 header bytes and the 4 of the Adler-32.
  return RawDeflateBound(n) + 6;
}

uint32_t BlockBound(uint32_t n) {
  // RawDeflateBound covers the data finished with Z_FINISH: the last deflate block, marked
  // final, padded to a whole byte. Z_SYNC_FLUSH ends the data with the same blocks (the
  // last one not marked final) and then an empty stored block: 3 header bits, the padding
  // to a byte and 4 length bytes, so at most 1 + 4 bytes more than the Z_FINISH padding.
  // And when an area runs out exactly at the end of a flush, the next deflate call with
  // Z_SYNC_FLUSH writes one more empty stored block, byte-aligned: 5 more bytes. A
  // dictionary only adds matches, so it changes none of this.
  return uint32_t(RawDeflateBound(n) + 5 + 5);
}

StreamStatus DeflateWhole(int level, const uint8_t* input, uint32_t size, CByteBuffer& out,
                          const DeflateProgress& progress) {
  out.size = 0;
  Deflater deflater;
  if (!deflater.StartWrapped(level)) return StreamStatus::NoMemory;
  // The bound, or the largest area the buffer can hold when the bound passes 32 bits.
  const uint64_t largest = 0xFFFFFFFFull / out.granularity * out.granularity;
  const uint32_t area = uint32_t(std::min(StreamBound(size), largest));
  if (!out.ReserveDiscarding(area)) return StreamStatus::NoMemory;
  z_stream& stream = deflater.stream;
  stream.next_in = input;
  stream.next_out = out.data;
  stream.avail_out = area;
  int result = Z_OK;
  if (!progress) {
    stream.avail_in = size;
    result = deflate(&stream, Z_FINISH);
  } else {
    // deflate's output does not depend on how its input is handed over with Z_NO_FLUSH,
    // so the pieces give the bytes of one call. next_in moves on by itself.
    uint32_t consumed = 0;
    do {
      uint32_t piece = std::min(kProgressPiece, size - consumed);
      stream.avail_in = piece;
      result = deflate(&stream, piece == size - consumed ? Z_FINISH : Z_NO_FLUSH);
      consumed += piece - stream.avail_in;
      if (stream.avail_in != 0) break;  // the area is full before the input is taken
      progress(consumed);
    } while (consumed < size);
  }
  // Below 4 GiB of output the bound always suffices.
  if (result != Z_STREAM_END) return StreamStatus::TooLarge;
  out.size = area - stream.avail_out;
  return StreamStatus::Ok;
}

void BlockedStreamHeader(int level, uint8_t header[2]) {
  // As deflate writes it: method 8 with the window size, the level's class, no
  // dictionary, and check bits that make the pair a multiple of 31.
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned value = ((Z_DEFLATED + ((kWindowBits - 8) << 4)) << 8) | (levelFlags << 6);
  value += 31 - value % 31;
  header[0] = uint8_t(value >> 8);
  header[1] = uint8_t(value);
}

namespace {

// One block by the rule: n bytes at bytes, the 32768 bytes at dictionary before them
// (null for the first block), finished when last.
StreamStatus DeflateRawBlock(int level, const uint8_t* dictionary, const uint8_t* bytes, uint32_t n, bool last,
                             CByteBuffer& out, uint32_t* adler) {
  Deflater deflater;
  if (!deflater.StartRaw(level)) return StreamStatus::NoMemory;
  z_stream& stream = deflater.stream;
  // zlib copies the dictionary into its window: the file is read where it is.
  if (dictionary != nullptr && deflateSetDictionary(&stream, dictionary, kStreamDictionarySize) != Z_OK) {
    return StreamStatus::NoMemory;
  }
  // Always this area, whatever out already holds, so the bytes never depend on it.
  const uint32_t area = BlockBound(n);
  if (!out.ReserveDiscarding(area)) return StreamStatus::NoMemory;
  stream.next_in = bytes;
  stream.avail_in = n;
  stream.next_out = out.data;
  stream.avail_out = area;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    int result = deflate(&stream, flush);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) return StreamStatus::NoMemory;  // a stream zlib could not keep going
    if (!last && stream.avail_out != 0) break;           // the flush is complete
    // The area ran out (the bound leaves room, so this is only a safeguard): the same
    // call again with another area's worth of room, keeping what is written.
    uint32_t written = uint32_t(stream.next_out - out.data);
    if (uint64_t(written) + area > 0xFFFFFFFFull || !out.Reserve(written + area)) {
      return StreamStatus::NoMemory;
    }
    stream.next_out = out.data + written;
    stream.avail_out = area;
  }
  *adler = uint32_t(adler32(1, bytes, n));
  out.size = uint32_t(stream.next_out - out.data);
  return StreamStatus::Ok;
}

}  // namespace

StreamStatus DeflateBlock(int level, const uint8_t* file, uint64_t fileSize, uint32_t block, CByteBuffer& out,
                          uint32_t* adler) {
  out.size = 0;
  const uint32_t count = StreamBlockCount(fileSize);
  if (block >= count) return StreamStatus::Corrupt;
  const uint64_t start = uint64_t(block) * kStreamBlockSize;
  const uint32_t n = uint32_t(std::min<uint64_t>(kStreamBlockSize, fileSize - start));
  // Every block after the first is at least kStreamBlockSize bytes into the file.
  const uint8_t* dictionary = block > 0 ? file + start - kStreamDictionarySize : nullptr;
  return DeflateRawBlock(level, dictionary, file + start, n, block + 1 == count, out, adler);
}

uint64_t BlockWindowOffset(uint32_t block) {
  return block == 0 ? 0 : uint64_t(block) * kStreamBlockSize - kStreamDictionarySize;
}

uint32_t BlockWindowLength(uint64_t fileSize, uint32_t block) {
  const uint32_t count = StreamBlockCount(fileSize);
  if (block >= count) return 0;
  const uint64_t start = uint64_t(block) * kStreamBlockSize;
  return uint32_t(std::min<uint64_t>(kStreamBlockSize, fileSize - start) + (block > 0 ? kStreamDictionarySize : 0));
}

StreamStatus DeflateBlockWindow(int level, const uint8_t* window, uint64_t fileSize, uint32_t block,
                                CByteBuffer& out, uint32_t* adler) {
  out.size = 0;
  const uint32_t count = StreamBlockCount(fileSize);
  if (block >= count) return StreamStatus::Corrupt;
  const uint32_t n = BlockWindowLength(fileSize, block) - (block > 0 ? kStreamDictionarySize : 0);
  if (block == 0) return DeflateRawBlock(level, nullptr, window, n, count == 1, out, adler);
  return DeflateRawBlock(level, window, window + kStreamDictionarySize, n, block + 1 == count, out, adler);
}

uint32_t CombineAdler(uint32_t first, uint32_t second, uint64_t secondLength) {
  // zlib's length parameter is 32 bits on some systems; reduced modulo the prime it
  // always fits and gives the same checksum.
  return uint32_t(adler32_combine(first, second, z_off_t(secondLength % kAdlerBase)));
}

void BlockedStreamTrailer(uint32_t adler, uint8_t trailer[4]) {
  trailer[0] = uint8_t(adler >> 24);
  trailer[1] = uint8_t(adler >> 16);
  trailer[2] = uint8_t(adler >> 8);
  trailer[3] = uint8_t(adler);
}

CBlockedStream::CBlockedStream(int level, uint64_t fileSize) : fileSize_(fileSize), count_(StreamBlockCount(fileSize)) {
  BlockedStreamHeader(level, header_);
}

void CBlockedStream::AddBlock(uint32_t length, uint32_t adler) {
  uint64_t start = uint64_t(next_) * kStreamBlockSize;
  adler_ = CombineAdler(adler_, adler, std::min<uint64_t>(kStreamBlockSize, fileSize_ - start));
  blocks_ += length;
  next_ += 1;
}

const uint8_t* CBlockedStream::Trailer() {
  BlockedStreamTrailer(adler_, trailer_);
  return trailer_;
}

StreamStatus DeflateFile(int level, const uint8_t* input, uint32_t size, bool blocks, CByteBuffer& out) {
  if (!blocks || !MadeInBlocks(size)) return DeflateWhole(level, input, size, out);
  out.size = 0;
  CBlockedStream stream(level, size);
  uint64_t area = CBlockedStream::kHeaderSize + CBlockedStream::kTrailerSize +
                  uint64_t(stream.BlockCount()) * BlockBound(kStreamBlockSize);
  if (area > 0xFFFFFFFFull) return StreamStatus::TooLarge;
  if (!out.ReserveDiscarding(uint32_t(area))) return StreamStatus::NoMemory;
  std::memcpy(out.data, stream.Header(), CBlockedStream::kHeaderSize);
  uint32_t length = CBlockedStream::kHeaderSize;
  CByteBuffer block(1);
  for (uint32_t k = 0; k < stream.BlockCount(); ++k) {
    uint32_t blockAdler = 1;
    StreamStatus status = DeflateBlockWindow(level, input + BlockWindowOffset(k), size, k, block, &blockAdler);
    if (status != StreamStatus::Ok) return status;
    std::memcpy(out.data + length, block.data, block.size);
    length += block.size;
    stream.AddBlock(block.size, blockAdler);
  }
  std::memcpy(out.data + length, stream.Trailer(), CBlockedStream::kTrailerSize);
  out.size = length + CBlockedStream::kTrailerSize;
  return StreamStatus::Ok;
}

bool EntryCannotInflate(const ArcEntry& entry) {
  // No stream inflates to more than 1032 times its length, and an empty one is no
  // stream at all.
  return entry.compressedSize == 0 || uint64_t(entry.size) > kMaxInflateRatio * entry.compressedSize;
}

uint32_t FirstEntryPastArchiveBound(const ArcEntry* entries, uint32_t count, uint32_t archiveSize) {
  const uint64_t bound = kMaxInflateRatio * archiveSize;
  uint64_t total = 0;  // 65535 sizes of 32 bits: no wrap
  for (uint32_t i = 0; i < count; ++i) {
    const ArcEntry& entry = entries[i];
    // An entry refused on its own is never inflated: its size claims nothing.
    if (EntryCannotInflate(entry) || !ArcEntryInBounds(entry, archiveSize)) continue;
    total += entry.size;
    if (total > bound) return i;
  }
  return count;
}

StreamStatus InflateEntry(const uint8_t* archive, const ArcEntry& entry, CByteBuffer& out,
                          const InflateProgress& progress) {
  out.size = 0;
  if (EntryCannotInflate(entry)) return StreamStatus::Corrupt;
  if (!out.ReserveDiscarding(entry.size)) return StreamStatus::NoMemory;
  Inflater inflater;
  if (!inflater.Start(archive, entry)) return StreamStatus::Corrupt;
  z_stream& stream = inflater.stream;
  // zlib refuses a null output area, which a buffer of 0 bytes may have.
  uint8_t empty = 0;
  stream.next_out = out.data != nullptr ? out.data : &empty;
  int result = Z_OK;
  if (!progress) {
    stream.avail_out = entry.size;
    result = inflate(&stream, Z_FINISH);
  } else {
    // The output area handed over a piece at a time ends where the one call's ends, and
    // inflate's bytes do not depend on how the area is handed over; next_out moves on by
    // itself. A piece that gives nothing with no room left is the one call's end too.
    uint32_t produced = 0;
    do {
      uint32_t piece = std::min(kProgressPiece, entry.size - produced);
      stream.avail_out = piece;
      result = inflate(&stream, Z_NO_FLUSH);
      uint32_t gave = piece - stream.avail_out;
      produced += gave;
      if (gave != 0) progress(gave);
    } while (result == Z_OK && (produced < entry.size || stream.avail_in != 0));
    stream.avail_out = entry.size - produced;
  }
  // Room left over is a stream that ends early; one that goes on past size stops with
  // Z_BUF_ERROR.
  if (result != Z_STREAM_END || stream.avail_out != 0) return StreamStatus::Corrupt;
  out.size = entry.size;
  return StreamStatus::Ok;
}

StreamStatus CheckEntry(const uint8_t* archive, const ArcEntry& entry) {
  auto count = [](const uint8_t*, uint32_t, uint32_t) { return true; };
  return InflateInPieces(archive, entry, count) ? StreamStatus::Ok : StreamStatus::Corrupt;
}

bool EntryGivesBytes(const uint8_t* archive, const ArcEntry& entry, const uint8_t* expected, uint32_t size) {
  if (entry.size != size) return false;
  auto same = [expected](const uint8_t* piece, uint32_t offset, uint32_t length) {
    return std::memcmp(piece, expected + offset, length) == 0;
  };
  return InflateInPieces(archive, entry, same);
}

EntryComparison CompareEntries(const uint8_t* firstArchive, const ArcEntry& first, const uint8_t* secondArchive,
                               const ArcEntry& second) {
  // Each side: its inflater, the bytes of its window not yet compared, and whether its
  // stream is over (ended well or bad).
  struct Side {
    PieceInflater pieces;
    uint32_t at = 0;
    uint32_t left = 0;
    bool over = false;
    bool ok = false;
  };
  Side sides[2];
  sides[0].over = !sides[0].pieces.Start(firstArchive, first);
  sides[1].over = !sides[1].pieces.Start(secondArchive, second);
  bool comparing = first.size == second.size;
  while (!sides[0].over || !sides[1].over || (comparing && (sides[0].left != 0 || sides[1].left != 0))) {
    for (Side& side : sides) {
      if (side.over || side.left != 0) continue;
      PieceInflater::Step step = side.pieces.Next(&side.left);
      side.at = 0;
      side.over = step != PieceInflater::Step::Piece;
      side.ok = step == PieceInflater::Step::End;
    }
    if (comparing) {
      uint32_t n = std::min(sides[0].left, sides[1].left);
      if (n != 0) {
        comparing = std::memcmp(sides[0].pieces.Window() + sides[0].at, sides[1].pieces.Window() + sides[1].at, n) == 0;
        for (Side& side : sides) {
          side.at += n;
          side.left -= n;
        }
      } else if ((sides[0].left == 0 && sides[0].over && sides[1].left != 0) ||
                 (sides[1].left == 0 && sides[1].over && sides[0].left != 0)) {
        // One side has given all it will and the other has more: the one that ended is
        // short (bad), as both claim the same size.
        comparing = false;
      }
    }
    // Once they differ, the rest of each stream is only checked.
    if (!comparing) sides[0].left = sides[1].left = 0;
  }
  EntryComparison result;
  result.first = sides[0].ok ? StreamStatus::Ok : StreamStatus::Corrupt;
  result.second = sides[1].ok ? StreamStatus::Ok : StreamStatus::Corrupt;
  result.same = comparing && sides[0].ok && sides[1].ok;
  return result;
}
