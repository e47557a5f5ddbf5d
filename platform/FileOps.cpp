// The file operations of the tool, made of the platform's calls: the same on every
// system, so that what a read or a write must achieve is written once (and what a test
// puts in a call's slot shows in them).
#include "platform/Platform.h"

namespace plat {

namespace {

// How many times in all a file that changes while it is read is read.
constexpr int kReadAttempts = 3;

enum class Settled { Read, Changed, Failed };

// The whole file behind an open handle into room(size), taken only when the file's
// snapshot is the same before its first byte is read and after its last; the handle is
// closed.
Settled ReadSettled(FileHandle file, const std::function<uint8_t*(uint32_t)>& room, uint32_t* size) {
  FileSnapshot before;
  FileSnapshot after;
  uint8_t* buffer = nullptr;
  // Sizes are 32-bit throughout, so a file of 4 GiB or more cannot be held.
  bool known = SnapshotOf(file, &before) && before.size <= 0xFFFFFFFFull;
  // An empty file needs no room.
  if (known && before.size > 0) buffer = room(uint32_t(before.size));
  if (!known || (buffer == nullptr && before.size > 0)) {
    CloseFile(file);
    return Settled::Failed;
  }
  const uint32_t n = uint32_t(before.size);
  uint32_t done = 0;
  bool read = n == 0 || ReadFile(file, buffer, n, &done);
  bool same = SnapshotOf(file, &after) && after == before;
  CloseFile(file);
  if (!read) return Settled::Failed;
  *size = n;
  // A file cut short while it was read, or otherwise changed, is read again.
  return done == n && same ? Settled::Read : Settled::Changed;
}

}  // namespace

bool ReadRange(FileHandle file, uint64_t offset, void* buffer, uint32_t n) {
  uint32_t done = 0;
  return ReadFileAt(file, offset, buffer, n, &done) && done == n;
}

bool ReadAll(FileHandle file, void* buffer, uint32_t n) {
  uint32_t done = 0;
  return ReadFile(file, buffer, n, &done) && done == n;
}

// Judged by the count alone: a write that reports an error yet took every byte did its
// work, and one that took fewer did not.
bool WriteAll(FileHandle file, const void* bytes, uint32_t n) {
  uint32_t done = 0;
  WriteFile(file, bytes, n, &done);
  return done == n;
}

bool WriteAllAt(FileHandle file, uint64_t offset, const void* bytes, uint32_t n) {
  uint32_t done = 0;
  WriteFileAt(file, offset, bytes, n, &done);
  return done == n;
}

bool ReadRegularFile(FolderHandle folder, const char* name, bool followLinks,
                     const std::function<uint8_t*(uint32_t size)>& room, uint32_t* size) {
  const OpenMode mode = {Access::Read, Create::Existing, followLinks, true};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    FileHandle file = OpenFileAt(folder, name, mode);
    if (file == kInvalidHandle) return false;
    switch (ReadSettled(file, room, size)) {
      case Settled::Read:
        return true;
      case Settled::Failed:
        return false;
      case Settled::Changed:
        break;
    }
  }
  return false;
}

}  // namespace plat
