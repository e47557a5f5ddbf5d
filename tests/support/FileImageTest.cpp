// A file held for reading: mapped or read into memory, it must give the same bytes,
// fail where LoadFile fails, and a mapped file cut shorter under it must end the
// process with its line rather than with a bus error.
#include "support/FileImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/Platform.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"

namespace {

using test::ByteVector;

TEST(FileImageTest, MappedAndReadGiveTheFileBytes) {
  for (bool mapped : {true, false}) {
    for (size_t size : {size_t(0), size_t(1), size_t(70001)}) {
      SCOPED_TRACE(std::string(mapped ? "mapped, " : "read, ") + std::to_string(size) + " bytes");
      test::TempDir dir;
      const ByteVector content = test::PatternBytes(size, 11);
      test::WriteBytes(dir / "f.bin", content);
      test::CallsOverride calls;
      if (!mapped) plat::Calls().mapFile = test::MapRefused;
      CFileImage image;
      ASSERT_TRUE(image.Load((dir / "f.bin").c_str(), "lost\n"));
      ASSERT_EQ(image.size, size);
      EXPECT_EQ(ByteVector(image.data, image.data + image.size), content);
      // A second load replaces the first.
      test::WriteBytes(dir / "g.bin", test::Bytes("other"));
      ASSERT_TRUE(image.Load((dir / "g.bin").c_str(), "lost\n"));
      EXPECT_EQ(ByteVector(image.data, image.data + image.size), test::Bytes("other"));
    }
  }
}

TEST(FileImageTest, MissingFileIsNotLoaded) {
  test::TempDir dir;
  CFileImage image;
  EXPECT_FALSE(image.Load((dir / "missing.bin").c_str(), "lost\n"));
  EXPECT_EQ(image.size, 0u);
  EXPECT_EQ(image.data, nullptr);
}

#ifndef _WIN32
// Another program truncating the archive while it is mapped: the next touch of a
// lost page prints the line and ends the process with status 1.
TEST(FileImageDeathTest, FileCutShorterWhileMappedEndsWithTheLine) {
  test::TempDir dir;
  const std::string file = dir / "big.bin";
  const std::string printed = dir / "stdout.txt";
  test::WriteBytes(file, test::PatternBytes(size_t(1) << 20, 3));
  auto child = [&] {
    CFileImage image;
    if (!image.Load(file.c_str(), "Failed to load \"big.bin\".\n")) std::_Exit(2);
    int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || truncate(file.c_str(), 0) != 0) std::_Exit(3);
    volatile uint8_t last = image.data[image.size - 1];
    (void)last;
    std::_Exit(4);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(test::ReadAll(printed), "Failed to load \"big.bin\".\n");
}
#endif

}  // namespace
