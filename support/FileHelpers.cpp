#include "support/FileHelpers.h"

#include <cstring>

#include "support/StringBuffer.h"

plat::FileHandle OpenFile(const char* path, const char* mode) {
  if (mode == nullptr || mode[0] == 0) return plat::kInvalidHandle;
  bool plus = mode[1] == '+';
  uint32_t access;
  uint32_t share = plat::kShareNone;
  plat::Disposition disposition;
  bool toEnd = false;
  switch (mode[0]) {
    case 'r':
      access = plus ? (plat::kAccessRead | plat::kAccessWrite) : plat::kAccessRead;
      if (!plus) share = plat::kShareRead;
      disposition = plat::Disposition::OpenExisting;
      break;
    case 'w':
      access = plus ? (plat::kAccessRead | plat::kAccessWrite) : plat::kAccessWrite;
      disposition = plat::Disposition::CreateAlways;
      break;
    case 'a':
      access = plus ? (plat::kAccessRead | plat::kAccessWrite) : plat::kAccessWrite;
      disposition = plat::Disposition::OpenAlways;
      toEnd = true;
      break;
    default:
      return plat::kInvalidHandle;
  }
  plat::FileHandle file = plat::CreateFile(path, access, share, disposition);
  if (file == plat::kInvalidHandle) return file;
  if (toEnd) plat::SetFilePointer(file, plat::SeekOrigin::End);
  return file;
}

namespace {

// The whole file into buffer, whose storage is made large enough by grow. False
// when it cannot be opened, is 4 GiB or larger, memory is short, or the read comes
// back short.
bool ReadWholeFile(const char* path, CByteBuffer& buffer, bool (CByteBuffer::*grow)(uint32_t)) {
  plat::FileHandle file = OpenFile(path, "r");
  if (file == plat::kInvalidHandle) return false;
  uint64_t fileSize = 0;
  // Sizes are 32-bit throughout, so a file of 4 GiB or more cannot be held.
  if (!plat::GetFileSize(file, &fileSize) || fileSize > 0xFFFFFFFFull || !(buffer.*grow)(uint32_t(fileSize))) {
    plat::CloseHandle(file);
    return false;
  }
  uint32_t n = uint32_t(fileSize);
  buffer.size = n;
  uint32_t done = 0;
  if (!plat::ReadFile(file, buffer.data, n, &done)) done = 0;
  plat::CloseHandle(file);
  return done == n;
}

}  // namespace

bool LoadFile(const char* path, CByteBuffer& buffer) {
  if (buffer.data != nullptr) std::memset(buffer.data, 0, buffer.capacity);
  buffer.size = 0;
  return ReadWholeFile(path, buffer, &CByteBuffer::Reserve);
}

bool LoadFileRaw(const char* path, CByteBuffer& buffer) {
  buffer.size = 0;
  return ReadWholeFile(path, buffer, &CByteBuffer::ReserveDiscarding);
}

bool SaveBytes(const char* path, const uint8_t* bytes, uint32_t size) {
  plat::FileHandle file = OpenFile(path, "w");
  if (file == plat::kInvalidHandle) return false;
  uint32_t done = 0;
  plat::WriteFile(file, bytes, size, &done);
  if (done != size) {
    // Leave an empty file rather than a partly written one.
    plat::SetFilePointer(file, plat::SeekOrigin::Begin);
    plat::SetEndOfFile(file);
    plat::CloseHandle(file);
    return false;
  }
  plat::CloseHandle(file);
  return true;
}

bool SaveFile(const char* path, const CByteBuffer& buffer) { return SaveBytes(path, buffer.data, buffer.size); }

bool CreatePathDirectories(const char* path) {
  TStringBufferA<260> copy(path);
  for (char* c = copy.data; *c != 0; ++c) {
    if (*c == '/') *c = '\\';
  }
  bool hasDrive = path[0] != 0 && path[1] == ':';
  TStringBufferA<260> prefix;
  uint32_t component = hasDrive ? 0 : 1;
  const char* scan = copy.data;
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
    if (component != 0 && plat::CreateDirectory(prefix.data) == plat::MakeDirResult::Failed) return false;
    scan = separator + 1;
    while (*scan == '\\') ++scan;
    component += 1;
  }
}
