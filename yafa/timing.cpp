// GetFrameDelay, FreeFrame and CloseAnim.
#include "host/host.h"
#include "yafa/anim.h"
#include "yafa/anim_release.h"

int32_t GetFrameDelay(YafaAnim* anim, int32_t frame) {
    uint32_t ticks = (uint32_t)anim->DefaultTicks;
    if (anim->Delays) {
        // A 0 entry repeats the last non-zero entry before it; the INFO
        // default is not consulted when the file has a TTBL.
        // Callers keep `frame` below NumFrames; a number outside the table
        // reads nothing and gives 0.
        if (frame < 0 || frame >= anim->NumFrames) return 0;
        ticks = 0;
        for (int32_t i = frame; i >= 0; --i) {
            if (anim->Delays[i] != 0) {
                ticks = anim->Delays[i];
                break;
            }
        }
    }
    // Ticks are 1/50 s. The division by 50 is not exact in double precision,
    // and the host expects exactly this rounding: 201 ticks give 4019 ms.
    volatile double quotient = (double)ticks / 50.0;
    volatile double product = quotient * 1000.0;
    return (int32_t)product;
}

void FreeFrame(uint32_t* pixels) {
    if (pixels) HostFree(pixels);
}

void CloseAnim(YafaAnim* anim) {
    if (anim) ReleaseAnim(anim);
}

void ReleaseAnim(YafaAnim* anim) {
    if (anim->File) HostClose(anim->File);
    if (anim->FrameEnds) HostFree(anim->FrameEnds);
    if (anim->Delays) HostFree(anim->Delays);
    if (anim->Planes[0]) HostFree(anim->Planes[0]);
    if (anim->Planes[1]) HostFree(anim->Planes[1]);
    HostFree(anim);
}
