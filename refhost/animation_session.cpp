// 64-bit file offsets and inode numbers also on 32-bit targets, where stat
// on a large file system would otherwise fail with EOVERFLOW.
#define _FILE_OFFSET_BITS 64

#include "refhost/animation_session.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "refhost/host_services.h"

namespace refhost {
namespace {

// A null pointer becomes an empty string, because constructing std::string from null is undefined.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// The texts are copied because the pointers in the record may lead into the module's own data,
// which goes away when the module is unloaded.
ModuleDescription Describe(const PluginInfo& info) {
    ModuleDescription d;
    d.kind = info.Kind;
    d.version = info.Version;
    d.revision = info.Revision;
    d.name = Text(info.Name);
    d.baseName = Text(info.BaseName);
    d.author = Text(info.Author);
    d.description = Text(info.Description);
    d.webAddress = Text(info.WebAddress);
    d.date = Text(info.Date);
    return d;
}

}  // namespace

// Writes `reason` only on failure and `found` only on success, so a caller may read each only
// after the matching result.
bool CheckReadable(const std::string& path, std::string* reason, struct stat* found) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *reason = strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *reason = "it is a folder";
        return false;
    }
    // stat succeeds even on a file this process may not read, so only a trial open shows missing
    // permission.
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *reason = strerror(errno);
        return false;
    }
    fclose(f);
    if (found) *found = st;
    return true;
}

// Leaves session->module alone, since StartPlugin has already filled it and passes entries that
// live inside it.
bool StartPluginWithEntries(const ModuleEntries& entries, PluginSession* session) {
    session->entries = entries;
    PluginInfo info = MakePluginInfo();
    entries.InitPlugin(&info, Api());
    session->description = Describe(info);
    session->started = true;
    return true;
}

bool StartPlugin(const std::string& modulePath, PluginSession* session, std::string* error) {
    *session = PluginSession{};
    if (!LoadModule(modulePath, &session->module, error)) return false;
    return StartPluginWithEntries(session->module.entries, session);
}

void StopPlugin(PluginSession* session) {
    // ClosePlugin has to run while the module is still loaded, because its code is part of it.
    if (session->started && session->entries.ClosePlugin) session->entries.ClosePlugin();
    if (session->module.Loaded()) UnloadModule(&session->module);
    *session = PluginSession{};
}

OpenStatus OpenAnimation(const PluginSession& session, const std::string& path,
                         Animation* animation, std::string* reason) {
    *animation = Animation{};
    std::string why;
    if (!CheckReadable(path, &why)) {
        if (reason) *reason = why;
        return OpenStatus::CannotRead;
    }
    AnimFormat format{};
    YafaAnim* anim = session.entries.OpenAnim(path.c_str(), &format);
    if (anim == nullptr) return OpenStatus::NotYafa;
    // Only the address is kept, so the session must stay in place and started until CloseAnimation
    // has run.
    animation->entries = &session.entries;
    animation->anim = anim;
    animation->width = format.Width;
    animation->height = format.Height;
    animation->numFrames = format.NumFrames;
    // A negative count cast to size_t would ask for a huge vector; with zero or less, the list
    // stays empty and the loop below does not run.
    if (animation->numFrames > 0) animation->delaysMs.resize((size_t)animation->numFrames);
    for (int32_t i = 0; i < animation->numFrames; ++i) {
        animation->delaysMs[(size_t)i] = session.entries.GetFrameDelay(anim, i);
        animation->durationMs += animation->delaysMs[(size_t)i];
    }
    return OpenStatus::Opened;
}

void CloseAnimation(Animation* animation) {
    // The reset that follows clears the handle, so closing the same animation twice does nothing
    // the second time.
    if (animation->anim) animation->entries->CloseAnim(animation->anim);
    *animation = Animation{};
}

uint64_t FramePixelBytes(const Animation& animation) {
    if (animation.width <= 0 || animation.height <= 0) return 0;
    // Two positive 32-bit sizes times 4 still fit in 64 bits. 640 x 480 gives 1228800; 40000 x
    // 30000 gives 4800000000, which is over the limit below and yields 0.
    const uint64_t bytes = (uint64_t)animation.width * (uint64_t)animation.height * 4u;
    // The module allocates the frame with a 32-bit size.
    if (bytes > 0xFFFFFFFFu || bytes > (uint64_t)SIZE_MAX / 2) return 0;
    return bytes;
}

bool LoadFramePixels(Animation* animation, int32_t frame, std::vector<uint32_t>* pixels) {
    if (animation->anim == nullptr || frame < 0 || frame >= animation->numFrames) return false;
    const uint64_t bytes = FramePixelBytes(*animation);
    if (bytes == 0) return false;
    uint32_t* decoded = animation->entries->LoadFrame(animation->anim, frame);
    if (decoded == nullptr) return false;
    // The end pointer counts pixels, not bytes: 1228800 bytes are 307200 words. The copy must come
    // before FreeFrame releases the block.
    pixels->assign(decoded, decoded + bytes / 4);
    animation->entries->FreeFrame(decoded);
    return true;
}

// `out` needs room for 3 * count bytes. The top byte is dropped, so 0x00123456 becomes 0x12, 0x34,
// 0x56 on either byte order.
void PixelsToRgb24(const uint32_t* pixels, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        out[3 * i] = (uint8_t)(p >> 16);
        out[3 * i + 1] = (uint8_t)(p >> 8);
        out[3 * i + 2] = (uint8_t)p;
    }
}

}  // namespace refhost
