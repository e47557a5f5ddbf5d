// The large-file shapes: one file of 128 MiB and one of 1 GiB (12 and 24 MiB in a
// smoke run), each alone in its folder. The tool makes a file over the block
// threshold in blocks of 1 MiB on all threads, one zlib stream; each shape is packed
// and fast-packed at C threads in pairs with pigz -9 and pigz -1 at C threads, both
// writing a real file. The same file made in one call (-single-stream), once per
// level, gives the size the blocks are held to. Every archive of a level must equal
// the first byte for byte, whatever the thread count, and unpack to the file.
//
// The files are generated once beside the corpus (`<corpus>.large/`), each with a
// stamp as the corpus has, and reused while the stamp matches.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/Files.h"
#include "bench/Floors.h"

namespace bench {
namespace {

// A shape larger than this is not packed at -j 1: at about 20 MiB/s it would take
// close to a minute a run.
constexpr uint64_t kOneThreadLimit = uint64_t(256) << 20;

std::string SizeName(uint64_t bytes) {
  char text[32];
  if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0) {
    std::snprintf(text, sizeof text, "%llu GiB", (unsigned long long)(bytes >> 30));
  } else {
    std::snprintf(text, sizeof text, "%llu MiB", (unsigned long long)(bytes >> 20));
  }
  return text;
}

// The stored size of the one entry of a large shape's archive; 0 when it cannot be read.
uint64_t EntryStreamSize(const std::string& archive) {
  std::vector<ParsedEntry> entries;
  std::string error;
  if (!ParseArchiveTable(archive, entries, error) || entries.size() != 1) return 0;
  return entries[0].compressedSize;
}

// How much larger a is than b, in percent.
double PercentOver(uint64_t a, uint64_t b) { return b == 0 ? 0 : 100.0 * (double(a) - double(b)) / double(b); }

}  // namespace

bool Bench::MeasureLarge() {
  if (!o_.large) return true;
  std::vector<uint64_t> mib = o_.smoke ? std::vector<uint64_t>{12, 24} : std::vector<uint64_t>{128, 1024};
  if (!o_.largestShape) mib.pop_back();
  for (uint64_t size : mib) {
    shapes_.emplace_back();
    shapes_.back().plan = PlanLargeFile(o_.corpusOptions.seed, size << 20);
  }
  for (LargeShape& shape : shapes_) {
    if (!MeasureShape(shape)) return false;
  }
  return true;
}

// Only a folder this program made (it has a stamp) or an empty one is replaced.
bool Bench::PrepareShape(LargeShape& shape) {
  std::string root = o_.corpus + ".large";
  char name[32];
  std::snprintf(name, sizeof name, "%llumib", (unsigned long long)(shape.plan.size >> 20));
  shape.folder = root + "/" + name;
  shape.file = shape.folder + "/" + shape.plan.name;
  std::string stampPath = shape.folder + ".stamp";
  std::string stamp = LargeFileStamp(shape.plan);
  std::vector<uint8_t> oldStamp;
  bool stamped = ReadWhole(stampPath, oldStamp);
  uint64_t files = 0, bytes = 0;
  if (stamped && std::string(oldStamp.begin(), oldStamp.end()) == stamp && CountFiles(shape.folder, files, bytes) &&
      files == 1 && bytes == shape.plan.size && PathExists(shape.file)) {
    std::printf("large file: reusing %s\n", shape.file.c_str());
    return true;
  }
  if (PathExists(shape.folder) && !stamped && !IsEmptyFolder(shape.folder)) {
    return Fail(shape.folder + " is not empty and holds no bench file; pick another --corpus");
  }
  std::printf("large file: writing %s ...\n", shape.file.c_str());
  std::fflush(stdout);
  std::string error;
  std::remove(stampPath.c_str());
  if (!RemoveTree(shape.folder) || !MakeFolders(shape.folder)) return Fail("cannot make " + shape.folder);
  if (!WriteLargeFile(shape.plan, shape.file, o_.threads, error)) return Fail(error);
  if (!WriteWhole(stampPath, stamp)) return Fail("cannot write " + stampPath);
  return true;
}

// The first archive of a level is kept as its reference; every later one must equal it.
bool Bench::PackShapeOnce(LargeShape& shape, bool fast, unsigned threads, Figure& figure) {
  figure.label = (fast ? "fastpack -j " : "pack -j ") + std::to_string(threads);
  std::string archive = Work(fast ? "large-fast.arc" : "large.arc");
  std::string reference = Work(fast ? "large-fast-reference.arc" : "large-reference.arc");
  std::remove(archive.c_str());
  if (!RunTool({fast ? "-fastpack" : "-pack", shape.folder, archive, "-j", std::to_string(threads)}, "", figure)) {
    return false;
  }
  if (!PathExists(reference)) {
    if (std::rename(archive.c_str(), reference.c_str()) != 0) return Fail("cannot keep " + reference);
    return true;
  }
  if (!SameFile(archive, reference)) {
    shape.identical = false;
    Fail("the " + SizeName(shape.plan.size) + " file's " + figure.label + " archive differs from the first one");
  }
  // Removed at once, as pigz's output is after its size is taken: each command of a
  // pair starts right after the last one's output was removed, and the disk holds
  // the file, the two references and one more output at most.
  std::remove(archive.c_str());
  return true;
}

bool Bench::MeasureShape(LargeShape& shape) {
  if (!PrepareShape(shape)) return false;
  unsigned c = o_.threads;
  std::string size = SizeName(shape.plan.size);
  std::printf("measuring the %s file\n", size.c_str());
  std::string pack = Work("large.arc"), fast = Work("large-fast.arc");
  std::string packReference = Work("large-reference.arc"), fastReference = Work("large-fast-reference.arc");
  std::string gz = Work("large.gz"), single = Work("large-single.arc"), unpacked = Work("large-unpack");
  for (const std::string& path : {pack, fast, packReference, fastReference, gz, single}) RemoveTree(path);

  shape.oneThread = shape.plan.size <= kOneThreadLimit;
  if (shape.oneThread) {
    if (!PackShapeOnce(shape, false, 1, shape.pack1) || !PackShapeOnce(shape, true, 1, shape.fast1)) return false;
  } else {
    shape.pack1.label = "pack -j 1 (too slow at this size)";
    shape.fast1.label = "fastpack -j 1 (too slow at this size)";
  }
  if (!PackShapeOnce(shape, false, 2, shape.pack2) || !PackShapeOnce(shape, true, 2, shape.fast2)) return false;

  std::string threads = std::to_string(c);
  shape.pigz9.label = "pigz -9 -p " + threads;
  shape.pigz1.label = "pigz -1 -p " + threads;
  if (pigz_.empty()) pigz_ = FindOnPath("pigz");
  auto pigz = [&](const char* level, Figure& figure) {
    if (pigz_.empty()) return true;
    std::string command = ShellQuote(pigz_) + " " + level + " -p " + threads + " -c " + ShellQuote(shape.file) +
                          " > " + ShellQuote(gz);
    return RunExternal({"/bin/sh", "-c", command}, &figure);
  };
  for (int run = 0; run < o_.runs; ++run) {
    if (!PackShapeOnce(shape, false, c, shape.packC) || !pigz("-9", shape.pigz9)) return false;
    FileSize(gz, shape.gz9);
    std::remove(gz.c_str());
    if (!PackShapeOnce(shape, true, c, shape.fastC) || !pigz("-1", shape.pigz1)) return false;
    FileSize(gz, shape.gz1);
    std::remove(gz.c_str());
  }
  shape.blocks9 = EntryStreamSize(packReference);
  shape.blocks1 = EntryStreamSize(fastReference);

  // The one-call streams, for their size; one run each.
  shape.single9.label = "pack -single-stream (once)";
  shape.single1.label = "fastpack -single-stream (once)";
  for (bool level1 : {false, true}) {
    std::remove(single.c_str());
    Figure& figure = level1 ? shape.single1 : shape.single9;
    if (!RunTool({level1 ? "-fastpack" : "-pack", shape.folder, single, "-j", "1", "-single-stream"}, "", figure)) {
      return false;
    }
    (level1 ? shape.oneCall1 : shape.oneCall9) = EntryStreamSize(single);
    std::remove(single.c_str());
  }

  // Each level's archive, unpacked, is the file.
  for (const std::string& archive : {packReference, fastReference}) {
    Figure unpack;
    if (!RemoveTree(unpacked) || !MakeFolders(unpacked)) return Fail("cannot make " + unpacked);
    if (!RunTool({"-unpack", archive, unpacked, "-j", threads}, "", unpack)) return false;
    uint64_t files = 0, bytes = 0;
    if (!CountFiles(unpacked, files, bytes) || files != 1 || !SameFile(unpacked + "/" + shape.plan.name, shape.file)) {
      shape.unpacked = false;
      Fail("the " + size + " file's archive " + archive + " does not unpack to the file");
    }
    RemoveTree(unpacked);
  }
  for (const std::string& path : {pack, fast, packReference, fastReference, gz, single, unpacked}) RemoveTree(path);
  shape.measured = true;
  return true;
}

void Bench::PrintLarge(const LargeShape& shape) {
  unsigned c = o_.threads;
  uint64_t bytes = shape.plan.size;
  std::string size = SizeName(bytes);
  std::printf("\nlarge file of %s: %s alone in its folder (", size.c_str(), shape.plan.name.c_str());
  const char* separator = "";
  for (int k = 0; k < kContentKindCount; ++k) {
    if (shape.plan.kindBytes[k] == 0) continue;
    std::printf("%s%s %.1f%%", separator, ContentKindName(ContentKind(k)),
                100.0 * double(shape.plan.kindBytes[k]) / double(bytes));
    separator = ", ";
  }
  std::printf(")\n");
  std::printf("  %-36s %11s %15s %12s %6s\n", "", "time", "speed", "peak RSS", "cores");
  for (const Figure* f : {&shape.pack1, &shape.pack2, &shape.packC, &shape.pigz9, &shape.fast1, &shape.fast2,
                          &shape.fastC, &shape.pigz1, &shape.single9, &shape.single1}) {
    if (f->label.empty()) continue;
    Figure shown = *f;
    if (pigz_.empty() && (f == &shape.pigz9 || f == &shape.pigz1)) shown.label += " (pigz not installed)";
    PrintFigure(shown, bytes);
  }
  if (!shape.measured) return;
  std::printf("  stream sizes: level 9 in blocks %llu (%.1f%% of the file), in one call %llu; pigz -9 %llu\n",
              (unsigned long long)shape.blocks9, 100.0 * double(shape.blocks9) / double(bytes),
              (unsigned long long)shape.oneCall9, (unsigned long long)shape.gz9);
  std::printf("                level 1 in blocks %llu (%.1f%% of the file), in one call %llu; pigz -1 %llu\n",
              (unsigned long long)shape.blocks1, 100.0 * double(shape.blocks1) / double(bytes),
              (unsigned long long)shape.oneCall1, (unsigned long long)shape.gz1);

  std::printf("\ntargets of the %s file (C = %u)%s\n", size.c_str(), c,
              o_.smoke ? "; a smoke file is too small for the speed targets to mean much" : "");
  double vsPigz9 = PairedRatio(shape.packC.seconds, shape.pigz9.seconds);
  Target(shape.pigz9.measured, vsPigz9 <= 1.0, "pack -j C at most 1.0 x pigz -9 -p C",
         Fmt("%.3fx paired, at most 1.00 (medians %.3f s vs %.3f s)", vsPigz9, shape.packC.Time(), shape.pigz9.Time()));
  double vsPigz1 = PairedRatio(shape.fastC.seconds, shape.pigz1.seconds);
  Target(shape.pigz1.measured, vsPigz1 <= 1.0, "fastpack -j C at most 1.0 x pigz -1 -p C",
         Fmt("%.3fx paired, at most 1.00 (medians %.3f s vs %.3f s)", vsPigz1, shape.fastC.Time(), shape.pigz1.Time()));
  double over9 = PercentOver(shape.blocks9, shape.oneCall9), over1 = PercentOver(shape.blocks1, shape.oneCall1);
  Target(shape.oneCall9 != 0, over9 <= 0.2, "level 9 in blocks within 0.2% of the one-call stream",
         Fmt("%+.3f%% (%.0f vs %.0f bytes)", over9, double(shape.blocks9), double(shape.oneCall9)));
  Target(shape.oneCall1 != 0, over1 <= 0.2, "level 1 in blocks within 0.2% of the one-call stream",
         Fmt("%+.3f%% (%.0f vs %.0f bytes)", over1, double(shape.blocks1), double(shape.oneCall1)));
  std::string threads = (shape.oneThread ? "-j 1, -j 2, -j " : "-j 2, -j ") + std::to_string(c);
  Target(true, shape.identical, "archives identical byte for byte", "pack and fastpack at " + threads);
  Target(true, shape.unpacked, "both archives unpack to the file", "-j " + std::to_string(c));
  if (!shape.oneThread) Note("no -j 1 runs", "too slow to repeat at " + size + "; -j 2 ran once");
}

}  // namespace bench
