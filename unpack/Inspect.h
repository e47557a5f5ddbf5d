// Looking into an archive without writing anything: a listing of its table, and a
// check of every entry's name, bounds and stream.
#pragma once

// Prints a column header, one line per entry in table order and a summary. Returns
// false (after the line of unpacking) when the archive cannot be loaded or its
// header or table is bad.
bool ListArchive(const char* archivePath);

// Checks every entry (on `threads` threads, 0 for the hardware threads) and prints
// one line per bad entry in table order, then a summary. Returns false when the
// archive cannot be read or any entry is bad.
bool VerifyArchive(const char* archivePath, unsigned threads);
