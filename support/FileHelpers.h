// Whole-file helpers: open by a C-style mode string, load a file into a buffer, save a
// buffer to a file, and make the folders a file path names. None of them prints; the
// operations report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"
#include "support/ByteBuffer.h"

// A handle opened by the rules of the mode string: r (read an existing file), r+ (read
// and write it), w (write a file made or emptied), w+ (the same, read too), a and a+
// (made when missing, kept, written at its end); a second character other than + (such
// as b) counts as none. plat::kInvalidHandle for any other mode or a failed open.
plat::FileHandle OpenFile(const char* path, const char* mode);

// The whole file into buffer, after zeroing the buffer's old storage. False when it
// cannot be opened, is 4 GiB or larger, memory is short, or the read comes back short.
bool LoadFile(const char* path, CByteBuffer& buffer);

// LoadFile without zeroing anything: storage the buffer already has is reused when large
// enough, and bytes past size are undefined. For buffers nobody reads beyond the file.
bool LoadFileRaw(const char* path, CByteBuffer& buffer);

// A regular file (a source file of a pack) at name below folder (`\` or `/` between its
// pieces) into buffer; anything else, and with followLinks false a symbolic link at the
// name, fails without being read or waited for. Storage the buffer has is reused when
// large enough, and bytes past size are undefined. The file is taken only when its size,
// modification and change times and identity are the same before its first byte is read
// and after its last; one that changes meanwhile is read again, at most twice more, and
// then fails too.
bool LoadRegularFileAt(plat::FolderHandle folder, const char* name, CByteBuffer& buffer, bool followLinks);

// The first buffer.size bytes into a new or truncated file. False when it cannot be
// created, or when the write is short (the file is then cut back to 0 bytes).
bool SaveFile(const char* path, const CByteBuffer& buffer);
bool SaveBytes(const char* path, const uint8_t* bytes, uint32_t size);

// Creates every folder named by the leading components of path below its root (a drive
// such as `C:\` or `C:`, a share such as `\\server\share\`, `/`), which is never made
// or walked. False when a folder cannot be made for any reason but that it exists.
bool CreatePathDirectories(const char* path);
// The same, where the folders past the first trustedLength characters of path are the
// tool's own: such a folder that is there already must be a folder itself, not a
// symbolic link (or reparse point) to one, or the call fails.
bool CreatePathDirectories(const char* path, size_t trustedLength);
