// Inside the platform layer: the part of the clean-up of registered temporary files that
// differs by system, under the slots that platform/Cleanup.cpp keeps for both.
#pragma once

#include <atomic>

#include "platform/Platform.h"

namespace plat::detail {

// Where a registered file is, in the form its removal needs without allocating (on
// POSIX its folder's descriptor and its name, on Windows its full path), made in storage
// of its own at registration; null when it cannot be (a name past the system's limit).
void* MakeCleanupPlace(FolderHandle folder, const char* name);
// Removes the file at the place, as the interrupt handler may: allocating and formatting
// nothing. On Windows, which keeps the name of an open file, it takes the handle out of
// its slot and removes the file through it; on POSIX the handle is left where it is.
void RemoveAtCleanupPlace(void* place, std::atomic<FileHandle>& handle);
void FreeCleanupPlace(void* place);

// Removes every registered file (the interrupt handlers call it with freeStorage false:
// the process ends next, and freeing is allocating's other half).
void RemoveRegisteredFiles(bool freeStorage);

}  // namespace plat::detail
