#include "unpack/xpk.h"
int32_t UnpackXpk(HostFile, uint8_t**, uint32_t*) { return 0; }
