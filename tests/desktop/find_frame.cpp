// find_frame SHOT.png FRAMES.rgb WIDTH HEIGHT: whether the screenshot shows
// one of the frames (rgb24, back to back, as `yafa raw` writes them) pixel
// for pixel somewhere, as an image viewer at 100 % shows it. Exit 0 and
// "frame N at X,Y" when it does, 1 when it does not, 2 on bad input.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tests/desktop/desktop_cases.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: find_frame SHOT.png FRAMES.rgb WIDTH HEIGHT\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(argv[1], &error);
    if (shot == nullptr) {
        fprintf(stderr, "%s\n", error->message);
        return 2;
    }
    const desktoptest::Bytes frames = desktoptest::ReadBytes(argv[2]);
    const int w = atoi(argv[3]), h = atoi(argv[4]);
    const size_t frameBytes = (size_t)w * (size_t)h * 3;
    if (w <= 0 || h <= 0 || frames.empty() || frames.size() % frameBytes != 0) {
        fprintf(stderr, "bad frames\n");
        return 2;
    }
    const int sw = gdk_pixbuf_get_width(shot), sh = gdk_pixbuf_get_height(shot);
    const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* px = gdk_pixbuf_read_pixels(shot);
    auto same = [&](int x, int y, const uint8_t* rgb) { return memcmp(px + (size_t)y * stride + (size_t)x * n, rgb, 3) == 0; };
    for (size_t f = 0; f < frames.size() / frameBytes; ++f) {
        const uint8_t* frame = frames.data() + f * frameBytes;
        for (int y = 0; y + h <= sh; ++y)
            for (int x = 0; x + w <= sw; ++x) {
                bool match = true;
                for (int fy = 0; match && fy < h; ++fy)
                    for (int fx = 0; match && fx < w; ++fx)
                        match = same(x + fx, y + fy, frame + ((size_t)fy * w + fx) * 3);
                if (match) {
                    printf("frame %zu at %d,%d\n", f, x, y);
                    return 0;
                }
            }
    }
    return 1;
}
