// A byte-level archive builder for tests, written apart from the tool's packer so
// that tests can make any archive, valid or not: every header and entry field can be
// set by hand, streams can be placed anywhere, and the zlib helpers below make
// streams at any level, in the wrong wrapper, or corrupt.
//
//   test::ArcBuilder arc;                                  // data right after the table
//   arc.Add("stage\\a01", 0x241F5DEB, test::Bytes("hello"));
//   arc.AddRecord("bad", 0x241F5DEB, 10, 20, 0xFFFFFFF0);  // fields only, no data
//   arc.Write(dir / "a.arc");
//
// With ArcLayout::Writer the bytes match what the tool's own writer lays out (header
// block rounded up to 32768 bytes, zero padding, streams back to back in table
// order), so pack tests can build the expected archive byte for byte.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/TestUtil.h"

namespace test {

using ByteVector = std::vector<uint8_t>;

// The bytes of a text, without a terminating zero.
ByteVector Bytes(std::string_view text);
// n deterministic bytes that compress somewhat (repeating words and a counter).
ByteVector PatternBytes(size_t n, uint32_t seed = 1);

// A zlib stream (RFC 1950) of data made at the given level with a 15-bit window and
// memory level 8, as deflateInit makes it.
ByteVector ZlibStream(const ByteVector& data, int level = 9);
// The same data as a gzip stream and as a raw DEFLATE stream (both not zlib).
ByteVector GzipStream(const ByteVector& data, int level = 9);
ByteVector RawDeflateStream(const ByteVector& data, int level = 9);
// A copy of a zlib stream whose Adler-32 trailer is wrong.
ByteVector WithBadAdler(ByteVector stream);
// A copy of a stream without its last `drop` bytes.
ByteVector Truncated(ByteVector stream, size_t drop);

enum class ArcLayout {
  Compact,  // streams directly after the table
  Writer,   // streams after the zero-padded header block, as the tool writes them
};

class ArcBuilder {
 public:
  struct Entry {
    // The bytes of the 64-byte name field: a shorter text is followed by zeros, a
    // text of exactly 64 bytes has no NUL. May hold any bytes (an embedded NUL too).
    std::string name;
    uint32_t typeCode = 0;
    // Stored bytes, laid out after the table in entry order (may be empty).
    ByteVector stream;
    uint32_t size = 0;
    // The fields as written; unset means "where the stream landed" and "its length".
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> offset;
  };

  explicit ArcBuilder(ArcLayout layout = ArcLayout::Compact) : layout_(layout) {}

  // Header fields. entryCount unset writes the number of entries added; set, it is
  // written as given (the table still holds every entry added).
  uint32_t magic = 0x00435241;
  uint16_t version = 4;
  std::optional<uint16_t> entryCount;
  // Cuts the built file to this many bytes (or pads it with zeros to them).
  std::optional<size_t> fileSize;

  // Entries. The reference stays valid while more entries are added.
  // An entry of content compressed at the given level.
  Entry& Add(std::string_view name, uint32_t typeCode, const ByteVector& content, int level = 9);
  // An entry of a given stream that claims `size` inflated bytes.
  Entry& AddStream(std::string_view name, uint32_t typeCode, const ByteVector& stream, uint32_t size);
  // An entry of fields only; no bytes are laid out for it.
  Entry& AddRecord(std::string_view name, uint32_t typeCode, uint32_t compressedSize, uint32_t size,
                   uint32_t offset);

  // Bytes written at a chosen file offset after everything else is laid out (the
  // file grows with zeros when they go past its end). Returns offset.
  uint32_t PutAt(uint32_t offset, const ByteVector& bytes);

  // Where the laid-out data begins, and where entry i's stream lands.
  uint32_t DataStart() const;
  uint32_t StreamOffset(size_t i) const;
  // The end of the laid-out data: the file size before PutAt and fileSize.
  uint32_t DataEnd() const;

  size_t count() const { return entries_.size(); }
  Entry& entry(size_t i) { return entries_[i]; }

  ByteVector Build() const;
  void Write(const fs::path& file) const;

 private:
  struct Patch {
    uint32_t offset;
    ByteVector bytes;
  };

  ArcLayout layout_;
  std::deque<Entry> entries_;
  std::vector<Patch> patches_;
};

}  // namespace test
