// Looking into an archive without writing anything: a listing of its table, and a
// check of every entry's name, bounds and stream.
#pragma once

class CEntrySelection;

// Prints a column header, one line per entry in table order and a summary (with `only`,
// of the selected entries alone; then a line for each pattern that selected none).
// Returns false (after the line of unpacking) when the archive cannot be loaded or its
// header or table is bad, or a pattern selected no entry.
bool ListArchive(const char* archivePath, CEntrySelection* only = nullptr);

// Checks every entry (with `only`, the selected ones) on `threads` threads (0 for the
// hardware threads) and prints one line per bad entry in table order, then a summary
// (and a line for each pattern that selected none). Returns false when the archive
// cannot be read, any entry is bad, or a pattern selected no entry.
bool VerifyArchive(const char* archivePath, unsigned threads, CEntrySelection* only = nullptr);
