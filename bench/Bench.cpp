// lumoarc_bench: generates a deterministic corpus, times the tool's pack and
// unpack at one thread and at all of them against one-thread zlib floors, pigz and
// tar, packs the corpus again with one file changed reusing the first archive, unpacks
// one entry, updates the archive with the changed file and compares the two archives
// against cp and cat, packs large files in blocks against pigz, checks that every thread count gives the same
// archive and the same output, and prints the figures with the targets they are held to.
//
// Exit status: 0 when every command ran and every result matched (a missed speed
// or memory target is printed, not failed); 1 when something failed outright;
// 2 for a bad command line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arc/EntryStream.h"
#include "bench/Bench.h"
#include "bench/Corpus.h"
#include "bench/Files.h"
#include "bench/Floors.h"
#include "bench/Launcher.h"

namespace bench {
namespace {

// Runs the packing tool and its rivals as child processes, collects wall time, CPU time and peak
// memory of each run in Figure objects, and prints them against fixed limits. Bench::Run sets the
// order: the corpus and the work folder are prepared, Measure fills the figures, the optional
// steps follow, and Print reports whatever was gathered. The first archive packed becomes
// reference.arc, against which later packs are compared and from which the unpack runs read.
// Errors go through Bench::Fail, whose failed_ flag decides the exit status, while a missed target
// is only printed.
constexpr const char* kWorkMarker = ".lumoarc-bench-work";

const char kUsage[] =
    "Usage: lumoarc_bench [options]\n"
    "  --corpus DIR    corpus folder (made if missing; default: bench-data/ beside the executable)\n"
    "  --seed N        corpus seed (default 1)\n"
    "  --size-mb N     corpus size in MiB (default 400)\n"
    "  --files N       number of corpus files (default 1600)\n"
    "  --runs N        runs per figure; medians are printed (default 3)\n"
    "  --threads C     the all-cores thread count (default: hardware threads)\n"
    "  --tool PATH     the LumoARCTool executable (default: beside this one)\n"
    "  --smoke         a ~20 MiB corpus, large files of 12 and 24 MiB, 1 run, for CI\n"
    "  --no-repack     skip packing the corpus again with one file changed\n"
    "  --no-selected   skip -unpack -only, -update and -diff on the corpus archive\n"
    "  --no-large      skip the large files (128 MiB and 1 GiB)\n"
    "  --no-1gib       skip the 1 GiB file only\n"
    "  --timeout S     kill a command still running after S seconds (default 600)\n"
    "  --keep-work     leave the archives and unpacked folders in <corpus>.work\n";

// Accepts a whole decimal number within low to high and leaves value untouched otherwise. errno is
// cleared first because strtoull sets it on overflow but does not reset it; end catches empty text
// and trailing characters, so "12x" is refused.
bool ParseNumber(const char* text, uint64_t low, uint64_t high, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || n < low || n > high) return false;
  value = n;
  return true;
}

// Fills options from the command line, then works out the defaults that depend on other options.
// False means an unknown option, a missing value or a number out of range.
bool ParseOptions(int argc, char** argv, Options& options) {
  bool sizeGiven = false, filesGiven = false, runsGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t n = 0;
    // Steps over the value only when it is good. A bad one makes the branch's condition false, so
    // the argument falls through to the last else: `--runs 0` ends in the usage text.
    auto number = [&](uint64_t low, uint64_t high) {
      if (value == nullptr || !ParseNumber(value, low, high, n)) return false;
      ++i;
      return true;
    };
    if (arg == "--smoke") {
      options.smoke = true;
    } else if (arg == "--keep-work") {
      options.keepWork = true;
    } else if (arg == "--no-repack") {
      options.repack = false;
    } else if (arg == "--no-selected") {
      options.selected = false;
    } else if (arg == "--no-large") {
      options.large = false;
    } else if (arg == "--no-1gib") {
      options.largestShape = false;
    } else if (arg == "--corpus" && value != nullptr) {
      options.corpus = value;
      ++i;
    } else if (arg == "--tool" && value != nullptr) {
      options.tool = value;
      ++i;
    } else if (arg == "--seed" && number(0, UINT64_MAX)) {
      options.corpusOptions.seed = n;
    } else if (arg == "--size-mb" && number(1, 3000)) {
      // The limit of 3000 MiB is 3145728000 bytes, which still fits in 32 bits.
      options.corpusOptions.totalBytes = n << 20;
      sizeGiven = true;
    } else if (arg == "--files" && number(10, 65535)) {
      options.corpusOptions.files = uint32_t(n);
      filesGiven = true;
    } else if (arg == "--runs" && number(1, 99)) {
      options.runs = int(n);
      runsGiven = true;
    } else if (arg == "--timeout" && number(1, 86400)) {
      options.timeoutSeconds = int(n);
    } else if (arg == "--threads" && number(1, 256)) {
      options.threads = unsigned(n);
    } else {
      return false;
    }
  }
  // Applied after the loop so that the order of options does not matter: `--files 50 --smoke`
  // keeps 50 files but takes the 20 MiB size and the single run.
  if (options.smoke) {
    if (!sizeGiven) options.corpusOptions.totalBytes = uint64_t(20) << 20;
    if (!filesGiven) options.corpusOptions.files = 300;
    if (!runsGiven) options.runs = 1;
  }
  // 0 stands for "not given", as the option itself starts at 1. hardware_concurrency may return 0
  // when it cannot tell, hence the lower bound of 1.
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  std::string here = ExecutableFolder();
  if (options.tool.empty()) options.tool = here + "/LumoARCTool";
  // The smoke corpus has its own default folder, so a smoke run does not replace the full-size
  // corpus. Trailing slashes are then dropped because ".stamp" and ".work" are appended to this
  // path and must name neighbours of the folder, not entries inside it.
  if (options.corpus.empty()) options.corpus = here + (options.smoke ? "/bench-data/smoke-corpus" : "/bench-data/corpus");
  while (options.corpus.size() > 1 && options.corpus.back() == '/') options.corpus.pop_back();
  return true;
}

}  // namespace

// Takes a copy, so sorting leaves the caller's values in run order, which PairedRatio depends on.
// An even count gives the mean of the middle two: 1, 2, 4, 10 gives 3. No values give 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Divides run i of a by run i of b and takes the median of the quotients, so a slow spell that
// hits both runs of a pair cancels out. With a = 10, 30, 12 and b = 10, 30, 10 the ratios 1, 1,
// 1.2 give 1, where the medians alone would give 12 / 10 = 1.2.
double PairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  // Runs without a partner are left out. With no pair at all the result is 0, which would meet an
  // "at most" limit, so Target is also told whether the figure was measured.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  }
  return Median(ratios);
}

// The highest peak of the runs rather than the median, as a memory limit has to hold in each of
// them.
double Figure::Rss() const { return rssMiB.empty() ? 0 : *std::max_element(rssMiB.begin(), rssMiB.end()); }

// CPU time over wall time of one single run, the one with the median wall time, so both numbers
// belong together: 3 s of CPU in 1.5 s is 2.0 cores. Figures without CPU times give 0.
double Figure::Cores() const {
  if (cpuSeconds.empty()) return 0;
  std::vector<size_t> byTime(seconds.size());
  for (size_t i = 0; i < byTime.size(); ++i) byTime[i] = i;
  // Sorts run numbers instead of times, to find the matching cpuSeconds entry afterwards. With an
  // even count the slower of the middle two is taken.
  std::sort(byTime.begin(), byTime.end(), [&](size_t a, size_t b) { return seconds[a] < seconds[b]; });
  size_t median = byTime[byTime.size() / 2];
  return seconds[median] > 0 ? cpuSeconds[median] / seconds[median] : 0;
}

// The three lists grow together, so one index means the same run in each; Cores needs that.
void Figure::Add(const RunResult& r) {
  seconds.push_back(r.seconds);
  rssMiB.push_back(r.peakRssMiB);
  cpuSeconds.push_back(r.cpuSeconds);
  measured = true;
}

// Returns false so that a caller can report and leave in one statement. Callers that ignore the
// result carry on, but failed_ stays set and the exit status becomes 1. The flush puts the line
// out before the next long command starts.
bool Bench::Fail(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
  failed_ = true;
  return false;
}

// Leaves a corpus on disk that matches plan_, reusing the old one where it can. The stamp lies
// beside the folder, not in it, so it is neither packed nor counted as a corpus file.
bool Bench::PrepareCorpus() {
  plan_ = PlanCorpus(o_.corpusOptions);
  std::string stampPath = o_.corpus + ".stamp";
  std::string stamp = PlanStamp(o_.corpusOptions, plan_);
  std::vector<uint8_t> oldStamp;
  bool stamped = ReadWhole(stampPath, oldStamp);
  // Reuse needs an equal stamp plus the planned number of files and bytes. The contents are not
  // read again, so an edit that keeps the total size goes unnoticed here.
  if (stamped && std::string(oldStamp.begin(), oldStamp.end()) == stamp && IsFolder(o_.corpus)) {
    uint64_t files = 0, bytes = 0;
    if (CountFiles(o_.corpus, files, bytes) && files == plan_.files.size() && bytes == plan_.totalBytes) {
      std::printf("corpus: reusing %s\n", o_.corpus.c_str());
      return true;
    }
  }
  // Only a folder this program made (it has a stamp) or an empty one is replaced.
  if (PathExists(o_.corpus) && !stamped && !IsEmptyFolder(o_.corpus)) {
    return Fail(o_.corpus + " is not empty and holds no bench corpus; pick another --corpus");
  }
  std::printf("corpus: writing %s ...\n", o_.corpus.c_str());
  std::fflush(stdout);
  std::string error;
  // The old stamp goes first and the new one is written last, so a run that stops in between
  // leaves no stamp to vouch for a half-written corpus.
  std::remove(stampPath.c_str());
  if (!RemoveTree(o_.corpus) || !MakeFolders(o_.corpus)) return Fail("cannot make " + o_.corpus);
  if (!WriteCorpus(plan_, o_.corpus, o_.threads, error)) return Fail(error);
  if (!WriteWhole(stampPath, stamp)) return Fail("cannot write " + stampPath);
  return true;
}

// Starts each bench run with an empty work folder beside the corpus.
bool Bench::PrepareWork() {
  work_ = o_.corpus + ".work";
  // RemoveTree below deletes the whole folder, so one that holds files but not the marker is
  // refused: it may belong to someone else.
  if (PathExists(work_) && !PathExists(Work(kWorkMarker)) && !IsEmptyFolder(work_)) {
    return Fail(work_ + " exists and was not made by this program");
  }
  if (!RemoveTree(work_) || !MakeFolders(work_) || !WriteWhole(Work(kWorkMarker), "")) {
    return Fail("cannot make " + work_);
  }
  return true;
}

// Runs the tool once, with its output sent to stdoutPath, and adds the run to figure only when the
// exit status is the expected one. A failed run therefore leaves no time behind to distort the
// median.
bool Bench::RunTool(const std::vector<std::string>& args, const std::string& stdoutPath, Figure& figure,
                    int status) {
  sync();  // no dirty pages of an earlier step left to write back during this one
  std::vector<std::string> argv = {o_.tool};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = launcher_.Run(argv, stdoutPath, o_.timeoutSeconds);
  std::string line;
  for (const std::string& a : argv) line += " " + a;
  if (!r.started) return Fail("could not start " + o_.tool);
  // Checked before the exit status, so that a killed command is reported as a timeout.
  if (r.timedOut) return Fail("killed after " + std::to_string(o_.timeoutSeconds) + " s:" + line);
  if (r.exitCode != status) {
    return Fail("exit status " + std::to_string(r.exitCode) + (status != 0 ? " (not " + std::to_string(status) + ")" : "") +
                " from" + line);
  }
  figure.Add(r);
  return true;
}

// A file that cannot be read counts as different, so a missing output shows up as a mismatch. Both
// files are held in memory whole.
bool Bench::SameBytes(const std::string& a, const std::string& b) {
  std::vector<uint8_t> x, y;
  return ReadWhole(a, x) && ReadWhole(b, y) && x == y;
}

// Every run writes the same archive path with the same arguments, so the stdout
// of all runs must match byte for byte, and so must the archives.
bool Bench::PackOnce(unsigned threads, Figure& figure) {
  // Packs the corpus once. The first call keeps its archive and output as the reference for later
  // calls; Measure makes that call with one thread, which the messages below rely on.
  figure.label = "pack -j " + std::to_string(threads);
  std::string archive = Work("pack.arc"), text = Work("pack.stdout");
  // Removed before the timed run, so each run creates the file anew and an archive left by an
  // earlier one cannot be compared by mistake.
  std::remove(archive.c_str());
  if (!RunTool({"-pack", o_.corpus, archive, "-j", std::to_string(threads)}, text, figure)) return false;
  if (!haveReference_) {
    // Moved aside rather than packed to another path, as the later runs must use the same
    // arguments for their outputs to be comparable.
    if (std::rename(archive.c_str(), Work("reference.arc").c_str()) != 0 ||
        std::rename(text.c_str(), Work("reference-pack.stdout").c_str()) != 0) {
      return Fail("cannot keep the reference archive");
    }
    std::vector<uint8_t> image;
    ReadWhole(Work("reference.arc"), image);
    archiveBytes_ = image.size();
    haveReference_ = true;
    return true;
  }
  // A mismatch marks the bench as failed but the function still returns true, so the remaining
  // figures are measured all the same.
  if (!SameBytes(archive, Work("reference.arc"))) {
    archivesIdentical_ = false;
    Fail("the " + figure.label + " archive differs from the first -j 1 archive");
  }
  if (!SameBytes(text, Work("reference-pack.stdout"))) {
    packStdoutIdentical_ = false;
    Fail("the " + figure.label + " output differs from the first -j 1 output");
  }
  return true;
}

// An unpacked tree must be the corpus itself (or the changed copy of it): every
// file, byte for byte, and nothing else.
bool Bench::CheckTree(const std::string& folder, const std::string& root, bool& matches) {
  uint64_t files = 0, bytes = 0;
  // The count comes first because the loop below visits planned files only and would miss an extra
  // one.
  if (!CountFiles(folder, files, bytes) || files != plan_.files.size() || bytes != plan_.totalBytes) {
    matches = false;
    return Fail("unpacked " + std::to_string(files) + " files of " + std::to_string(bytes) + " bytes, expected " +
                std::to_string(plan_.files.size()) + " of " + std::to_string(plan_.totalBytes));
  }
  for (const CorpusFile& f : plan_.files) {
    if (!SameFile(folder + "/" + f.path, root + "/" + f.path)) {
      matches = false;
      return Fail("unpacked " + f.path + " differs from the file under " + root);
    }
  }
  return true;
}

// The first run of each thread count is checked against the corpus.
bool Bench::UnpackOnce(unsigned threads, Figure& figure) {
  // Unpacks the reference archive, not the latest one, so the runs at different thread counts have
  // the same input.
  figure.label = "unpack -j " + std::to_string(threads);
  std::string folder = Work("unpack"), text = Work("unpack.stdout");
  if (!RemoveTree(folder) || !MakeFolders(folder)) return Fail("cannot make a fresh " + folder);
  // Read before RunTool, which adds to seconds and would make this false on the first run too.
  bool first = figure.seconds.empty();
  if (!RunTool({"-unpack", Work("reference.arc"), folder, "-j", std::to_string(threads)}, text, figure)) return false;
  // The result is not tested: a difference is recorded in the flag and by Fail, and timing goes
  // on. Later runs of the same figure skip this check.
  if (first) CheckTree(folder, o_.corpus, unpackedMatchesCorpus_);
  if (!haveUnpackOutput_) {
    if (std::rename(text.c_str(), Work("reference-unpack.stdout").c_str()) != 0) {
      return Fail("cannot keep the reference unpack output");
    }
    haveUnpackOutput_ = true;
  } else if (!SameBytes(text, Work("reference-unpack.stdout"))) {
    unpackStdoutIdentical_ = false;
    Fail("the " + figure.label + " output differs from the first -j 1 output");
  }
  // The tree stays until this step's next run removes it, as the floor's and
  // tar's do: every timed run starts right after its own last output was removed.
  return true;
}

// Runs another program under the same timeout and sync as the tool, so the times can be compared.
// A null figure is for preparation steps whose time is of no interest.
bool Bench::RunExternal(const std::vector<std::string>& argv, Figure* figure) {
  sync();
  RunResult r = launcher_.Run(argv, "", o_.timeoutSeconds);
  std::string line;
  for (const std::string& a : argv) line += " " + a;
  if (!r.started) return Fail("could not start" + line);
  if (r.timedOut) return Fail("killed after " + std::to_string(o_.timeoutSeconds) + " s:" + line);
  if (r.exitCode != 0) return Fail("exit status " + std::to_string(r.exitCode) + " from" + line);
  if (figure != nullptr) figure->Add(r);
  return true;
}

// Runs that are compared with each other alternate (floor, tool, floor, tool...),
// so that a change in the machine's load between them hits both alike.
bool Bench::Measure() {
  // Takes the main figures in an order that later steps depend on: the one-thread pack makes the
  // reference archive that the inflate floor and the unpack runs read. Returns false at the first
  // step that could not be carried out.
  std::string error;
  unsigned c = o_.threads;
  int runs = o_.runs;
  std::printf("measuring: %d run(s) per figure, C = %u threads (load average %.2f)\n", runs, c, loadBefore_);

  {
    CompressFloor floor;
    if (!floor.Load(plan_, o_.corpus, error)) return Fail("compress floor: " + error);
    for (int run = 0; run < runs; ++run) {
      double seconds = 0;
      if (!floor.RunOnce(seconds, error)) return Fail("compress floor: " + error);
      compressFloor_.seconds.push_back(seconds);
      compressFloor_.measured = true;
      // Overwritten by each run, so the last run's count is the one Print shows beside the archive
      // size.
      floorCompressedBytes_ = floor.compressedBytes;
      if (!PackOnce(1, pack1_)) return false;
    }
  }
  // Two threads get one run only: it serves the check that thread counts agree, and no speed
  // target uses it.
  if (!PackOnce(2, pack2_)) return false;

  // The pipeline runs under sh, which waits for both; wait4 on sh reports the
  // largest single process of the three (not their sum).
  pigz_ = FindOnPath("pigz");
  pigzFigure_.label = "tar | pigz -9 -p " + std::to_string(c);
  // The paths are quoted because the shell splits its command text at spaces. Output goes to
  // /dev/null, so this side of the comparison writes no archive to disk.
  std::string pigzCommand = "tar -cf - -C " + ShellQuote(o_.corpus) + " . | " + ShellQuote(pigz_) + " -9 -p " +
                            std::to_string(c) + " > /dev/null";
  for (int run = 0; run < runs; ++run) {
    if (!PackOnce(c, packC_)) return false;
    // Without pigz the loop still times the tool; the pigz figure stays unmeasured and its target
    // prints SKIP.
    if (!pigz_.empty() && !RunExternal({"/bin/sh", "-c", pigzCommand}, &pigzFigure_)) return false;
  }

  {
    InflateFloor floor;
    if (!floor.Load(Work("reference.arc"), error)) return Fail("inflate floor: " + error);
    for (int run = 0; run < runs; ++run) {
      double seconds = 0;
      if (!floor.RunOnce(Work("floor-unpack"), seconds, error)) return Fail("inflate floor: " + error);
      inflateFloor_.seconds.push_back(seconds);
      inflateFloor_.measured = true;
      if (!UnpackOnce(1, unpack1_)) return false;
    }
    // Cleaning up is not tested, since a leftover folder spoils no figure already taken.
    RemoveTree(Work("floor-unpack"));
  }
  if (!UnpackOnce(2, unpack2_)) return false;

  // tar -xf of an uncompressed tar, made once and not timed.
  std::string tarFile = Work("corpus.tar"), untarFolder = Work("untar");
  // Packed without compression, so the timed extraction below is mostly a measure of writing
  // files.
  if (!RunExternal({"tar", "-cf", tarFile, "-C", o_.corpus, "."}, nullptr)) return false;
  for (int run = 0; run < runs; ++run) {
    if (!UnpackOnce(c, unpackC_)) return false;
    // Emptied before each run and outside the timed part, so tar creates new files instead of
    // replacing old ones.
    if (!RemoveTree(untarFolder) || !MakeFolders(untarFolder)) return Fail("cannot make " + untarFolder);
    if (!RunExternal({"tar", "-xf", tarFile, "-C", untarFolder}, &untar_)) return false;
  }
  RemoveTree(untarFolder);
  RemoveTree(Work("unpack"));
  std::remove(tarFile.c_str());
  return true;
}

// Carries out the whole bench and gives the exit status. The stages before Measure return at once
// on failure, as there are no figures to print yet.
int Bench::Run() {
  // Tested first, so that a missing tool is reported before a large corpus is written.
  if (access(o_.tool.c_str(), X_OK) != 0) {
    Fail("no tool at " + o_.tool + " (build LumoARCTool or pass --tool)");
    return 1;
  }
  if (!PrepareCorpus() || !PrepareWork()) return 1;
  loadBefore_ = LoadAverage();
  // Each stage runs only when the one before succeeded. A stage switched off counts as success
  // through its `!o_` half and does not stop the chain. The last result is dropped because Fail
  // has already recorded a failure.
  if (Measure() && (!o_.repack || MeasureRepack()) && (!o_.selected || MeasureSelected())) MeasureLarge();
  loadAfter_ = LoadAverage();
  // The figures so far, also after a failure: they help to see where it happened.
  Print();
  // The work folder goes after a failure too; --keep-work is the way to look at the files.
  if (!o_.keepWork) RemoveTree(work_);
  return failed_ ? 1 : 0;
}

// Prints one row: median time, speed, peak memory, cores, then the single run times. With 400 MiB
// in a median of 8 s the speed column shows 50.0. An unmeasured figure gets the word "skipped", so
// its zeros are not read as results.
void PrintFigure(const Figure& f, uint64_t bytes) {
  if (!f.measured) {
    std::printf("  %-36s %10s\n", f.label.c_str(), "skipped");
    return;
  }
  // bytes 0: a speed would mean nothing (a run that reads a small part of its input).
  double t = f.Time();
  if (bytes == 0) std::printf("  %-36s %9.3f s %15s", f.label.c_str(), t, "-");
  else std::printf("  %-36s %9.3f s %9.1f MiB/s", f.label.c_str(), t, t > 0 ? double(bytes) / kMiB / t : 0.0);
  // The floors store times only, so they have no memory value, and their core count is printed as
  // a plain 1.
  if (!f.rssMiB.empty()) std::printf(" %8.1f MiB %6.1f", f.Rss(), f.Cores());
  else std::printf(" %12s %6s", "-", "1");
  std::printf("   runs:");
  // Listed in the order they ran, so the pairs behind PairedRatio can be lined up by eye between
  // two rows.
  for (double s : f.seconds) std::printf(" %.3f", s);
  std::printf("\n");
}

// Prints one verdict. SKIP is decided before pass is looked at, since an unmeasured time of 0
// would pass a limit. Nothing is recorded, so a FAIL here leaves the exit status alone.
void Target(bool measured, bool pass, const char* what, const std::string& detail) {
  std::printf("  %-4s  %-58s %s\n", !measured ? "SKIP" : pass ? "PASS" : "FAIL", what, detail.c_str());
}

// Uses the columns of Target with the verdict left blank, for a comparison that has no limit.
void Note(const char* what, const std::string& detail) { std::printf("  %-4s  %-58s %s\n", "", what, detail.c_str()); }

// The arguments are doubles, so format may hold only floating-point conversions, at most four;
// printf ignores arguments beyond those it names. Text past 255 characters is cut.
std::string Fmt(const char* format, double a, double b, double c, double d) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// Writes the report from what has been stored so far. It may run after a failure, so each figure
// is printed or judged by its own measured flag.
void Bench::Print() {
  unsigned c = o_.threads;
  uint64_t total = plan_.totalBytes;
  std::printf("\nmachine: %s, %u hardware threads; load average %.2f before, %.2f after\n", CpuModelName().c_str(),
              std::thread::hardware_concurrency(), loadBefore_, loadAfter_);
  // The bench itself keeps one core busy; much more than that means other work
  // competed for the cores, and the all-core figures are low.
  if (loadBefore_ > 1.5) {
    std::printf("  warning: the machine was busy before the bench started; the figures are not clean\n");
  }
  std::printf("corpus: seed %llu, %zu files in %u folders (%u deep), %.1f MiB, largest file %.2f MiB (%.2f%%)\n",
              (unsigned long long)o_.corpusOptions.seed, plan_.files.size(), plan_.folders, plan_.maxDepth,
              double(total) / kMiB, double(plan_.largestFile) / kMiB, 100.0 * double(plan_.largestFile) / double(total));
  uint64_t small = 0, medium = 0, large = 0;
  for (const CorpusFile& f : plan_.files) {
    // Exactly 64 KiB still counts as small, while exactly 1 MiB already counts as large.
    if (f.size <= (64u << 10)) ++small;
    else if (f.size < (1u << 20)) ++medium;
    else ++large;
  }
  std::printf("  sizes: %llu files up to 64 KiB, %llu up to 1 MiB, %llu of 1 MiB and more\n",
              (unsigned long long)small, (unsigned long long)medium, (unsigned long long)large);
  // The tool makes these in blocks; the compress floor makes every file in one call.
  uint64_t blockedFiles = 0, blockedBytes = 0;
  // A file of exactly 8 MiB is not counted, as MadeInBlocks asks for more than the threshold. The
  // share helps to explain why the archive's size and the floor's stream total differ.
  for (const CorpusFile& f : plan_.files) {
    if (MadeInBlocks(f.size)) {
      ++blockedFiles;
      blockedBytes += f.size;
    }
  }
  std::printf("  over the 8 MiB block threshold: %llu files, %.1f MiB (%.1f%% of the corpus)\n",
              (unsigned long long)blockedFiles, double(blockedBytes) / kMiB,
              100.0 * double(blockedBytes) / double(total));
  std::printf("  content:");
  for (int k = 0; k < kContentKindCount; ++k) {
    std::printf(" %s %.1f%%", ContentKindName(ContentKind(k)), 100.0 * double(plan_.kindBytes[k]) / double(total));
  }
  std::printf("\n");
  std::printf("archive: %llu bytes (%.1f%% of the corpus; zlib-9 streams alone %llu)\n",
              (unsigned long long)archiveBytes_, 100.0 * double(archiveBytes_) / double(total),
              (unsigned long long)floorCompressedBytes_);
  std::printf("\nfigures (median of %d run(s); MiB/s of corpus bytes; peak RSS of the process; cores = CPU time / wall time)\n",
              o_.runs);
  std::printf("  %-36s %11s %15s %12s %6s\n", "", "time", "speed", "peak RSS", "cores");
  PrintFigure(compressFloor_, total);
  PrintFigure(pack1_, total);
  PrintFigure(pack2_, total);
  PrintFigure(packC_, total);
  // Only the label changes; the row is printed as skipped because no run was added.
  if (pigz_.empty()) pigzFigure_.label += " (pigz not installed)";
  PrintFigure(pigzFigure_, total);
  PrintFigure(inflateFloor_, total);
  PrintFigure(unpack1_, total);
  PrintFigure(unpack2_, total);
  PrintFigure(unpackC_, total);
  PrintFigure(untar_, total);

  double mib = kMiB;
  double largest = double(plan_.largestFile) / mib, archive = double(archiveBytes_) / mib;
  std::printf("\ntargets (C = %u)%s\n", c,
              o_.smoke ? "; a smoke corpus is too small for the speed targets to mean much" : "");
  // Figures measured in pairs are compared pair by pair; the medians are shown too.
  double vsPigz = PairedRatio(packC_.seconds, pigzFigure_.seconds);
  Target(packC_.measured && pigzFigure_.measured, vsPigz <= 0.9, "pack -j C at most 0.9 x tar | pigz -9 -p C",
         Fmt("%.3fx paired, at most 0.90 (medians %.3f s vs %.3f s)", vsPigz, packC_.Time(), pigzFigure_.Time()));
  // What C threads would take if they shared the one-thread floor's work perfectly.
  double cpuFloor = compressFloor_.Time() / c;
  Note("pack -j C against the CPU floor (zlib-9 floor / C)",
       Fmt("%.2fx of the medians (%.3f s vs %.3f s)", cpuFloor > 0 ? packC_.Time() / cpuFloor : 0.0, packC_.Time(),
           cpuFloor));
  double vsCompressFloor = PairedRatio(pack1_.seconds, compressFloor_.seconds);
  Target(pack1_.measured, vsCompressFloor <= 1.05, "pack -j 1 within 5% of the zlib-9 floor",
         Fmt("%.3fx paired, at most 1.05 (medians %.3f s vs %.3f s)", vsCompressFloor, pack1_.Time(),
             compressFloor_.Time()));
  double vsInflateFloor = PairedRatio(unpack1_.seconds, inflateFloor_.seconds);
  Target(unpack1_.measured, vsInflateFloor <= 1.25, "unpack -j 1 within 25% of its floor",
         Fmt("%.3fx paired, at most 1.25 (medians %.3f s vs %.3f s)", vsInflateFloor, unpack1_.Time(),
             inflateFloor_.Time()));
  // Taken from the medians, not pair by pair, because the -j 1 and -j C runs were made in separate
  // loops and do not alternate. For C = 8 the target asks for at least 6.00x.
  double speedup = packC_.Time() > 0 ? pack1_.Time() / packC_.Time() : 0;
  Target(packC_.measured, speedup >= 0.75 * c, "pack -j C at least 0.75 x C times faster than -j 1",
         Fmt("%.2fx of the medians (at least %.2fx)", speedup, 0.75 * c));
  double vsUntar = PairedRatio(unpackC_.seconds, untar_.seconds);
  Target(unpackC_.measured && untar_.measured, vsUntar <= 1.5, "unpack -j C within 1.5x of tar -xf",
         Fmt("%.2fx paired, at most 1.5 (medians %.3f s vs %.3f s)", vsUntar, unpackC_.Time(), untar_.Time()));
  // In MiB, for t threads: an archive of 200, a largest file of 10 and 8 threads allow 200 + 8 x 2
  // x 10 + 64 = 424. The unpack targets below use the same limit.
  auto packLimit = [&](unsigned t) { return archive + t * 2 * largest + 64; };
  Target(pack1_.measured, pack1_.Rss() <= packLimit(1), "peak memory of pack -j 1 <= archive + 2 x largest + 64 MiB",
         Fmt("%.1f MiB (at most %.1f)", pack1_.Rss(), packLimit(1)));
  Target(packC_.measured, packC_.Rss() <= packLimit(c), "peak memory of pack -j C <= archive + C x 2 x largest + 64 MiB",
         Fmt("%.1f MiB (at most %.1f)", packC_.Rss(), packLimit(c)));
  Target(unpack1_.measured, unpack1_.Rss() <= packLimit(1), "peak memory of unpack -j 1 <= archive + 2 x largest + 64 MiB",
         Fmt("%.1f MiB (at most %.1f)", unpack1_.Rss(), packLimit(1)));
  Target(unpackC_.measured, unpackC_.Rss() <= packLimit(c),
         "peak memory of unpack -j C <= archive + C x 2 x largest + 64 MiB",
         Fmt("%.1f MiB (at most %.1f)", unpackC_.Rss(), packLimit(c)));
  std::string threadsText = "-j 1, -j 2, -j " + std::to_string(c);
  // The comparisons between thread counts end with the C-thread runs, so those must have happened
  // before the flags, which report differences found, say anything about each count.
  Target(packC_.measured, archivesIdentical_, "archives identical byte for byte", threadsText);
  Target(packC_.measured, packStdoutIdentical_, "pack stdout identical", threadsText);
  Target(unpackC_.measured, unpackStdoutIdentical_, "unpack stdout identical", threadsText);
  Target(unpackC_.measured, unpackedMatchesCorpus_, "unpacked files equal the corpus", threadsText);
  if (o_.repack && plain1_.measured) PrintRepack();
  if (o_.selected && (full1_.measured || selectedMeasured_)) PrintSelected();
  for (const LargeShape& shape : shapes_) PrintLarge(shape);
  // The 1 GiB line is left out when large files as a whole were skipped, as the first message
  // covers it.
  if (!o_.large) std::printf("\nlarge files: skipped (--no-large)\n");
  else if (!o_.largestShape) std::printf("\nlarge file of %s: skipped (--no-1gib)\n", o_.smoke ? "24 MiB" : "1 GiB");
  std::printf("\n%s\n", failed_ ? "bench: FAILED (see the FAILED lines above)" : "bench: completed");
}

}  // namespace bench

// Starts the launcher, reads the options and hands both to Bench. Exit status 2 is kept for a bad
// command line, so a script can tell it from a failed run.
int main(int argc, char** argv) {
  // First, while this process is still small: see Launcher.h.
  bench::Launcher launcher;
  if (!launcher.Start()) {
    std::printf("FAILED: cannot start the launcher process\n");
    return 1;
  }
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, options)) {
    std::fputs(bench::kUsage, stdout);
    return 2;
  }
  // Line buffering makes progress lines appear as they are printed even when stdout is a file or a
  // pipe. setvbuf has to come before the stream is used, so it stands ahead of the bench's first
  // line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::Bench bench(options, launcher);
  return bench.Run();
}
