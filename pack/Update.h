// Putting changed files into an archive: each file of a folder (named as unpack names
// its files) replaces the content of the entry that unpack writes to that file, or is
// added after the last entry; every other entry is kept exactly as it is, and the new
// archive replaces the output only once it is whole, with one message per event.
//
// The lines come in this order: first those of the files passed over or refused by
// their names alone, in listing order (an unknown extension's skip line; "Couldn't load"
// for what is no regular file or has a name no entry can hold; "Name too long" for a
// file to add); then "Updated" for each entry whose content changes, in table order
// (a file equal to its entry's content gets none); then "Added" for each new entry, in
// listing order; then "Wrote".
#pragma once

struct UpdateOptions {
  unsigned threads = 0;       // 0: the hardware threads; 1: everything on the calling thread
  bool keepUnknown = false;   // <name>.<8 hex digits> files update or add entries of that code
  bool singleStream = false;  // new streams in one deflate call, large ones too
};

// Returns true when the output was written and nothing failed (files skipped for an
// unknown extension do not count as failures). On a failure nothing is written: the
// output, and the archive when it is the output, stay as they were.
bool Update(const char* archivePath, const char* folder, const char* outputPath, const UpdateOptions& options = {});
