#include "webhost/file_facts.h"

#include <string.h>

namespace webhost {
namespace {

// A cursor over the bytes. Reads past the end give zeros and mark the
// cursor as run out, so that a cut file ends the walk without a special
// case at every field.
struct Cursor {
    const uint8_t* bytes;
    uint64_t size;
    uint64_t at;
    bool out;

    uint32_t Byte() {
        if (at >= size) {
            out = true;
            return 0;
        }
        return bytes[at++];
    }
    uint32_t BE16() {
        const uint32_t high = Byte();
        return (high << 8) | Byte();
    }
    uint32_t BE32() {
        const uint32_t high = BE16();
        return (high << 16) | BE16();
    }
    bool Id(const char* id) {
        if (at + 4 > size) {
            out = true;
            return false;
        }
        const bool equal = memcmp(bytes + at, id, 4) == 0;
        at += 4;
        return equal;
    }
};

bool TagIs(const uint8_t* bytes, uint64_t size, uint64_t at, const char* tag) {
    return at + 4 <= size && memcmp(bytes + at, tag, 4) == 0;
}

uint32_t StorageAt(const uint8_t* bytes, uint64_t size, uint64_t at) {
    if (at + 4 > size) return StorageBeyondEnd;
    if (TagIs(bytes, size, at, "S404")) return StorageS404;
    if (!TagIs(bytes, size, at, "XPKF")) return StorageRaw;
    if (TagIs(bytes, size, at + 8, "FAST")) return StorageFast;
    if (TagIs(bytes, size, at + 8, "NUKE")) return StorageNuke;
    if (TagIs(bytes, size, at + 8, "RAKE")) return StorageRake;
    return StorageOtherXpk;
}

}  // namespace

FileFacts ReadFileFacts(const uint8_t* bytes, uint32_t size) {
    FileFacts facts{};
    Cursor c{bytes, size, 0, false};
    if (!c.Id("FORM")) return facts;
    c.at += 4;
    if (!c.Id("YAFA")) return facts;

    bool haveInfo = false;
    uint64_t frameTable = 0;  // position of PROF's values, 0 when none
    // The module reads INFO, PROF and TTBL by their contents, not their size
    // words, and skips DRGB by its size without a pad byte; the walk here
    // does the same so that it finds BODY where the module does.
    while (!c.out) {
        char id[4];
        if (c.at + 8 > c.size) return facts;
        memcpy(id, bytes + c.at, 4);
        c.at += 4;
        const uint32_t chunkSize = c.BE32();
        if (memcmp(id, "BODY", 4) == 0) break;
        if (memcmp(id, "INFO", 4) == 0) {
            facts.Width = (int32_t)c.BE16();
            facts.Height = (int32_t)c.BE16();
            facts.Depth = (int32_t)c.BE16();
            c.BE16();  // default delay
            facts.NumFrames = (int32_t)c.BE16();
            facts.Mode = (int32_t)c.BE16();
            facts.Flags = c.BE16();
            haveInfo = true;
        } else if (memcmp(id, "PROF", 4) == 0) {
            frameTable = c.at;
            c.at += 4 * (uint64_t)facts.NumFrames;
        } else if (memcmp(id, "TTBL", 4) == 0) {
            c.at += 2 * (uint64_t)facts.NumFrames;
        } else if (memcmp(id, "DRGB", 4) == 0) {
            c.at += chunkSize;
        } else {
            c.at += (uint64_t)chunkSize + (chunkSize & 1u);
        }
    }
    if (c.out || !haveInfo) return facts;
    facts.Found = 1;

    const uint64_t bodyStart = c.at;
    // With PROF every frame's tag is looked at (a PROF cut short by the end
    // of the file places its frames beyond the end); without it only frame
    // 0's place is certain.
    facts.HasFrameTable = frameTable != 0;
    int32_t count = facts.HasFrameTable ? facts.NumFrames : (facts.NumFrames > 0 ? 1 : 0);
    for (int32_t frame = 0; frame < count; ++frame) {
        uint64_t start = bodyStart;
        if (frame > 0) {
            Cursor entry{bytes, size, frameTable + 4 * (uint64_t)(frame - 1), false};
            start += entry.BE32();
            if (entry.out) {
                facts.Storage |= StorageBeyondEnd;
                continue;
            }
        }
        facts.Storage |= StorageAt(bytes, size, start);
    }
    facts.FramesLookedAt = count;
    return facts;
}

}  // namespace webhost
