// What every subcommand of the yafa tool shares: exit codes, the one-line
// messages on standard error, parsing the arguments, finding and starting
// the module, opening an animation with a clear message when that fails, and
// decoding the chosen frames one by one under a progress bar.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "refhost/animation_session.h"

namespace cli {

constexpr const char* kToolVersion = "1.0";

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,  // a bad file or frame, or output that could not be written
    kExitUsage = 2,    // wrong arguments
};

// "yafa: SUBJECT: WHAT" on standard error.
void ReportError(const std::string& subject, const std::string& what);
// "yafa: NAME: cannot write file (REASON)"; returns kExitFailure.
int ReportCannotWrite(const std::string& name, const std::string& reason);
// "yafa COMMAND: WHAT (see 'yafa COMMAND --help')"; returns kExitUsage.
int ReportUsage(const std::string& command, const std::string& what);

// The options every subcommand takes: --module PATH and --help.
void AddCommonOptions(std::vector<OptionSpec>* specs);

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

// The module file: --module PATH, else $YAFA_MODULE, else yafa.cvl in the
// folder of this program.
std::string FindModulePath(const ParsedArgs& args);
// Loads and initialises the module; on failure reports and returns false.
bool StartModule(const ParsedArgs& args, refhost::PluginSession* session);

// Opens `path`; on failure reports "cannot read file" or "not a YAFA
// animation or damaged" and returns false.
bool OpenForCommand(const refhost::PluginSession& session, const std::string& path,
                    refhost::Animation* animation);
// For commands that need pictures: false (reported) when the animation has
// no frame or its geometry is empty or too large.
bool CheckHasPictures(const refhost::Animation& animation, const std::string& path);
// The frames to work on: --frames LIST, or every frame in playing order.
// On a frame outside the animation reports and returns false.
bool SelectFrames(const ParsedArgs& args, const std::string& command,
                  const refhost::Animation& animation, std::vector<int32_t>* frames);
// Checks the syntax of --frames before anything is opened (kExitOk or the
// exit code of the reported mistake).
int CheckFrameListSyntax(const ParsedArgs& args, const std::string& command);

std::string FrameFailure(int32_t frame);

// The module and the one animation a command works on.
struct CommandAnimation {
    std::string path;
    refhost::PluginSession session;
    refhost::Animation animation;
};
// Starts the module and opens `path`. False (reported) on failure, with
// nothing left to close.
bool StartAndOpen(const ParsedArgs& args, const std::string& path, CommandAnimation* opened);
// Closes the animation and stops the module.
void CloseAndStop(CommandAnimation* opened);

// The frames to work on (SelectFrames) for a command that needs pictures
// (CheckHasPictures); `emptyListNeedsNone`: an empty list needs no picture.
// kExitOk, or the exit code of the reported mistake: kExitUsage for the
// frame list, kExitFailure for the animation.
int ChooseFrames(const ParsedArgs& args, const std::string& command, const CommandAnimation& opened,
                 bool emptyListNeedsNone, std::vector<int32_t>* frames);

// Called with each decoded frame: its place in the list and its pixels.
// False stops the loop (the caller keeps why, and reports it afterwards).
using FrameUse = std::function<bool(size_t index, const std::vector<uint32_t>& pixels)>;
// Decodes `frames` in order and hands each to `use`, with a progress bar
// labelled `command` on a terminal; the bar is gone when this returns. False
// when a frame could not be decoded, reported as FrameFailure.
bool DecodeFrames(CommandAnimation* opened, const std::string& command,
                  const std::vector<int32_t>& frames, const FrameUse& use);

// Whether the file descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace cli
