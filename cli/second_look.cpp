#include "cli/second_look.h"

#include "yafa/anim.h"

namespace cli {
namespace {

// Closes the module's handle; true when there was one.
bool ReleaseModuleHandle(CommandAnimation* opened) {
    refhost::Animation& a = opened->animation;
    if (a.anim == nullptr) return false;
    a.entries->CloseAnim(a.anim);
    a.anim = nullptr;
    return true;
}

// Opens the file in the module again, the sizes and delays as they were;
// the module starts its frames afresh (a delta animation replays).
void ReopenModuleHandle(CommandAnimation* opened) {
    refhost::Animation& a = opened->animation;
    if (a.anim != nullptr || a.entries == nullptr) return;
    AnimFormat format{};
    a.anim = a.entries->OpenAnim(opened->hostName.c_str(), &format);
}

}  // namespace

std::string WhyRefused(CommandAnimation* opened) {
    return opened->second.WhyRefused(opened->hostName.c_str(), opened->size);
}

facts::FrameFailure WhyFrameFailed(CommandAnimation* opened, int32_t frame) {
    const char* name = opened->hostName.c_str();
    if (!opened->second.NeedsHandle(name, opened->size, frame)) return opened->second.WhyFrameFailed(name, opened->size, frame);
    ReleaseModuleHandle(opened);
    facts::FrameFailure failure = opened->second.WhyFrameFailed(name, opened->size, frame);
    ReopenModuleHandle(opened);
    return failure;
}

}  // namespace cli
