// The selected-entries step, on the corpus archive: one small entry unpacked with
// -only against a full unpack at the same thread count, the archive updated from a
// folder that holds only the repack's changed file against cp of the archive, and
// the corpus archive compared with the updated one (-diff) against cat of both, each
// in pairs at -j 1 and -j C. All of them run with the archives in the page cache.
//
// The update must give exactly the plain pack of the changed corpus: every other
// stream is copied as the first archive holds it, which is what pack made of the
// same files, and the changed one is compressed as pack compresses it. The repack
// step leaves that pack behind; without the repack it is made here once, untimed.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/Files.h"
#include "bench/Floors.h"

namespace bench {
namespace {

// -only picks the first entry in table order whose size lies in this range.
constexpr uint64_t kSmallLow = uint64_t(1) << 10;
constexpr uint64_t kSmallHigh = uint64_t(64) << 10;

// The name unpack writes below its output folder, as -only, -update and -diff show it.
std::string WrittenName(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string TextOf(const std::string& path) {
  std::vector<uint8_t> bytes;
  ReadWhole(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The output folder must hold the one file with its corpus bytes and nothing else:
// no other entry and no .entries, which a partial run must not write.
bool Bench::UnpackOnlyOnce(unsigned threads, Figure& figure) {
  figure.label = "unpack -j " + std::to_string(threads) + " -only (1 entry)";
  std::string folder = Work("only"), text = Work("only.stdout");
  if (!RemoveTree(folder) || !MakeFolders(folder)) return Fail("cannot make a fresh " + folder);
  if (!RunTool({"-unpack", Work("reference.arc"), folder, "-only", onlyName_, "-j", std::to_string(threads)}, text,
               figure)) {
    return false;
  }
  uint64_t files = 0, bytes = 0;
  if (PathExists(folder + "/.entries")) {
    onlyTree_ = false;
    Fail("the " + figure.label + " run wrote a .entries");
  } else if (!CountFiles(folder, files, bytes) || files != 1 || bytes != onlySize_ ||
             !SameFile(folder + "/" + onlyPath_, o_.corpus + "/" + onlyPath_)) {
    onlyTree_ = false;
    Fail("the " + figure.label + " run wrote " + std::to_string(files) + " files of " + std::to_string(bytes) +
         " bytes, not " + onlyPath_ + " alone with its corpus bytes");
  }
  if (!haveOnlyOutput_) {
    if (std::rename(text.c_str(), Work("only-first.stdout").c_str()) != 0) {
      return Fail("cannot keep the first -only output");
    }
    haveOnlyOutput_ = true;
  } else if (!SameBytes(text, Work("only-first.stdout"))) {
    onlyStdoutIdentical_ = false;
    Fail("the " + figure.label + " output differs from the first -only run's");
  }
  return true;
}

// The first output is kept as updated.arc, once it is found equal to the plain pack
// of the changed corpus; every later one must equal it.
bool Bench::UpdateOnce(unsigned threads, Figure& figure) {
  figure.label = "update -j " + std::to_string(threads);
  std::string output = Work("update.arc"), text = Work("update.stdout"), kept = Work("updated.arc");
  std::remove(output.c_str());
  if (!RunTool({"-update", Work("reference.arc"), Work("update-in"), output, "-j", std::to_string(threads)}, text,
               figure)) {
    return false;
  }
  std::string expected = "Updated \"" + changedName_ + "\".\nWrote \"" + output + "\".\n";
  if (TextOf(text) != expected) {
    updateStdout_ = false;
    Fail("the " + figure.label + " output is not the Updated and Wrote lines:\n" + TextOf(text));
  }
  if (haveUpdated_) {
    if (!SameFile(output, kept)) {
      updateIdentical_ = false;
      Fail("the " + figure.label + " archive differs from the first update's");
    }
    return true;
  }
  std::string plain = Work("changed-plain.arc");
  if (!SameFile(output, plain)) {
    updateEqualsPack_ = false;
    Fail("the " + figure.label + " archive differs from the plain pack of the changed corpus");
  }
  // The later runs are held to this one, which holds the plain pack's bytes: the
  // plain pack can go, for room.
  RemoveTree(plain);
  if (std::rename(output.c_str(), kept.c_str()) != 0) return Fail("cannot keep the first updated archive");
  haveUpdated_ = true;
  return true;
}

// The archives differ in the changed file alone, so -diff exits with status 1.
bool Bench::DiffOnce(unsigned threads, Figure& figure) {
  figure.label = "diff -j " + std::to_string(threads);
  std::string text = Work("diff.stdout");
  if (!RunTool({"-diff", Work("reference.arc"), Work("updated.arc"), "-j", std::to_string(threads)}, text, figure,
               1)) {
    return false;
  }
  std::string expected =
      "* " + changedName_ + "\n" + std::to_string(plan_.files.size() - 1) + " same, 1 changed, 0 removed, 0 added.\n";
  if (TextOf(text) != expected) {
    diffOutput_ = false;
    Fail("the " + figure.label + " output is not the one changed line and the counts:\n" + TextOf(text));
  }
  return true;
}

bool Bench::MeasureSelected() {
  std::string error;
  unsigned c = o_.threads;
  std::string reference = Work("reference.arc");
  std::vector<ParsedEntry> entries;
  if (!ParseArchiveTable(reference, entries, error)) return Fail("selected entries: " + error);
  for (const ParsedEntry& e : entries) {
    // A name with a wildcard would select more than itself (the corpus makes none).
    if (e.size >= kSmallLow && e.size <= kSmallHigh && e.path.find_first_of("*?") == std::string::npos) {
      onlyPath_ = e.path;
      onlySize_ = e.size;
      break;
    }
  }
  if (onlyPath_.empty()) return Fail("the corpus archive holds no entry of 1-64 KiB");
  onlyName_ = WrittenName(onlyPath_);

  // The repack's changed file, alone at its path in a folder of its own.
  std::vector<uint8_t> bytes;
  if (!ChangedFileBytes(bytes)) return false;
  const CorpusFile& changed = plan_.files[changedIndex_];
  changedName_ = WrittenName(changed.path);
  std::string input = Work("update-in"), file = input + "/" + changed.path;
  if (!RemoveTree(input) || !MakeFolders(file.substr(0, file.rfind('/'))) ||
      !WriteBytes(file, bytes.data(), bytes.size())) {
    return Fail("cannot write " + file);
  }
  if (!keptChangedPlain_) {
    std::string tree = Work("changed");
    Figure once;
    if (!MakeChangedTree(tree)) return false;
    if (!RunTool({"-pack", tree, Work("changed-plain.arc"), "-j", std::to_string(c)}, "", once)) return false;
    RemoveTree(tree);
  }
  std::printf("selected entries: -only %s, -update with %s (%u bytes flipped)\n", onlyName_.c_str(),
              changed.path.c_str(), flippedBytes_);

  // Each -only run follows a full unpack at its thread count; both write into a fresh folder.
  for (unsigned threads : {1u, c}) {
    Figure& full = threads == 1 ? full1_ : fullC_;
    Figure& only = threads == 1 ? only1_ : onlyC_;
    for (int run = 0; run < o_.runs; ++run) {
      if (!UnpackOnce(threads, full) || !UnpackOnlyOnce(threads, only)) return false;
    }
    full.label = "unpack -j " + std::to_string(threads) + " (all entries)";
  }
  RemoveTree(Work("unpack"));
  RemoveTree(Work("only"));

  // Each update is followed by cp of the archive; each removes its own last output first.
  std::string copy = Work("copy.arc");
  for (unsigned threads : {1u, c}) {
    Figure& update = threads == 1 ? update1_ : updateC_;
    Figure& cp = threads == 1 ? copy1_ : copyC_;
    for (int run = 0; run < o_.runs; ++run) {
      if (!UpdateOnce(threads, update)) return false;
      std::remove(copy.c_str());
      if (!RunExternal({"cp", reference, copy}, &cp)) return false;
    }
  }
  std::remove(copy.c_str());
  std::remove(Work("update.arc").c_str());

  std::string cat = "cat " + ShellQuote(reference) + " " + ShellQuote(Work("updated.arc")) + " > /dev/null";
  for (unsigned threads : {1u, c}) {
    Figure& diff = threads == 1 ? diff1_ : diffC_;
    Figure& both = threads == 1 ? cat1_ : catC_;
    for (int run = 0; run < o_.runs; ++run) {
      if (!DiffOnce(threads, diff) || !RunExternal({"/bin/sh", "-c", cat}, &both)) return false;
    }
  }
  selectedMeasured_ = true;
  for (const char* name : {"updated.arc", "update-in", "update.stdout", "diff.stdout", "only.stdout", "only-first.stdout",
                           "unpack.stdout", "changed-plain.arc"}) {
    RemoveTree(Work(name));
  }
  return true;
}

void Bench::PrintSelected() {
  unsigned c = o_.threads;
  uint64_t total = plan_.totalBytes;
  std::printf("\nselected entries, on the corpus archive (page cache warm: the archives are read from memory)\n");
  std::printf("  -only %s (%.1f KiB, the first entry of 1-64 KiB in table order)\n", onlyName_.c_str(),
              double(onlySize_) / 1024.0);
  std::printf("  -update with %s alone in its folder (%u bytes flipped, as in the repack)\n", changedName_.c_str(),
              flippedBytes_);
  std::printf("  (MiB/s of the corpus for unpack, of the archive for update and cp, of both archives for diff and cat)\n");
  std::printf("  %-36s %11s %15s %12s %6s\n", "", "time", "speed", "peak RSS", "cores");
  PrintFigure(full1_, total);
  PrintFigure(only1_, 0);
  PrintFigure(fullC_, total);
  PrintFigure(onlyC_, 0);
  PrintFigure(update1_, archiveBytes_);
  PrintFigure(copy1_, archiveBytes_);
  PrintFigure(updateC_, archiveBytes_);
  PrintFigure(copyC_, archiveBytes_);
  PrintFigure(diff1_, 2 * archiveBytes_);
  PrintFigure(cat1_, 2 * archiveBytes_);
  PrintFigure(diffC_, 2 * archiveBytes_);
  PrintFigure(catC_, 2 * archiveBytes_);

  std::printf("\ntargets of the selected entries (C = %u)%s\n", c,
              o_.smoke ? "; a smoke corpus is too small for the speed targets to mean much" : "");
  struct Pair {
    const Figure& tool;
    const Figure& against;
    double bound;
    std::string what;
  };
  Pair pairs[] = {
      {only1_, full1_, 0.1, "unpack -j 1 -only at most 0.1 x a full unpack -j 1"},
      {onlyC_, fullC_, 0.1, "unpack -j C -only at most 0.1 x a full unpack -j C"},
      {update1_, copy1_, 2, "update -j 1 at most 2 x cp of the archive"},
      {updateC_, copyC_, 2, "update -j C at most 2 x cp of the archive"},
      {diff1_, cat1_, 2, "diff -j 1 at most 2 x cat of both archives"},
      {diffC_, catC_, 2, "diff -j C at most 2 x cat of both archives"},
  };
  for (const Pair& p : pairs) {
    double ratio = PairedRatio(p.tool.seconds, p.against.seconds);
    Target(p.tool.measured && p.against.measured, ratio <= p.bound, p.what.c_str(),
           Fmt(p.bound < 1 ? "%.3fx paired, at most %.1f (medians %.4f s vs %.3f s)"
                           : "%.3fx paired, at most %.0f (medians %.3f s vs %.3f s)",
               ratio, p.bound, p.tool.Time(), p.against.Time()));
  }
  // The bound an update is held to, for every command of the step.
  double limit = double(archiveBytes_) / kMiB + 2 * double(plan_.largestFile) / kMiB + 512;
  for (const Figure* f : {&only1_, &onlyC_, &update1_, &updateC_, &diff1_, &diffC_}) {
    std::string what = "peak memory of " + f->label.substr(0, f->label.find(" (")) + " <= archive + 2 x largest + 512";
    Target(f->measured, f->Rss() <= limit, what.c_str(), Fmt("%.1f MiB (at most %.1f)", f->Rss(), limit));
  }
  std::string threadsText = "-j 1, -j " + std::to_string(c);
  Target(onlyC_.measured, onlyTree_, "-only writes that one file, with its bytes, no .entries",
         threadsText + ", every run");
  Target(onlyC_.measured, onlyStdoutIdentical_, "-only stdout identical", threadsText);
  Target(updateC_.measured, updateStdout_, "update prints its Updated and Wrote lines alone", threadsText);
  Target(update1_.measured, updateEqualsPack_, "updated archive equals the plain pack of the changed corpus",
         "byte for byte");
  Target(updateC_.measured, updateIdentical_, "updated archives identical byte for byte", threadsText + ", every run");
  Target(diffC_.measured, diffOutput_, "diff exits 1 with the changed line and the counts", threadsText);
}

}  // namespace bench
