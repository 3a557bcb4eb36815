#include "cli/gif_palette.h"

#include <dlfcn.h>
#include <libimagequant.h>
#include <stdlib.h>

#include <algorithm>
#include <unordered_map>

namespace cli {
namespace {

int PowerOfTwoAtLeast(size_t count) {
    int size = 2;
    while ((size_t)size < count) size *= 2;
    return size;
}

// libimagequant may be built with OpenMP, which by default starts a thread
// a core and lets them spin while they wait. A frame is quantised in a
// fraction of a second; on a busy machine the spinning threads make it many
// times slower, so one thread does the work unless OMP_NUM_THREADS says
// otherwise. The call is looked up at run time: a library without OpenMP
// has none. The count belongs to the calling thread, so every worker of the
// GIF writer sets its own.
void LimitQuantiserThreads() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    if (getenv("OMP_NUM_THREADS") != nullptr) return;
    using SetThreads = void (*)(int);
    if (void* symbol = dlsym(RTLD_DEFAULT, "omp_set_num_threads"))
        reinterpret_cast<SetThreads>(symbol)(1);
}

}  // namespace

bool BuildExactPicture(const uint32_t* pixels, const uint8_t* draw, int width, int height, int limit,
                       GifFramePicture* picture) {
    const size_t count = (size_t)width * (size_t)height;
    bool allDrawn = true;
    for (size_t i = 0; i < count && allDrawn; ++i) allDrawn = draw[i] != 0;
    // The picture's own colours count against the limit; the transparent
    // entry comes on top, where a table of 256 has room for it.
    const size_t maxColors = allDrawn ? (size_t)limit : std::min<size_t>((size_t)limit, 255);

    std::unordered_map<uint32_t, uint8_t> slot;
    slot.reserve(512);
    std::vector<uint32_t> colors;
    for (size_t i = 0; i < count; ++i) {
        if (!draw[i]) continue;
        auto found = slot.find(pixels[i]);
        if (found != slot.end()) continue;
        if (colors.size() == maxColors) return false;
        slot.emplace(pixels[i], (uint8_t)colors.size());
        colors.push_back(pixels[i]);
    }
    // Sorting the table makes the file independent of pixel order and helps
    // the LZW coder a little on gradients.
    std::sort(colors.begin(), colors.end());
    for (size_t k = 0; k < colors.size(); ++k) slot[colors[k]] = (uint8_t)k;

    picture->exact = true;
    picture->transparentIndex = allDrawn ? -1 : (int)colors.size();
    picture->colors = colors;
    picture->colors.resize((size_t)PowerOfTwoAtLeast(colors.size() + (allDrawn ? 0 : 1)), 0);
    picture->indices.resize(count);
    for (size_t i = 0; i < count; ++i)
        picture->indices[i] = draw[i] ? slot[pixels[i]] : (uint8_t)picture->transparentIndex;
    return true;
}

bool BuildQuantisedPicture(const uint32_t* pixels, const uint8_t* draw, int width, int height,
                           int maxColors, float dither, GifFramePicture* picture) {
    const size_t count = (size_t)width * (size_t)height;
    std::vector<liq_color> rgba(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        if (draw[i])
            rgba[i] = liq_color{(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p, 255};
        else
            rgba[i] = liq_color{0, 0, 0, 0};
    }
    LimitQuantiserThreads();
    bool allDrawn = true;
    for (size_t i = 0; i < count && allDrawn; ++i) allDrawn = draw[i] != 0;
    liq_attr* attr = liq_attr_create();
    if (attr == nullptr) return false;
    // Transparent pixels take an entry of their own, on top of the
    // picture's colours where the table has room.
    liq_set_max_colors(attr, allDrawn ? maxColors : std::min(maxColors + 1, 256));
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), width, height, 0);
    liq_result* result = nullptr;
    bool ok = image != nullptr && liq_image_quantize(image, attr, &result) == LIQ_OK;
    std::vector<uint8_t> liqIndices(count);
    if (ok) {
        liq_set_dithering_level(result, dither);
        ok = liq_write_remapped_image(result, image, liqIndices.data(), count) == LIQ_OK;
    }
    if (ok) {
        // The input is either opaque or fully transparent, so every palette
        // entry is one or the other; all transparent entries share one GIF
        // index.
        const liq_palette* palette = liq_get_palette(result);
        std::vector<uint8_t> remap(256, 0);
        std::vector<uint32_t> colors;
        int transparent = -1;
        for (unsigned k = 0; k < palette->count; ++k) {
            const liq_color& c = palette->entries[k];
            if (c.a < 128) {
                if (transparent < 0) {
                    transparent = (int)colors.size();
                    colors.push_back(0);
                }
                remap[k] = (uint8_t)transparent;
            } else {
                remap[k] = (uint8_t)colors.size();
                colors.push_back(((uint32_t)c.r << 16) | ((uint32_t)c.g << 8) | c.b);
            }
        }
        picture->exact = false;
        picture->transparentIndex = transparent;
        picture->colors = colors;
        picture->colors.resize((size_t)PowerOfTwoAtLeast(colors.size()), 0);
        picture->indices.resize(count);
        for (size_t i = 0; i < count; ++i) picture->indices[i] = remap[liqIndices[i]];
    }
    if (result) liq_result_destroy(result);
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok;
}

}  // namespace cli
