// Unpacking archives made to hurt: huge size claims from tiny streams, thousands of
// entries sharing one stream (together claiming more than the archive can give),
// names that try to leave the output folder, reach a device or (on Windows) cannot be
// held as given, names that fill the whole field, and streams inside the table. For every
// case the run must print exactly its lines, leave exactly its files, touch nothing
// beside the output folder (a canary folder sits next to it), and never ask for a
// block larger than the archive or 1032 times an entry's stored size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "platform/Platform.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

using test::ArcBuilder;
using test::ByteVector;
using test::kModel;
using test::kTexture;
using test::kUnlistedHostile;
using test::OutOfMemoryThrown;
using test::ThrowOnOutOfMemory;
using test::TestAllocator;
namespace fs = std::filesystem;

// Requests of this size and more are refused while the allocator is armed: far more
// than any case may ask for, so a wrong reservation fails a check instead of
// taking gigabytes.
constexpr size_t kRefusedRequest = size_t(256) << 20;
// Where the archive, the output folder and the canary go, below the scratch folder.
constexpr const char* kHome = "a/b/c/d";

#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kSanitizerQuarantine = uint64_t(320) << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint64_t kSanitizerQuarantine = uint64_t(320) << 20;
#else
constexpr uint64_t kSanitizerQuarantine = 0;
#endif
#else
constexpr uint64_t kSanitizerQuarantine = 0;
#endif

// Windows refuses device names as entry pieces and has no other way of telling
// here which system the tests run on.
bool DeviceNamesExist() { return plat::IsReservedDeviceName("CON", 3); }

ByteVector Text(const std::string& text) { return test::Bytes(text); }

// What one run must leave: its stdout lines ({out} is the output folder as passed),
// every file under the output folder with its bytes, the folders there that hold
// no file, and the result.
struct Outcome {
  std::vector<std::string> lines;
  std::map<std::string, ByteVector> files;
  std::set<std::string> emptyFolders;
  bool ok = true;
};

struct HostileCase {
  std::string label;
  ArcBuilder archive;
  // The archive's bytes, when made without the builder (tables of many entries).
  std::optional<ByteVector> bytes;
  Outcome outcome;
  // Where Windows differs (device names, characters a file name may not hold).
  std::optional<Outcome> onWindows;
};

// The largest block an unpack of these bytes may ask for: the archive itself, or an
// entry's output, which is never more than 1032 times its stored bytes; 1 MiB covers
// the bookkeeping of a run.
size_t AllowedLargestBlock(const ByteVector& bytes) {
  size_t allowed = std::max(test::BufferRequest(bytes.size()), size_t(1) << 20);
  if (bytes.size() < 8) return allowed;
  uint32_t count = uint32_t(bytes[6] | bytes[7] << 8);
  for (uint32_t i = 0; i < count && 8 + 80 * size_t(i + 1) <= bytes.size(); ++i) {
    ArcEntry entry;
    std::memcpy(&entry, bytes.data() + 8 + 80 * size_t(i), sizeof entry);
    uint64_t output = std::min<uint64_t>(entry.size, kMaxInflateRatio * entry.compressedSize);
    allowed = std::max(allowed, test::BufferRequest(output));
  }
  return allowed;
}

// The name of entry i of a big archive: 256 to a folder, since some systems look up
// a name in a folder in time that grows with the folder (Wine does).
std::string ManyName(uint32_t i) { return "d" + std::to_string(i / 256) + "\\n" + std::to_string(i); }

// An archive of count entries named by ManyName that all point at one stream placed
// right after the table.
ByteVector ManyEntriesOnOneStream(uint32_t count, uint32_t typeCode, const ByteVector& stream, uint32_t size) {
  const uint32_t table = 8 + 80 * count;
  ByteVector bytes(table, 0);
  ArcHeader header = {0x00435241, 4, uint16_t(count)};
  std::memcpy(bytes.data(), &header, sizeof header);
  for (uint32_t i = 0; i < count; ++i) {
    ArcEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.name, sizeof entry.name, "%s", ManyName(i).c_str());
    entry.typeCode = typeCode;
    entry.compressedSize = uint32_t(stream.size());
    entry.size = size;
    entry.offset = table;
    std::memcpy(bytes.data() + 8 + 80 * size_t(i), &entry, sizeof entry);
  }
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

std::vector<HostileCase> Cases() {
  std::vector<HostileCase> cases;
  auto add = [&](std::string label) -> HostileCase& {
    cases.emplace_back();
    cases.back().label = std::move(label);
    return cases.back();
  };
  const ByteVector hello = Text("hello from a hostile archive");
  const ByteVector helloStream = test::ZlibStream(hello);

  // Huge claims from tiny streams: refused before anything is reserved for them.
  struct Claim {
    const char* label;
    uint32_t size;
    std::optional<uint32_t> compressedSize;  // unset: the stream's own length
  };
  const uint32_t ratioLimit = uint32_t(kMaxInflateRatio * helloStream.size());
  const std::vector<Claim> claims = {
      {"4 GiB from a tiny stream", 0xFFFFFFFFu, {}},
      {"one byte past the inflate ratio", ratioLimit + 1, {}},
      {"exactly the inflate ratio but a short stream", ratioLimit, {}},
      {"anything from no stored bytes", 0x10000000u, 0u},
  };
  for (const Claim& claim : claims) {
    HostileCase& c = add(claim.label);
    c.archive.Add("first", kTexture, Text("first"));
    ArcBuilder::Entry& bomb = c.archive.AddStream("bomb", kTexture, helloStream, claim.size);
    bomb.compressedSize = claim.compressedSize;
    c.archive.Add("never", kTexture, Text("never"));
    c.outcome.lines = {"Extracting first", "Extracting bomb", "Failed to decompress."};
    c.outcome.files = {{"first.rTexture", Text("first")}};
    c.outcome.ok = false;
  }
  {
    // Found by fuzzing the reader: a size of 0 over a stream that holds a byte.
    HostileCase& c = add("a stream longer than its size of 0");
    c.archive.AddStream("longer", kTexture, test::ZlibStream(Text("x")), 0);
    c.archive.Add("never", kTexture, Text("never"));
    c.outcome.lines = {"Extracting longer", "Failed to decompress."};
    c.outcome.ok = false;
  }
  {
    HostileCase& c = add("stored bytes past 4 GiB wrap nowhere");
    c.archive.AddRecord("wrap", kTexture, 0x20, 0x20, 0xFFFFFFF0u);
    c.archive.Add("never", kTexture, Text("never"));
    c.outcome.lines = {"Extracting wrap", "Entry out of file bounds."};
    c.outcome.ok = false;
  }
  {
    HostileCase& c = add("a stored size of 4 GiB from offset 0");
    c.archive.AddRecord("all", kTexture, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    c.outcome.lines = {"Extracting all", "Entry out of file bounds."};
    c.outcome.ok = false;
  }
  {
    // A real bomb within the ratio is just a big file.
    HostileCase& c = add("a genuine 1000:1 stream is extracted");
    ByteVector zeros(size_t(4) << 20, 0);
    c.archive.Add("zeros", kModel, zeros);
    c.outcome.lines = {"Extracting zeros"};
    c.outcome.files = {{"zeros.rModel", zeros}};
  }

  // Many entries over one stream.
  {
    HostileCase& c = add("65535 huge claims on one tiny stream stop at the first");
    c.bytes = ManyEntriesOnOneStream(65535, kTexture, helloStream, 0xFFFFFFFFu);
    c.outcome.lines = {"Extracting d0\\n0", "Failed to decompress."};
    c.outcome.ok = false;
  }
  {
    // Each entry alone is a good one, but together they claim more than the archive
    // can give: the entry whose running total passes 1032 times the file stops the run.
    HostileCase& c = add("64 entries on one stream of 1 MiB stop at the whole archive's bound");
    const ByteVector zeros(size_t(1) << 20, 0);
    c.bytes = ManyEntriesOnOneStream(64, kModel, test::ZlibStream(zeros), uint32_t(zeros.size()));
    const uint64_t first = kMaxInflateRatio * c.bytes->size() / zeros.size();
    for (uint32_t i = 0; i < first; ++i) {
      c.outcome.lines.push_back("Extracting " + ManyName(i));
      c.outcome.files["d0/n" + std::to_string(i) + ".rModel"] = zeros;
    }
    c.outcome.lines.push_back("Extracting " + ManyName(uint32_t(first)));
    c.outcome.lines.push_back("Failed to decompress.");
    c.outcome.ok = false;
  }
  {
    HostileCase& c = add("65535 entries of unknown type on one stream");
    c.bytes = ManyEntriesOnOneStream(65535, kUnlistedHostile, helloStream, uint32_t(hello.size()));
    for (uint32_t i = 0; i < 65535; ++i) c.outcome.lines.push_back("Entry \"" + ManyName(i) + "\" has unknown type.");
  }

  // Names that try to leave the output folder: `..` in every position, with
  // either separator. Each sits between two good entries, which are extracted.
  // None climbs more than four levels, so even a broken check writes only inside
  // the test's scratch folder.
  const std::vector<std::string> escapes = {
      "..",         "..\\x",     "../x",          "a\\..",           "a/..",     "a\\..\\x",
      "a/../x",     "a\\../x",   "a/..\\x",       "..\\..\\..\\etc", "x\\..\\..\\..\\..\\canary\\keep",
      "\\..\\x",    "/../x",     "a\\\\..\\\\x",  "a//..//x",        "..\\",     "../",
      "..\\..\\..\\..\\x",
  };
  for (const std::string& name : escapes) {
    HostileCase& c = add("unsafe name " + name);
    c.archive.Add("before", kTexture, Text("b"));
    c.archive.Add(name, kTexture, Text("escaped"));
    c.archive.Add("after", kTexture, Text("a"));
    c.outcome.lines = {"Extracting before", "Entry \"" + name + "\" has an unsafe name, skipping.",
                       "Extracting after"};
    c.outcome.files = {{"before.rTexture", Text("b")}, {"after.rTexture", Text("a")}};
  }
  // Near misses that stay inside: dots that are not a `..` piece, and a `..` after
  // the NUL that ends the stored name.
  struct Inside {
    std::string name;  // the whole name field
    std::string shown;
    std::string file;
  };
  const std::vector<Inside> insides = {
      {"..a\\b..", "..a\\b..", "..a/b...rTexture"},
      {".\\x", ".\\x", "x.rTexture"},
      {"a\\.\\b", "a\\.\\b", "a/b.rTexture"},
      {"a..b\\c", "a..b\\c", "a..b/c.rTexture"},
      {std::string("ok\0..\\x", 7), "ok", "ok.rTexture"},
  };
  for (const Inside& inside : insides) {
    HostileCase& c = add("name inside the folder " + inside.shown);
    c.archive.Add(inside.name, kTexture, Text("in"));
    c.outcome.lines = {"Extracting " + inside.shown};
    c.outcome.files = {{inside.file, Text("in")}};
  }

  // Absolute and drive-qualified names are still put under the output folder: the
  // path is <out>//<name>, and the system reads the run of separators as one.
  struct Rooted {
    std::string name;
    std::string file;
  };
  const std::vector<Rooted> rooted = {
      {"\\x", "x.rTexture"},
      {"/x", "x.rTexture"},
      {"\\\\server\\share\\x", "server/share/x.rTexture"},
  };
  for (const Rooted& r : rooted) {
    HostileCase& c = add("rooted name " + r.name);
    c.archive.Add(r.name, kTexture, Text("rooted"));
    c.outcome.lines = {"Extracting " + r.name};
    c.outcome.files = {{r.file, Text("rooted")}};
  }
  {
    // On POSIX C: is an ordinary folder name. A Windows file name cannot hold a
    // colon: there the name is passed over as unsafe.
    HostileCase& c = add("drive-qualified name C:\\x");
    c.archive.Add("C:\\x", kTexture, Text("drive"));
    c.archive.Add("after", kTexture, Text("a"));
    c.outcome.lines = {"Extracting C:\\x", "Extracting after"};
    c.outcome.files = {{"C:/x.rTexture", Text("drive")}, {"after.rTexture", Text("a")}};
    Outcome windows;
    windows.lines = {"Entry \"C:\\x\" has an unsafe name, skipping.", "Extracting after"};
    windows.files = {{"after.rTexture", Text("a")}};
    c.onWindows = windows;
  }
  {
    // Names Windows cannot hold as given: a colon would put the data in a hidden
    // stream of another file, the reserved characters fail, and a folder's trailing
    // dot or space is dropped, so ver1.\tex and ver1..\tex would land in other
    // folders than their own. Plain bytes of POSIX names.
    HostileCase& c = add("names Windows cannot hold");
    const std::vector<std::string> names = {"ctl\x01\t\x1f\x7f", "a:b", "x\\a:b", "a<b>", "say \"hi\"", "a|b",
                                            "what?", "star*", "ver1.\\tex", "ver1..\\tex", "space \\tex"};
    const std::vector<std::string> files = {"ctl\x01\t\x1f\x7f.rTexture", "a:b.rTexture", "x/a:b.rTexture",
                                            "a<b>.rTexture", "say \"hi\".rTexture", "a|b.rTexture",
                                            "what?.rTexture", "star*.rTexture", "ver1./tex.rTexture",
                                            "ver1../tex.rTexture", "space /tex.rTexture"};
    Outcome windows;
    for (size_t i = 0; i < names.size(); ++i) {
      c.archive.Add(names[i], kTexture, Text(names[i]));
      c.outcome.lines.push_back("Extracting " + names[i]);
      c.outcome.files[files[i]] = Text(names[i]);
      windows.lines.push_back("Entry \"" + names[i] + "\" has an unsafe name, skipping.");
    }
    // Held everywhere: the last piece's extension follows its trailing dot or space.
    for (const std::string held : {"tex.", "tex "}) {
      c.archive.Add(held, kModel, Text(held));
      c.outcome.lines.push_back("Extracting " + held);
      c.outcome.files[held + ".rModel"] = Text(held);
      windows.lines.push_back("Extracting " + held);
      windows.files[held + ".rModel"] = Text(held);
    }
    c.onWindows = windows;
  }

  // Names that fill the whole 64-byte field: the name ends there, not in the type
  // code that follows it.
  {
    HostileCase& c = add("64-byte names");
    const std::string flat(64, 'n');
    const std::string nested = "d\\" + std::string(62, 'm');
    const std::string escape = std::string(61, 'e') + "\\..";
    c.archive.Add(flat, kTexture, Text("flat"));
    c.archive.Add(nested, kModel, Text("nested"));
    c.archive.Add(escape, kTexture, Text("escape"));
    c.outcome.lines = {"Extracting " + flat, "Extracting " + nested,
                       "Entry \"" + escape + "\" has an unsafe name, skipping."};
    c.outcome.files = {{flat + ".rTexture", Text("flat")}, {"d/" + std::string(62, 'm') + ".rModel", Text("nested")}};
  }

  // Device names: an unsafe piece on Windows, ordinary names elsewhere.
  {
    HostileCase& c = add("device names");
    const std::vector<std::string> devices = {"CON",     "nul.txt", "Com1", "LPT9",  "dir\\aux",
                                              "aux.rTexture\\x", "PRN",     "con:",  "Nul:x", "lpt1 .a",
                                              "COM\xB9",  "lpt\xB2.txt", "CONIN$", "conout$.txt", "Conin$ \\x"};
    const std::vector<std::string> files = {"CON.rTexture",  "nul.txt.rTexture",        "Com1.rTexture",
                                            "LPT9.rTexture", "dir/aux.rTexture",        "aux.rTexture/x.rTexture",
                                            "PRN.rTexture",  "con:.rTexture",           "Nul:x.rTexture",
                                            "lpt1 .a.rTexture", "COM\xB9.rTexture", "lpt\xB2.txt.rTexture",
                                            "CONIN$.rTexture", "conout$.txt.rTexture", "Conin$ /x.rTexture"};
    Outcome windows;
    for (size_t i = 0; i < devices.size(); ++i) {
      c.archive.Add(devices[i], kTexture, Text(devices[i]));
      c.outcome.lines.push_back("Extracting " + devices[i]);
      c.outcome.files[files[i]] = Text(devices[i]);
      windows.lines.push_back("Entry \"" + test::EntryText(devices[i]) + "\" has an unsafe name, skipping.");
    }
    // Close to a device name but not one, on every system.
    for (const std::string near : {"COM0", "LPT10", "CONX", "nul_", "xcon", "CONIN", "CONOUT$$"}) {
      c.archive.Add(near, kModel, Text(near));
      c.outcome.lines.push_back("Extracting " + near);
      c.outcome.files[near + ".rModel"] = Text(near);
      windows.lines.push_back("Extracting " + near);
      windows.files[near + ".rModel"] = Text(near);
    }
    c.onWindows = windows;
  }

  // Tables overlapping the data.
  {
    // Entry 0's stream lies in the name field of entry 1, an entry of unknown type.
    HostileCase& c = add("a stream inside the table");
    ByteVector content = Text("stored in the table");
    ByteVector stream = test::ZlibStream(content);
    c.archive.AddRecord("in_table", kTexture, uint32_t(stream.size()), uint32_t(content.size()), 8 + 80);
    c.archive.AddRecord("", kUnlistedHostile, 0, 0, 0);
    c.archive.PutAt(8 + 80, stream);
    const char* nul = static_cast<const char*>(std::memchr(stream.data(), 0, stream.size()));
    std::string shown(reinterpret_cast<const char*>(stream.data()),
                      nul ? size_t(nul - reinterpret_cast<const char*>(stream.data())) : stream.size());
    c.outcome.lines = {"Extracting in_table", "Entry \"" + test::EntryText(shown) + "\" has unknown type."};
    c.outcome.files = {{"in_table.rTexture", content}};
  }
  {
    HostileCase& c = add("two entries over overlapping bytes");
    ByteVector content = test::PatternBytes(5000);
    ByteVector stream = test::ZlibStream(content);
    c.archive.AddStream("a", kTexture, stream, uint32_t(content.size()));
    // The same stream and the bytes after it: the reader ignores what follows.
    c.archive.AddRecord("b", kModel, uint32_t(stream.size() + 80), uint32_t(content.size()), 8 + 80 * 3);
    c.archive.AddRecord("c", kModel, uint32_t(stream.size()), uint32_t(content.size()), 8 + 80 * 3);
    c.archive.PutAt(8 + 80 * 3 + uint32_t(stream.size()), ByteVector(80, 0xEE));
    c.outcome.lines = {"Extracting a", "Extracting b", "Extracting c"};
    c.outcome.files = {{"a.rTexture", content}, {"b.rModel", content}, {"c.rModel", content}};
  }
  {
    HostileCase& c = add("a stream over the header");
    c.archive.AddRecord("header", kTexture, 8, 100, 0);
    c.outcome.lines = {"Extracting header", "Failed to decompress."};
    c.outcome.ok = false;
  }
  {
    HostileCase& c = add("a stream over the whole file");
    c.archive.Add("good", kTexture, Text("good"));
    c.archive.AddRecord("whole", kTexture, 0, 1000, 0);
    c.archive.entry(1).compressedSize = c.archive.DataEnd();
    c.outcome.lines = {"Extracting good", "Extracting whole", "Failed to decompress."};
    c.outcome.files = {{"good.rTexture", Text("good")}};
    c.outcome.ok = false;
  }
  {
    HostileCase& c = add("a table claiming 65535 entries in a short file");
    c.archive.Add("a", kTexture, Text("a"));
    c.archive.entryCount = 65535;
    c.outcome.lines = {"Failed to read entries."};
    c.outcome.ok = false;
  }
  return cases;
}

// Runs every case at one and at two threads.
class HostileArchiveTest : public ::testing::TestWithParam<unsigned> {};

using test::ListTree;

TEST_P(HostileArchiveTest, ArchivesMadeToHurt) {
  const unsigned threads = GetParam();
  const bool windows = DeviceNamesExist();
  for (HostileCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    const Outcome& want = windows && c.onWindows ? *c.onWindows : c.outcome;
    // Each case in a scratch folder of its own, with the output folder four levels
    // down beside the archive and a canary folder, which must come through
    // untouched. An escape of up to four levels therefore still lands in the
    // scratch folder, where the check below finds it.
    test::TempDir scratch;
    const fs::path home = scratch.path() / kHome;
    const std::string archivePath = (home / "in.arc").generic_string();
    const std::string out = (home / "out").generic_string();
    test::WriteAll(home / "canary" / "keep.rTexture", "canary");
    const ByteVector bytes = c.bytes ? *c.bytes : c.archive.Build();
    test::WriteBytes(archivePath, bytes);

    UnpackOptions options;
    options.threads = threads;
    bool ok = false;
    bool ranOutOfMemory = false;
    std::string text;
    {
      TestAllocator allocator;
      allocator.FailFrom(kRefusedRequest);
      ThrowOnOutOfMemory throwing;
      ReportCapture capture;
      capture.text.reserve(size_t(8) << 20);  // so the capture does not grow while armed
      allocator.Arm();
      try {
        ok = Unpack(archivePath.c_str(), out.c_str(), options).ok;
      } catch (const OutOfMemoryThrown&) {
        ranOutOfMemory = true;
      }
      allocator.Disarm();
      text = capture.text;
      EXPECT_LE(allocator.Largest(), AllowedLargestBlock(bytes));
      EXPECT_EQ(allocator.LiveBlocks(), 0u) << "blocks taken by the run and never given back";
    }
    EXPECT_FALSE(ranOutOfMemory);

    EXPECT_EQ(test::Lines(text), test::Expand(want.lines, {{"{out}", out}}));
    EXPECT_EQ(ok, want.ok);

    // Nothing beside the output folder: apart from it and what it holds, the scratch
    // folder holds the folders down to it, the archive and the canary, and the
    // archive and the canary are unchanged.
    std::set<std::string> outside;
    for (const std::string& item : ListTree(scratch.path())) {
      if (item.rfind(std::string(kHome) + "/out/", 0) != 0) outside.insert(item);
    }
    std::set<std::string> expectedOutside = {"a/", "a/b/", "a/b/c/", "a/b/c/d/", "a/b/c/d/in.arc",
                                             "a/b/c/d/canary/", "a/b/c/d/canary/keep.rTexture"};
    EXPECT_EQ(outside, expectedOutside);
    EXPECT_EQ(test::ReadAll(home / "canary" / "keep.rTexture"), "canary");
    EXPECT_EQ(test::ReadBytes(archivePath), bytes);

    std::set<std::string> tree = fs::exists(out) ? ListTree(out) : std::set<std::string>{};
    std::set<std::string> expectedTree;
    for (const auto& [name, content] : want.files) {
      expectedTree.insert(name);
      for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        expectedTree.insert(name.substr(0, slash + 1));
      }
      if (fs::exists(fs::path(out) / name)) {
        EXPECT_EQ(test::ReadBytes(fs::path(out) / name), content) << name;
      }
    }
    expectedTree.insert(want.emptyFolders.begin(), want.emptyFolders.end());
    EXPECT_EQ(tree, expectedTree);
  }
}

// The most entries an archive can hold, every one of them a real file over one
// shared stream: the run must write them all and stay within the memory bound of
// the archive plus two entries per thread plus 64 MiB, read from the system after
// the run (its peak can only be measured as growth past the process's peak so far).
TEST(HostileArchivePeakTest, SixtyFiveThousandEntriesOnOneStreamStayWithinTheMemoryBound) {
  const unsigned threads = 2;
  test::TempDir parent;
  const std::string archivePath = parent / "in.arc";
  const std::string out = parent / "out";
  const ByteVector content = test::PatternBytes(1000, 7);
  const ByteVector bytes = ManyEntriesOnOneStream(65535, kModel, test::ZlibStream(content), uint32_t(content.size()));
  test::WriteBytes(archivePath, bytes);

  UnpackOptions options;
  options.threads = threads;
  uint64_t peakBefore = test::PeakResidentBytes();
  bool ok = false;
  std::string text;
  {
    TestAllocator allocator;
    allocator.FailFrom(kRefusedRequest);
    ReportCapture capture;
    capture.text.reserve(size_t(8) << 20);
    allocator.Arm();
    ok = Unpack(archivePath.c_str(), out.c_str(), options).ok;
    allocator.Disarm();
    text = capture.text;
    EXPECT_LE(allocator.Largest(), AllowedLargestBlock(bytes));
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
  }
  uint64_t peakAfter = test::PeakResidentBytes();

  EXPECT_TRUE(ok);
  std::vector<std::string> lines = test::Lines(text);
  ASSERT_EQ(lines.size(), 65535u);
  EXPECT_EQ(lines.front(), "Extracting d0\\n0");
  EXPECT_EQ(lines.back(), "Extracting d255\\n65534");
  EXPECT_EQ(test::ListFiles(out).size(), 65535u);
  for (const char* name : {"d0/n0.rModel", "d127/n32767.rModel", "d255/n65534.rModel"}) {
    EXPECT_EQ(test::ReadBytes(fs::path(out) / name), content) << name;
  }

  if (peakAfter == 0) GTEST_SKIP() << "the system does not report peak memory";
  uint64_t bound = bytes.size() + uint64_t(threads) * 2 * test::BufferRequest(content.size()) + (uint64_t(64) << 20);
  // The address sanitizer keeps freed blocks in quarantine (256 MiB at most).
  bound += kSanitizerQuarantine;
  EXPECT_LE(peakAfter - peakBefore, bound) << "peak " << peakAfter << " bytes, " << peakBefore << " before the run";
}

INSTANTIATE_TEST_SUITE_P(Threads, HostileArchiveTest, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

}  // namespace
