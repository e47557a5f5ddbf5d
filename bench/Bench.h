// The benchmark run shared by its steps: the options, a timed figure, and the Bench
// class whose steps live in four files: Bench.cpp (the corpus: pack and unpack
// against the floors, pigz and tar), Repack.cpp (the corpus packed again with one
// file changed, reusing the first archive), Selected.cpp (one entry unpacked, the
// archive updated from a folder of one changed file, the two archives compared,
// against cp and cat) and LargeFiles.cpp (one large file packed in blocks against pigz).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Corpus.h"
#include "bench/Launcher.h"

namespace bench {

constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::string corpus;
  std::string tool;
  CorpusOptions corpusOptions;
  int runs = 3;
  int timeoutSeconds = 600;
  unsigned threads = 0;
  bool smoke = false;
  bool keepWork = false;
  bool repack = true;         // the repack step
  bool selected = true;       // the selected-entries step (-only, -update, -diff)
  bool large = true;          // the large-file shapes
  bool largestShape = true;   // ... the largest of them too
};

double Median(std::vector<double> values);
// The median over runs of a's time over b's, for two figures measured in pairs
// (run i of one right after run i of the other): each pair shares the machine's
// state of the moment, so a slow spell of the machine moves both and not the
// ratio, as it does a ratio of two medians taken minutes apart.
double PairedRatio(const std::vector<double>& a, const std::vector<double>& b);

// One timed figure: a run per entry, printed as the median.
struct Figure {
  Figure() = default;
  explicit Figure(const char* name) : label(name) {}
  std::string label;
  std::vector<double> seconds;
  std::vector<double> rssMiB;  // empty for in-process floors
  std::vector<double> cpuSeconds;
  bool measured = false;
  double Time() const { return Median(seconds); }
  double Rss() const;
  // The median run's CPU time over its wall time: how many cores it kept busy.
  double Cores() const;
  void Add(const RunResult& r);
  void AddSeconds(double s) {
    seconds.push_back(s);
    measured = true;
  }
};

// The printed lines: a figure (its speed in MiB/s of `bytes`, none for 0), a target with its
// outcome, and a figure's detail formatted printf-style.
void PrintFigure(const Figure& f, uint64_t bytes);
void Target(bool measured, bool pass, const char* what, const std::string& detail);
// A line of information beside the targets, held to nothing.
void Note(const char* what, const std::string& detail);
std::string Fmt(const char* format, double a, double b = 0, double c = 0, double d = 0);

// One large-file shape: a folder holding one file, and what was measured on it.
struct LargeShape {
  LargeFilePlan plan;
  std::string folder;  // the source folder the tool packs
  std::string file;    // the one file in it
  bool measured = false;
  bool oneThread = false;  // pack and fastpack -j 1 were run (only for a shape small enough)
  Figure pack1, pack2, packC, pigz9, fast1, fast2, fastC, pigz1, single9, single1;
  uint64_t blocks9 = 0, blocks1 = 0;    // the stream in blocks, level 9 and level 1
  uint64_t oneCall9 = 0, oneCall1 = 0;  // the one-call stream of the same file
  uint64_t gz9 = 0, gz1 = 0;            // pigz's output
  bool identical = true;   // every archive of a level equals the first
  bool unpacked = true;    // both archives unpack to the file
};

class Bench {
 public:
  Bench(const Options& options, Launcher& launcher) : o_(options), launcher_(launcher) {}
  int Run();

 private:
  // Prints the failure and marks the run failed; returns false, for `return Fail(...)`.
  bool Fail(const std::string& what);
  bool PrepareCorpus();
  bool PrepareWork();
  // Each step returns false when it cannot go on (a command failed or hung); a check
  // that does not hold only marks the run failed.
  bool Measure();
  bool MeasureRepack();
  bool MeasureSelected();
  bool MeasureLarge();
  bool MeasureShape(LargeShape& shape);
  bool PrepareShape(LargeShape& shape);
  // Runs a command that is not the tool; its time and memory go to figure.
  bool RunExternal(const std::vector<std::string>& argv, Figure* figure);
  // Runs the tool; false (and the run failed) when it hangs or exits other than with
  // status, which is 0 but for -diff.
  bool RunTool(const std::vector<std::string>& args, const std::string& stdoutPath, Figure& figure,
               int status = 0);
  // One timed run of the tool with its checks; the figure gets its time and memory.
  bool PackOnce(unsigned threads, Figure& figure);
  bool UnpackOnce(unsigned threads, Figure& figure);
  // The selected-entries step's runs, each checked as it ends.
  bool UnpackOnlyOnce(unsigned threads, Figure& figure);
  bool UpdateOnce(unsigned threads, Figure& figure);
  bool DiffOnce(unsigned threads, Figure& figure);
  // Picks the corpus file that the repack and update change (changedIndex_) and reads
  // it with its bytes flipped (flippedBytes_); false when it cannot be read.
  bool ChangedFileBytes(std::vector<uint8_t>& bytes);
  // Makes the changed copy of the corpus at tree: hard links but for the changed file.
  bool MakeChangedTree(const std::string& tree);
  // One pack of the large shape, checked against (or kept as) the level's reference.
  bool PackShapeOnce(LargeShape& shape, bool fast, unsigned threads, Figure& figure);
  // Whether folder holds exactly the corpus files, with the bytes they have under root.
  bool CheckTree(const std::string& folder, const std::string& root, bool& matches);
  bool SameBytes(const std::string& a, const std::string& b);
  void Print();
  void PrintRepack();
  void PrintSelected();
  void PrintLarge(const LargeShape& shape);
  std::string Work(const std::string& name) const { return work_ + "/" + name; }

  const Options& o_;
  Launcher& launcher_;
  CorpusPlan plan_;
  std::string work_;
  bool failed_ = false;
  double loadBefore_ = -1, loadAfter_ = -1;
  bool haveReference_ = false;
  bool haveUnpackOutput_ = false;
  uint64_t archiveBytes_ = 0;
  uint64_t floorCompressedBytes_ = 0;
  std::string pigz_;
  Figure compressFloor_{"zlib-9 compress floor, 1 thread"};
  Figure pack1_, pack2_, packC_, pigzFigure_;
  Figure inflateFloor_{"inflate+write floor, 1 thread"};
  Figure unpack1_, unpack2_, unpackC_, untar_{"tar -xf (uncompressed tar)"};
  bool archivesIdentical_ = true, packStdoutIdentical_ = true, unpackStdoutIdentical_ = true;
  bool unpackedMatchesCorpus_ = true;

  // The repack step.
  bool repackMeasured_ = false;
  size_t changedIndex_ = 0;     // the corpus file that is changed
  uint32_t flippedBytes_ = 0;
  Figure plain1_, repack1_, plainC_, repackC_, repackFloor_{"repack floor, 1 thread"};
  uint32_t floorRecompressed_ = 0;
  bool repackIdentical_ = true, repackStdoutIdentical_ = true, floorIdentical_ = true;
  bool repackUnpacked_ = true;
  bool keptChangedPlain_ = false;  // the repack left its plain pack of the changed corpus for the next step

  // The selected-entries step.
  bool selectedMeasured_ = false;
  std::string onlyName_;     // the written name of the entry -only picks
  std::string onlyPath_;     // ... as a path below the corpus
  uint64_t onlySize_ = 0;
  std::string changedName_;  // the written name of the changed file
  Figure full1_, only1_, fullC_, onlyC_;
  Figure update1_, copy1_{"cp of the archive"}, updateC_, copyC_{"cp of the archive"};
  Figure diff1_, cat1_{"cat of both archives"}, diffC_, catC_{"cat of both archives"};
  bool haveUpdated_ = false;          // the first update's output is kept as updated.arc
  bool haveOnlyOutput_ = false;
  bool onlyTree_ = true, onlyStdoutIdentical_ = true;
  bool updateStdout_ = true, updateEqualsPack_ = true, updateIdentical_ = true;
  bool diffOutput_ = true;

  std::vector<LargeShape> shapes_;
};

}  // namespace bench
