// Placeholder until the frame decoder lands.
#include "frames/frames.h"

uint32_t* LoadFrame(YafaAnim*, int32_t) { return nullptr; }
