#include "support/FileHelpers.h"

#include <cstring>

#include "support/StringBuffer.h"

plat::FileHandle OpenFile(const char* path, const char* mode) {
  if (mode == nullptr || mode[0] == 0) return plat::kInvalidHandle;
  bool plus = mode[1] == '+';
  plat::OpenMode open;
  bool toEnd = false;
  switch (mode[0]) {
    case 'r':
      open = {plus ? plat::Access::ReadWrite : plat::Access::Read, plat::Create::Existing};
      break;
    case 'w':
      open = {plus ? plat::Access::ReadWrite : plat::Access::Write, plat::Create::Truncate};
      break;
    case 'a':
      open = {plus ? plat::Access::ReadWrite : plat::Access::Write, plat::Create::Keep};
      toEnd = true;
      break;
    default:
      return plat::kInvalidHandle;
  }
  plat::FileHandle file = plat::OpenFile(path, open);
  if (file == plat::kInvalidHandle || !toEnd) return file;
  uint64_t size = 0;
  if (plat::FileSize(file, &size)) plat::SeekFile(file, size);
  return file;
}

namespace {

// The whole file behind an open handle into buffer, whose storage is made large enough
// by grow; the handle is closed. False when the file is 4 GiB or larger, memory is
// short, or the read comes back short.
bool ReadWhole(plat::FileHandle file, CByteBuffer& buffer, bool (CByteBuffer::*grow)(uint32_t)) {
  if (file == plat::kInvalidHandle) return false;
  uint64_t fileSize = 0;
  // Sizes are 32-bit throughout, so a file of 4 GiB or more cannot be held.
  if (!plat::FileSize(file, &fileSize) || fileSize > 0xFFFFFFFFull || !(buffer.*grow)(uint32_t(fileSize))) {
    plat::CloseFile(file);
    return false;
  }
  uint32_t n = uint32_t(fileSize);
  buffer.size = n;
  uint32_t done = 0;
  if (!plat::ReadFile(file, buffer.data, n, &done)) done = 0;
  plat::CloseFile(file);
  return done == n;
}

// Writes the bytes to an open file, leaving it open. On a short write the file is cut
// back to 0 bytes: an empty file rather than a partly written one.
bool WriteOrEmpty(plat::FileHandle file, const uint8_t* bytes, uint32_t size) {
  uint32_t done = 0;
  plat::WriteFile(file, bytes, size, &done);
  if (done == size) return true;
  plat::SeekFile(file, 0);
  plat::SetFileEnd(file);
  return false;
}

bool WriteWhole(plat::FileHandle file, const uint8_t* bytes, uint32_t size) {
  if (file == plat::kInvalidHandle) return false;
  bool written = WriteOrEmpty(file, bytes, size);
  plat::CloseFile(file);
  return written;
}

}  // namespace

bool LoadFile(const char* path, CByteBuffer& buffer) {
  if (buffer.data != nullptr) std::memset(buffer.data, 0, buffer.capacity);
  buffer.size = 0;
  return ReadWhole(OpenFile(path, "r"), buffer, &CByteBuffer::Reserve);
}

bool LoadFileRaw(const char* path, CByteBuffer& buffer) {
  buffer.size = 0;
  return ReadWhole(OpenFile(path, "r"), buffer, &CByteBuffer::ReserveDiscarding);
}

namespace {

// How many times in all a file that changes while it is read is read.
constexpr int kReadAttempts = 3;

enum class Settled { Read, Changed, Failed };

// The whole file behind an open handle into buffer, taken only when the file's snapshot is
// the same before its first byte is read and after its last; the handle is closed.
Settled ReadSettled(plat::FileHandle file, CByteBuffer& buffer) {
  plat::FileSnapshot before;
  plat::FileSnapshot after;
  bool known = plat::SnapshotOf(file, &before);
  // Sizes are 32-bit throughout, so a file of 4 GiB or more cannot be held.
  if (!known || before.size > 0xFFFFFFFFull || !buffer.ReserveDiscarding(uint32_t(before.size))) {
    plat::CloseFile(file);
    return Settled::Failed;
  }
  uint32_t n = uint32_t(before.size);
  buffer.size = n;
  uint32_t done = 0;
  bool read = plat::ReadFile(file, buffer.data, n, &done);
  bool same = plat::SnapshotOf(file, &after) && after == before;
  plat::CloseFile(file);
  if (!read) return Settled::Failed;
  // A file cut short while it was read, or otherwise changed, is read again.
  return done == n && same ? Settled::Read : Settled::Changed;
}

}  // namespace

bool LoadRegularFileAt(plat::FolderHandle folder, const char* name, CByteBuffer& buffer, bool followLinks) {
  plat::OpenMode mode = {plat::Access::Read, plat::Create::Existing, followLinks, true};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    buffer.size = 0;
    plat::FileHandle file = plat::OpenFileAt(folder, name, mode);
    if (file == plat::kInvalidHandle) return false;
    switch (ReadSettled(file, buffer)) {
      case Settled::Read:
        return true;
      case Settled::Failed:
        buffer.size = 0;
        return false;
      case Settled::Changed:
        break;
    }
  }
  buffer.size = 0;
  return false;
}

bool SaveBytes(const char* path, const uint8_t* bytes, uint32_t size) {
  return WriteWhole(OpenFile(path, "w"), bytes, size);
}

bool SaveFile(const char* path, const CByteBuffer& buffer) { return SaveBytes(path, buffer.data, buffer.size); }

bool CreatePathDirectories(const char* path) { return CreatePathDirectories(path, SIZE_MAX); }

bool CreatePathDirectories(const char* path, size_t trustedLength) {
  TStringBufferA<260> copy(path);
  for (char* c = copy.data; *c != 0; ++c) {
    if (*c == '/') *c = '\\';
  }
  // The root (`C:\`, `\\server\share\`, `/`) is there or not, and is never made or walked.
  uint32_t root = uint32_t(plat::PathRootLength(copy.data));
  TStringBufferA<260> prefix(copy.data);
  prefix.Truncate(root);
  // Where the system has no drives, the first piece of a path that looks like a drive
  // one (`C:out`) is left as it is.
  bool make = root != 0 || path[0] == 0 || path[1] != ':';
  const char* scan = copy.data + root;
  while (*scan == '\\') ++scan;
  for (;;) {
    const char* separator = std::strchr(scan, '\\');
    if (separator == nullptr) return true;
    // The prefix so far, this component, and a closing backslash.
    uint32_t pieceLength = uint32_t(separator - scan);
    prefix.Reserve(prefix.length + pieceLength + 2);
    std::memcpy(prefix.data + prefix.length, scan, pieceLength);
    prefix.length += pieceLength;
    prefix.data[prefix.length] = 0;
    prefix.Append("\\");
    if (make) {
      plat::MakeFolderResult made = plat::MakeFolder(prefix.data);
      if (made == plat::MakeFolderResult::Failed) return false;
      // A folder of ours that is there already may not lead elsewhere: what is written
      // into it must stay below the trusted part. (A file in the way is left for the
      // write to fail on.)
      if (made == plat::MakeFolderResult::AlreadyExists && size_t(separator - copy.data) > trustedLength) {
        // Asked without the closing separator, which would make the system follow a link.
        prefix.data[prefix.length - 1] = 0;
        bool isLink = plat::KindOf(prefix.data, false) == plat::PathKind::Link;
        prefix.data[prefix.length - 1] = '\\';
        if (isLink) return false;
      }
    }
    scan = separator + 1;
    while (*scan == '\\') ++scan;
    make = true;
  }
}
