/*
 * Carries a command of the yafa tool from its raw arguments to decoded pixels. The usual path is
 * ParseCommandArgs, StartAndOpen, ChooseFrames, DecodeFrames and at the end CloseAndStop; the
 * steps after parsing share one CommandInput, which holds the module session and the animation
 * opened through it. The helpers that check or open something report the mistake themselves and
 * hand back an exit code or false, so a caller just passes the result on. DecodeFrames lends each
 * frame's pixels to a callback and frees them itself. The standard input state is kept in
 * file-level variables and outlives any one animation.
 */
#include "cli/common.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/progress.h"
#include "cli/second_look.h"
#include "refhost/host_services.h"
#include "yafa/anim.h"

namespace cli {
namespace {

// Standard input is read once, into a memory file of the host under this
// name; a second "-" on the command line opens the same bytes.
constexpr const char* kStdinHostName = "<standard input>";
// Set after a complete read and together with gStdinSize, which means nothing before that; a
// failed read leaves it false.
bool gStdinRead = false;
uint64_t gStdinSize = 0;

bool ReadStandardInput(std::string* error) {
    if (gStdinRead) return true;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        // A count below the buffer size comes at the end of the input or on an error, so it ends
        // the loop. An input of exactly 65536 bytes takes a second pass that adds nothing.
        const size_t n = fread(buffer, 1, sizeof buffer, stdin);
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (n < sizeof buffer) break;
    }
    // Both endings of the loop look the same by their count; without this test a broken read would
    // pass for a shorter animation.
    if (ferror(stdin)) {
        *error = strerror(errno ? errno : EIO);
        return false;
    }
    // The size is taken before the move below empties the vector.
    gStdinSize = bytes.size();
    refhost::AddMemoryFile(kStdinHostName, std::move(bytes));
    gStdinRead = true;
    return true;
}

}  // namespace

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string(".");
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string p(path, (size_t)n);
    const size_t slash = p.rfind('/');
    // "/opt/yafa/yafa" has its last slash at 9 and gives "/opt/yafa". A slash at 0 is a program in
    // the root folder, where substr would give an empty string instead of "/".
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
}

void ReportError(const std::string& subject, const std::string& what) {
    // Buffered output goes out first, so that it comes before the message when both streams end in
    // the same place.
    fflush(stdout);
    fprintf(stderr, "yafa: %s: %s\n", subject.c_str(), what.c_str());
}

int ReportCannotWrite(const std::string& name, const std::string& reason) {
    ReportError(name, "cannot write file (" + reason + ")");
    return kExitFailure;
}

int ReportUsage(const std::string& command, const std::string& what) {
    fflush(stdout);
    // An empty command stands for the tool itself, and the hint then points at the general help.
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

void AddProgressOptions(std::vector<OptionSpec>* specs) {
    specs->push_back(OptionSpec{"quiet", 'q', false});
    specs->push_back(OptionSpec{"progress", 0, false});
}

void AddOverwriteOptions(std::vector<OptionSpec>* specs) {
    specs->push_back(OptionSpec{"yes", 'y', false});
    specs->push_back(OptionSpec{"no-clobber", 'n', false});
}

// Takes specs by value: the common options are added to this copy, and the caller's list stays as
// it was.
int ParseCommandArgs(const std::vector<std::string>& argv, const std::string& command,
                     std::vector<OptionSpec> specs, const char* help, ParsedArgs* args) {
    AddCommonOptions(&specs);
    std::string error;
    if (!ParseArgs(argv, specs, args, &error)) return ReportUsage(command, error);
    // Looked at once parsing has succeeded, so a bad option next to --help is still reported,
    // while --help wins over the -y and -n conflict below.
    if (HasFlag(*args, "help")) {
        fputs(help, stdout);
        return kExitOk;
    }
    // CheckOverwrite relies on this: it looks at -y first and would let it win silently over -n.
    if (HasFlag(*args, "yes") && HasFlag(*args, "no-clobber"))
        return ReportUsage(command, "-y and -n contradict each other");
    return kGoOn;
}

int CheckOneFile(const ParsedArgs& args, const std::string& command) {
    if (args.positional.empty()) return ReportUsage(command, "no FILE given");
    if (args.positional.size() > 1)
        return ReportUsage(command, "one FILE only ('" + args.positional[1] + "' is one too many)");
    return kExitOk;
}

int ParseScale(const ParsedArgs& args, const std::string& command, int* scale) {
    *scale = 1;
    const std::string* text = OptionValue(args, "scale");
    if (text == nullptr) return kExitOk;
    int64_t value = 0;
    if (!ParseCount(*text, 16, &value))
        return ReportUsage(command, "--scale takes a whole number from 1 to 16, not '" + *text + "'");
    *scale = (int)value;
    return kExitOk;
}

// The affinity mask comes first because it respects limits set on the process: bound to 2 cores of
// a 16-core machine, it gets 2. The count of online cores is the fallback, and both results are
// held within 1 and kMostThreads.
int MachineThreads() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count < kMostThreads ? count : kMostThreads;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : online < kMostThreads ? (int)online : kMostThreads;
}

std::string FindModulePath(const ParsedArgs& args) {
    if (const std::string* option = OptionValue(args, "module")) return *option;
    const char* env = getenv("YAFA_MODULE");
    // A variable that is set but empty counts as not set.
    if (env != nullptr && env[0] != '\0') return env;
    // Beside the program in the build folder; in lib/yafa when installed.
    const std::string folder = ProgramFolder();
    const std::string beside = folder + "/yafa.cvl";
    const std::string installed = folder + "/../lib/yafa/yafa.cvl";
    // The installed path is taken when it exists and the one beside the program does not. With
    // neither there, the path beside the program is returned, and StartModule names it in its
    // message.
    if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
    return beside;
}

bool StartModule(const ParsedArgs& args, refhost::PluginSession* session) {
    const std::string path = FindModulePath(args);
    if (access(path.c_str(), R_OK) != 0) {
        ReportError(path, "cannot find the module file (give it with --module PATH or YAFA_MODULE)");
        return false;
    }
    // Fresh blocks filled with a pattern are a test aid; here they would
    // only cost a pass over every frame.
    refhost::SetFreshFill(false);
    std::string error;
    if (!refhost::StartPlugin(path, session, &error)) {
        ReportError(path, "cannot load the module: " + error);
        return false;
    }
    return true;
}

Reporting ReportingOf(const ParsedArgs& args) {
    Reporting r;
    r.quiet = HasFlag(args, "quiet");
    r.forceProgress = HasFlag(args, "progress");
    r.keepGoing = HasFlag(args, "keep-going");
    return r;
}

// Settles the name to open and the size, reads the file's facts, then has the module open it and
// copies the format and all delays into opened->animation. The session must outlive the result,
// which keeps a pointer to its entries.
bool OpenAnimationFile(refhost::PluginSession* session, const std::string& path,
                       CommandAnimation* opened) {
    opened->path = path;
    opened->session = session;
    std::string reason;
    if (path == "-") {
        opened->name = "standard input";
        if (IsTerminal(STDIN_FILENO)) {
            ReportError(opened->name, "is a terminal: pipe an animation in, or give a FILE");
            return false;
        }
        if (!ReadStandardInput(&reason)) {
            ReportError(opened->name, "cannot read (" + reason + ")");
            return false;
        }
        opened->fromStdin = true;
        opened->hostName = kStdinHostName;
        opened->size = gStdinSize;
    } else {
        opened->name = path;
        struct stat st;
        if (!refhost::CheckReadable(path, &reason, &st)) {
            ReportError(path, "cannot read file (" + reason + ")");
            return false;
        }
        opened->hostName = path;
        opened->size = (uint64_t)st.st_size;
        // Device and inode let CheckOverwrite recognise the input under another name; standard
        // input has no such identity here.
        opened->hasIdentity = true;
        opened->device = st.st_dev;
        opened->inode = st.st_ino;
    }

    opened->hasFacts = opened->second.Facts(opened->hostName.c_str(), opened->size, &opened->facts);
    refhost::Animation& a = opened->animation;
    // Clears what an earlier use left, so that durationMs adds up from 0 and a refused file leaves
    // no old handle behind.
    a = refhost::Animation{};
    AnimFormat format{};
    YafaAnim* anim = session->entries.OpenAnim(opened->hostName.c_str(), &format);
    if (anim == nullptr) {
        ReportError(opened->name, WhyRefused(opened));
        return false;
    }
    a.entries = &session->entries;
    a.anim = anim;
    a.width = format.Width;
    a.height = format.Height;
    a.numFrames = format.NumFrames;
    // A negative count turned into size_t would ask for a huge vector. Such a file still opens
    // here with no delays, and ChooseFrames refuses it.
    if (a.numFrames > 0) a.delaysMs.resize((size_t)a.numFrames);
    for (int32_t i = 0; i < a.numFrames; ++i) {
        a.delaysMs[(size_t)i] = session->entries.GetFrameDelay(anim, i);
        a.durationMs += a.delaysMs[(size_t)i];
    }
    return true;
}

void CloseAnimationFile(CommandAnimation* opened) {
    refhost::CloseAnimation(&opened->animation);
}

bool StartAndOpen(const ParsedArgs& args, const std::string& path, CommandInput* input) {
    if (!StartModule(args, &input->session)) return false;
    CommandAnimation& opened = input->opened;
    opened.reporting = ReportingOf(args);
    if (!OpenAnimationFile(&input->session, path, &opened)) {
        // The module is already running at this point, so it is stopped here; the caller must not
        // call CloseAndStop after false.
        refhost::StopPlugin(&input->session);
        return false;
    }
    // Which frames the file cuts short.
    for (int32_t frame : opened.facts.cutShort) opened.cutShort.insert(frame);
    return true;
}

void CloseAndStop(CommandInput* input) {
    // The animation goes first because it works through the entries of the session that is stopped
    // next.
    CloseAnimationFile(&input->opened);
    refhost::StopPlugin(&input->session);
}

// Parses the list and throws it away: expanding it needs the frame count, which is not known yet.
// A syntax mistake thus ends with kExitUsage before the module is loaded.
int CheckFrameListSyntax(const ParsedArgs& args, const std::string& command) {
    const std::string* text = OptionValue(args, "frames");
    if (text == nullptr) return kExitOk;
    FrameList list;
    std::string error;
    if (!ParseFrameList(*text, &list, &error)) return ReportUsage(command, error);
    return kExitOk;
}

int ChooseFrames(const ParsedArgs& args, const CommandAnimation& opened, std::vector<int32_t>* frames) {
    const refhost::Animation& a = opened.animation;
    if (a.numFrames <= 0) {
        ReportError(opened.name, "the animation has no frames");
        return kExitFailure;
    }
    if (a.width <= 0 || a.height <= 0) {
        ReportError(opened.name, "the animation has an empty picture (" + std::to_string(a.width) + " x " +
                                     std::to_string(a.height) + ")");
        return kExitFailure;
    }
    // Width and height are known to be positive here, so a size of 0 can only mean one that does
    // not fit.
    if (refhost::FramePixelBytes(a) == 0) {
        ReportError(opened.name, "the picture is too large (" + std::to_string(a.width) + " x " +
                                     std::to_string(a.height) + ")");
        return kExitFailure;
    }
    const std::string* text = OptionValue(args, "frames");
    if (text == nullptr) {
        *frames = AllFrames(a.numFrames);
        return kExitOk;
    }
    FrameList list;
    std::string error;
    // After CheckFrameListSyntax has passed, what is left to fail here is a list that does not
    // suit this file, hence kExitFailure and the file's name in the message.
    if (!ParseFrameList(*text, &list, &error) || !ExpandFrameList(list, a.numFrames, frames, &error)) {
        ReportError(opened.name, error);
        return kExitFailure;
    }
    return kExitOk;
}

// Frame numbers index the delays unchecked, so they must come from ChooseFrames. With delays 10,
// 20, 30 the list 2,0,2 gives 30, 10, 30.
std::vector<int32_t> DelaysOf(const CommandAnimation& opened, const std::vector<int32_t>& frames) {
    std::vector<int32_t> delays;
    delays.reserve(frames.size());
    for (int32_t f : frames) delays.push_back(opened.animation.delaysMs[(size_t)f]);
    return delays;
}

// Of 5 frames where the third fails, --keep-going gives decoded 4 and failed 1; without it the
// loop ends with decoded 2 and failed 1.
DecodeOutcome DecodeFrames(CommandAnimation* opened, const std::string& command,
                           const std::vector<int32_t>& frames, const FrameUse& use) {
    DecodeOutcome outcome;
    refhost::Animation& a = opened->animation;
    const Reporting& r = opened->reporting;
    Progress progress;
    ProgressStart(&progress, command, (int64_t)frames.size(),
                  !r.quiet && (r.forceProgress || IsTerminal(STDERR_FILENO)));
    for (size_t i = 0; i < frames.size(); ++i) {
        const int32_t frame = frames[i];
        // (The handle is null when the module could not open the file again
        // after a second look.)
        uint32_t* pixels = a.anim != nullptr ? a.entries->LoadFrame(a.anim, frame) : nullptr;
        if (pixels == nullptr) {
            ProgressInterrupt(&progress);
            // Asking for the reason can change a.anim, which is why the handle is tested again on
            // each pass.
            const std::string why = facts::FrameFailureText(WhyFrameFailed(opened, frame));
            ++outcome.failed;
            ReportError(opened->name, why + (r.keepGoing ? " (skipped)" : ""));
            if (!r.keepGoing) break;
            // The bar counts places in the list, so a skipped frame moves it on as well.
            ProgressUpdate(&progress, (int64_t)i + 1);
            continue;
        }
        // A list may name a frame twice; the warned set keeps the second pass silent.
        if (opened->cutShort.count(frame) && !opened->warned.count(frame)) {
            opened->warned.insert(frame);
            if (!r.quiet) {
                ProgressInterrupt(&progress);
                ReportError(opened->name, "warning: frame " + std::to_string(frame) +
                                              " is cut short by the end of the file (its missing bytes read as zeros)");
            }
        }
        const bool go = use(i, frame, pixels);
        // Freed whatever the callback answered, so the callback must copy any pixels it wants to
        // keep.
        a.entries->FreeFrame(pixels);
        if (!go) {
            outcome.stopped = true;
            break;
        }
        // Reached when the callback accepted the frame; one it turned down counts as neither
        // decoded nor failed.
        ++outcome.decoded;
        ProgressUpdate(&progress, (int64_t)i + 1);
    }
    ProgressFinish(&progress);
    return outcome;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int CheckOverwrite(const ParsedArgs& args, const std::string& command, const std::string& path,
                   const CommandAnimation& input) {
    if (path == "-") return kExitOk;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return kExitOk;
    // stat follows links, so a symbolic or hard link to the input is caught too. This comes before
    // the -y test, so -y cannot override it.
    if (input.hasIdentity && st.st_dev == input.device && st.st_ino == input.inode)
        return ReportUsage(command, "the output '" + path + "' is the input file itself; it is never overwritten");
    // Devices and pipes are written to, not replaced.
    if (!S_ISREG(st.st_mode)) return kExitOk;
    if (HasFlag(args, "yes")) return kExitOk;
    // Asks when someone can see the question and answer it: both streams are terminals and
    // standard input was not used up by the animation.
    if (!HasFlag(args, "no-clobber") && !input.fromStdin && IsTerminal(STDIN_FILENO) &&
        IsTerminal(STDERR_FILENO)) {
        fflush(stdout);
        fprintf(stderr, "yafa: %s exists; replace it? [y/N] ", path.c_str());
        fflush(stderr);
        char answer[64];
        // The first letter decides, so "yes" works too; an empty line or the end of input means
        // no.
        if (fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y'))
            return kExitOk;
        ReportError(path, "not replaced");
        return kExitFailure;
    }
    ReportError(path, HasFlag(args, "no-clobber") ? "exists; not replaced (-n)"
                                                  : "exists; give -y to replace it");
    return kExitFailure;
}

}  // namespace cli
