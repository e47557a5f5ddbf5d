// The operating system as the tool needs it: files opened for what is done with them,
// folders made and listed, the kind and identity of a path, an output replaced with the
// rights of the file it replaces, console output, and the clean-up that runs when the
// process is interrupted. Posix.cpp and the Win32*.cpp files each implement it for one
// system (each wrapped whole; the build picks one), FileOps.cpp and Cleanup.cpp are made
// of the calls and are the same for both; no other file includes a system header.
//
// Paths are text as the user and the tool spell them: UTF-8, with `\` or `/` between
// folders. Each implementation turns them into the system's form in one place (on POSIX
// every `\` becomes `/`; on Windows they become wide text, and a long one the `\\?\`
// form of its full path; one given in that form keeps it, its separators made single
// `\`s). Entry names inside archives are bytes in the system code page
// (which on POSIX is the bytes themselves): EntryNameToText and TextToEntryName convert.
//
// Every call that touches the system goes through the table returned by Calls(), so
// tests can put a failing or short-counting function in a slot and see how the
// operations above react. The seams only Windows has are in platform/Win32Calls.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

using FileHandle = void*;
// The value every failed open returns; never a real handle.
inline FileHandle const kInvalidHandle = reinterpret_cast<FileHandle>(static_cast<intptr_t>(-1));

enum class Access : uint8_t { Read, Write, ReadWrite };
enum class Create : uint8_t {
  Existing,  // the file must be there
  Truncate,  // made when missing, emptied when there
  Keep,      // made when missing, kept as it is when there
  New,       // made; fails when anything is at the path (a temporary file)
};
struct OpenMode {
  Access access;
  Create create;
  // False: a symbolic link (on Windows a reparse point) at the path fails the open.
  bool followLinks = true;
  // True: only a regular file opens (one made by the open included); anything else fails
  // at once, without waiting for a FIFO's peer.
  bool regularOnly = false;
};

// What a path names. Folder includes a link that leads to one when links are followed.
enum class PathKind : uint8_t {
  Missing,  // nothing there (or, followed, a link that leads nowhere)
  Regular,  // a file
  Folder,
  Link,     // a symbolic link or reparse point, when links are not followed
  Other,    // a device, a FIFO, a socket
};

enum class MakeFolderResult : uint8_t { Created, AlreadyExists, Failed };

// One entry of a folder listing: its name as the system reports it, what it leads to
// (links followed; Missing for a link that leads nowhere), and for a file its size.
struct FolderEntry {
  std::string name;
  PathKind kind;
  uint64_t size = 0;
};

// Identity of a file or folder on disk, the same whatever link or spelling leads to it:
// device and inode on POSIX, volume serial and file index on Windows.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// A file as it stands at one moment. A read that finds the same snapshot before its first
// byte and after its last saw one version of the file (unless it was rewritten with the
// same size within one tick of a file system's coarse clock).
struct FileSnapshot {
  uint64_t size = 0;
  int64_t modified = 0;  // last write, in the system's own unit
  int64_t changed = 0;   // last change of the contents or the attributes
  FileId id;
  bool operator==(const FileSnapshot&) const = default;
};

// A folder held open, below which files and folders are made, opened and removed by
// name relative to it: what the names reach cannot be changed by another process
// swapping a folder on the way for a link (POSIX: a descriptor, every open relative to
// it with links refused; Windows: a handle that keeps the folder from being renamed or
// removed while it is held, every open refusing a reparse point).
using FolderHandle = void*;
inline FolderHandle const kInvalidFolder = reinterpret_cast<FolderHandle>(static_cast<intptr_t>(-1));

// How many folders below an output folder a run holds open at once. On Windows a held
// folder cannot be renamed or removed, which is what keeps a run's folders in place, so
// every one is held until the run ends; on POSIX opens are relative to a held folder
// anyway, so a few suffice, and the descriptors stay well within the process's limit.
#ifdef _WIN32
constexpr size_t kFoldersHeld = SIZE_MAX;
#else
constexpr size_t kFoldersHeld = 64;
#endif

// How openFolderAt went.
enum class FolderOpen : uint8_t {
  Opened,     // the folder was there
  Created,    // made by this call
  Link,       // a symbolic link (reparse point) is at the name, when links are not followed
  NotFolder,  // something else than a folder is at the name (a file)
  Failed,     // missing (and not to be made), or the system refused
};

// What is at a name in a folder held open, the name itself (a link is not followed).
struct NameInfo {
  PathKind kind = PathKind::Missing;
  FileId id;
  uint64_t size = 0;
  // A regular file that may not be written: no write bit at all, or not writable by this
  // process, on POSIX; the read-only attribute on Windows.
  bool readOnly = false;
};

struct CallTable {
  // ---- Files ----
  // Opens a file for the mode; kInvalidHandle on failure. A folder never opens, and an
  // open for reading never waits (a FIFO without a writer reads as empty).
  FileHandle (*openFile)(const char* path, OpenMode mode);
  // One read of up to n bytes at the file's position, as many as the file gives; *done is
  // the count obtained. False on an error.
  bool (*readFile)(FileHandle file, void* buffer, uint32_t n, uint32_t* done);
  // readFile at an offset of a regular file, leaving the file position alone as far as
  // other readers at their own offsets go: several threads may read one handle so.
  bool (*readFileAt)(FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done);
  // One write of n bytes at the file's position; *done is the count written. False on an
  // error.
  bool (*writeFile)(FileHandle file, const void* buffer, uint32_t n, uint32_t* done);
  // writeFile at an offset, the file's position left where it was.
  bool (*writeFileAt)(FileHandle file, uint64_t offset, const void* buffer, uint32_t n, uint32_t* done);
  // The file's size; false when it cannot be had.
  bool (*fileSize)(FileHandle file, uint64_t* size);
  // Cuts the file to size bytes; the next write goes there. False when it cannot.
  bool (*cutFile)(FileHandle file, uint64_t size);
  void (*closeFile)(FileHandle file);
  // The file's snapshot; false when it cannot be had.
  bool (*snapshotOf)(FileHandle file, FileSnapshot* snapshot);

  // ---- Paths as the user named them ----
  // Makes one folder; AlreadyExists when something (a folder, a file) is at the path.
  MakeFolderResult (*makeFolder)(const char* path);
  // What the path names, following links or not.
  PathKind (*pathKind)(const char* path, bool followLinks);
  // The path with every symbolic link on its last piece followed (the file a rename must
  // replace); the path itself when it is no link.
  std::string (*resolveLink)(const char* path);

  // ---- Folders held open ----
  // The folder at a path the user named, links followed; kInvalidFolder when it cannot
  // be opened or is no folder.
  FolderHandle (*openFolder)(const char* path);
  // The folder at name (one piece) in parent; with make, made first when missing. Links
  // are followed only with followLinks. kInvalidFolder unless *result is Opened or Created.
  FolderHandle (*openFolderAt)(FolderHandle parent, const char* name, bool make, bool followLinks, FolderOpen* result);
  void (*closeFolder)(FolderHandle folder);
  // The identity of a folder held open; false when it cannot be had.
  bool (*folderIdOf)(FolderHandle folder, FileId* id);
  // Every entry of the folder but `.` and `..`, links followed for their kind and size.
  // POSIX lists them sorted the way NTFS lists names (ASCII letters folded), so a tree
  // packs the same everywhere. False, with entries empty, when it cannot be listed.
  bool (*listFolderAt)(FolderHandle folder, std::vector<FolderEntry>* entries);
  // Opens name in folder for the mode: one piece, or a path below the folder with `\` or
  // `/` between its pieces, which go to the system as they are (on Windows nothing is
  // trimmed: a name ending in a dot is that name). followLinks false refuses a link at
  // the last piece; Create::New makes a file with the rights a new file gets.
  // kInvalidHandle on failure.
  FileHandle (*openFileAt)(FolderHandle folder, const char* name, OpenMode mode);
  // What is at name in folder; false (info Missing) when nothing is or it cannot be
  // examined.
  bool (*inspectAt)(FolderHandle folder, const char* name, NameInfo* info);
  // A new file in folder under a name of its own (~arcXXXXXXXX.tmp, into *name), open for
  // reading and writing, readable and writable by its owner only; never an existing file
  // nor through a link. kInvalidHandle when none can be made.
  FileHandle (*createTemporaryAt)(FolderHandle folder, std::string* name);
  // Puts the open file `file`, made as folder/name, in the place of folder/target: first
  // gives it the rights of the regular file there (its mode bits, and with keepOwner,
  // where the process may, its owner and group; on Windows its attributes), or with none
  // there the rights a new file gets; then renames it over target (on Windows through
  // the handle). False when the rename failed, or afterwards target is not this file.
  bool (*putInPlace)(FileHandle file, FolderHandle folder, const char* name, const char* target, bool keepOwner);
  // Removes a file this process made at folder/name and still holds open as `file` (a
  // temporary file, a file whose write failed), and closes the handle. Another file put
  // at the name meanwhile is left alone. False when the file could not be removed.
  bool (*discardFile)(FileHandle file, FolderHandle folder, const char* name);

  // ---- Memory and threads ----
  unsigned (*hardwareThreads)();
  // Heap blocks with a given alignment (the record arrays), freed with alignedFree.
  void* (*alignedMalloc)(size_t size, size_t alignment);
  void (*alignedFree)(void* block);
  // A hint that a large heap block is about to be filled whole: the system may back it
  // with large pages, so that filling it takes one fault per 2 MiB instead of one per
  // 4 KiB (on POSIX transparent huge pages where the kernel offers them on request;
  // nothing on Windows, where large pages need a privilege). Never fails; the block
  // stays an ordinary block of the heap.
  void (*adviseLargeBlock)(void* block, size_t size);

  // ---- Console ----
  // Writes text (UTF-8) to standard output: as it is to a file or pipe on POSIX; on
  // Windows as wide text to a console and in the system code page to a file or pipe.
  // False when not all of it went out (a closed pipe, say); the text is then lost.
  bool (*writeStdout)(const char* text, size_t length);
  // Whether standard output is a terminal (a console on Windows), where names show their
  // control characters as `?`.
  bool (*stdoutIsTerminal)();
  // Whether standard error is a terminal (a console on Windows), where progress may show.
  bool (*stderrIsTerminal)();
  // Writes text to standard error as it is; for the progress line only.
  void (*writeStderr)(const char* text, size_t length);
  // The columns of the terminal (console window) standard error shows on; 0 when the
  // system cannot say.
  unsigned (*terminalColumns)();
  // Whether this process alone uses its console window and both reads keys from it and
  // writes its lines to it (on Windows: the window was made for it, as when files are
  // dropped onto the program, and standard input and standard output are both that
  // console, neither redirected); false on POSIX.
  bool (*ownsConsoleWindow)();
  // Waits for one key press on the console.
  void (*waitForKey)();
  // A steady clock, in milliseconds from an arbitrary start (the progress line goes by it).
  uint64_t (*milliseconds)();
};

// The system's own implementation of every slot.
const CallTable& SystemCalls();
// The table in use; tests may change slots and must restore them.
CallTable& Calls();

inline FileHandle OpenFile(const char* path, OpenMode mode) { return Calls().openFile(path, mode); }
inline bool ReadFile(FileHandle f, void* b, uint32_t n, uint32_t* done) { return Calls().readFile(f, b, n, done); }
inline bool ReadFileAt(FileHandle f, uint64_t offset, void* b, uint32_t n, uint32_t* done) {
  return Calls().readFileAt(f, offset, b, n, done);
}
inline bool WriteFile(FileHandle f, const void* b, uint32_t n, uint32_t* done) {
  return Calls().writeFile(f, b, n, done);
}
inline bool WriteFileAt(FileHandle f, uint64_t offset, const void* b, uint32_t n, uint32_t* done) {
  return Calls().writeFileAt(f, offset, b, n, done);
}
inline bool FileSize(FileHandle f, uint64_t* size) { return Calls().fileSize(f, size); }
inline bool CutFile(FileHandle f, uint64_t size) { return Calls().cutFile(f, size); }
inline void CloseFile(FileHandle f) { Calls().closeFile(f); }
inline bool SnapshotOf(FileHandle file, FileSnapshot* snapshot) { return Calls().snapshotOf(file, snapshot); }
inline MakeFolderResult MakeFolder(const char* path) { return Calls().makeFolder(path); }
inline PathKind KindOf(const char* path, bool followLinks = true) { return Calls().pathKind(path, followLinks); }
inline std::string ResolveLink(const char* path) { return Calls().resolveLink(path); }
inline FolderHandle OpenFolder(const char* path) { return Calls().openFolder(path); }
inline FolderHandle OpenFolderAt(FolderHandle parent, const char* name, bool make, bool followLinks,
                                 FolderOpen* result) {
  return Calls().openFolderAt(parent, name, make, followLinks, result);
}
inline void CloseFolder(FolderHandle folder) { Calls().closeFolder(folder); }
inline bool FolderIdOf(FolderHandle folder, FileId* id) { return Calls().folderIdOf(folder, id); }
inline bool ListFolderAt(FolderHandle folder, std::vector<FolderEntry>* entries) {
  return Calls().listFolderAt(folder, entries);
}
inline FileHandle OpenFileAt(FolderHandle folder, const char* name, OpenMode mode) {
  return Calls().openFileAt(folder, name, mode);
}
inline bool InspectAt(FolderHandle folder, const char* name, NameInfo* info) {
  return Calls().inspectAt(folder, name, info);
}
inline FileHandle CreateTemporaryAt(FolderHandle folder, std::string* name) {
  return Calls().createTemporaryAt(folder, name);
}
inline bool PutInPlace(FileHandle file, FolderHandle folder, const char* name, const char* target, bool keepOwner) {
  return Calls().putInPlace(file, folder, name, target, keepOwner);
}
inline bool DiscardFile(FileHandle file, FolderHandle folder, const char* name) {
  return Calls().discardFile(file, folder, name);
}
inline unsigned HardwareThreads() { return Calls().hardwareThreads(); }
inline void* AlignedMalloc(size_t size, size_t alignment) { return Calls().alignedMalloc(size, alignment); }
inline void AlignedFree(void* block) { Calls().alignedFree(block); }
inline void AdviseLargeBlock(void* block, size_t size) { Calls().adviseLargeBlock(block, size); }
inline bool WriteStdout(const char* text, size_t length) { return Calls().writeStdout(text, length); }
inline bool StdoutIsTerminal() { return Calls().stdoutIsTerminal(); }
inline bool StderrIsTerminal() { return Calls().stderrIsTerminal(); }
inline void WriteStderr(const char* text, size_t length) { Calls().writeStderr(text, length); }
inline unsigned TerminalColumns() { return Calls().terminalColumns(); }
inline bool OwnsConsoleWindow() { return Calls().ownsConsoleWindow(); }
inline void WaitForKey() { Calls().waitForKey(); }
inline uint64_t Milliseconds() { return Calls().milliseconds(); }

// ---- File operations: what the tool does with files, the same on every system, made
// of the calls above (platform/FileOps.cpp) ----

// Reads exactly n bytes at offset (at the file's position with ReadAll); false when they
// cannot all be had.
bool ReadRange(FileHandle file, uint64_t offset, void* buffer, uint32_t n);
bool ReadAll(FileHandle file, void* buffer, uint32_t n);
// Writes all n bytes at the file's position (at offset with the second); false when not
// all of them went out.
bool WriteAll(FileHandle file, const void* bytes, uint32_t n);
bool WriteAllAt(FileHandle file, uint64_t offset, const void* bytes, uint32_t n);
// Reads the regular file at name below folder whole (anything else, and with followLinks
// false a link at the name, fails without being read or waited for), into the storage
// room(size) gives for its size (asked for none when the file is empty; null from room
// fails the read). The file is taken only
// when its snapshot is the same before its first byte is read and after its last; one
// that changes meanwhile is read again, at most twice more. True, with *size, when a
// whole version was read.
bool ReadRegularFile(FolderHandle folder, const char* name, bool followLinks,
                     const std::function<uint8_t*(uint32_t size)>& room, uint32_t* size);

// ---- The process ----

// Set up once, first thing, before anything opens a file: a closed standard stream
// (descriptor 0, 1 or 2 on POSIX) is opened on the null device, so that no file the tool
// opens takes its place and receives its lines; a write to a closed pipe fails instead
// of ending the process; and an interrupt (Ctrl+C, SIGTERM, SIGHUP; on Windows also
// Ctrl+Break and closing the console window) removes the registered temporary files and
// then ends the process as the signal would have (on Windows with status 1).
void SetUpProcess();

// From HoldInterrupts to ReleaseInterrupts an interrupt is only noted: the step in
// between (an archive put in place and its line printed) is done whole. Release then
// acts on a noted interrupt as it would have at once (the clean-up, then the end of the
// process by that signal), never returning in that case. Not nested; called on the
// thread that reports.
void HoldInterrupts();
void ReleaseInterrupts();

// The command line as UTF-8 text (on Windows read as wide text; argv otherwise).
std::vector<std::string> CommandLine(int argc, char** argv);

// Temporary files to remove when the process is interrupted or ends on "Out of memory.",
// each by its folder (held open while it is registered) and its name, and the handle it
// is open under. The registration copies the name into storage of its own; the interrupt
// handler then only removes the files, formatting and allocating nothing (on POSIX by
// name relative to the folder; on Windows, which keeps the name of an open file, through
// the handle, which it closes). At most kCleanupSlots at once; Register returns the slot,
// or -1 when every slot is taken (the file is then only not removed on an interrupt).
constexpr int kCleanupSlots = 4;
int RegisterCleanupFile(FolderHandle folder, const char* name, FileHandle file);
// Ends a registration and gives its handle back to the caller; kInvalidHandle when the
// handler has taken it (the process is ending) or slot is -1.
FileHandle UnregisterCleanupFile(int slot);
// Removes every registered file now (the out-of-memory exit calls it).
void RemoveCleanupFiles();

// ---- Names ----

// The entry name bytes as text for a path or a message; false when the bytes are not
// valid in the system code page (the text is then the closest rendering, for messages).
bool EntryNameToText(const char* name, size_t length, std::string* text);
// The code page bytes of a name as text; false when the code page cannot hold it
// exactly (no best-fit mapping).
bool TextToEntryName(const char* text, size_t length, std::string* name);

// Whether a piece of a path, as text, would reach a device rather than a file (CON,
// NUL, COM1, CONIN$ and the like on Windows, in any case and with any extension;
// nothing elsewhere).
bool IsReservedDeviceName(const char* piece, size_t length);
// Whether the system can hold a piece of a path, as text, as the name of a file or
// folder of its own. On Windows it cannot when the piece is a device name, holds `:`,
// `<`, `>`, `"`, `|`, `?`, `*` or a character below U+0020 (a colon names a stream of
// another file), or ends in a dot or a space, which the system drops (`.` and `..`
// aside, and a piece that an extension follows); elsewhere every piece is held.
bool HoldsNamePiece(const char* piece, size_t length, bool extensionFollows);
// The text of a name as the file system matches it: on Windows, whose file systems tell
// no letter case apart, every letter in upper case by the file system's own table (the
// same in every locale), so that two names that reach one file give one text; elsewhere
// the text itself. Text that is no valid UTF-8 comes back as it is. Cannot fail.
std::string NameMatchText(const char* text, size_t length);

// ---- Paths ----

// The length of the root a path starts with: the part no folder is made in or walked
// through. On POSIX its leading separators; on Windows `C:\`, `C:` (drive-relative),
// `\` (the current drive's), `\\server\share\`, `\\?\C:\`, `\\?\UNC\server\share\` and
// `\\.\C:\` (each with the separator after it, when there is one). 0 for a relative path.
size_t PathRootLength(const char* path);
// A drive-relative path (`C:dir`, `C:`; Windows only) as the full path the system
// resolves it to, against the current folder of that drive; any other path, and one
// the system cannot resolve, as it is.
std::string ResolveDriveRelative(const char* path);


}  // namespace plat
