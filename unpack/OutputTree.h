// The folder an unpack writes into, and everything it makes below it.
//
// The output folder's own path is the user's: it is made as named, links followed, and
// then held open. Everything below it is made and opened relative to the folder above it,
// never through a link, so that another process that swaps a folder for a link while the
// run goes on cannot send a file outside: a folder piece that is a link stops the run, a
// file that is a link is not written. Folders once opened are held (on POSIX the most
// recent few, reopened relative to their parent when needed again; on Windows all of them,
// which keeps them from being renamed or removed while the run writes below them), so the
// files of one folder cost one open each.
//
// A file that is not there yet is written directly. One that is there is replaced, never
// written into: the entry goes to a temporary file beside it, which takes its place by a
// rename once it is whole, with the old file's permission bits (hard links to the old file
// keep the old contents). A write that fails leaves the old file as it was and removes
// the new one. Every file written is remembered by its identity, so an entry that would
// land on a file this run wrote (a duplicate name, or names that the file system folds
// together) is told apart before anything is written.
//
// All calls come from the thread that commits.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/Platform.h"

class COutputTree {
 public:
  explicit COutputTree(const char* outputFolder) : root_(outputFolder) {}
  COutputTree(const COutputTree&) = delete;
  COutputTree& operator=(const COutputTree&) = delete;
  ~COutputTree();

  enum class Status : uint8_t {
    Ready,         // the file may be written
    FolderFailed,  // a folder of the path cannot be made or opened, or is a link
    WriteFailed,   // the file cannot be made, or what is at its name may not be replaced
    Overwrite,     // the name leads to a file this run has written
  };

  // Where one file goes: its path below the output folder, pieces separated by `\` or
  // `/`. Made by Prepare, used by Write.
  struct Target {
    Status status = Status::WriteFailed;
    plat::FolderHandle folder = plat::kInvalidFolder;  // held by the tree
    std::string name;                                  // the last piece
    plat::FileHandle file = plat::kInvalidHandle;      // a new file made for it, or none
    int slot = -1;                                     // its clean-up registration
  };

  // Makes the folders of relative (the output folder first, when this is the first file)
  // and looks at its name: a new file is made there at once; an existing one must be a
  // regular file that may be written and that this run has not written.
  Target Prepare(const char* relative);
  // Writes the bytes as the target's file; false, with nothing of them left behind and an
  // old file as it was, when that fails.
  bool Write(Target& target, const uint8_t* bytes, uint32_t size);
  // Gives up a prepared target without writing it (its new file is removed).
  void Drop(Target& target);

 private:
  struct IdHash {
    size_t operator()(const plat::FileId& id) const { return size_t(id.index * 0x9E3779B97F4A7C15ull ^ id.volume); }
  };
  // The folder `path` (pieces joined by `/`, "" for the output folder), made when missing.
  plat::FolderHandle Folder(const std::string& path, Status* failure);
  void Hold(const std::string& path, plat::FolderHandle folder);
  bool WriteNew(Target& target, const uint8_t* bytes, uint32_t size);
  bool Replace(Target& target, const uint8_t* bytes, uint32_t size);
  void Remember(plat::FileHandle file);

  std::string root_;
  bool rootTried_ = false;
  plat::FolderHandle rootFolder_ = plat::kInvalidFolder;
  // Folders held, by path, with the most recently used first.
  std::list<std::pair<std::string, plat::FolderHandle>> held_;
  std::unordered_map<std::string, std::list<std::pair<std::string, plat::FolderHandle>>::iterator> byPath_;
  std::unordered_set<plat::FileId, IdHash> written_;
};
