#include "cli/common.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "cli/progress.h"

namespace cli {
namespace {

// The folder this program lies in, from /proc/self/exe (which an emulator
// answers for the program it runs).
std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string p(path, (size_t)n);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

}  // namespace

void ReportError(const std::string& subject, const std::string& what) {
    fflush(stdout);
    fprintf(stderr, "yafa: %s: %s\n", subject.c_str(), what.c_str());
}

int ReportCannotWrite(const std::string& name, const std::string& reason) {
    ReportError(name, "cannot write file (" + reason + ")");
    return kExitFailure;
}

int ReportUsage(const std::string& command, const std::string& what) {
    fflush(stdout);
    if (command.empty())
        fprintf(stderr, "yafa: %s (see 'yafa --help')\n", what.c_str());
    else
        fprintf(stderr, "yafa %s: %s (see 'yafa %s --help')\n", command.c_str(), what.c_str(),
                command.c_str());
    return kExitUsage;
}

void AddCommonOptions(std::vector<OptionSpec>* specs) {
    specs->push_back(OptionSpec{"module", 0, true});
    specs->push_back(OptionSpec{"help", 'h', false});
}

int ParseCommandArgs(const std::vector<std::string>& argv, const std::string& command,
                     std::vector<OptionSpec> specs, const char* help, ParsedArgs* args) {
    AddCommonOptions(&specs);
    std::string error;
    if (!ParseArgs(argv, specs, args, &error)) return ReportUsage(command, error);
    if (HasFlag(*args, "help")) {
        fputs(help, stdout);
        return kExitOk;
    }
    return kGoOn;
}

int CheckOneFile(const ParsedArgs& args, const std::string& command) {
    if (args.positional.empty()) return ReportUsage(command, "no FILE given");
    if (args.positional.size() > 1)
        return ReportUsage(command, "one FILE only ('" + args.positional[1] + "' is one too many)");
    return kExitOk;
}

std::string FindModulePath(const ParsedArgs& args) {
    if (const std::string* option = OptionValue(args, "module")) return *option;
    const char* env = getenv("YAFA_MODULE");
    if (env != nullptr && env[0] != '\0') return env;
    const std::string folder = ProgramFolder();
    return (folder.empty() ? std::string(".") : folder) + "/yafa.cvl";
}

bool StartModule(const ParsedArgs& args, refhost::PluginSession* session) {
    const std::string path = FindModulePath(args);
    if (access(path.c_str(), R_OK) != 0) {
        ReportError(path, "cannot find the module file (give it with --module PATH or YAFA_MODULE)");
        return false;
    }
    std::string error;
    if (!refhost::StartPlugin(path, session, &error)) {
        ReportError(path, "cannot load the module: " + error);
        return false;
    }
    return true;
}

bool OpenForCommand(const refhost::PluginSession& session, const std::string& path,
                    refhost::Animation* animation) {
    std::string reason;
    switch (refhost::OpenAnimation(session, path, animation, &reason)) {
        case refhost::OpenStatus::Opened:
            return true;
        case refhost::OpenStatus::CannotRead:
            ReportError(path, "cannot read file (" + reason + ")");
            return false;
        case refhost::OpenStatus::NotYafa:
            ReportError(path, "not a YAFA animation or damaged");
            return false;
    }
    return false;
}

bool CheckHasPictures(const refhost::Animation& animation, const std::string& path) {
    if (animation.numFrames <= 0) {
        ReportError(path, "the animation has no frames");
        return false;
    }
    if (animation.width <= 0 || animation.height <= 0) {
        ReportError(path, "the animation has an empty picture (" + std::to_string(animation.width) +
                              " x " + std::to_string(animation.height) + ")");
        return false;
    }
    if (refhost::FramePixelBytes(animation) == 0) {
        ReportError(path, "the picture is too large (" + std::to_string(animation.width) + " x " +
                              std::to_string(animation.height) + ")");
        return false;
    }
    return true;
}

int CheckFrameListSyntax(const ParsedArgs& args, const std::string& command) {
    const std::string* text = OptionValue(args, "frames");
    if (text == nullptr) return kExitOk;
    FrameList list;
    std::string error;
    if (!ParseFrameList(*text, &list, &error)) return ReportUsage(command, error);
    return kExitOk;
}

bool SelectFrames(const ParsedArgs& args, const std::string& command,
                  const refhost::Animation& animation, std::vector<int32_t>* frames) {
    const std::string* text = OptionValue(args, "frames");
    if (text == nullptr) {
        *frames = AllFrames(animation.numFrames);
        return true;
    }
    FrameList list;
    std::string error;
    if (!ParseFrameList(*text, &list, &error) ||
        !ExpandFrameList(list, animation.numFrames, frames, &error)) {
        ReportUsage(command, error);
        return false;
    }
    return true;
}

std::string FrameFailure(int32_t frame) {
    return "frame " + std::to_string(frame) + " could not be decoded";
}

bool StartAndOpen(const ParsedArgs& args, const std::string& path, CommandAnimation* opened) {
    opened->path = path;
    if (!StartModule(args, &opened->session)) return false;
    if (!OpenForCommand(opened->session, path, &opened->animation)) {
        refhost::StopPlugin(&opened->session);
        return false;
    }
    return true;
}

void CloseAndStop(CommandAnimation* opened) {
    refhost::CloseAnimation(&opened->animation);
    refhost::StopPlugin(&opened->session);
}

int ChooseFrames(const ParsedArgs& args, const std::string& command, const CommandAnimation& opened,
                 bool emptyListNeedsNone, std::vector<int32_t>* frames) {
    if (!SelectFrames(args, command, opened.animation, frames)) return kExitUsage;
    if (emptyListNeedsNone && frames->empty()) return kExitOk;
    if (!CheckHasPictures(opened.animation, opened.path)) return kExitFailure;
    return kExitOk;
}

bool DecodeFrames(CommandAnimation* opened, const std::string& command,
                  const std::vector<int32_t>& frames, const FrameUse& use) {
    std::vector<uint32_t> pixels;
    Progress progress;
    ProgressStart(&progress, command, (int64_t)frames.size(), IsTerminal(STDERR_FILENO));
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!refhost::LoadFramePixels(&opened->animation, frames[i], &pixels)) {
            ProgressFinish(&progress);
            ReportError(opened->path, FrameFailure(frames[i]));
            return false;
        }
        if (!use(i, pixels)) break;
        ProgressUpdate(&progress, (int64_t)i + 1);
    }
    ProgressFinish(&progress);
    return true;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace cli
