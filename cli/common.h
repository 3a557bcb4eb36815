// What every subcommand of the yafa tool shares: exit codes, the one-line
// messages on standard error, parsing the arguments, finding and starting
// the module, opening an animation (a file, or standard input read into
// memory) with a message that names the cause when the module refuses it,
// and decoding the chosen frames one by one under a progress bar.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "facts/facts.h"
#include "refhost/animation_session.h"
#include "refhost/host_services.h"

namespace cli {

constexpr const char* kToolVersion = "1.1";

// One rule for every command: 2 is for a command that is wrong whatever the
// file (unknown options, bad syntax, an output of an unknown type); 1 is for
// what a file cannot give (it cannot be read or is refused, it has no
// frames or not the frame asked for, a frame cannot be decoded) and for
// output that cannot be written.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
};

// The folder this program lies in, from /proc/self/exe (which an emulator
// answers for the program it runs); "." when it cannot be told.
std::string ProgramFolder();

// "yafa: SUBJECT: WHAT" on standard error.
void ReportError(const std::string& subject, const std::string& what);
// "yafa: NAME: cannot write file (REASON)"; returns kExitFailure.
int ReportCannotWrite(const std::string& name, const std::string& reason);
// "yafa COMMAND: WHAT (see 'yafa COMMAND --help')"; returns kExitUsage.
int ReportUsage(const std::string& command, const std::string& what);

// The options every subcommand takes: --module PATH and --help.
void AddCommonOptions(std::vector<OptionSpec>* specs);
// -q/--quiet and --progress, for commands that work through frames.
void AddProgressOptions(std::vector<OptionSpec>* specs);
// -y and -n/--no-clobber, for commands that write files.
void AddOverwriteOptions(std::vector<OptionSpec>* specs);

// ParseCommandArgs's answer when the command is to go on.
constexpr int kGoOn = -1;
// Parses the arguments of `command` against `specs` and the common options.
// kGoOn, or the exit code when the command is done already: kExitOk after
// printing `help` for --help, kExitUsage after reporting a mistake.
int ParseCommandArgs(const std::vector<std::string>& argv, const std::string& command,
                     std::vector<OptionSpec> specs, const char* help, ParsedArgs* args);
// kExitOk when exactly one FILE was given, else the exit code of the
// reported mistake.
int CheckOneFile(const ParsedArgs& args, const std::string& command);
// --scale N (1 to 16) into `scale`; kExitOk or the reported usage mistake.
int ParseScale(const ParsedArgs& args, const std::string& command, int* scale);

// The cores this process may run on (at least 1): the default of --threads.
int MachineThreads();
constexpr int kMostThreads = 256;

// The module file: --module PATH, else $YAFA_MODULE, else yafa.cvl in the
// folder of this program, or in ../lib/yafa from there (an install).
std::string FindModulePath(const ParsedArgs& args);
// Loads and initialises the module; on failure reports and returns false.
bool StartModule(const ParsedArgs& args, refhost::PluginSession* session);

// How a command reports its work.
struct Reporting {
    bool quiet = false;          // -q: no progress bar and no warnings
    bool forceProgress = false;  // --progress: the bar even off a terminal
    bool keepGoing = false;      // --keep-going: skip frames that fail
};
Reporting ReportingOf(const ParsedArgs& args);

// One animation a command works on: where it comes from, the module's
// answer, and the second look that tells why the module refused something.
struct CommandAnimation {
    std::string path;      // as given ("-" for standard input)
    std::string name;      // in messages: the path, or "standard input"
    std::string hostName;  // the name the module opens
    bool fromStdin = false;
    uint64_t size = 0;     // bytes in the file
    bool hasIdentity = false;
    dev_t device = 0;
    ino_t inode = 0;
    refhost::PluginSession* session = nullptr;
    refhost::Animation animation;
    // The facts and reasons (cli/second_look.h), on the reference host's
    // services as the module file.
    facts::SecondLook second{refhost::Api(), refhost::MakePluginInfo().HostVersion,
                             refhost::MakePluginInfo().HostRevision};
    // The file's facts, from the second look's handle, closed again before
    // the module opens the file: one handle at a time.
    bool hasFacts = false;
    facts::AnimFacts facts;
    Reporting reporting;
    std::set<int32_t> cutShort;   // frames stored past the end of the file
    std::set<int32_t> warned;     // frames already warned about
};

// Opens `path` ("-": standard input, read into memory) through the module.
// False (reported: the file cannot be read, or the module refused it and
// why) with nothing left open.
bool OpenAnimationFile(refhost::PluginSession* session, const std::string& path,
                       CommandAnimation* opened);
void CloseAnimationFile(CommandAnimation* opened);

// The module and the one animation of a frame command.
struct CommandInput {
    refhost::PluginSession session;
    CommandAnimation opened;
};
// Starts the module and opens `path` for a command that decodes frames;
// also learns which frames are cut short. False (reported) on failure,
// with nothing left to close.
bool StartAndOpen(const ParsedArgs& args, const std::string& path, CommandInput* input);
// Closes the animation and stops the module.
void CloseAndStop(CommandInput* input);

// Checks the syntax of --frames before anything is opened (kExitOk or the
// exit code of the reported mistake).
int CheckFrameListSyntax(const ParsedArgs& args, const std::string& command);
// The frames to work on: --frames LIST, or every frame in playing order;
// the animation must have frames and a picture. kExitOk, or kExitFailure
// after reporting what the file lacks.
int ChooseFrames(const ParsedArgs& args, const CommandAnimation& opened, std::vector<int32_t>* frames);
// The delays of `frames` in milliseconds, in list order.
std::vector<int32_t> DelaysOf(const CommandAnimation& opened, const std::vector<int32_t>& frames);

// Called with each decoded frame: its place in the list, its number and
// its width x height pixels (the module's own buffer, valid during the
// call). False stops the loop (the caller keeps why, and reports it).
using FrameUse = std::function<bool(size_t index, int32_t frame, const uint32_t* pixels)>;
struct DecodeOutcome {
    size_t decoded = 0;  // frames handed to `use`
    size_t failed = 0;   // frames that could not be decoded (reported)
    bool stopped = false;  // `use` returned false
};
// Decodes `frames` in order and hands each to `use`, under a progress bar
// labelled `command`. A frame that cannot be decoded is reported with its
// reason; it ends the loop unless --keep-going was given. Frames stored
// past the end of the file are warned about once.
DecodeOutcome DecodeFrames(CommandAnimation* opened, const std::string& command,
                           const std::vector<int32_t>& frames, const FrameUse& use);

// Whether the file descriptor is a terminal.
bool IsTerminal(int fd);

// Whether an output may be written at `path`: never over the input file
// itself (kExitUsage); over an existing file only with -y, or when the
// user says so at the prompt on a terminal (kExitFailure otherwise, as with
// -n). kExitOk when it may.
int CheckOverwrite(const ParsedArgs& args, const std::string& command, const std::string& path,
                   const CommandAnimation& input);

}  // namespace cli
