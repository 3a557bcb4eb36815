/*
 * Assembles small animation files in memory whose headers can claim far more than their payloads
 * carry. The builders prepare payload bytes and pass them to one assembler, which works out the
 * true frame ends, lets the caller replace chosen ones and joins the chunks. The inflated number
 * sits in INFO, in PROF, in the payload's own header or in more than one of these. The last
 * builder instead makes a working key frame and delta, and computes the pixels expected from them.
 */
#include "testkit/anim/declaring_files.h"

#include "testkit/anim/anim_builder.h"
#include "testkit/anim/delta_encoder.h"

namespace testkit {

Bytes XpkDeclaring(uint32_t declared) {
    Bytes out;
    PutId(out, "XPKF");
    // This length leaves out the first eight bytes of the stream: 60 - 8 = 52.
    PutBE32(out, 52);
    PutId(out, "NUKE");
    PutBE32(out, declared);
    out.insert(out.end(), 16, 0);
    out.push_back(0x01);  // long chunk headers
    out.insert(out.end(), 3, 0);
    out.push_back(5);  // a type with no data
    out.insert(out.end(), 3, 0);
    PutBE32(out, 0);
    PutBE32(out, declared);
    out.push_back(15);
    out.insert(out.end(), 11, 0);
    return out;
}

Bytes DeclaringFile(const Info& info, const std::vector<Bytes>& payloads,
                    const std::vector<uint32_t>& declaredEnds) {
    Info header = info;
    header.numFrames = (uint16_t)payloads.size();
    // Ends are offsets into BODY, not lengths, so replacing one does not move those after it. A 0
    // keeps the true end, and entries beyond the last payload are ignored.
    std::vector<uint32_t> ends = FrameEndsOf(payloads);
    for (size_t i = 0; i < declaredEnds.size() && i < ends.size(); ++i)
        if (declaredEnds[i] != 0) ends[i] = declaredEnds[i];
    return FormYafa({InfoChunk(header), ProfChunk(ends),
                     TtblChunk(std::vector<uint16_t>(payloads.size(), 2)), BodyChunk(payloads)});
}

// Mode 0 is planar, so the plane size grows with the depth: 16 x 1 already needs 1 * 2 * 65535 =
// 131070 bytes. With just the delta flag set, the first delta is frame 2, so both frames here
// count as full pictures.
Bytes DeepPlanarDeltaFile(uint16_t width, uint16_t height) {
    Info info;
    info.width = width;
    info.height = height;
    info.depth = 65535;
    info.mode = 0;
    info.flags = 0x04;
    return DeclaringFile(info, {Bytes(16, 0x11), Bytes(16, 0x22)});
}

Bytes S404DeclaringFile(uint32_t declared, uint32_t endOffset) {
    Bytes s404;
    PutId(s404, "S404");
    PutBE32(s404, 0);
    PutBE32(s404, declared);
    PutBE32(s404, endOffset);
    // K 15, an initial word, v = 16, and a word of stream.
    PutBE32(s404, 0x12340010);
    PutBE32(s404, 0xFFFF000F);
    Info info;
    info.width = 8;
    info.height = 8;
    info.depth = 8;
    info.mode = 4;
    return DeclaringFile(info, {s404}, {declared});
}

// PROF keeps the true ends (60, 120, 180 and so on); the large size appears just inside the
// streams.
Bytes XpkDeclaringFile(const Info& info, uint32_t declared, uint32_t frames) {
    return DeclaringFile(info, std::vector<Bytes>(frames, XpkDeclaring(declared)));
}

Bytes RawDeclaringFile(const Info& info, uint32_t declared, uint32_t held) {
    Bytes payload(held);
    for (uint32_t i = 0; i < held; ++i) payload[i] = (uint8_t)(0x40 + i);
    return DeclaringFile(info, {payload}, {declared});
}

// `at` must not be 0, because a zero op-list offset marks plane 0 as unchanged, as it does here
// for the other seven planes. With `xpk`, `declared` must be at least 64, since the last chunk is
// given declared - 64 bytes.
Bytes FarListsDeltaFile(const Info& info, uint32_t at, uint32_t declared, bool xpk, uint32_t frames) {
    Bytes header(64, 0);
    for (int i = 0; i < 4; ++i) {
        // Big-endian offsets: at = 5000 puts 00 00 13 88 at byte 0, and 6000 puts 00 00 17 70 at
        // byte 32.
        header[i] = (uint8_t)(at >> (24 - 8 * i));
        header[32 + i] = (uint8_t)((at + 1000) >> (24 - 8 * i));
    }
    if (!xpk) {
        return DeclaringFile(info, std::vector<Bytes>(frames, header),
                             std::vector<uint32_t>(1, declared));
    }
    Bytes stream;
    PutId(stream, "XPKF");
    PutBE32(stream, 0);
    PutId(stream, "FAST");
    PutBE32(stream, declared);
    stream.insert(stream.end(), 16, 0);
    stream.push_back(0x01);  // long chunk headers
    stream.insert(stream.end(), 3, 0);
    stream.push_back(0);  // stored: the header
    stream.insert(stream.end(), 3, 0);
    PutBE32(stream, 64);
    PutBE32(stream, 64);
    Append(stream, header);
    stream.push_back(5);  // the rest
    stream.insert(stream.end(), 3, 0);
    PutBE32(stream, 0);
    PutBE32(stream, declared - 64);
    stream.push_back(15);
    stream.insert(stream.end(), 11, 0);
    return DeclaringFile(info, std::vector<Bytes>(frames, stream));
}

OverlapAnim KeyFrameOverlapAnim() {
    Info info;
    info.width = 20;
    info.height = 40;
    info.depth = 8;
    info.mode = 4;
    info.flags = 0x04 | 0x02 | 0x20;  // delta, frame palettes, one full frame
    info.numFrames = 2;
    const AnimGeometry g = DeriveGeometry(info);
    const size_t picture = (size_t)g.width * g.height;  // 800; planes of 40 * 4 * 8 = 1280

    // The key frame: 400 picture bytes, then a palette block of 3080 bytes
    // whose first 400 bytes are also the picture's last 400.
    std::vector<uint32_t> keyColours(256);
    for (uint32_t i = 0; i < 256; ++i) keyColours[i] = i * 0x010101u;
    Bytes key(400);
    for (size_t i = 0; i < key.size(); ++i) key[i] = (uint8_t)(i * 7);
    Append(key, PaletteBlock(keyColours, g.numColors, 0x5A));

    // Frame 1 changes picture byte 3 on the plane the key frame left.
    Bytes plane(g.planeSize, 0);
    // Takes 1280 of the key frame's 3480 bytes: its own 400, then 880 of the palette block,
    // although the picture ends at byte 800.
    std::copy(key.begin(), key.begin() + (long)plane.size(), plane.begin());
    Bytes target = plane;
    // Byte 3 is row 0, column 3 of plane 0, and goes from 21 (0x15) to 0xEA. The encoder must see
    // the plane before ApplyDeltaReference changes it in place.
    target[3] ^= 0xFF;
    Bytes delta = EncodeDelta(g, plane, target);
    std::vector<uint32_t> deltaColours(256);
    for (uint32_t i = 0; i < 256; ++i) deltaColours[i] = 0xFF0000u | i;
    Append(delta, PaletteBlock(deltaColours, g.numColors));
    ApplyDeltaReference(g, plane, delta);

    OverlapAnim anim;
    anim.file = DeclaringFile(info, {key, delta});
    const Values keyPicture(key.begin(), key.begin() + (long)picture);
    const Values deltaPicture(plane.begin(), plane.begin() + (long)picture);
    anim.pixels.push_back(ToPixels(g, keyPicture, PaletteInForce(g, {}, keyColours)));
    anim.pixels.push_back(ToPixels(g, deltaPicture, PaletteInForce(g, {}, deltaColours)));
    return anim;
}

}  // namespace testkit
