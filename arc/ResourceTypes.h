// The built-in table of resource types: each code an archive entry can carry, and
// the type name that doubles as the extension of an unpacked file; and how a file's
// name gives its type and its entry name when it is packed.
#pragma once

#include <cstdint>

struct ResourceType {
  const char* name;
  uint32_t typeCode;
  uint32_t nameHash;  // filled by InitResourceTypes
};

constexpr int kResourceTypeCount = 69;
// 69 rows and an end row whose name is null and whose code and hash are 0.
extern ResourceType ResourceTypeTable[kResourceTypeCount + 1];

// Case-insensitive (C locale) hash of an 8-bit string; null or empty gives 0.
uint32_t NameHash(const char* text);

// Fills nameHash of every row. Called first thing in main.
void InitResourceTypes();

// The first row with this code, or null.
const ResourceType* FindTypeByCode(uint32_t typeCode);

// Cuts the extension off the file-name part of relativeName in place (at its first
// dot) and returns the code whose name hashes like the extension, or 0 (the text
// is left alone when it has no dot).
uint32_t FindTypeByExtension(char* relativeName);

// What a file's name gives when it is packed: its type and its entry name.
struct FileNameType {
  uint32_t typeCode;    // 0: no type (the file is skipped)
  uint32_t nameLength;  // the entry name is the first nameLength bytes of the name
};

// The type of the file at relativeName (`\` between folders, left unchanged) and the
// entry name it gives, taking the first of these that holds for the file-name part:
//   1. the text after its first dot is a type name (as FindTypeByExtension reads it);
//   2. with keepUnknown, that text is 8 hex digits, the code itself (not 00000000);
//   3. the text after its last dot is a type name;
//   4. with keepUnknown, that text is 8 hex digits.
// The entry name ends before the dot that gave the type, so `a.b.rModel` is the entry
// `a.b` of type rModel and `model.tar.rModel` the entry `model.tar`. When none holds:
// typeCode 0 and nameLength the length of the whole name.
FileNameType TypeOfFileName(const char* relativeName, bool keepUnknown);
