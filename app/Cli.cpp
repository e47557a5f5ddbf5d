// The tool's front end: the process set up, the command line read into one value
// (app/CommandLine), and the operation it names run with its options; the usage and
// help texts, and dropped paths.
#include "app/Cli.h"

#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arc/EntryPattern.h"
#include "arc/ResourceTypes.h"
#include "pack/Pack.h"
#include "pack/Update.h"
#include "platform/Platform.h"
#include "support/AllocTable.h"
#include "support/Report.h"
#include "unpack/Diff.h"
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
    "\t-update <ARC file> <folder> <output ARC file> - put the files of the folder into the archive\n"
    "\t\tin place of the entries unpack writes to them (new ones after the last), keeping the rest\n"
    "\t-diff <ARC file> <ARC file> - compare two archives entry by entry, writing nothing\n"
    "\t-h, --help, /? - show this text\n"
    "\t--version - show the version\n"
    "Options, after a command's arguments or a dropped path:\n"
    "\t-j <N> - use N threads, 1 to 256 (default: one per hardware thread)\n"
    "\t-keep-unknown - unpack entries of unknown types, named by their type code; pack such files back\n"
    "\t-keep-order - unpack: list the entries in <output folder>\\.entries; pack: follow that list\n"
    "\t-reuse <ARC file> - pack: copy the streams of unchanged files from that archive\n"
    "\t-no-reuse - pack a dropped folder without reusing its existing archive\n"
    "\t-single-stream - pack: make every file one zlib stream in one call, large ones too\n"
    "\t-only <pattern> - unpack, list, verify, diff: only the entries whose written names match (any\n"
    "\t\tnumber of times); * within a folder, ** across folders, ? one character; quote it\n"
    "Several paths may be dropped at once; each is converted in turn.\n"
    "Exit status: 0 success, 1 failure, 2 usage error; -diff as cmp: 0 the same, 1 they differ, 2 trouble.\n";

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

int Usage(int status) {
  ReportText(kUsageText);
  return status;
}

// What an operation is given of the line: its options, and the -only patterns (already
// checked to be valid) as one selection.
struct Run {
  const CommandLine& line;
  CEntrySelection only;

  explicit Run(const CommandLine& commandLine) : line(commandLine) {
    for (const std::string& pattern : line.only) only.Add(pattern.c_str());
  }

  UnpackOptions ForUnpack() {
    UnpackOptions result;
    result.threads = line.threads;
    result.keepUnknown = line.keepUnknown;
    result.keepOrder = line.keepOrder;
    result.only = only.HasPatterns() ? &only : nullptr;
    return result;
  }

  PackOptions ForPack(int level) const {
    PackOptions result;
    result.threads = line.threads;
    result.level = level;
    result.keepUnknown = line.keepUnknown;
    result.keepOrder = line.keepOrder;
    result.singleStream = line.singleStream;
    if (line.hasReuse && !line.noReuse) result.reuse = line.reuse.c_str();
    return result;
  }
};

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
bool UnpackInto(const char* archive, const char* folder, Run& run) {
  std::string resolved = plat::ResolveDriveRelative(folder);
  return Unpack(archive, resolved.c_str(), run.ForUnpack()).ok;
}

// A folder packs into an archive beside it, anything else unpacks into a folder
// beside it.
int HandleDroppedPath(const char* path, Run& run) {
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
    PackOptions pack = run.ForPack(9);
    // A drop passes no options: the archive it is about to replace is the memory of
    // what was packed before, so its unchanged streams are taken as they are.
    if (pack.reuse == nullptr && !run.line.noReuse && plat::KindOf(out.c_str()) == plat::PathKind::Regular) {
      pack.reuse = out.c_str();
    }
    return Pack(path, out.c_str(), pack) ? kExitOk : kExitFailed;
  }
  // A file named by a drive and a colon with no separator has nowhere to go, nor has
  // a root that is no folder (a volume as a device).
  if (IsOnlyRoot(path) || !DeriveOutputPath(path, out)) return kExitFailed;
  return UnpackInto(path, out.c_str(), run) ? kExitOk : kExitFailed;
}

// Every dropped path in turn, as one drop of it would be; then, when the console
// window was made for this run (the paths were dropped onto the program) and nothing
// is redirected, a pause so that its lines can be read.
int HandleDroppedPaths(Run& run) {
  int status = kExitOk;
  for (const std::string& path : run.line.paths) {
    if (HandleDroppedPath(path.c_str(), run) != kExitOk) status = kExitFailed;
  }
  if (plat::OwnsConsoleWindow()) {
    ReportText(kPausePrompt);
    plat::WaitForKey();
  }
  return status;
}

// Runs the operation the line names; returns the exit status.
int RunCommand(const CommandLine& line) {
  if (line.usageError) return Usage(kExitUsage);
  Run run(line);
  const std::vector<std::string>& paths = line.paths;
  auto status = [](bool ok) { return ok ? kExitOk : kExitFailed; };
  switch (line.command) {
    case Command::Usage:
      return Usage(kExitOk);
    case Command::Unpack:
      return status(UnpackInto(paths[0].c_str(), paths[1].c_str(), run));
    case Command::Pack:
    case Command::FastPack:
      return status(Pack(paths[0].c_str(), paths[1].c_str(), run.ForPack(line.command == Command::Pack ? 9 : 1)).ok);
    case Command::List:
      return status(ListArchive(paths[0].c_str(), run.ForUnpack().only));
    case Command::Verify:
      return status(VerifyArchive(paths[0].c_str(), line.threads, run.ForUnpack().only));
    case Command::Diff:
      return DiffArchives(paths[0].c_str(), paths[1].c_str(), {line.threads, run.ForUnpack().only});
    case Command::Update:
      return status(Update(paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                           {line.threads, line.keepUnknown, line.singleStream}));
    case Command::Help:
      ReportText(kUsageText);
      ReportText("\n");
      ReportText(kHelpText);
      return kExitOk;
    case Command::Version:
      Report("LumoARCTool %s\n", LUMOARC_VERSION);
      return kExitOk;
    case Command::Drop:
      return HandleDroppedPaths(run);
  }
  return kExitUsage;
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

void SetUpTool() {
  // Before any thread can start or any file is opened: the standard streams, how the
  // process meets a closed pipe or an interrupt, the allocation table and the type
  // hashes.
  plat::SetUpProcess();
  InstallDefaultAllocFunctions();
  InitResourceTypes();
}

int RunTool(int argc, char** argv) {
  SetUpTool();
  return RunCommand(ReadCommandLine(argc, argv));
}
