#include "arc/WrittenName.h"

#include <cstdio>
#include <string_view>

#include "arc/ArcReader.h"
#include "arc/ResourceTypes.h"
#include "platform/Platform.h"

bool WrittenName(const ArcEntry& entry, std::string* name) {
  ArcEntryName stored(entry);
  std::string text;
  bool readable = plat::EntryNameToText(stored.text, stored.length, &text);
  name->clear();
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
    std::string_view piece(text.data() + start, i - start);
    start = i + 1;
    // The last piece is the file's own name, whatever it is (an empty one included).
    bool last = i == text.size();
    if (!last && (piece.empty() || piece == ".")) continue;
    if (!name->empty()) name->push_back('\\');
    name->append(piece);
  }
  name->push_back('.');
  if (const ResourceType* type = FindTypeByCode(entry.typeCode)) {
    name->append(type->name);
  } else {
    char code[9];  // eight hex digits: a 32-bit code
    std::snprintf(code, sizeof code, "%08X", unsigned(entry.typeCode));
    name->append(code);
  }
  return readable;
}
