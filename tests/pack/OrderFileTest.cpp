// The keep-order file: its lines matched against the listing in place, the lines that
// name nothing listed kept as runs at their places, and what a large one costs a pack
// (its text, not a record per line).
#include "pack/OrderFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/FileList.h"
#include "pack/Pack.h"
#include "support/Report.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"

namespace {

namespace fs = std::filesystem;

// The order as text: a listed name as it is, a run as its lines in brackets.
std::vector<std::string> Shown(const std::vector<OrderedName>& order) {
  std::vector<std::string> shown;
  for (const OrderedName& name : order) {
    if (name.listed != OrderedName::kNotListed) {
      shown.push_back(name.rel);
      continue;
    }
    std::string run = "[";
    for (const char* line = NextLineOfRun(name, nullptr); line != nullptr; line = NextLineOfRun(name, line)) {
      run += (run.size() > 1 ? "|" : "") + std::string(line);
    }
    shown.push_back(run + "]");
  }
  return shown;
}

TEST(OrderFileTest, LinesNamingNothingAreRunsAtTheirPlaces) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"runs between the files they name, duplicates and the order file itself passed over within them",
       "x1\na.rModel\nx2\na.rModel\n.entries\n\nx3\r\nc.rModel\nsub/x4\r\n\r\na.rModel\nx5",
       {"[x1]", "a.rModel", "[x2|x3]", "c.rModel", "[sub\\x4|x5]", "b.rModel"}},
      {"only files", "c.rModel\nb.rModel\n", {"c.rModel", "b.rModel", "a.rModel"}},
      {"only lines naming nothing", "y\n\nz\n", {"[y|z]", "a.rModel", "b.rModel", "c.rModel"}},
      {"blank lines, duplicates and itself alone make no run", "\n\r\nb.rModel\n.entries\nb.rModel\n\n",
       {"b.rModel", "a.rModel", "c.rModel"}},
      {"an empty file", "", {"a.rModel", "b.rModel", "c.rModel"}},
      {"a name ends at a NUL in its line", std::string("p\0q\nb.rModel\0junk\nr\nb.rModel\0m\ns\n", 33),
       {"[p]", "b.rModel", "[r|s]", "a.rModel", "c.rModel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const char* file : {"a.rModel", "b.rModel", "c.rModel"}) test::WriteAll(dir.path() / file, file);
    test::WriteAll(dir.path() / ".entries", c.text);
    CFileList list;
    ASSERT_TRUE(list.Scan(dir.str().c_str()));
    COrderFile orderFile;
    std::vector<OrderedName> order;
    EXPECT_EQ(orderFile.Apply(list, order), OrderFileStatus::Followed);
    EXPECT_EQ(Shown(order), c.order);
  }
}

// A large order file of lines that name nothing, each but the first followed by a
// line naming the one file again: a pack holds little more than its text, at any thread
// count (measured against the same pack with an order file of one line), and every
// such line still gets its line.
TEST(OrderFileTest, ALargeOrderFileCostsAboutItsSize) {
  constexpr int kLines = 100000;
  std::string text = "a.rModel\n";
  for (int i = 0; i < kLines; ++i) text += "m" + std::to_string(i) + "\na.rModel\n";
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    test::WriteAll(dir.path() / "src" / "a.rModel", "a");
    PackOptions options;
    options.threads = threads;
    options.keepOrder = true;
    struct Measured {
      size_t peak;
      bool ok;
      std::vector<std::string> lines;
    };
    auto measure = [&](const std::string& order) {
      test::WriteAll(dir.path() / "src" / ".entries", order);
      ReportCapture capture;
      capture.text.reserve(size_t(32) << 20);  // so that the capture does not grow while armed
      Measured m;
      {
        test::TestAllocator allocator;
        allocator.Arm();
        m.ok = Pack((dir / "src").c_str(), (dir / "out.arc").c_str(), options).ok;
        allocator.Disarm();
        m.peak = allocator.PeakBytes();
      }
      m.lines = test::Lines(capture.text);
      return m;
    };
    const Measured small = measure("a.rModel\n");
    const Measured large = measure(text);
    ASSERT_TRUE(small.ok);
    EXPECT_FALSE(large.ok);
    ASSERT_EQ(large.lines.size(), size_t(kLines) + 2);
    const std::string source = dir / "src";
    EXPECT_EQ(large.lines.front(), "Added \"a.rModel\".");
    EXPECT_EQ(large.lines[1], "Couldn't load \"" + source + "\\m0\".");
    EXPECT_EQ(large.lines[kLines], "Couldn't load \"" + source + "\\m" + std::to_string(kLines - 1) + "\".");
    const size_t cost = large.peak > small.peak ? large.peak - small.peak : 0;
    EXPECT_LE(cost, 2 * text.size() + (size_t(64) << 10))
        << "an order file of " << text.size() << " bytes cost " << cost << " bytes";
  }
}

}  // namespace
