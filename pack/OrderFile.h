// The keep-order file: `.entries` in the source folder names files one a line, in the
// order an unpack wrote them; a pack that keeps the order takes those files first, in
// that order, and the rest after them in listing order.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/FileList.h"
#include "support/ByteBuffer.h"

constexpr char kOrderFileName[] = ".entries";

// One name in packing order: a name of the listing (by its index), or a line of the
// order file that names nothing the listing holds.
struct OrderedName {
  const char* rel;
  uint32_t listed;  // index into the listing, or kNotListed
  static constexpr uint32_t kNotListed = UINT32_MAX;
};

enum class OrderFileStatus {
  Absent,     // the listing holds no order file: listing order
  Followed,   // its files first, in its order
  NotLoaded,  // it cannot be read as a regular file of the folder itself: listing order
};

class COrderFile {
 public:
  // The listing's names in packing order into `order` (the order file itself never
  // among them). The order file is read only when it is a regular file in the source
  // folder itself, never through a link. `/` in a line stands for `\`, a CR before the
  // LF is dropped, blank lines name nothing, and a file named twice keeps its first
  // place. The names stay valid while this object and the listing live.
  OrderFileStatus Apply(const char* orderFilePath, const CFileList& list, std::vector<OrderedName>& order);

 private:
  CByteBuffer text_;
};

// The listing's names in listing order, the order file among them.
void ListingOrder(const CFileList& list, std::vector<OrderedName>& order);
