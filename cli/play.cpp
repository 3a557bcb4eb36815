// yafa play: the command's side of the player. It opens the animation,
// chooses the frames and decodes each when the window (player.cpp, in
// yafa-player.so, loaded only now) asks for it, telling why a frame fails.
#include <set>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output_libraries.h"
#include "cli/player_window.h"
#include "cli/second_look.h"

namespace cli {
namespace {

// Checks the options, opens the animation and hands the chosen frames to the player library
// through the PlayerFrames interface. The window asks for a frame by its position in the chosen
// list; CommandFrames turns that into a frame number, decodes it through the module and takes the
// pixels back in Release. The animation must stay open until the player has returned, so RunPlay
// closes it last.
constexpr const char* kHelp =
    "usage: yafa play FILE [--scale N] [--frames LIST]\n"
    "\n"
    "Plays FILE (- for standard input) in a window at its own timing, looping.\n"
    "The window fits the screen and can be resized; the picture keeps its\n"
    "shape. The title names the frame shown, counting from 0 as --frames does.\n"
    "A frame that cannot be decoded shows as a message in the window, with its\n"
    "reason, and is reported on standard error; the exit status is then 1.\n"
    "\n"
    "Keys:\n"
    "  space          pause and go on\n"
    "  left, right    step one frame back or forward (and pause)\n"
    "  q, Escape      quit\n"
    "\n"
    "  --scale N      show every pixel as N x N pixels (1 to 16, default 1; less\n"
    "                 when the window would not fit the screen)\n"
    "  --frames LIST  the frames to play, in this order (numbers and ranges\n"
    "                 separated by commas, counting from 0); default: all\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "Frames start when `yafa convert` starts them: at the sum of the delays\n"
    "before each; a frame whose delay is 0 shows for 20 ms (one tick of the\n"
    "format), taken back from the frames after it, so that a loop lasts what\n"
    "`yafa info` says.\n"
    "\n"
    "Examples:\n"
    "  yafa play anim.yafa\n"
    "  yafa play anim.yafa --scale 3 --frames 10-20\n";

// The frames of one animation as the window sees them.
class CommandFrames : public PlayerFrames {
public:
    // Keeps only a pointer to the opened animation, which must outlive this object; the list of
    // frames is taken over.
    CommandFrames(CommandAnimation* opened, std::vector<int32_t> frames)
        : opened_(opened), frames_(std::move(frames)) {}

    int Width() const override { return opened_->animation.width; }
    int Height() const override { return opened_->animation.height; }
    size_t Count() const override { return frames_.size(); }
    // at is a position in the list, not a frame number: with --frames 10-20, position 0 is frame
    // 10.
    int32_t FrameNumber(size_t at) const override { return frames_[at]; }
    int32_t NumFrames() const override { return opened_->animation.numFrames; }
    // The delay as stored, 0 included; the shortest showing time is not applied here. Neither
    // index is checked, so the list may hold only frames the animation has.
    int32_t DelayMs(size_t at) const override { return opened_->animation.delaysMs[(size_t)frames_[at]]; }
    const std::string& Name() const override { return opened_->name; }

    // Pixels that are returned belong to the module and must go back through Release. On failure
    // the result is null and why holds the reason, on repeated calls too.
    const uint32_t* Load(size_t at, std::string* why) override {
        refhost::Animation& a = opened_->animation;
        const int32_t frame = frames_[at];
        // (The handle is null when the module could not open the file again
        // after a second look.)
        const uint32_t* pixels = a.anim != nullptr ? a.entries->LoadFrame(a.anim, frame) : nullptr;
        if (pixels != nullptr) return pixels;
        CommandAnimation& o = *opened_;
        *why = facts::FrameFailureText(WhyFrameFailed(&o, frame));
        // insert tells whether the frame number is new, so a looping animation reports a broken
        // frame once rather than on each round.
        if (reported_.insert(frame).second) ReportError(o.name, *why);
        return nullptr;
    }

    void Release(const uint32_t* pixels) override {
        // FreeFrame takes a non-const pointer; the window only sees the pixels as const.
        opened_->animation.entries->FreeFrame(const_cast<uint32_t*>(pixels));
    }

    void Report(const std::string& what) override { ReportError(opened_->name, what); }

private:
    CommandAnimation* opened_;
    std::vector<int32_t> frames_;
    std::set<int32_t> reported_;  // frames whose failure went to standard error
};

}  // namespace

// The options are checked before the module is started, so wrong usage is answered without opening
// the file.
int RunPlay(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (int status = ParseCommandArgs(argv, "play", {{"scale", 0, true}, {"frames", 0, true}}, kHelp, &args);
        status != kGoOn)
        return status;
    if (int status = CheckOneFile(args, "play")) return status;
    int scale = 1;
    if (int status = ParseScale(args, "play", &scale)) return status;
    if (int status = CheckFrameListSyntax(args, "play")) return status;

    CommandInput input;
    if (!StartAndOpen(args, args.positional[0], &input)) return kExitFailure;
    CommandAnimation& opened = input.opened;
    std::vector<int32_t> frames;
    int status = ChooseFrames(args, opened, &frames);
    // When the choice of frames fails, its status is kept and the player library is not loaded.
    if (status == kExitOk) {
        // Scoped to this block, so the object is gone before the animation it points to is closed.
        CommandFrames source(&opened, std::move(frames));
        std::string error;
        // A false result means that the player never ran and status was not written; otherwise
        // status is the player's own exit code.
        if (!RunPlayerLibrary(&source, scale, &status, &error)) {
            ReportError("play", error);
            status = kExitFailure;
        }
    }
    // Reached on success and failure alike once the file is open.
    CloseAndStop(&input);
    return status;
}

}  // namespace cli
