// The keep-order file: `.entries` in the source folder names files one a line, in the
// order an unpack wrote them; a pack that keeps the order takes those files first, in
// that order, and the rest after them in listing order.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pack/FileList.h"
#include "support/ByteBuffer.h"

constexpr char kOrderFileName[] = ".entries";

// One name in packing order: a name of the listing (by its index), or a run of the
// order file's lines that name nothing the listing holds, as one item however many
// lines it has, so that such lines cost nothing beyond their text.
struct OrderedName {
  const char* rel;    // the listed name; for a run, where it starts in the order file's text
  uint32_t listed;    // index into the listing, or kNotListed for a run
  uint32_t runBytes;  // (a run) its length in the text; 0 otherwise
  static constexpr uint32_t kNotListed = UINT32_MAX;
};

// The lines of a run (an OrderedName of kNotListed) that name nothing, in order: the
// first for a null line, else the one after line; null after the last.
const char* NextLineOfRun(const OrderedName& run, const char* line);

enum class OrderFileStatus {
  Absent,     // the listing holds no order file: listing order
  Followed,   // its files first, in its order
  NotLoaded,  // it cannot be read as a regular file of the folder itself: listing order
};

class COrderFile {
 public:
  // The listing's names in packing order into `order` (the order file itself never
  // among them), with the runs of the order file's lines that name nothing the listing
  // holds at their places. The order file is read only when it is a regular file in
  // the source folder itself, never through a link. `/` in a line stands for `\`, a
  // CR before the LF is dropped, blank lines name nothing, and a file named twice keeps
  // its first place (a later line naming it, or the order file, is passed over without
  // a line). The names and runs stay valid while this object and the listing live.
  OrderFileStatus Apply(const CFileList& list, std::vector<OrderedName>& order);

 private:
  // Walks the loaded lines: each file they name first is placed in order (runs of lines
  // naming nothing between them), the others' lines cleared.
  void FollowLines(const CFileList& list, const std::unordered_map<std::string_view, uint32_t>& byName,
                   std::vector<bool>& placed, std::vector<OrderedName>& order);

  CByteBuffer text_;
};

// The listing's names in listing order, the order file among them.
void ListingOrder(const CFileList& list, std::vector<OrderedName>& order);
