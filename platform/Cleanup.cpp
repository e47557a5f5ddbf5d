// The registered temporary files, the same on every system: slots that the interrupt
// handler (on Windows a thread of its own) reads without locking. Whoever takes a slot's
// place out of it (the handler, the clean-up, the unregistering) is the one who uses it,
// so that nobody meets storage that is being freed. What a place is, and how a file is
// removed, is the system's (platform/CleanupPlace.h).
#include <atomic>

#include "platform/CleanupPlace.h"
#include "platform/Platform.h"

namespace plat {

namespace {

struct CleanupSlot {
  std::atomic<bool> used{false};
  std::atomic<void*> place{nullptr};
  std::atomic<FileHandle> handle{kInvalidHandle};
};
CleanupSlot g_slots[kCleanupSlots];

}  // namespace

namespace detail {

void RemoveRegisteredFiles(bool freeStorage) {
  for (CleanupSlot& slot : g_slots) {
    void* place = slot.place.exchange(nullptr);
    if (place == nullptr) continue;
    RemoveAtCleanupPlace(place, slot.handle);
    if (freeStorage) FreeCleanupPlace(place);
  }
}

}  // namespace detail

int RegisterCleanupFile(FolderHandle folder, const char* name, FileHandle file) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true)) continue;
    void* place = detail::MakeCleanupPlace(folder, name);
    if (place == nullptr) {
      g_slots[i].used.store(false);
      return -1;
    }
    g_slots[i].handle.store(file);
    g_slots[i].place.store(place);
    return i;
  }
  return -1;
}

FileHandle UnregisterCleanupFile(int slot) {
  if (slot < 0 || slot >= kCleanupSlots) return kInvalidHandle;
  CleanupSlot& taken = g_slots[slot];
  detail::FreeCleanupPlace(taken.place.exchange(nullptr));
  FileHandle file = taken.handle.exchange(kInvalidHandle);
  taken.used.store(false);
  return file;
}

void RemoveCleanupFiles() { detail::RemoveRegisteredFiles(true); }

}  // namespace plat
