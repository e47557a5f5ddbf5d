// The resource type table and its two lookups. Extensions are matched by a
// case-folded hash of the name, computed once at start-up.
#include "arc/ResourceTypes.h"

#include <cstring>

// Turns type codes into type names and file extensions into type codes by walking one table from
// the top. Codes are matched by value and extensions by nameHash, which starts at 0 in the rows
// and is filled by InitResourceTypes, so that call has to come before any lookup by extension.
// After it the table is only read here. The end row stops the walks: its null name ends those over
// names, its zero code the one over codes. FindTypeByExtension and TypeOfFileName both cut a name
// at a dot and share CodeOfExtension for the text behind it.
ResourceType ResourceTypeTable[kResourceTypeCount + 1] = {
    {"cResource", 0x004A352B, 0},
    {"rAreaHitLayout", 0x54503672, 0},
    {"rEnemyLayout", 0x2A51D160, 0},
    {"rEnemyLayoutXml", 0x4BBDA4FF, 0},
    {"rEventTimeSchedule", 0x124597FE, 0},
    {"rFSMBrain", 0x3E394A0E, 0},
    {"rFSMBrainXml", 0x4017D81C, 0},
    {"rHavokConstraintLayout", 0x57BAE388, 0},
    {"rHavokLinkCollisionLayout", 0x6C3B4904, 0},
    {"rHavokVehicleData", 0x26C299D0, 0},
    {"rHavokVertexLayout", 0x1AEB54D1, 0},
    {"rHkCollision", 0x3C3D0C05, 0},
    {"rHkMaterial", 0x5435D27B, 0},
    {"rItemLayout", 0x33B68E3E, 0},
    {"rMapLink", 0x5A45BA9C, 0},
    {"rMarkerLayout", 0x543E41DE, 0},
    {"rMarkerLayoutXml", 0x35D23441, 0},
    {"rMessage", 0x4CDF60E9, 0},
    {"rMobLayout", 0x25007E1D, 0},
    {"rModelLayout", 0x08EF36C1, 0},
    {"rModelLayoutXml", 0x6903435E, 0},
    {"rNMMachine", 0x4126B31B, 0},
    {"rNMMachineXml", 0x6ACE1ACF, 0},
    {"rRouteNode", 0x2B93C4AD, 0},
    {"rRouteNodeXml", 0x007B6D79, 0},
    {"rScoopList", 0x4A31FCD8, 0},
    {"rSMAdd", 0x0B0B8495, 0},
    {"rSoundSeg", 0x2E47C723, 0},
    {"rSoundSegXml", 0x08FB2473, 0},
    {"rSprAnm", 0x55A8FB34, 0},
    {"rSprLayout", 0x34A8C353, 0},
    {"rUBMembershipSpaceList", 0x42000343, 0},
    {"rUBCellList", 0x1189D435, 0},
    {"rUBCell", 0x044BB32E, 0},
    {"rUBCellXml", 0x0596DDE7, 0},
    {"rNulls", 0x5E4C723C, 0},
    {"rTexture", 0x3CAD8076, 0},
    {"rRenderTargetTexture", 0x27CE98F6, 0},
    {"r2Texture", 0x7470D7E9, 0},
    {"rScheduler", 0x44E79B6E, 0},
    {"rSchedulerXml", 0x11AFA688, 0},
    {"rCollision", 0x3900DAD0, 0},
    {"rModel", 0x1041BD9E, 0},
    {"rModelInfoXml", 0x07D3088E, 0},
    {"rArchive", 0x21034C90, 0},
    {"rEffectSetData", 0x32231BD1, 0},
    {"rEffectSetDataList", 0x482B5B95, 0},
    {"rShader", 0x4E32817C, 0},
    {"rModelMontage", 0x20208A05, 0},
    {"rMotionList", 0x139EE51D, 0},
    {"rEffectAnimation", 0x03FAE282, 0},
    {"rEffectStrip", 0x528770DF, 0},
    {"rFacialPattern", 0x4F6FFDDC, 0},
    {"rFacialAnimation", 0x264087B8, 0},
    {"rCloth", 0x234D7104, 0},
    {"rClothXml", 0x15BB3845, 0},
    {"rCameraList", 0x5EF1FB52, 0},
    {"rCameraListXml", 0x3F1D8ECD, 0},
    {"rSoundSnd", 0x586995B1, 0},
    {"rSoundAst", 0x0532063F, 0},
    {"rSoundCdp", 0x75D21272, 0},
    {"rSoundWed", 0x3D007115, 0},
    {"rSoundRrd", 0x5A3CED86, 0},
    {"rSoundSeq", 0x48459606, 0},
    {"rMovie", 0x4D3EDF75, 0},
    {"rMovieInterMediate", 0x335F4A1E, 0},
    {"rGridEnvLight", 0x5E3DC9F3, 0},
    {"rEffectAnim", 0x5E7D6A45, 0},
    {"rEffectList", 0x294488A8, 0},
    {nullptr, 0, 0},
};

// Mixes the text one byte at a time and then stirs the total once more at the end; multiplying by
// 1025 is h + (h << 10), by 9 is h + (h << 3) and by 32769 is h + (h << 15), all modulo 2^32.
uint32_t NameHash(const char* text) {
  if (text == nullptr) return 0;
  // A signed accumulator whose right shifts copy the sign bit; the arithmetic is
  // done unsigned (wrapping) and the shifts on the signed value.
  uint32_t h = 0;
  // Read as unsigned, bytes from 0x80 up add 128 to 255; as plain char they could be negative and
  // change the hash.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    // Only ASCII a to z are folded, whatever the locale, so "rModel" and "RMODEL" hash alike while
    // other bytes count as they are.
    uint32_t byte = (*c >= 'a' && *c <= 'z') ? uint32_t(*c - 32) : uint32_t(*c);
    h += byte;
    h *= 1025u;
    // For "a" or "A", h is 65, then 66625, and 66625 ^ 1041 leaves 65616.
    h ^= uint32_t(int32_t(h) >> 6);
  }
  // A zero h passes through these steps unchanged, which is why empty text gives 0.
  h *= 9u;
  h ^= uint32_t(int32_t(h) >> 11);
  h *= 32769u;
  return h;
}

void InitResourceTypes() {
  for (ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) row->nameHash = NameHash(row->name);
}

const ResourceType* FindTypeByCode(uint32_t typeCode) {
  // Ending on the zero code also makes a search for code 0 return null, not the end row.
  for (const ResourceType* row = ResourceTypeTable; row->typeCode != 0; ++row) {
    if (row->typeCode == typeCode) return row;
  }
  return nullptr;
}

namespace {

// The code whose name hashes like the extension, or 0.
uint32_t CodeOfExtension(const char* extension) {
  uint32_t h = NameHash(extension);
  if (h == 0) return 0;  // the empty extension; no row hashes to 0
  // The hash alone decides, the names are not compared; the first row with an equal hash wins.
  for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) {
    if (row->nameHash == h) return row->typeCode;
  }
  return 0;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code of an extension of exactly 8 hex digits other than 00000000, else 0.
uint32_t CodeFromHexExtension(const char* extension) {
  // The loop leaves at the first character that is no hex digit, the terminator included, so a
  // short extension is not read past its end.
  uint32_t code = 0;
  for (int i = 0; i < 8; ++i) {
    char c = extension[i];
    if (!IsHexDigit(c)) return 0;
    // Digits sort below letters in ASCII, and | 0x20 lowers a letter: 'B' becomes 'b', giving 11.
    uint32_t digit = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
    // The first digit ends up highest, so "0ABCDEF0" gives 0x0ABCDEF0.
    code = (code << 4) | digit;
  }
  // A ninth character means the text is longer than a code, so it gives 0.
  return extension[8] == '\0' ? code : 0;
}

// The code the extension after this dot gives by the rule: a type name, or (with
// keepUnknown) 8 hex digits; 0 for none.
uint32_t CodeAfterDot(const char* dot, bool keepUnknown) {
  // A type name is tried first, so hex digits are read only when no row matches.
  uint32_t code = CodeOfExtension(dot + 1);
  if (code == 0 && keepUnknown) code = CodeFromHexExtension(dot + 1);
  return code;
}

}  // namespace

// The text is cut at the dot even when the extension is unknown and 0 comes back, so a caller that
// still needs the full name must keep a copy.
uint32_t FindTypeByExtension(char* relativeName) {
  // Looking behind the last backslash keeps a dot in a folder's name from being taken for the
  // extension.
  char* fileName = std::strrchr(relativeName, '\\');
  fileName = fileName ? fileName + 1 : relativeName;
  char* dot = std::strchr(fileName, '.');
  if (dot == nullptr) return 0;
  *dot = 0;
  return CodeOfExtension(dot + 1);
}

FileNameType TypeOfFileName(const char* relativeName, bool keepUnknown) {
  const uint32_t length = uint32_t(std::strlen(relativeName));
  const char* fileName = std::strrchr(relativeName, '\\');
  fileName = fileName ? fileName + 1 : relativeName;
  const char* first = std::strchr(fileName, '.');
  if (first == nullptr) return {0, length};
  // The length counts from the start of relativeName, so the folders stay part of the entry name.
  if (uint32_t code = CodeAfterDot(first, keepUnknown); code != 0) return {code, uint32_t(first - relativeName)};
  const char* last = std::strrchr(first, '.');
  // With a single dot the same text has just been tried.
  if (last == first) return {0, length};
  // For `dir\a.b.rModel`, "b.rModel" after the dot at 5 is no type, while "rModel" after the dot
  // at 7 gives code 0x1041BD9E and length 7.
  if (uint32_t code = CodeAfterDot(last, keepUnknown); code != 0) return {code, uint32_t(last - relativeName)};
  return {0, length};
}
