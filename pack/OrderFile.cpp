#include "pack/OrderFile.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "support/FileHelpers.h"
#include "support/Report.h"

namespace {

// The order file's lines, split in place: `/` read as `\`, a CR before the LF dropped.
// Blank lines name nothing and are left out.
std::vector<const char*> SplitLines(CByteBuffer& text) {
  std::vector<const char*> lines;
  if (!text.Reserve(text.size + 1)) OutOfMemory();
  char* data = reinterpret_cast<char*>(text.data);
  data[text.size] = '\0';
  char* start = data;
  char* end = data + text.size;
  while (start < end) {
    char* newline = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
    char* lineEnd = newline != nullptr ? newline : end;
    if (lineEnd > start && lineEnd[-1] == '\r') lineEnd[-1] = '\0';
    *lineEnd = '\0';
    for (char* c = start; *c != '\0'; ++c) {
      if (*c == '/') *c = '\\';
    }
    if (*start != '\0') lines.push_back(start);
    start = lineEnd + 1;
  }
  return lines;
}

}  // namespace

void ListingOrder(const CFileList& list, std::vector<OrderedName>& order) {
  order.clear();
  order.reserve(list.Count());
  for (uint32_t i = 0; i < list.Count(); ++i) order.push_back({list.Name(i), i});
}

OrderFileStatus COrderFile::Apply(const char* orderFilePath, const CFileList& list, std::vector<OrderedName>& order) {
  constexpr std::string_view kName = kOrderFileName;
  std::unordered_map<std::string_view, uint32_t> byName;
  std::vector<bool> placed(list.Count(), false);
  bool present = false;
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (kName == list.Name(i)) {
      placed[i] = true;  // the order file itself is never an entry
      present = true;
    } else {
      byName.emplace(list.Name(i), i);
    }
  }
  OrderFileStatus status = OrderFileStatus::Absent;
  order.clear();
  order.reserve(list.Count());
  if (present) {
    status = LoadRegularFile(orderFilePath, text_, false) ? OrderFileStatus::Followed : OrderFileStatus::NotLoaded;
  }
  if (status == OrderFileStatus::Followed) {
    for (const char* line : SplitLines(text_)) {
      if (kName == line) continue;
      auto found = byName.find(line);
      if (found == byName.end()) {
        order.push_back({line, OrderedName::kNotListed});
      } else if (!placed[found->second]) {
        placed[found->second] = true;
        order.push_back({list.Name(found->second), found->second});
      }
    }
  }
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (!placed[i]) order.push_back({list.Name(i), i});
  }
  return status;
}
