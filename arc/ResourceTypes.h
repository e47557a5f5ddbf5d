// The built-in table of resource types: each code an archive entry can carry, and
// the type name that doubles as the extension of an unpacked file.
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
