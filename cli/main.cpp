// The yafa command: inspects, converts, streams and plays YAFA animations
// through the module file yafa.cvl, loaded by the reference host exactly as
// the host application loads it.
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace cli {
namespace {

// Splits the command line into options before the command, the command's name and the rest, then
// hands the rest to the matching function from a fixed table. Options given before the command are
// parsed on their own first, because --version and --help also work without a command; --module
// and --help are then passed on as if they had followed the command's name. Each command returns
// the exit status of the process, and exceptions derived from std::exception that escape it end in
// a message and a failure status.
constexpr const char* kOverview =
    "usage: yafa [--module PATH] COMMAND [ARGS...]\n"
    "       yafa --version | --help\n"
    "\n"
    "Reads YAFA animations through the module file yafa.cvl.\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--verify]         size, frames, delays, pixel kind, storage\n"
    "  raw FILE [--frames L] [-o OUT]  frames as raw rgb24 video\n"
    "  extract FILE -o DIR             one PNG a frame\n"
    "  convert FILE OUT                GIF, MP4, WebM, APNG or WebP, by OUT's name\n"
    "  play FILE [--scale N]           plays the animation in a window\n"
    "\n"
    "'yafa COMMAND --help' tells more about each, with examples. FILE may be -\n"
    "for standard input.\n"
    "\n"
    "The module file is taken from --module PATH, else from the environment\n"
    "variable YAFA_MODULE, else yafa.cvl next to this program.\n"
    "\n"
    "Work that runs longer than a second shows a progress bar when standard\n"
    "error is a terminal (-q hides it, --progress forces it);\n"
    "YAFA_PROGRESS_DELAY_MS sets that wait in milliseconds.\n"
    "\n"
    "Examples:\n"
    "  yafa info anim.yafa\n"
    "  yafa convert anim.yafa anim.gif\n"
    "  yafa convert anim.yafa anim.mp4\n"
    "  yafa --module ./yafa.cvl play anim.yafa --scale 2\n"
    "\n"
    "Exit status: 0 on success; 1 for a file that cannot be read or is refused,\n"
    "one without frames or without the frame asked for, a frame that cannot be\n"
    "decoded, or output that cannot be written; 2 for wrong usage.\n";

// needsFullBuild affects only which names PrintVersion lists; what runs is decided by the function
// pointer.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    bool needsFullBuild;  // PNG, GIF or window output
};

#ifdef YAFA_TOOLS_FULL
constexpr bool kFullBuild = true;
#else
constexpr bool kFullBuild = false;
// Flushes standard output first so that earlier output is not overtaken by the message on standard
// error.
int NotBuiltIn(const char* name) {
    fflush(stdout);
    fprintf(stderr,
            "yafa: '%s' is not built into this yafa (it was built without PNG, GIF and window "
            "output; 'info' and 'raw' are there)\n",
            name);
    return kExitUsage;
}
// These stubs ignore their arguments, so in a reduced build even "yafa extract --help" gives the
// not-built-in message and the usage status.
int RunExtractMissing(const std::vector<std::string>&) { return NotBuiltIn("extract"); }
int RunConvertMissing(const std::vector<std::string>&) { return NotBuiltIn("convert"); }
int RunPlayMissing(const std::vector<std::string>&) { return NotBuiltIn("play"); }
#endif

// The names stay in the table in both builds, so a command left out of the build is explained
// instead of being called unknown.
const Command kCommands[] = {
    {"info", &RunInfo, false},
    {"raw", &RunRaw, false},
#ifdef YAFA_TOOLS_FULL
    {"extract", &RunExtract, true},
    {"convert", &RunConvert, true},
    {"play", &RunPlay, true},
#else
    {"extract", &RunExtractMissing, true},
    {"convert", &RunConvertMissing, true},
    {"play", &RunPlayMissing, true},
#endif
};

// Names must match in full, with no abbreviations. The result points into the constant table and
// stays valid for the whole run; null means no such command.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Takes the parsed options because --module decides which module is described.
int PrintVersion(const ParsedArgs& args) {
    printf("yafa %s\n", kToolVersion);
    printf("commands:");
    for (const Command& c : kCommands)
        if (kFullBuild || !c.needsFullBuild) printf(" %s", c.name);
    printf("\n");
    // The program's own version is written out before the module is started, so it appears even
    // when the module cannot be loaded and the status is a failure.
    fflush(stdout);
    refhost::PluginSession session;
    if (!StartModule(args, &session)) return kExitFailure;
    const refhost::ModuleDescription& d = session.description;
    printf("module: %s\n", FindModulePath(args).c_str());
    printf("module name: %s\n", d.name.c_str());
    printf("module version: %d.%d\n", d.version, d.revision);
    printf("module date: %s\n", d.date.c_str());
    printf("module description: %s\n", d.description.c_str());
    if (!d.author.empty()) printf("module author: %s\n", d.author.c_str());
    refhost::StopPlugin(&session);
    return kExitOk;
}

// Every frame takes blocks of the same few sizes (the pixel buffer, the
// unpacked payload): the C library is told to keep them for the next frame
// rather than map each anew and hand it back to the system when it is
// freed, which faulted every page of every frame in again (2,273 page
// faults for a 24-bit S404 file, 311 so). Blocks up to the largest mapping
// threshold the library takes (32 MB on 64-bit machines, 512 KB on 32-bit
// ones) come from the heap, and the heap's top is never trimmed below 1 GB.
void KeepFrameBlocks() {
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) == 0) mallopt(M_MMAP_THRESHOLD, 512 << 10);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
    using namespace cli;
    KeepFrameBlocks();
    // Writing to a closed pipe is reported by the write, not by a signal.
    signal(SIGPIPE, SIG_IGN);
    InstallCleanupOnSignals();

    std::vector<std::string> args(argv + 1, argv + argc);
    // Options before the command: --module PATH, --version, --help.
    std::vector<std::string> global;
    size_t at = 0;
    while (at < args.size() && args[at].size() > 1 && args[at][0] == '-') {
        const std::string& a = args[at];
        if (a == "--module" && at + 1 < args.size()) {
            global.push_back(a);
            global.push_back(args[at + 1]);
            at += 2;
        } else if (a.compare(0, 9, "--module=") == 0 || a == "--version" || a == "--help" ||
                   a == "-h") {
            global.push_back(a);
            ++at;
        } else {
            return ReportUsage("", "unknown option '" + a + "'");
        }
    }
    ParsedArgs globalArgs;
    std::string error;
    std::vector<OptionSpec> specs = {{"version", 0, false}};
    AddCommonOptions(&specs);
    if (!ParseArgs(global, specs, &globalArgs, &error)) return ReportUsage("", error);

    if (HasFlag(globalArgs, "version")) return PrintVersion(globalArgs);
    if (at == args.size()) {
        if (HasFlag(globalArgs, "help")) {
            fputs(kOverview, stdout);
            return kExitOk;
        }
        fputs(kOverview, stderr);
        return kExitUsage;
    }
    std::string name = args[at];
    std::vector<std::string> rest(args.begin() + (long)at + 1, args.end());
    if (name == "help") {
        if (rest.empty()) {
            fputs(kOverview, stdout);
            return kExitOk;
        }
        name = rest[0];
        rest = {"--help"};
    }
    const Command* command = FindCommand(name);
    if (command == nullptr) return ReportUsage("", "unknown command '" + name + "'");
    // A --module given before the command counts as if given after it.
    if (const std::string* module = OptionValue(globalArgs, "module")) {
        rest.insert(rest.begin(), *module);
        rest.insert(rest.begin(), "--module");
    }
    if (HasFlag(globalArgs, "help")) rest.push_back("--help");
    // The standard library reports exhausted memory by an exception; a
    // picture of absurd size must end in a message, not an abort.
    try {
        return command->run(rest);
    } catch (const std::bad_alloc&) {
        RemoveUnfinishedTempFiles();
        ReportError(name, "out of memory");
    } catch (const std::exception& e) {
        RemoveUnfinishedTempFiles();
        ReportError(name, std::string("internal error: ") + e.what());
    }
    return kExitFailure;
}
