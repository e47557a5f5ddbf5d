// Unpacking hand-built archives: every line printed, every file and folder left on
// disk and the result, each case at 1, 2 and 8 threads (the output must not depend
// on the thread count, stops included).
#include "unpack/Unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

using test::ArcBuilder;
using test::ByteVector;
using test::kModel;
using test::kTexture;
using test::kUnlistedHexNamed;
namespace fs = std::filesystem;

// One archive and all that unpacking it must leave behind. The defaults describe a successful run
// that prints nothing and writes nothing, so a case sets only what differs. Both tables of
// expectations are exact: an extra line, file or folder fails the case just as a missing one does.
struct UnpackCase {
  std::string label;
  ArcBuilder archive;
  std::vector<std::string> lines;          // stdout; {out} stands for the output folder
  std::map<std::string, ByteVector> files;  // every file under the output folder
  std::vector<std::string> extraFolders;    // folders under it that hold no file
  // Compared with the result's own flag. Entries passed over leave it true; a failed write or a
  // stop makes it false.
  bool ok = true;
  // The thread count set here has no effect, because the test overwrites it with its parameter.
  UnpackOptions options;
  // The archive is not written to disk, and the expected tree leaves it out too.
  bool missingArchive = false;
  // Made under the output folder before unpacking: a folder in the way of a file.
  std::string folderInTheWay;
  bool failFolderCreation = false;
};

ByteVector Content(const std::string& text) { return test::Bytes(text); }

using test::ListTree;

// Builds the whole table afresh on each call, so a test may change the cases it gets. Each case
// sits in its own block and fills in the archive first, then the lines, files and result expected
// of it.
std::vector<UnpackCase> Cases() {
  std::vector<UnpackCase> cases;
  // The reference points into the vector, and the next call may move its elements. A case must
  // therefore be finished before another is added, which the separate blocks ensure.
  auto add = [&](std::string label) -> UnpackCase& {
    cases.emplace_back();
    cases.back().label = std::move(label);
    return cases.back();
  };

  {
    UnpackCase& c = add("no entries");
    c.ok = true;  // nothing printed, no output folder made
  }
  {
    UnpackCase& c = add("nested names make their folders");
    // Both separators divide folders. The file on disk gets an extension from the entry's type,
    // while the printed line shows the name as stored, without it.
    c.archive.Add("a\\b\\c", kTexture, Content("deep"));
    c.archive.Add("top", kModel, Content("top level"));
    c.archive.Add("a/fwd", kModel, Content("forward slash"));
    c.lines = {"Extracting a\\b\\c", "Extracting top", "Extracting a/fwd"};
    c.files = {{"a/b/c.rTexture", Content("deep")},
               {"top.rModel", Content("top level")},
               {"a/fwd.rModel", Content("forward slash")}};
  }
  {
    UnpackCase& c = add("unknown type between two good entries");
    c.archive.Add("first", kTexture, Content("1"));
    // A type with no known extension costs only its own entry: one line, no file, and the run goes
    // on with the result still ok.
    c.archive.Add("middle", kUnlistedHexNamed, Content("2"));
    c.archive.Add("last", kTexture, Content("3"));
    c.lines = {"Extracting first", "Entry \"middle\" has unknown type.", "Extracting last"};
    c.files = {{"first.rTexture", Content("1")}, {"last.rTexture", Content("3")}};
  }
  {
    UnpackCase& c = add("unsafe names are passed over");
    c.archive.Add("good1", kTexture, Content("g1"));
    c.archive.Add("..\\x", kTexture, Content("escape 1"));
    // This path would resolve to "b", still inside the output folder, and is refused all the same:
    // a ".." part in the middle is enough.
    c.archive.Add("a/../b", kTexture, Content("escape 2"));
    c.archive.Add("..", kTexture, Content("escape 3"));
    // From box/out this resolves to box/canary/y, inside the canary folder the test makes, so a
    // file that got out would show up in the tree comparison.
    c.archive.Add("sub\\..\\..\\canary\\y", kTexture, Content("escape 4"));
    c.archive.Add("good2", kTexture, Content("g2"));
    c.lines = {"Extracting good1",
               "Entry \"..\\x\" has an unsafe name, skipping.",
               "Entry \"a/../b\" has an unsafe name, skipping.",
               "Entry \"..\" has an unsafe name, skipping.",
               "Entry \"sub\\..\\..\\canary\\y\" has an unsafe name, skipping.",
               "Extracting good2"};
    c.files = {{"good1.rTexture", Content("g1")}, {"good2.rTexture", Content("g2")}};
  }
  {
    UnpackCase& c = add("unknown type is reported before an unsafe name");
    // Both reasons to pass the entry over apply, yet one line is expected. This fixes the order of
    // the two checks.
    c.archive.Add("..\\u", kUnlistedHexNamed, Content("u"));
    c.lines = {"Entry \"..\\u\" has unknown type."};
  }
  {
    UnpackCase& c = add("64-character name without NUL");
    // The name fills its field, so its end comes from the field's length and not from a NUL. The
    // separator at index 10 leaves 10 characters for the folder and 53 for the file: 10 + 1 + 53 =
    // 64.
    std::string name(64, 'L');
    name[10] = '\\';
    c.archive.Add(name, kModel, Content("long"));
    c.lines = {"Extracting " + name};
    c.files = {{std::string(10, 'L') + "/" + std::string(53, 'L') + ".rModel", Content("long")}};
  }
  {
    UnpackCase& c = add("stored bytes ending exactly at the end of the file");
    // Offset plus stored size equals the file size here, so the bounds check has to accept
    // equality. The next case goes one byte further and must fail.
    c.archive.Add("edge", kTexture, Content("at the edge"));
    c.lines = {"Extracting edge"};
    c.files = {{"edge.rTexture", Content("at the edge")}};
  }
  {
    UnpackCase& c = add("stored bytes one past the end stop the run");
    c.archive.Add("before", kTexture, Content("kept"));
    // The last stream in the file, claimed one byte longer than it is.
    ArcBuilder::Entry& past = c.archive.Add("sub\\past", kTexture, Content("never"));
    past.compressedSize = uint32_t(past.stream.size() + 1);
    // Shares the first stream; valid, but never reached.
    c.archive.AddRecord("after", kTexture, uint32_t(c.archive.entry(0).stream.size()), 4,
                        c.archive.StreamOffset(0));
    // The entry is announced before its bounds are checked, so its name comes just ahead of the
    // error. No "sub" folder is expected, so the failure must leave no folder behind.
    c.lines = {"Extracting before", "Extracting sub\\past", "Entry out of file bounds."};
    c.files = {{"before.rTexture", Content("kept")}};
    c.ok = false;
  }
  {
    UnpackCase& c = add("offset plus size past 32 bits");
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which cut to 32 bits is 0x10, an offset well inside the
    // file. Only a sum taken in a wider type finds this entry out of bounds.
    c.archive.AddRecord("wrap", kTexture, 0x20, 4, 0xFFFFFFF0u);
    c.archive.Add("after", kTexture, Content("not reached"));
    c.lines = {"Extracting wrap", "Entry out of file bounds."};
    c.ok = false;
  }
  {
    UnpackCase& c = add("no stored bytes");
    c.archive.Add("ok", kTexture, Content("fine"));
    // Offset 8 with no bytes is within the file, so the bounds check passes and the failure has to
    // come from decompression.
    c.archive.AddRecord("sub\\zero", kTexture, 0, 0, 8);
    c.archive.Add("after", kTexture, Content("not reached"));
    c.lines = {"Extracting ok", "Extracting sub\\zero", "Failed to decompress."};
    c.files = {{"ok.rTexture", Content("fine")}};
    c.ok = false;
  }
  {
    UnpackCase& c = add("size 0 with the empty stream");
    // Unlike the case before, the stored stream is not empty: it is a whole zlib stream that
    // inflates to nothing. That is valid, and an empty file is written and counted.
    c.archive.Add("sub\\empty", kTexture, {});
    c.lines = {"Extracting sub\\empty"};
    c.files = {{"sub/empty.rTexture", {}}};
  }
  {
    UnpackCase& c = add("trailing bytes after the stream are ignored");
    ArcBuilder::Entry& e = c.archive.Add("tail", kModel, Content("payload"));
    // These four bytes lie past the stream's own end mark. They must neither fail the entry nor
    // reach the file.
    e.stream.insert(e.stream.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    c.lines = {"Extracting tail"};
    c.files = {{"tail.rModel", Content("payload")}};
  }
  // A stream paired with the size its record claims, which may differ from what the stream really
  // inflates to.
  struct BadStream {
    const char* label;
    ByteVector stream;
    uint32_t size;
  };
  const ByteVector payload = test::PatternBytes(3000, 3);
  // The payload is 3000 bytes, so the first two claim 2999 and 3001: the size must match exactly.
  // The gzip and raw streams carry the right size, so only their wrapping can be the reason for
  // refusal. DEFLATE expands by roughly 1032 to 1 at most, so a few thousand bytes cannot give
  // 0xFFFFFFF0; that must end as a decompression failure, not as a shortage of memory.
  const std::vector<BadStream> badStreams = {
      {"stream longer than size", test::ZlibStream(payload), uint32_t(payload.size() - 1)},
      {"stream shorter than size", test::ZlibStream(payload), uint32_t(payload.size() + 1)},
      {"gzip stream", test::GzipStream(payload), uint32_t(payload.size())},
      {"raw DEFLATE stream", test::RawDeflateStream(payload), uint32_t(payload.size())},
      {"bad Adler-32", test::WithBadAdler(test::ZlibStream(payload)), uint32_t(payload.size())},
      {"size beyond the inflate ratio", test::ZlibStream(payload), 0xFFFFFFF0u},
  };
  // Each bad stream stands between two good entries: the file before it stays, the one after it is
  // never announced, and no "dir" folder is left.
  for (const BadStream& bad : badStreams) {
    UnpackCase& c = add(bad.label);
    c.archive.Add("ok", kTexture, Content("fine"));
    c.archive.AddStream("dir\\bad", kTexture, bad.stream, bad.size);
    c.archive.Add("after", kTexture, Content("not reached"));
    c.lines = {"Extracting ok", "Extracting dir\\bad", "Failed to decompress."};
    c.files = {{"ok.rTexture", Content("fine")}};
    c.ok = false;
  }
  {
    // The first of two entries written to one file stays; the later one is passed over.
    UnpackCase& c = add("the first of two equal names stays");
    // Two entries clash when they give the same file, which means name and extension together. The
    // third has the same name but another type, so it is written as same.rModel. Being passed over
    // does not make the run fail.
    c.archive.Add("same", kTexture, Content("first, and longer"));
    c.archive.Add("same", kTexture, Content("second"));
    c.archive.Add("same", kModel, Content("other type"));
    c.lines = {"Extracting same", "Entry \"same\" would overwrite an earlier entry, skipping.", "Extracting same"};
    c.files = {{"same.rTexture", Content("first, and longer")}, {"same.rModel", Content("other type")}};
  }
  {
    UnpackCase& c = add("a folder in the way of a file");
    c.folderInTheWay = "x.rTexture";
    c.archive.Add("x", kTexture, Content("blocked"));
    c.archive.Add("y", kTexture, Content("still written"));
    // A file that cannot be written does not stop the run: the next entry is still unpacked, and
    // only the final result tells of the failure.
    c.lines = {"Extracting x", "Failed to write \"{out}//x.rTexture\".", "Extracting y"};
    c.files = {{"y.rTexture", Content("still written")}};
    // The trailing slash marks a folder, in the form the tree listing uses. It must still be
    // there, and empty, after the run.
    c.extraFolders = {"x.rTexture/"};
    c.ok = false;
  }
  {
    UnpackCase& c = add("a folder that cannot be made stops the run");
    // A folder that cannot be made ends the run, unlike a file that cannot be written, so "b" is
    // not reached although it needs no subfolder.
    c.failFolderCreation = true;
    c.archive.Add("sub\\a", kTexture, Content("a"));
    c.archive.Add("b", kTexture, Content("b"));
    c.lines = {"Extracting sub\\a", "Failed to make directiory."};
    c.ok = false;
  }
  {
    UnpackCase& c = add("stored bytes inside the table, shared and in the padding");
    // This layout leaves a gap between the table and the first data, which the last entry of this
    // case makes use of.
    c.archive = ArcBuilder(test::ArcLayout::Writer);
    const ByteVector inTable = Content("inside the table");
    const ByteVector stream = test::ZlibStream(inTable);
    // Entry 0 is an unknown record whose name field holds a whole stream.
    c.archive.AddRecord(std::string(stream.begin(), stream.end()), kUnlistedHexNamed, 0, 0, 0);
    // Offset 8 is the end of the header and so the start of record 0, whose first field is its
    // name. The entry therefore inflates bytes of the table itself. The next record points at the
    // same bytes with another type, which gives a second file.
    c.archive.AddRecord("table", kTexture, uint32_t(stream.size()), uint32_t(inTable.size()), 8);
    c.archive.AddRecord("table2", kModel, uint32_t(stream.size()), uint32_t(inTable.size()), 8);
    // A stream in the zero padding between the table and the first data byte.
    const ByteVector padded = Content("in the padding");
    // Four records end at 8 + 4 * 80 = 328, so offset 1000 lies beyond the table.
    const uint32_t padAt = c.archive.PutAt(1000, test::ZlibStream(padded));
    c.archive.AddRecord("pad", kTexture, uint32_t(test::ZlibStream(padded).size()), uint32_t(padded.size()), padAt);
    // A stored name ends at its first NUL, and a compressed stream may hold one, so the expected
    // name is cut there. Without a NUL, find gives npos and the whole string is kept.
    std::string shown(stream.begin(), stream.end());
    shown = shown.substr(0, shown.find('\0'));
    c.lines = {"Entry \"" + test::EntryText(shown) + "\" has unknown type.", "Extracting table", "Extracting table2",
               "Extracting pad"};
    c.files = {{"table.rTexture", inTable}, {"table2.rModel", inTable}, {"pad.rTexture", padded}};
  }
  {
    UnpackCase& c = add("missing archive");
    c.missingArchive = true;
    c.lines = {"Failed to load \"{arc}\"."};
    c.ok = false;
  }
  // Changes to an otherwise valid archive of two entries. An empty optional leaves that value as
  // the builder makes it.
  struct BadHeader {
    const char* label;
    uint32_t magic;
    uint16_t version;
    std::optional<uint16_t> count;
    std::optional<size_t> fileSize;
    const char* line;
  };
  const std::vector<BadHeader> badHeaders = {
      {"five-byte file", 0x00435241, 4, std::nullopt, 5, "Failed to read header."},
      {"wrong magic", 0x00435240, 4, std::nullopt, std::nullopt, "Unexpected header fourCC."},
      {"version 3", 0x00435241, 3, std::nullopt, std::nullopt, "Expected archive version 4, got 3"},
      {"version 5", 0x00435241, 5, std::nullopt, std::nullopt, "Expected archive version 4, got 5"},
      {"table past the end", 0x00435241, 4, 3, std::nullopt, "Failed to read entries."},
  };
  for (const BadHeader& bad : badHeaders) {
    UnpackCase& c = add(bad.label);
    c.archive.Add("a", kTexture, Content("never"));
    c.archive.Add("b", kTexture, Content("never"));
    c.archive.magic = bad.magic;
    c.archive.version = bad.version;
    c.archive.entryCount = bad.count;
    // The file is cut to 168 bytes, the header and two whole records, while three records need 8 +
    // 80 * 3 = 248. The table read has to fail although the header is good.
    if (bad.count) c.archive.fileSize = 8 + 80 * 2;  // two records where three are claimed
    if (bad.fileSize) c.archive.fileSize = bad.fileSize;
    c.lines = {bad.line};
    // A bad header gives its one line and nothing else: no entry is announced and no output folder
    // is made.
    c.ok = false;
  }
  {
    // Enough entries for the workers to run well ahead of the commits.
    UnpackCase& c = add("a stop after many entries leaves nothing of later ones");
    // Sizes grow from 2000 to 49243 bytes and the compression level cycles through 0 to 9, so
    // entries take unequal time and can finish out of order. The output must still come in table
    // order.
    for (int i = 0; i < 120; ++i) {
      std::string name = "many\\e" + std::to_string(i);
      ByteVector content = test::PatternBytes(2000 + 397 * size_t(i), uint32_t(i));
      c.archive.Add(name, i % 2 ? kTexture : kModel, content, i % 10);
      if (i == 80) {
        // Entry 80 inflates to 2000 + 397 * 80 = 33760 bytes and now claims 33761. The
        // expectations are 81 announced names, the error and 80 files; the 39 entries after it add
        // nothing, even if a worker has already inflated them.
        c.archive.entry(size_t(i)).size += 1;  // a stream shorter than it claims
        c.lines.push_back("Extracting " + name);
        c.lines.push_back("Failed to decompress.");
      } else if (i < 80) {
        c.lines.push_back("Extracting " + name);
        c.files["many/e" + std::to_string(i) + (i % 2 ? ".rTexture" : ".rModel")] = content;
      }
    }
    c.ok = false;
  }

  // Options.
  {
    UnpackCase& c = add("keep-unknown names the file by its code");
    c.options.keepUnknown = true;
    c.archive.Add("first", kTexture, Content("1"));
    c.archive.Add("stage\\a01", kUnlistedHexNamed, Content("2"));
    // The extension is the type code as eight uppercase hexadecimal digits, padded with zeros, so
    // 0x0000000A becomes ".0000000A".
    c.archive.Add("low", 0x0000000A, Content("3"));
    // Keeping unknown types does not lift the name check. Without the option this entry would be
    // reported for its type instead.
    c.archive.Add("..\\x", kUnlistedHexNamed, Content("4"));
    c.lines = {"Extracting first", "Extracting stage\\a01", "Extracting low",
               "Entry \"..\\x\" has an unsafe name, skipping."};
    c.files = {{"first.rTexture", Content("1")},
               {"stage/a01.0ABCDEF0", Content("2")},
               {"low.0000000A", Content("3")}};
  }
  {
    UnpackCase& c = add("keep-order lists the written files in table order");
    c.options.keepOrder = true;
    c.archive.Add("zeta", kTexture, Content("z"));
    c.archive.Add("sub\\alpha", kModel, Content("a"));
    c.archive.Add("skipped", kUnlistedHexNamed, Content("s"));
    c.archive.Add("fwd/beta", kTexture, Content("b"));
    c.archive.Add("blocked", kTexture, Content("x"));
    c.archive.Add("mid", kModel, Content("m"));
    c.folderInTheWay = "blocked.rTexture";
    c.lines = {"Extracting zeta",      "Extracting sub\\alpha",
               "Entry \"skipped\" has unknown type.", "Extracting fwd/beta",
               "Extracting blocked",   "Failed to write \"{out}//blocked.rTexture\".",
               "Extracting mid"};
    // The list holds one line for each file written, with the extension added and the separators
    // as the archive has them. The unknown entry and the blocked one are absent from it. The list
    // is written even though the result is a failure, because a failed write is not a stop.
    c.files = {{"zeta.rTexture", Content("z")},
               {"sub/alpha.rModel", Content("a")},
               {"fwd/beta.rTexture", Content("b")},
               {"mid.rModel", Content("m")},
               {".entries", Content("zeta.rTexture\nsub\\alpha.rModel\nfwd/beta.rTexture\nmid.rModel\n")}};
    c.extraFolders = {"blocked.rTexture/"};
    c.ok = false;
  }
  {
    UnpackCase& c = add("keep-order with keep-unknown uses the code extension");
    c.options.keepOrder = true;
    c.options.keepUnknown = true;
    c.archive.Add("b", kUnlistedHexNamed, Content("b"));
    c.archive.Add("a", kTexture, Content("a"));
    c.lines = {"Extracting b", "Extracting a"};
    c.files = {{"b.0ABCDEF0", Content("b")}, {"a.rTexture", Content("a")}, {".entries", Content("b.0ABCDEF0\na.rTexture\n")}};
  }
  {
    UnpackCase& c = add("keep-order writes no list after a stop");
    c.options.keepOrder = true;
    c.archive.Add("a", kTexture, Content("a"));
    // No stored bytes, so this entry stops the run. The file already written stays, but there is
    // no .entries file beside it.
    c.archive.AddRecord("b", kTexture, 0, 0, 8);
    c.lines = {"Extracting a", "Extracting b", "Failed to decompress."};
    c.files = {{"a.rTexture", Content("a")}};
    c.ok = false;
  }
  {
    UnpackCase& c = add("keep-order on an empty archive writes an empty list");
    c.options.keepOrder = true;
    // The output folder exists here only because of the list; the same archive without the option
    // leaves no folder.
    c.files = {{".entries", {}}};
  }
  return cases;
}

// Makes every folder creation fail while alive.
class FailingFolderCreation {
 public:
  // The table of platform calls is shared by the whole process, so the object must be in place
  // before the unpacking starts and outlive it. When not active it touches nothing.
  explicit FailingFolderCreation(bool active) : active_(active) {
    if (active_) plat::Calls().makeFolder = [](const char*) { return plat::MakeFolderResult::Failed; };
  }
  ~FailingFolderCreation() {
    // Puts back the system's own function, not whatever was set before, so it does not nest with
    // another override of the same call.
    if (active_) plat::Calls().makeFolder = plat::SystemCalls().makeFolder;
  }

 private:
  bool active_;
};

// The parameter is the number of threads.
class UnpackTest : public testing::TestWithParam<unsigned> {};

// Runs every case in a fresh folder. The checks are EXPECT ones, so a failing case does not hide
// those after it, and the trace names the case.
TEST_P(UnpackTest, Cases) {
  for (UnpackCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    test::TempDir root;
    // The output folder has a sibling canary folder: nothing may appear beside it.
    const std::string arcPath = root / "in.arc";
    const std::string outPath = root / "box/out";
    fs::create_directories(root.path() / "box" / "canary");
    if (!c.missingArchive) c.archive.Write(arcPath);
    // This also makes box/out itself, which otherwise exists only if the unpacking creates it.
    if (!c.folderInTheWay.empty()) fs::create_directories(root.path() / "box" / "out" / c.folderInTheWay);

    UnpackOptions options = c.options;
    options.threads = GetParam();
    UnpackResult result;
    std::string out;
    {
      // The replaced call and the capture last only for this block. The captured text is copied
      // out before the capture ends, and the files are examined with the system's calls back in
      // place.
      FailingFolderCreation failing(c.failFolderCreation);
      ReportCapture capture;
      result = Unpack(arcPath.c_str(), outPath.c_str(), options);
      out = capture.text;
    }
    EXPECT_EQ(result.ok, c.ok);
    // The counts are those of the files left and the lines of entries passed over.
    EXPECT_EQ(result.written, c.files.size() - c.files.count(".entries"));
    // An entry whose write failed falls in neither count, so written and skipped need not add up
    // to the number of entries.
    EXPECT_EQ(result.skipped, size_t(std::count_if(c.lines.begin(), c.lines.end(), [](const std::string& line) {
                return line.find("has unknown type.") != std::string::npos ||
                       line.find(", skipping.") != std::string::npos;
              })));

    EXPECT_EQ(test::Lines(out), test::Expand(c.lines, {{"{out}", outPath}, {"{arc}", arcPath}}));
    // Some cases print nothing, and back() must not be called on an empty string.
    if (!out.empty()) {
      EXPECT_EQ(out.back(), '\n');
    }

    // The whole tree: the archive, the canary, and under out exactly the files
    // expected, their folders and the folders that were there before.
    std::set<std::string> expectedTree = {"box/", "box/canary/"};
    if (!c.missingArchive) expectedTree.insert("in.arc");
    // Adds a path and each folder above it. For "a/b/c.rTexture" that is the file plus box/,
    // box/out/, box/out/a/ and box/out/a/b/. The loop stops before a slash that ends the path,
    // since a folder given that way is already in the set.
    auto addWithFolders = [&](const std::string& path) {
      std::string full = "box/out/" + path;
      expectedTree.insert(full);
      for (size_t slash = full.find('/'); slash != std::string::npos && slash + 1 < full.size();
           slash = full.find('/', slash + 1))
        expectedTree.insert(full.substr(0, slash + 1));
    };
    for (const auto& [path, content] : c.files) addWithFolders(path);
    for (const std::string& folder : c.extraFolders) addWithFolders(folder);
    EXPECT_EQ(ListTree(root.path()), expectedTree);
    for (const auto& [path, content] : c.files) {
      EXPECT_EQ(test::ReadBytes(root.path() / "box" / "out" / path), content) << path;
    }
  }
}

// Makes allocations fail from 4 MiB up and checks the two ways a run can end: an archive too large
// to hold is an ordinary load failure, while an entry's output that cannot be had ends the run as
// out of memory.
TEST_P(UnpackTest, MemoryShortfalls) {
  const size_t kLimit = 4u << 20;
  struct MemoryCase {
    const char* label;
    ArcBuilder archive;
    std::vector<std::string> lines;
    std::vector<std::string> files;
    bool outOfMemory;  // ended through "Out of memory." rather than returning
  };
  std::vector<MemoryCase> cases;
  {
    MemoryCase& c = cases.emplace_back();
    c.label = "an entry's output cannot be had";
    c.archive.Add("small", kTexture, test::PatternBytes(1000));
    // 4194305 zero bytes shrink to a few kilobytes, so the archive loads and only the buffer for
    // the inflated entry reaches the limit.
    c.archive.Add("big", kTexture, ByteVector(kLimit + 1, 0));  // a small stream
    c.archive.Add("after", kTexture, test::PatternBytes(1000));
    c.lines = {"Extracting small", "Extracting big", "Out of memory."};
    c.files = {"small.rTexture"};
    c.outOfMemory = true;
  }
  {
    MemoryCase& c = cases.emplace_back();
    c.label = "the archive cannot be held";
    c.archive.Add("stored", kTexture, test::PatternBytes(kLimit), 0);  // stored blocks: larger than the limit
    c.lines = {"Failed to load \"{arc}\"."};
    c.outOfMemory = false;
  }
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir root;
    const std::string arcPath = root / "in.arc";
    const std::string outPath = root / "out";
    // Written before the allocator is armed, so the limit cannot touch the making of the archive.
    c.archive.Write(arcPath);
    UnpackOptions options;
    options.threads = GetParam();
    bool thrown = false;
    bool ok = true;
    std::string out;
    {
      ReportCapture capture;
      test::ThrowOnOutOfMemory throwing;
      test::CallsOverride calls;
      test::TestAllocator allocator;
      allocator.FailFrom(kLimit);
      // Armed just around the call under test, and disarmed on both ways out of it, since the
      // exception is caught before that line.
      allocator.Arm();
      try {
        ok = Unpack(arcPath.c_str(), outPath.c_str(), options).ok;
      } catch (const test::OutOfMemoryThrown&) {
        thrown = true;
      }
      allocator.Disarm();
      out = capture.text;
    }
    EXPECT_EQ(thrown, c.outOfMemory);
    // When the exception is thrown, ok still has its starting value, so it says something only
    // after a normal return.
    if (!thrown) {
      EXPECT_FALSE(ok);
    }
    EXPECT_EQ(test::Lines(out), test::Expand(c.lines, {{"{arc}", arcPath}}));
    std::vector<std::string> files;
    // If the archive could not be loaded there is no output folder to list, and the empty vector
    // is then what is expected.
    if (fs::exists(root.path() / "out")) files = test::ListFiles(root.path() / "out");
    EXPECT_EQ(files, c.files);
  }
}

// Drives the same unpacking through the command line, to check how options are read and how the
// result becomes an exit status.
TEST(UnpackFrontEndTest, ExitStatusesAndOptions) {
  struct FrontEndCase {
    const char* label;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;
    std::vector<std::string> files;
  };
  // Passing over an unknown type is no failure; a stop is.
  const std::vector<FrontEndCase> cases = {
      {"unknown type passed over", {"-j", "2"}, 0,
       {"Extracting a", "Entry \"u\" has unknown type."}, {"a.rTexture"}},
      {"keep-unknown", {"-keep-unknown", "-j", "1"}, 0, {"Extracting a", "Extracting u"},
       {"a.rTexture", "u.0ABCDEF0"}},
      {"keep-order and keep-unknown", {"ignored", "-keep-order", "-keep-unknown"}, 0,
       {"Extracting a", "Extracting u"}, {".entries", "a.rTexture", "u.0ABCDEF0"}},
  };
  for (const FrontEndCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir root;
    ArcBuilder arc;
    arc.Add("a", kTexture, Content("a"));
    arc.Add("u", kUnlistedHexNamed, Content("u"));
    arc.Write(root / "in.arc");
    // The command and the two paths come first and the options after them. The third case also
    // passes a plain word there, which must change nothing.
    std::vector<std::string> args = {"-unpack", root / "in.arc", root / "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    test::ToolRun run = test::RunInProcess(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(test::Lines(run.out), c.lines);
    EXPECT_EQ(test::ListFiles(root.path() / "out"), c.files);
  }
  test::TempDir root;
  ArcBuilder arc;
  // Ten bytes claimed at offset 1000 in an archive with one record and no stream. The stop must
  // give status 1, where passing over an entry gave 0.
  arc.AddRecord("past", kTexture, 10, 10, 1000);
  arc.Write(root / "bad.arc");
  test::ToolRun run = test::RunInProcess({"-unpack", root / "bad.arc", root / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::Lines(run.out), (std::vector<std::string>{"Extracting past", "Entry out of file bounds."}));
}

// One thread gives the plain sequential order; 2 and 8 must print the same lines and leave the
// same files.
INSTANTIATE_TEST_SUITE_P(Threads, UnpackTest, testing::Values(1u, 2u, 8u), test::ThreadsName());

}  // namespace
