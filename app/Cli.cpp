// The command table, the usage text, option parsing and dropped paths. Commands
// are matched byte for byte in the order -pack, -fastpack, -unpack, then the
// inspection and help words; anything else is a dropped path (or several).
#include "app/Cli.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arc/ResourceTypes.h"
#include "pack/Pack.h"
#include "platform/Platform.h"
#include "support/AllocTable.h"
#include "support/Report.h"
#include "unpack/Inspect.h"
#include "unpack/Unpack.h"

#ifndef LUMOARC_VERSION
#define LUMOARC_VERSION "0.1.0"
#endif

const char kUsageText[] =
    "LumoARCTool\nUsage: LumoARCTool.exe <command> [command args]\nCommands:\n\t-unpack <ARC file> <output "
    "folder>\n\t-pack <source folder> <output ARC file> - create ARC file from files in source folder\n\t-fastpack "
    "<source folder> <output ARC file> - create ARC file from files in source folder with fast compression\n\t<arc "
    "file> - drag & drop support for unpacking and packing\n";

const char kPausePrompt[] = "\nPress any key to close this window.\n";

namespace {

const char kHelpText[] =
    "More commands:\n"
    "\t-list <ARC file> - list the entries of an archive\n"
    "\t-verify <ARC file> - check every entry of an archive, writing nothing\n"
    "\t-h, --help, /? - show this text\n"
    "\t--version - show the version\n"
    "Options, after a command's arguments or a dropped path:\n"
    "\t-j <N> - use N threads, 1 to 256 (default: one per hardware thread)\n"
    "\t-keep-unknown - unpack entries of unknown types, named by their type code; pack such files back\n"
    "\t-keep-order - unpack: list the entries in <output folder>\\.entries; pack: follow that list\n"
    "\t-reuse <ARC file> - pack: copy the streams of unchanged files from that archive\n"
    "\t-no-reuse - pack a dropped folder without reusing its existing archive\n"
    "\t-single-stream - pack: make every file one zlib stream in one call, large ones too\n"
    "Several paths may be dropped at once; each is converted in turn.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct Options {
  unsigned threads = 0;
  bool keepUnknown = false;
  bool keepOrder = false;
  bool singleStream = false;
  bool noReuse = false;
  const char* reuse = nullptr;  // the archive named by -reuse
  std::vector<const char*> words;  // arguments that are no option nor an option's value
};

int Usage(int status) {
  ReportText(kUsageText);
  return status;
}

// Reads the options among args[first..], keeping the other words in order. False
// when -j has no valid thread count or -reuse no archive.
bool ParseOptions(int argc, char** argv, int first, Options& options) {
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-j") == 0) {
      if (i + 1 >= argc) return false;
      const char* number = argv[++i];
      char* end = nullptr;
      unsigned long value = std::strtoul(number, &end, 10);
      if (number[0] < '0' || number[0] > '9' || *end != 0 || value < 1 || value > 256) return false;
      options.threads = unsigned(value);
    } else if (std::strcmp(arg, "-reuse") == 0) {
      if (i + 1 >= argc) return false;
      options.reuse = argv[++i];
    } else if (std::strcmp(arg, "-keep-unknown") == 0) {
      options.keepUnknown = true;
    } else if (std::strcmp(arg, "-keep-order") == 0) {
      options.keepOrder = true;
    } else if (std::strcmp(arg, "-single-stream") == 0) {
      options.singleStream = true;
    } else if (std::strcmp(arg, "-no-reuse") == 0) {
      options.noReuse = true;
    } else {
      options.words.push_back(arg);
    }
  }
  return true;
}

UnpackOptions ForUnpack(const Options& options) {
  UnpackOptions result;
  result.threads = options.threads;
  result.keepUnknown = options.keepUnknown;
  result.keepOrder = options.keepOrder;
  return result;
}

PackOptions ForPack(const Options& options, int level) {
  PackOptions result;
  result.threads = options.threads;
  result.level = level;
  result.keepUnknown = options.keepUnknown;
  result.keepOrder = options.keepOrder;
  result.singleStream = options.singleStream;
  if (!options.noReuse) result.reuse = options.reuse;
  return result;
}

// Whether the path is no more than its root (`C:\`, `\\server\share\`, `\\?\D:\`, `/`),
// one trailing separator aside: it has no name to give what it converts to.
bool IsOnlyRoot(const char* path) {
  size_t root = plat::PathRootLength(path);
  size_t length = std::strlen(path);
  if (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) --length;
  return root != 0 && length <= root;
}

// Unpack into a folder named on the command line or derived from a dropped path; a
// drive-relative one (`C:out`, `C:`) is made where the system resolves it. False
// when the unpack fails.
bool UnpackInto(const char* archive, const char* folder, const Options& options) {
  std::string resolved = plat::ResolveDriveRelative(folder);
  return Unpack(archive, resolved.c_str(), ForUnpack(options));
}

// A folder packs into an archive beside it, anything else unpacks into a folder
// beside it.
int HandleDroppedPath(const char* path, const Options& options) {
  plat::PathKind kind = plat::KindOf(path);
  if (kind == plat::PathKind::Missing) {
    Report("Couldn't determine the type of \"%s\".\n", path);
    return kExitFailed;
  }
  TStringBufferA<260> out;
  if (kind == plat::PathKind::Folder) {
    // Checked before anything is listed: a whole drive or share is never packed.
    if (IsOnlyRoot(path) || !DeriveOutputPath(path, out)) {
      Report("Can't build ARC file from drive root.\n");
      return kExitFailed;
    }
    out.Append(".arc");
    PackOptions pack = ForPack(options, 9);
    // A drop passes no options: the archive it is about to replace is the memory of
    // what was packed before, so its unchanged streams are taken as they are.
    if (pack.reuse == nullptr && !options.noReuse && plat::KindOf(out.c_str()) == plat::PathKind::Regular) {
      pack.reuse = out.c_str();
    }
    return Pack(path, out.c_str(), pack) ? kExitOk : kExitFailed;
  }
  // A file named by a drive and a colon with no separator has nowhere to go, nor has
  // a root that is no folder (a volume as a device).
  if (IsOnlyRoot(path) || !DeriveOutputPath(path, out)) return kExitFailed;
  return UnpackInto(path, out.c_str(), options) ? kExitOk : kExitFailed;
}

// Every dropped path in turn, as one drop of it would be; then, when the console
// window was made for this run (the paths were dropped onto the program) and nothing
// is redirected, a pause so that its lines can be read.
int HandleDroppedPaths(const char* first, const Options& options) {
  int status = HandleDroppedPath(first, options);
  for (const char* path : options.words) {
    if (HandleDroppedPath(path, options) != kExitOk) status = kExitFailed;
  }
  if (plat::OwnsConsoleWindow()) {
    ReportText(kPausePrompt);
    plat::WaitForKey();
  }
  return status;
}

}  // namespace

bool DeriveOutputPath(const char* path, CStringBufferA& out) {
  TStringBufferA<260> copy(path);
  char* text = copy.data;
  char* last = (text[0] == 0 || text[1] == ':') ? nullptr : text;
  for (char* c = text; *c != 0; ++c) {
    if (*c != '\\' && *c != '/') continue;
    if (c[1] == 0) {
      *c = 0;  // one trailing separator goes, never more
      break;
    }
    last = c + 1;
  }
  if (last == nullptr) return false;
  if (char* dot = std::strrchr(last, '.')) *dot = 0;
  out.Assign(text);
  return true;
}

int RunTool(int argc, char** argv) {
  // Before any thread can start: the allocation table, the type hashes, and how the
  // process meets a closed pipe or an interrupt.
  InstallDefaultAllocFunctions();
  InitResourceTypes();
  plat::SetUpProcess();
  if (argc < 2) return Usage(kExitOk);
  const char* command = argv[1];
  Options options;
  auto is = [&](const char* word) { return std::strcmp(command, word) == 0; };
  // The commands take their arguments and ignore any other word after them.
  if (is("-pack") || is("-fastpack") || is("-unpack")) {
    if (argc < 4) return Usage(kExitUsage);
    if (!ParseOptions(argc, argv, 4, options)) return Usage(kExitUsage);
    if (is("-unpack")) return UnpackInto(argv[2], argv[3], options) ? kExitOk : kExitFailed;
    return Pack(argv[2], argv[3], ForPack(options, is("-pack") ? 9 : 1)) ? kExitOk : kExitFailed;
  }
  if (is("-list") || is("-verify")) {
    if (argc < 3) return Usage(kExitUsage);
    if (!ParseOptions(argc, argv, 3, options)) return Usage(kExitUsage);
    bool ok = is("-list") ? ListArchive(argv[2]) : VerifyArchive(argv[2], options.threads);
    return ok ? kExitOk : kExitFailed;
  }
  if (is("-h") || is("--help") || is("/?")) {
    ReportText(kUsageText);
    ReportText("\n");
    ReportText(kHelpText);
    return kExitOk;
  }
  if (is("--version")) {
    Report("LumoARCTool %s\n", LUMOARC_VERSION);
    return kExitOk;
  }
  if (!ParseOptions(argc, argv, 2, options)) return Usage(kExitUsage);
  return HandleDroppedPaths(command, options);
}
