#include "unpack/OpenArchive.h"

#include "support/Report.h"

void ReportNotLoaded(const char* path) { Report("Failed to load \"%s\".\n", path); }

bool OpenArchive(const char* path, CArchiveInput& archive) {
  switch (archive.Open(path)) {
    case ArcReadStatus::Ok:
      return true;
    case ArcReadStatus::NotLoaded:
      ReportNotLoaded(path);
      break;
    case ArcReadStatus::ShortHeader:
      Report("Failed to read header.\n");
      break;
    case ArcReadStatus::BadMagic:
      Report("Unexpected header fourCC.\n");
      break;
    case ArcReadStatus::BadVersion:
      Report("Expected archive version 4, got %u\n", unsigned(archive.Header().version));
      break;
    case ArcReadStatus::ShortTable:
      Report("Failed to read entries.\n");
      break;
    case ArcReadStatus::NoMemory:
      OutOfMemory();
  }
  return false;
}
