// The web host's services: the HostApi tables handed to the module when it
// runs in a browser. Files are the dropped file's bytes held in memory;
// memory comes from malloc, with every block counted so that the page's
// tests can see that the module releases all it takes.
//
// The tables are plain C function pointers without a context argument, as
// every host's are, so there is one host per WebAssembly instance. The
// instance runs in one Web Worker and is single-threaded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/host_api.h"

namespace webhost {

// The one name under which the dropped file can be opened.
extern const char kFileName[];

// The tables to hand to InitPlugin: version 5, so files open with Open.
const HostApi* Api();

// Makes `bytes` (`size` of them, owned by the caller and left untouched)
// the contents of the file kFileName. Files opened before keep their old
// bytes; the caller keeps them alive until those files are closed.
void SetFileBytes(const uint8_t* bytes, uint32_t size);

// Files the module has open now.
uint32_t OpenFiles();

// Blocks and bytes the module holds now.
uint32_t LiveBlocks();
uint64_t LiveBytes();

// Most bytes the module may hold at once. A browser tab has a few GB at
// most, and the viewer needs room beside the module for the file's bytes
// and a copy of the picture, so a request beyond this is refused: the
// module answers it with a failed open or frame, as with any host that is
// out of memory.
constexpr uint64_t kMemoryLimit = 1024u * 1024u * 1024u;

}  // namespace webhost
