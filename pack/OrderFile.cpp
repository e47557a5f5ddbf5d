// The keep-order file read in place: each line matched against the listing, and the
// lines that name nothing listed kept as runs of the loaded text, not one by one.
#include "pack/OrderFile.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "support/FileHelpers.h"
#include "support/Report.h"

namespace {

// Makes the line at start (up to the next LF, or to end) one NUL-ended name in place:
// `/` read as `\`, a CR before the LF dropped, and whatever follows a NUL within the
// line cleared (the name ends there). Returns where the next line starts.
char* CutLine(char* start, char* end) {
  char* newline = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
  char* lineEnd = newline != nullptr ? newline : end;
  if (lineEnd > start && lineEnd[-1] == '\r') lineEnd[-1] = '\0';
  *lineEnd = '\0';
  char* c = start;
  for (; *c != '\0'; ++c) {
    if (*c == '/') *c = '\\';
  }
  std::memset(c, 0, size_t(lineEnd - c));
  return lineEnd + 1;
}

}  // namespace

const char* NextLineOfRun(const OrderedName& run, const char* line) {
  // The run's lines lie back to back, each with its NUL; blank lines, and lines passed
  // over without a line of their own (cleared to NULs), are skipped.
  const char* end = run.rel + run.runBytes;
  const char* at = line == nullptr ? run.rel : line + std::strlen(line) + 1;
  while (at < end && *at == '\0') ++at;
  return at < end ? at : nullptr;
}

void ListingOrder(const CFileList& list, std::vector<OrderedName>& order) {
  order.clear();
  order.reserve(list.Count());
  for (uint32_t i = 0; i < list.Count(); ++i) order.push_back({list.Name(i), i, 0});
}

OrderFileStatus COrderFile::Apply(const CFileList& list, std::vector<OrderedName>& order) {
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
    status = LoadRegularFileAt(list.Root(), kOrderFileName, text_, false) ? OrderFileStatus::Followed
                                                                           : OrderFileStatus::NotLoaded;
    // Its lines need a NUL past its end: a file of 4 GiB - 1 bytes leaves no room.
    if (status == OrderFileStatus::Followed && text_.size == UINT32_MAX) status = OrderFileStatus::NotLoaded;
  }
  if (status == OrderFileStatus::Followed) FollowLines(list, byName, placed, order);
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (!placed[i]) order.push_back({list.Name(i), i, 0});
  }
  return status;
}

void COrderFile::FollowLines(const CFileList& list, const std::unordered_map<std::string_view, uint32_t>& byName,
                             std::vector<bool>& placed, std::vector<OrderedName>& order) {
  constexpr std::string_view kName = kOrderFileName;
  // The lines are walked in place; those between two files placed here that name
  // nothing listed become one run. Within a run, a line that is passed over without a
  // line of its own is cleared.
  if (!text_.Reserve(text_.size + 1)) OutOfMemory();
  char* const data = reinterpret_cast<char*>(text_.data);
  char* const end = data + text_.size;
  *end = '\0';
  char* runStart = nullptr;
  char* line = data;
  while (line < end) {
    char* next = CutLine(line, end);
    if (*line == '\0') {
      // blank: names nothing
    } else if (kName == line) {
      std::memset(line, 0, std::strlen(line));
    } else if (auto found = byName.find(line); found == byName.end()) {
      if (runStart == nullptr) runStart = line;
    } else if (placed[found->second]) {
      std::memset(line, 0, std::strlen(line));
    } else {
      if (runStart != nullptr) order.push_back({runStart, OrderedName::kNotListed, uint32_t(line - runStart)});
      runStart = nullptr;
      placed[found->second] = true;
      order.push_back({list.Name(found->second), found->second, 0});
    }
    line = next;
  }
  if (runStart != nullptr) order.push_back({runStart, OrderedName::kNotListed, uint32_t(line - runStart)});
}
