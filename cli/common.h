// What every subcommand of the yafa tool shares: exit codes, the one-line
// messages on standard error, finding and starting the module, opening an
// animation with a clear message when that fails.
#pragma once

#include <stdint.h>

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
// "yafa COMMAND: WHAT (see 'yafa COMMAND --help')"; returns kExitUsage.
int ReportUsage(const std::string& command, const std::string& what);

// The options every subcommand takes: --module PATH and --help.
void AddCommonOptions(std::vector<OptionSpec>* specs);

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

// Whether the file descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace cli
