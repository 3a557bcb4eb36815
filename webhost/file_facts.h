// What the viewer tells about a file beside its size and frames: the
// picture kind (INFO's mode, depth and flags) and how the frames are stored
// (the tag at the start of each frame's data). The module keeps these to
// itself, so the host reads them from the file's bytes on its own, walking
// the chunks the way the module does. They are for display only: nothing
// here decides how a frame is decoded.
#pragma once

#include <stdint.h>

namespace webhost {

// Storage kinds seen among the frames, as bits.
enum : uint32_t {
    StorageRaw = 1u << 0,
    StorageFast = 1u << 1,
    StorageNuke = 1u << 2,
    StorageRake = 1u << 3,
    StorageS404 = 1u << 4,
    StorageOtherXpk = 1u << 5,  // XPK with a packer the module does not know
    StorageBeyondEnd = 1u << 6,  // a frame that starts outside the file
};

struct FileFacts {
    int32_t Found;   // 1 when a FORM YAFA with INFO and BODY was walked
    int32_t Width, Height, Depth, Mode;
    uint32_t Flags;
    int32_t NumFrames;
    int32_t HasFrameTable;  // PROF present: every frame's tag was read
    uint32_t Storage;       // Storage bits of the frames looked at
    int32_t FramesLookedAt;
};

// Walks `size` bytes at `bytes`. Never reads outside them.
FileFacts ReadFileFacts(const uint8_t* bytes, uint32_t size);

}  // namespace webhost
