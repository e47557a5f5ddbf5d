// Byte-level archive building for tests; see ArcBuilder.h.
#include "tests/common/ArcBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace test {

ByteVector Bytes(std::string_view text) { return ByteVector(text.begin(), text.end()); }

// The result depends only on n and seed, since the generator runs on unsigned 32-bit arithmetic
// that wraps the same way everywhere. Each round appends one word and then one byte from the
// state. Both inner size checks are needed to stop at exactly n, even in the middle of a word.
ByteVector PatternBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"vertex ", "texture ", "stage ", "model ", "0.25 ", "anim "};
  ByteVector out;
  out.reserve(n);
  uint32_t state = seed * 2654435761u + 1u;
  while (out.size() < n) {
    state = state * 1103515245u + 12345u;
    // The word index comes from bits 16 and up because the low bits of this kind of generator
    // repeat after very short periods.
    const char* word = kWords[(state >> 16) % 6];
    for (const char* c = word; *c != 0 && out.size() < n; ++c) out.push_back(uint8_t(*c));
    if (out.size() < n) out.push_back(uint8_t(state >> 24));
  }
  return out;
}

// One deflate run with the given window bits (15 zlib, 31 gzip, -15 raw).
static ByteVector Deflate(const ByteVector& data, int level, int windowBits) {
  // Zeroed allocator fields make zlib use its own allocation functions.
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // Room for the gzip wrapper too, which deflateBound of a zlib stream leaves out.
  ByteVector out(deflateBound(&stream, uLong(data.size())) + 32);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = uInt(data.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  // A single Z_FINISH call must consume all the input, so the output buffer has to hold the whole
  // stream. The size is taken and the state freed before the result is checked, so the throw leaks
  // nothing.
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

ByteVector ZlibStream(const ByteVector& data, int level) { return Deflate(data, level, 15); }
ByteVector GzipStream(const ByteVector& data, int level) { return Deflate(data, level, 31); }
ByteVector RawDeflateStream(const ByteVector& data, int level) { return Deflate(data, level, -15); }

ByteVector WithBadAdler(ByteVector stream) {
  if (stream.empty()) throw std::runtime_error("no stream to corrupt");
  // The last byte is the low byte of the big-endian Adler-32. XOR with a nonzero value is sure to
  // change it, while the deflate data before it still inflates.
  stream.back() ^= 0x5A;
  return stream;
}

ByteVector Truncated(ByteVector stream, size_t drop) {
  stream.resize(stream.size() > drop ? stream.size() - drop : 0);
  return stream;
}

ArcBuilder::Entry& ArcBuilder::Add(std::string_view name, uint32_t typeCode, const ByteVector& content, int level) {
  return AddStream(name, typeCode, ZlibStream(content, level), uint32_t(content.size()));
}

ArcBuilder::Entry& ArcBuilder::AddStream(std::string_view name, uint32_t typeCode, const ByteVector& stream,
                                         uint32_t size) {
  // Build copies the whole name into the record, where the type code follows at byte 64.
  if (name.size() > 64) throw std::runtime_error("an entry name holds at most 64 bytes");
  Entry& entry = entries_.emplace_back();
  entry.name = std::string(name);
  entry.typeCode = typeCode;
  entry.stream = stream;
  entry.size = size;
  return entry;
}

ArcBuilder::Entry& ArcBuilder::AddRecord(std::string_view name, uint32_t typeCode, uint32_t compressedSize,
                                         uint32_t size, uint32_t offset) {
  // The empty stream adds nothing to the layout, so later entries land where they would without
  // this record.
  Entry& entry = AddStream(name, typeCode, {}, size);
  entry.compressedSize = compressedSize;
  entry.offset = offset;
  return entry;
}

uint32_t ArcBuilder::PutAt(uint32_t offset, const ByteVector& bytes) {
  patches_.push_back({offset, bytes});
  return offset;
}

uint32_t ArcBuilder::DataStart() const {
  uint32_t n = uint32_t(entries_.size());
  uint32_t tableEnd = 8u + 80u * n;
  // With one entry the table ends at 88, so data starts at 88 in Compact and 32768 in Writer. 409
  // entries end at 32728 and still fit the first block; 410 end at 32808 and move the data to
  // 65536.
  return layout_ == ArcLayout::Writer ? ((tableEnd + 0x7FFFu) & ~0x7FFFu) : tableEnd;
}

uint32_t ArcBuilder::StreamOffset(size_t i) const {
  uint32_t at = DataStart();
  // Sums real stream lengths, so an overridden compressedSize or offset never shifts its
  // neighbours.
  for (size_t k = 0; k < i; ++k) at += uint32_t(entries_[k].stream.size());
  return at;
}

uint32_t ArcBuilder::DataEnd() const { return StreamOffset(entries_.size()); }

static void PutU16(ByteVector& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

static void PutU32(ByteVector& out, size_t at, uint32_t v) {
  // Low byte first: the default magic 0x00435241 becomes 41 52 43 00.
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

ByteVector ArcBuilder::Build() const {
  ByteVector out(DataEnd(), 0);
  PutU32(out, 0, magic);
  PutU16(out, 4, version);
  PutU16(out, 6, entryCount ? *entryCount : uint16_t(entries_.size()));
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    size_t record = 8 + 80 * i;
    std::memcpy(&out[record], entry.name.data(), entry.name.size());
    PutU32(out, record + 64, entry.typeCode);
    PutU32(out, record + 68, entry.compressedSize ? *entry.compressedSize : uint32_t(entry.stream.size()));
    PutU32(out, record + 72, entry.size);
    uint32_t at = StreamOffset(i);
    // An override changes only this field; the stream is still copied to its computed place.
    PutU32(out, record + 76, entry.offset ? *entry.offset : at);
    std::copy(entry.stream.begin(), entry.stream.end(), out.begin() + at);
  }
  // Patches go in after the header, table and streams, in the order of the PutAt calls, so they
  // can overwrite any of these and a later patch wins an overlap.
  for (const Patch& patch : patches_) {
    size_t end = size_t(patch.offset) + patch.bytes.size();
    if (out.size() < end) out.resize(end, 0);
    std::copy(patch.bytes.begin(), patch.bytes.end(), out.begin() + patch.offset);
  }
  // Comes last so that the set size holds even when a patch has grown the file; a cut can remove
  // patched bytes.
  if (fileSize) out.resize(*fileSize, 0);
  return out;
}

void ArcBuilder::Write(const fs::path& file) const { WriteBytes(file, Build()); }

}  // namespace test
