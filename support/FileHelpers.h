// Whole-file helpers: open by a C-style mode string, load a file into a buffer,
// save a buffer to a file, and make the folders a file path names. None of them
// prints; the operations report.
#pragma once

#include "platform/Platform.h"
#include "support/ByteBuffer.h"

// A handle opened by the rules of the mode string (r, r+, w, w+, a, a+; a trailing
// b or other second character counts as no +), or plat::kInvalidHandle.
plat::FileHandle OpenFile(const char* path, const char* mode);

// The whole file into buffer. False when it cannot be opened, is 4 GiB or larger,
// memory is short, or the read comes back short.
bool LoadFile(const char* path, CByteBuffer& buffer);

// LoadFile without zeroing anything: storage the buffer already has is reused when
// large enough, and bytes past size are undefined. For buffers nobody reads beyond
// the file's bytes.
bool LoadFileRaw(const char* path, CByteBuffer& buffer);

// The first buffer.size bytes into a new or truncated file. False when it cannot be
// created, or when the write is short (the file is then cut back to 0 bytes).
bool SaveFile(const char* path, const CByteBuffer& buffer);
bool SaveBytes(const char* path, const uint8_t* bytes, uint32_t size);

// Creates every folder named by the leading components of path (a drive such as C:
// excepted). False when a folder cannot be made for any reason but that it exists.
bool CreatePathDirectories(const char* path);
