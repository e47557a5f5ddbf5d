// Checks on the records of an archive that do not depend on its data.
#include "arc/ArcFormat.h"

#include "platform/Platform.h"

bool IsSafeEntryName(const char* name, uint32_t length) {
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && name[i] != '\\' && name[i] != '/') continue;
    // name[start, i) is one piece between separators.
    const char* piece = name + start;
    uint32_t pieceLength = i - start;
    if (pieceLength == 2 && piece[0] == '.' && piece[1] == '.') return false;
    if (pieceLength != 0 && plat::IsReservedDeviceName(piece, pieceLength)) return false;
    start = i + 1;
  }
  return true;
}
