#include "unpack/s404.h"
int32_t UnpackS404(HostFile, uint8_t**, uint32_t*) { return 0; }
