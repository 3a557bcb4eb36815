// The one symbol an output library exports (output_libraries.h): compiled
// into each library with YAFA_OUTPUT_LIBRARY naming which one it is, so that
// every library answers for its own outputs only.
#include "cli/animation_writer.h"
#include "cli/output_libraries.h"
#include "cli/player_window.h"

#define YAFA_OUTPUT_GIF 1
#define YAFA_OUTPUT_AV 2
#define YAFA_OUTPUT_WEBP 3
#define YAFA_OUTPUT_PLAYER 4
#ifndef YAFA_OUTPUT_LIBRARY
#error "YAFA_OUTPUT_LIBRARY says which output library this is"
#endif

extern "C" __attribute__((visibility("default"))) void* YafaOutputEntry(int interfaceVersion, int part,
                                                                        int type) {
    using namespace cli;
    if (interfaceVersion != kOutputInterface) return nullptr;
#if YAFA_OUTPUT_LIBRARY == YAFA_OUTPUT_PLAYER
    (void)type;
    if (part != (int)OutputPart::Player) return nullptr;
    return reinterpret_cast<void*>(&PlayInWindow);
#else
    if (part != (int)OutputPart::Writer) return nullptr;
    const OutputType wanted = (OutputType)type;
#if YAFA_OUTPUT_LIBRARY == YAFA_OUTPUT_GIF
    if (wanted == OutputType::Gif) return MakeGifWriter().release();
#elif YAFA_OUTPUT_LIBRARY == YAFA_OUTPUT_AV
    if (wanted == OutputType::Mp4 || wanted == OutputType::WebM || wanted == OutputType::Apng)
        return MakeAvWriter(wanted).release();
#elif YAFA_OUTPUT_LIBRARY == YAFA_OUTPUT_WEBP
    if (wanted == OutputType::WebP) return MakeWebpWriter().release();
#endif
    return nullptr;
#endif
}
