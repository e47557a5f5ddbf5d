// The on-disk records of an archive: an 8-byte header, then entryCount 80-byte
// entries. All numbers are little-endian; every entry's data is one zlib stream.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t kArcMagic = 0x00435241;  // "ARC\0"
constexpr uint16_t kArcVersion = 4;
constexpr uint32_t kArcNameSize = 64;
constexpr uint32_t kArcMaxNameLength = 63;
constexpr uint32_t kArcMaxEntries = 65535;
// A DEFLATE stream cannot inflate to more than this many times its own length.
constexpr uint64_t kMaxInflateRatio = 1032;

#pragma pack(push, 1)
struct ArcHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t entryCount;
};

struct ArcEntry {
  char name[kArcNameSize];  // NUL-ended, or 64 characters without a NUL
  uint32_t typeCode;
  uint32_t compressedSize;
  uint32_t size;
  uint32_t offset;
};
#pragma pack(pop)

static_assert(sizeof(ArcHeader) == 8, "ArcHeader is 8 bytes on disk");
static_assert(sizeof(ArcEntry) == 80, "ArcEntry is 80 bytes on disk");

// The format is little-endian and so are the machines the tool is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are read in place");

// The header block that the writer puts before the data: header and table rounded
// up to a multiple of 32768 bytes.
constexpr uint32_t ArcHeaderBlockSize(uint32_t entryCount) {
  return (80u * entryCount + 8u + 0x7FFFu) & ~0x7FFFu;
}

// Length of a stored name: up to the first NUL, at most the whole field.
inline uint32_t ArcNameLength(const ArcEntry& entry) {
  const void* nul = std::memchr(entry.name, 0, kArcNameSize);
  return nul ? uint32_t(static_cast<const char*>(nul) - entry.name) : kArcNameSize;
}

// Whether a stored name may be written under the output folder as it is: its bytes
// are text in the code page, and no piece between `\` or `/` separators (found in that
// text) is `..` or a piece the system cannot hold as given (on Windows a device name,
// one with a colon or another character names may not hold, or a folder's name ending
// in a dot or a space).
bool IsSafeEntryName(const char* name, uint32_t length);
