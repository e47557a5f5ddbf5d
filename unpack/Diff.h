// Comparing two archives entry by entry, as cmp compares two files: which entries only
// one of them holds and which ones hold other contents. Nothing is written.
//
// Pairs. An entry of the first archive pairs with the first entry of the second one, in
// table order, of the same stored name (byte for byte) and type code that no earlier
// entry has taken, so the n-th of several entries of one name and type pairs with the
// n-th of the second archive. Names that differ in their bytes do not pair, even where
// their written names are the same (`a/b` and `a\b`) or differ only in letter case.
//
// Lines. One per difference, with the entry's written name (arc/WrittenName.h): in the
// first archive's table order `- <name>` for an entry the second does not hold and
// `* <name>` for a pair of other contents; then, in the second's order, `+ <name>` for
// each of its entries that nothing paired; then `<n> same, <n> changed, <n> removed,
// <n> added.`.
//
// Contents. A pair is the same when its entries claim the same size and their stored
// bytes are equal, without anything inflated or checked (a stream that is bad is bad the
// same way in both). Otherwise both streams are inflated side by side and compared as
// inflated bytes, and each is checked as -verify checks it: a side whose stored bytes
// lie outside its file gets `Entry "<name>": out of file bounds.`, one that cannot be
// inflated `Entry "<name>": corrupt stream.` (with the stored name, as -verify prints
// it; the first archive's side first), before the pair's `*` line, and such a pair is
// changed. A side at or past its archive's whole-archive bound (arc/EntryStream.h, which
// counts every entry of the table, selected or not) is a corrupt stream, not inflated.
// Entries that only one archive holds are listed and never inflated or checked, as
// diff -r only names a file that one folder lacks; -verify is there to check them.
//
// Selection. With patterns, only the entries whose written name they select take part,
// in both archives; the others give no line and are in no count. After the summary,
// `No entry matches "<pattern>".` for each pattern that selected no entry of either
// archive.
//
// Status, as cmp and diff give it: 0 the same, 1 they differ, 2 trouble: an archive that
// cannot be read (its line, as unpacking prints it, and nothing else), a side that is out
// of file bounds or corrupt, or a pattern that selected nothing (a mistyped pattern must
// not read as "the same", nor as "they differ"). Trouble wins over a difference.
#pragma once

class CEntrySelection;

struct DiffOptions {
  unsigned threads = 0;             // 0: the hardware threads
  CEntrySelection* only = nullptr;  // -only patterns; null or empty: every entry
};

// Compares two archives; returns the exit status: 0 the same, 1 they differ, 2 trouble.
int DiffArchives(const char* first, const char* second, const DiffOptions& options);
