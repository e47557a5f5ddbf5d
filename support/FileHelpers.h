// File helpers: load a regular file whole into a buffer, and make the folders a file
// path names. None of them prints; the operations report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"
#include "support/ByteBuffer.h"

// A regular file (a source file of a pack) at name below folder (`\` or `/` between its
// pieces) into buffer; anything else, and with followLinks false a symbolic link at the
// name, fails without being read or waited for. Storage the buffer has is reused when
// large enough, and bytes past size are undefined. The file is taken only when its size,
// modification and change times and identity are the same before its first byte is read
// and after its last; one that changes meanwhile is read again, at most twice more, and
// then fails too.
bool LoadRegularFileAt(plat::FolderHandle folder, const char* name, CByteBuffer& buffer, bool followLinks);

// Creates every folder named by the leading components of path below its root (a drive
// such as `C:\` or `C:`, a share such as `\\server\share\`, `/`), which is never made
// or walked. False when a folder cannot be made for any reason but that it exists.
bool CreatePathDirectories(const char* path);
