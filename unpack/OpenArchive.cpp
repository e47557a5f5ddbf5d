#include "unpack/OpenArchive.h"

#include "arc/ArcReader.h"
#include "support/FileHelpers.h"
#include "support/Report.h"

bool OpenArchive(const char* path, CLoadedArchive& archive) {
  if (!LoadFileRaw(path, archive.bytes)) {
    Report("Failed to load \"%s\".\n", path);
    return false;
  }
  switch (ReadArcTable(archive.bytes, archive.header, archive.entries)) {
    case ArcReadStatus::Ok:
      return true;
    case ArcReadStatus::ShortHeader:
      Report("Failed to read header.\n");
      break;
    case ArcReadStatus::BadMagic:
      Report("Unexpected header fourCC.\n");
      break;
    case ArcReadStatus::BadVersion:
      Report("Expected archive version 4, got %u\n", unsigned(archive.header.version));
      break;
    case ArcReadStatus::ShortTable:
      Report("Failed to read entries.\n");
      break;
    case ArcReadStatus::NoMemory:
      OutOfMemory();
  }
  return false;
}
