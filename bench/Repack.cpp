// The repack step: the corpus packed again after one file of about 1 MiB changed,
// taking the unchanged files' streams from the first archive (-reuse), measured in
// pairs with a plain pack of the changed corpus at the same thread count and with a
// one-thread floor of what reusing must do at the least.
//
// The changed corpus is a copy in the work folder made of hard links to the corpus
// files (a real copy where the file system cannot link), but for the changed file,
// which is written anew with some of its bytes flipped; the corpus itself is never
// touched. The first archive was made by the tool at the same level, so every stream
// it reuses is what compressing would give: the repacked archive must equal the plain
// pack byte for byte. That pack is left for the selected-entries step, whose update
// of the first archive with the changed file must give it too.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/Files.h"
#include "bench/Floors.h"

namespace bench {
namespace {

constexpr uint64_t kChangedSize = uint64_t(1) << 20;  // the changed file is the one nearest this
constexpr size_t kFlipStride = size_t(64) << 10;

// Flips one byte in every 64 KiB of the file, the first a 64th of the way in; returns
// how many were flipped.
uint32_t FlipBytes(std::vector<uint8_t>& bytes) {
  uint32_t flipped = 0;
  for (size_t at = bytes.size() / 64; at < bytes.size(); at += kFlipStride) {
    bytes[at] ^= 0xFF;
    ++flipped;
  }
  return flipped;
}

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool Bench::ChangedFileBytes(std::vector<uint8_t>& bytes) {
  changedIndex_ = 0;
  for (size_t i = 1; i < plan_.files.size(); ++i) {
    if (Distance(plan_.files[i].size, kChangedSize) < Distance(plan_.files[changedIndex_].size, kChangedSize)) {
      changedIndex_ = i;
    }
  }
  std::string from = o_.corpus + "/" + plan_.files[changedIndex_].path;
  if (!ReadWhole(from, bytes)) return Fail("cannot read " + from);
  flippedBytes_ = FlipBytes(bytes);
  return flippedBytes_ != 0 || Fail("nothing to flip in " + from);
}

bool Bench::MakeChangedTree(const std::string& tree) {
  std::vector<uint8_t> bytes;
  if (!ChangedFileBytes(bytes)) return false;
  const CorpusFile& changed = plan_.files[changedIndex_];
  if (!RemoveTree(tree) || !MakeFolders(tree)) return Fail("cannot make " + tree);
  for (const CorpusFile& f : plan_.files) {
    std::string from = o_.corpus + "/" + f.path, to = tree + "/" + f.path;
    if (!MakeFolders(to.substr(0, to.rfind('/')))) return Fail("cannot make the folder of " + to);
    if (&f != &changed) {
      if (!LinkOrCopy(from, to)) return Fail("cannot link or copy " + from + " to " + to);
      continue;
    }
    if (!WriteBytes(to, bytes.data(), bytes.size())) return Fail("cannot write " + to);
  }
  return true;
}

bool Bench::MeasureRepack() {
  std::string error;
  unsigned c = o_.threads;
  std::string tree = Work("changed");
  if (!MakeChangedTree(tree)) return false;
  const CorpusFile& changed = plan_.files[changedIndex_];
  std::printf("repack: %s changed in a copy of the corpus (%u bytes flipped)\n", changed.path.c_str(), flippedBytes_);

  // Every pack of the step writes the same output path, so that its stdout can be
  // compared whole; the first (a plain pack at -j 1) is kept as the reference.
  std::string output = Work("changed.arc"), text = Work("changed.stdout");
  std::string plain = Work("changed-plain.arc"), plainText = Work("changed-plain.stdout");
  bool havePlain = false;
  auto pack = [&](unsigned threads, bool reuse, Figure& figure) {
    figure.label = (reuse ? "repack -j " : "pack -j ") + std::to_string(threads) + (reuse ? " -reuse" : " (changed)");
    std::remove(output.c_str());
    std::vector<std::string> args = {"-pack", tree, output, "-j", std::to_string(threads)};
    if (reuse) {
      args.push_back("-reuse");
      args.push_back(Work("reference.arc"));
    }
    if (!RunTool(args, text, figure)) return false;
    if (!havePlain) {
      if (std::rename(output.c_str(), plain.c_str()) != 0 || std::rename(text.c_str(), plainText.c_str()) != 0) {
        return Fail("cannot keep the plain pack of the changed corpus");
      }
      havePlain = true;
      return true;
    }
    if (!SameBytes(output, plain)) {
      repackIdentical_ = false;
      Fail("the " + figure.label + " archive differs from the first plain pack of the changed corpus");
    }
    if (!SameBytes(text, plainText)) {
      repackStdoutIdentical_ = false;
      Fail("the " + figure.label + " output differs from the first plain pack's");
    }
    return true;
  };

  for (int run = 0; run < o_.runs; ++run) {
    if (!pack(1, false, plain1_) || !pack(1, true, repack1_)) return false;
  }
  RepackFloor floor;
  if (!floor.Load(Work("reference.arc"), error)) return Fail("repack floor: " + error);
  std::string floorOutput = Work("floor.arc");
  for (int run = 0; run < o_.runs; ++run) {
    if (!pack(c, false, plainC_) || !pack(c, true, repackC_)) return false;
    double seconds = 0;
    if (!floor.RunOnce(tree, floorOutput, seconds, error)) return Fail("repack floor: " + error);
    repackFloor_.AddSeconds(seconds);
    floorRecompressed_ = floor.recompressed;
    // The floor does the same work only if it writes the same archive.
    if (run == 0 && !SameBytes(floorOutput, plain)) {
      floorIdentical_ = false;
      Fail("the repack floor's archive differs from the plain pack of the changed corpus");
    }
  }
  // The last repacked archive, unpacked, is the changed corpus.
  std::string unpacked = Work("changed-unpack");
  Figure unpack;
  if (!RemoveTree(unpacked) || !MakeFolders(unpacked)) return Fail("cannot make " + unpacked);
  if (!RunTool({"-unpack", output, unpacked, "-j", std::to_string(c)}, "", unpack)) return false;
  CheckTree(unpacked, tree, repackUnpacked_);
  repackMeasured_ = true;
  for (const std::string& path : {unpacked, tree, output, text, plainText, floorOutput}) RemoveTree(path);
  // The selected-entries step compares its updated archive with this one.
  keptChangedPlain_ = o_.selected;
  if (!keptChangedPlain_) RemoveTree(plain);
  return true;
}

void Bench::PrintRepack() {
  unsigned c = o_.threads;
  uint64_t total = plan_.totalBytes;
  const CorpusFile& changed = plan_.files[changedIndex_];
  std::printf("\nrepack with -reuse of the first archive: %s (%.2f MiB, the file nearest 1 MiB), %u bytes flipped\n",
              changed.path.c_str(), double(changed.size) / kMiB, flippedBytes_);
  std::printf("  %-36s %11s %15s %12s %6s\n", "", "time", "speed", "peak RSS", "cores");
  PrintFigure(plain1_, total);
  PrintFigure(repack1_, total);
  PrintFigure(plainC_, total);
  PrintFigure(repackC_, total);
  PrintFigure(repackFloor_, total);
  if (repackFloor_.measured) {
    std::printf("  (the floor read every file, inflated every old stream, recompressed %u file(s), "
                "wrote the archive)\n",
                floorRecompressed_);
  }

  double largest = double(plan_.largestFile) / kMiB, archive = double(archiveBytes_) / kMiB;
  auto packLimit = [&](unsigned t) { return archive + t * 2 * largest + 64; };
  std::printf("\ntargets of the repack (C = %u)\n", c);
  double vsPack1 = PairedRatio(repack1_.seconds, plain1_.seconds);
  Target(repack1_.measured, vsPack1 <= 0.15, "repack -j 1 at most 0.15 x pack -j 1",
         Fmt("%.3fx paired, at most 0.15 (medians %.3f s vs %.3f s)", vsPack1, repack1_.Time(), plain1_.Time()));
  double vsPackC = PairedRatio(repackC_.seconds, plainC_.seconds);
  Target(repackC_.measured, vsPackC <= 0.35, "repack -j C at most 0.35 x pack -j C",
         Fmt("%.3fx paired, at most 0.35 (medians %.3f s vs %.3f s)", vsPackC, repackC_.Time(), plainC_.Time()));
  double vsFloor = PairedRatio(repackC_.seconds, repackFloor_.seconds);
  Target(repackC_.measured, vsFloor <= 1.5, "repack -j C within 1.5 x its floor",
         Fmt("%.3fx paired, at most 1.5 (medians %.3f s vs %.3f s)", vsFloor, repackC_.Time(), repackFloor_.Time()));
  Target(repack1_.measured, repack1_.Rss() <= packLimit(1),
         "peak memory of repack -j 1 <= archive + 2 x largest + 64 MiB",
         Fmt("%.1f MiB (at most %.1f)", repack1_.Rss(), packLimit(1)));
  Target(repackC_.measured, repackC_.Rss() <= packLimit(c),
         "peak memory of repack -j C <= archive + C x 2 x largest + 64 MiB",
         Fmt("%.1f MiB (at most %.1f)", repackC_.Rss(), packLimit(c)));
  std::string threadsText = "-j 1, -j " + std::to_string(c);
  Target(repackC_.measured, repackIdentical_, "repacked archive equals a plain pack of the changed corpus",
         threadsText + ", every run");
  Target(repackC_.measured, repackStdoutIdentical_, "repack stdout equals the plain pack's", threadsText);
  Target(repackFloor_.measured, floorIdentical_, "the floor's archive equals the plain pack", "byte for byte");
  Target(repackMeasured_, repackUnpacked_, "repacked archive unpacks to the changed corpus",
         "-j " + std::to_string(c));
}

}  // namespace bench
