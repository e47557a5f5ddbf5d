#include "support/FileImage.h"

#include "platform/Platform.h"
#include "support/FileHelpers.h"

bool CFileImage::Load(const char* path, const char* lostLine) {
  Release();
  plat::FileHandle file = OpenFile(path, "r");
  if (file == plat::kInvalidHandle) return false;
  uint64_t fileSize = 0;
  // Sizes are 32-bit throughout, so a file of 4 GiB or more cannot be held.
  if (!plat::GetFileSize(file, &fileSize) || fileSize > 0xFFFFFFFFull) {
    plat::CloseHandle(file);
    return false;
  }
  lostLine_.Assign(lostLine);
  const uint8_t* view = nullptr;
  bool mapped = plat::MapFile(file, fileSize, lostLine_.c_str(), &view);
  plat::CloseHandle(file);
  if (mapped) {
    view_ = view;
    data = view;
    size = uint32_t(fileSize);
    return true;
  }
  // An empty file, or one the system will not map (a pipe, say), is read instead.
  if (!LoadFileRaw(path, loaded_)) return false;
  data = loaded_.data;
  size = loaded_.size;
  return true;
}

void CFileImage::Release() {
  if (view_ != nullptr) plat::UnmapFile(view_, size);
  view_ = nullptr;
  loaded_.Release();
  data = nullptr;
  size = 0;
}
