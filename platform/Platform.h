// The operating system as the tool sees it: files opened by access, sharing and
// disposition, folders made one at a time, a path's attributes and folder listings.
// Platform.cpp holds the shared parts; Posix.cpp and Win32.cpp each implement the
// calls for one system. No other file includes a system header.
//
// Every call goes through the table returned by Calls(), so tests can put a failing
// or short-counting function in a slot and see how the operations above react.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using FileHandle = void*;
// The value every failed open returns; never a real handle.
inline FileHandle const kInvalidHandle = reinterpret_cast<FileHandle>(static_cast<intptr_t>(-1));

enum Access : uint32_t { kAccessRead = 1u, kAccessWrite = 2u };
enum Share : uint32_t { kShareNone = 0u, kShareRead = 1u };
enum class Disposition { OpenExisting, CreateAlways, OpenAlways };
enum class SeekOrigin { Begin, End };

enum class MakeDirResult { Created, AlreadyExists, Failed };

// Attributes of a path; kInvalidAttributes when it is missing or cannot be examined.
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
constexpr uint32_t kAttributeDirectory = 0x10u;

// What a path names, for choosing how an archive is replaced.
enum class PathKind { Missing, Regular, Directory, Other };

// One entry of a folder listing. The name is as the system reports it.
struct FindData {
  char name[1024];
  bool directory;  // the entry is a folder, or a link that leads to one
};

using FindHandle = void*;
inline FindHandle const kInvalidFind = reinterpret_cast<FindHandle>(static_cast<intptr_t>(-1));
enum class FindError { None, NotFound, Other };

// Identity of a folder on disk, so a scan can tell when a link leads back up.
struct FolderId {
  uint64_t volume;
  uint64_t index;
  bool operator==(const FolderId&) const = default;
};

struct CallTable {
  FileHandle (*createFile)(const char* path, uint32_t access, uint32_t share, Disposition disposition);
  // One read of n bytes; *done is the count obtained. False on an error.
  bool (*readFile)(FileHandle file, void* buffer, uint32_t n, uint32_t* done);
  // One write of n bytes; *done is the count written. False on an error.
  bool (*writeFile)(FileHandle file, const void* buffer, uint32_t n, uint32_t* done);
  // The file's size; false when it cannot be read.
  bool (*getFileSize)(FileHandle file, uint64_t* size);
  // Moves the file pointer to offset 0 from the start or the end.
  bool (*setFilePointer)(FileHandle file, SeekOrigin origin);
  bool (*setEndOfFile)(FileHandle file);
  void (*closeHandle)(FileHandle file);
  MakeDirResult (*createDirectory)(const char* path);
  uint32_t (*getFileAttributes)(const char* path);
  // Starts listing the folder and pattern in `search`. On failure returns
  // kInvalidFind and sets *error to NotFound (no match) or Other.
  FindHandle (*findFirstFile)(const char* search, FindData* data, FindError* error);
  bool (*findNextFile)(FindHandle find, FindData* data);
  void (*findClose)(FindHandle find);
  bool (*getFolderId)(const char* path, FolderId* id);
  PathKind (*getPathKind)(const char* path);
  // Renames `from` over `to`, replacing a file that is there.
  bool (*replaceFile)(const char* from, const char* to);
  bool (*deleteFile)(const char* path);
  // The file a symbolic link points to, when `path` is one; otherwise `path` itself.
  // False when the result does not fit in `size` bytes.
  bool (*resolveLink)(const char* path, char* out, size_t size);
  // Whether the path may be written by this process (an existing file).
  bool (*isWritable)(const char* path);
  unsigned (*hardwareThreads)();
  // Heap blocks with a given alignment (the record arrays), freed with alignedFree.
  void* (*alignedMalloc)(size_t size, size_t alignment);
  void (*alignedFree)(void* block);
  // The pages wholly inside [block, block + size) may be given back to the system:
  // their bytes are lost (they read as zeros after). For memory about to be freed,
  // so that a big block can be let go piece by piece. Does nothing where the system
  // offers no such call.
  void (*discardMemory)(void* block, size_t size);
  // Maps the first `size` bytes of an open file (its whole length, at least one
  // byte) for reading; the view outlives the handle, until unmapFile. False when the
  // file cannot be mapped: it can still be read. Where the system lets a mapped
  // file shrink, touching a page lost that way writes `lostMessage` (which must
  // outlive the view) to standard output and ends the process with status 1.
  bool (*mapFile)(FileHandle file, uint64_t size, const char* lostMessage, const uint8_t** view);
  void (*unmapFile)(const uint8_t* view, uint64_t size);
};

// The system's own implementation of every slot.
const CallTable& SystemCalls();
// The table in use; tests may change slots and must restore them.
CallTable& Calls();

inline FileHandle CreateFile(const char* path, uint32_t access, uint32_t share, Disposition disposition) {
  return Calls().createFile(path, access, share, disposition);
}
inline bool ReadFile(FileHandle f, void* b, uint32_t n, uint32_t* done) { return Calls().readFile(f, b, n, done); }
inline bool WriteFile(FileHandle f, const void* b, uint32_t n, uint32_t* done) {
  return Calls().writeFile(f, b, n, done);
}
inline bool GetFileSize(FileHandle f, uint64_t* size) { return Calls().getFileSize(f, size); }
inline bool SetFilePointer(FileHandle f, SeekOrigin origin) { return Calls().setFilePointer(f, origin); }
inline bool SetEndOfFile(FileHandle f) { return Calls().setEndOfFile(f); }
inline void CloseHandle(FileHandle f) { Calls().closeHandle(f); }
inline MakeDirResult CreateDirectory(const char* path) { return Calls().createDirectory(path); }
inline uint32_t GetFileAttributes(const char* path) { return Calls().getFileAttributes(path); }
inline FindHandle FindFirstFile(const char* search, FindData* data, FindError* error) {
  return Calls().findFirstFile(search, data, error);
}
inline bool FindNextFile(FindHandle find, FindData* data) { return Calls().findNextFile(find, data); }
inline void FindClose(FindHandle find) { Calls().findClose(find); }
inline bool GetFolderId(const char* path, FolderId* id) { return Calls().getFolderId(path, id); }
inline PathKind GetPathKind(const char* path) { return Calls().getPathKind(path); }
inline bool ReplaceFile(const char* from, const char* to) { return Calls().replaceFile(from, to); }
inline bool DeleteFile(const char* path) { return Calls().deleteFile(path); }
inline bool ResolveLink(const char* path, char* out, size_t size) { return Calls().resolveLink(path, out, size); }
inline bool IsWritable(const char* path) { return Calls().isWritable(path); }
inline unsigned HardwareThreads() { return Calls().hardwareThreads(); }
inline void* AlignedMalloc(size_t size, size_t alignment) { return Calls().alignedMalloc(size, alignment); }
inline void AlignedFree(void* block) { Calls().alignedFree(block); }
inline void DiscardMemory(void* block, size_t size) { Calls().discardMemory(block, size); }
inline bool MapFile(FileHandle f, uint64_t size, const char* lostMessage, const uint8_t** view) {
  return Calls().mapFile(f, size, lostMessage, view);
}
inline void UnmapFile(const uint8_t* view, uint64_t size) { Calls().unmapFile(view, size); }

// Writes text to standard output as it is; the only console output of the tool.
void WriteStdout(const char* text, size_t length);


// Peak resident memory of this process in bytes, 0 when unknown.
uint64_t PeakResidentBytes();

// Whether entry names with this piece would reach a device rather than a file
// (CON, NUL, COM1 and the like on Windows; nothing elsewhere).
bool IsReservedDeviceName(const char* piece, size_t length);

}  // namespace plat
