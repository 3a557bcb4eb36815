#pragma once

#include <stdint.h>

#include "host/host_api.h"

// Bytes of spare room behind the declared length of an XPK output buffer.
// Chunk decoders may write up to this far past their chunk's end.
constexpr uint32_t kXpkSpare = 16384;

// The most of a payload's end a caller may ask for (a palette block is at
// most 3080 bytes), and the stretch of output before a chunk that FAST and
// NUKE matches may reach (NUKE's farthest source is 27295 bytes back).
constexpr uint32_t kXpkHistory = 32768;

// Stretches of a payload, [Start[i], End[i]) as offsets from its first
// byte, in rising order and apart from one another.
constexpr uint32_t kMaxPayloadRegions = 20;
struct PayloadRegions {
    uint32_t Count;
    uint32_t Start[kMaxPayloadRegions];
    uint32_t End[kMaxPayloadRegions];
};

// What a caller can read of a payload: its first Prefix bytes and its last
// Tail bytes. With RegionsOf set, Prefix holds only until the payload's
// first HeaderBytes bytes are known; from then on the caller reads the
// stretches RegionsOf(Context, those bytes, regions) gives (a delta's lists
// lie where its header says), the first of which starts at 0.
struct PayloadPart {
    uint32_t Prefix;
    uint32_t Tail;  // at most kXpkHistory
    void (*RegionsOf)(const void* context, const uint8_t* header, PayloadRegions* regions);
    const void* Context;
    uint32_t HeaderBytes;
};

// Unpacks the XPK stream that follows the tag "XPKF" in `file`. On success
// returns 1 with the payload in `outData` (a host block, owned by the caller;
// null when the stream has no chunk) and its length in `outSize`. On failure
// returns 0, has released everything it allocated and writes neither
// out-parameter.
int32_t UnpackXpk(HostFile file, uint8_t** outData, uint32_t* outSize);

// The same stream, keeping only what `part` asks for. Every chunk is read
// as UnpackXpk reads it, and the call fails exactly where UnpackXpk fails
// (a cut stream, a length the buffers cannot take, a refused allocation
// aside), but output that lies wholly outside the part is neither stored
// nor, where nothing kept depends on it, decoded. On success `outData`
// holds the payload's stretches `*outRegions` (cut at the payload's end;
// the first from 0, at least the prefix or the stretches asked for) one
// after another, `*outHeld` bytes in all, and, when they are not the whole
// payload and part->Tail is not 0, its last min(Tail, size) bytes right
// behind them; `*outSize` is the payload's whole length.
int32_t UnpackXpkPart(HostFile file, const PayloadPart* part, uint8_t** outData, uint32_t* outHeld,
                      uint32_t* outSize, PayloadRegions* outRegions);
