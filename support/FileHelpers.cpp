#include "support/FileHelpers.h"

#include <cstring>

#include "support/StringBuffer.h"

bool LoadRegularFileAt(plat::FolderHandle folder, const char* name, CByteBuffer& buffer, bool followLinks) {
  uint32_t size = 0;
  auto room = [&buffer](uint32_t n) -> uint8_t* { return buffer.ReserveDiscarding(n) ? buffer.data : nullptr; };
  bool read = plat::ReadRegularFile(folder, name, followLinks, room, &size);
  buffer.size = read ? size : 0;
  return read;
}

bool CreatePathDirectories(const char* path) {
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
    if (make && plat::MakeFolder(prefix.data) == plat::MakeFolderResult::Failed) return false;
    scan = separator + 1;
    while (*scan == '\\') ++scan;
    make = true;
  }
}
