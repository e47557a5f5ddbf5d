// Checks on the records of an archive that do not depend on its data.
#include "arc/ArcFormat.h"

#include <string>

#include "platform/Platform.h"

bool IsSafeEntryName(const char* name, uint32_t length) {
  // The pieces are found in the name as the system will see it, read in the code page:
  // only a real `\` or `/` separates them, never the second byte of a character.
  std::string text;
  if (!plat::EntryNameToText(name, length, &text)) return false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
    // text[start, i) is one piece between separators; the last one is a file's name,
    // which its type's extension follows.
    const char* piece = text.data() + start;
    size_t pieceLength = i - start;
    if (pieceLength == 2 && piece[0] == '.' && piece[1] == '.') return false;
    if (pieceLength != 0 && !plat::HoldsNamePiece(piece, pieceLength, i == text.size())) return false;
    start = i + 1;
  }
  return true;
}
