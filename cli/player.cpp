// The window of yafa play (SDL2, in yafa-player.so): plays the frames the
// command hands it at their own timing, looping. Frames are asked for in
// the order the viewer wants them, so stepping back makes the module replay
// its deltas. A frame that cannot be decoded shows as a message in the
// window for its time, and playing goes on.
#include <SDL.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <vector>

#include "cli/message_font.h"
#include "cli/player_window.h"
#include "cli/timeline.h"

namespace cli {
namespace {

// The command's exit codes (cli/common.h), which this library does not link.
constexpr int kPlayedOk = 0;
constexpr int kPlayFailed = 1;

struct Player {
    PlayerFrames* frames = nullptr;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    size_t at = 0;               // place in `frames` of the frame shown
    std::string message;         // why the frame shown could not be decoded
    bool failed = false;         // a frame could not be decoded
    bool paused = false;
    Timeline timeline;  // of the frames, as convert has it
    PlayClock clock;
};

void SetTitle(const Player& p) {
    std::string title = "yafa: " + p.frames->Name() + " - frame " + std::to_string(p.frames->FrameNumber(p.at)) +
                        " of 0-" + std::to_string(p.frames->NumFrames() - 1);
    if (!p.message.empty()) title += " (cannot be decoded)";
    if (p.paused) title += " (paused)";
    SDL_SetWindowTitle(p.window, title.c_str());
}

// The message in white 5 x 7 letters on dark grey, as large as fits the
// window in lines of whole words.
void DrawMessage(Player* p) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(p->renderer, &w, &h);
    SDL_RenderSetLogicalSize(p->renderer, 0, 0);
    SDL_SetRenderDrawColor(p->renderer, 48, 48, 48, 255);
    SDL_RenderClear(p->renderer);
    const std::string& text = p->message;
    int size = 4;  // screen pixels a font pixel
    std::vector<std::string> lines;
    for (; size >= 1; --size) {
        const int perLine = (w - 2 * size) / (6 * size);
        if (perLine < 1) continue;
        lines.clear();
        std::string line;
        size_t i = 0;
        while (i < text.size()) {
            size_t end = text.find(' ', i);
            if (end == std::string::npos) end = text.size();
            std::string word = text.substr(i, end - i);
            i = end + 1;
            while ((int)word.size() > perLine) {  // a word longer than a line
                if (!line.empty()) lines.push_back(line), line.clear();
                lines.push_back(word.substr(0, (size_t)perLine));
                word = word.substr((size_t)perLine);
            }
            if (!line.empty() && (int)(line.size() + 1 + word.size()) > perLine) lines.push_back(line), line.clear();
            line += (line.empty() ? "" : " ") + word;
        }
        if (!line.empty()) lines.push_back(line);
        if ((int)lines.size() * 9 * size + size <= h || size == 1) break;
    }
    if (size < 1) size = 1;
    SDL_SetRenderDrawColor(p->renderer, 255, 255, 255, 255);
    for (size_t l = 0; l < lines.size(); ++l) {
        for (size_t k = 0; k < lines[l].size(); ++k) {
            const uint8_t* columns = GlyphColumns(lines[l][k]);
            for (int cx = 0; cx < 5; ++cx)
                for (int cy = 0; cy < 7; ++cy) {
                    if (!(columns[cx] >> cy & 1)) continue;
                    SDL_Rect r = {size + ((int)k * 6 + cx) * size, size + ((int)l * 9 + cy) * size, size, size};
                    SDL_RenderFillRect(p->renderer, &r);
                }
        }
    }
    SDL_RenderPresent(p->renderer);
    SDL_SetRenderDrawColor(p->renderer, 0, 0, 0, 255);
}

void Present(Player* p) {
    if (!p->message.empty()) {
        DrawMessage(p);
        return;
    }
    SDL_RenderSetLogicalSize(p->renderer, p->frames->Width(), p->frames->Height());
    SDL_RenderClear(p->renderer);
    SDL_RenderCopy(p->renderer, p->texture, nullptr, nullptr);
    SDL_RenderPresent(p->renderer);
}

// Decodes the frame at `at` in the list and shows it, or shows why it
// cannot be decoded.
void Show(Player* p, size_t at) {
    p->at = at;
    const uint32_t* pixels = p->frames->Load(at, &p->message);
    if (pixels == nullptr) {
        p->failed = true;
    } else {
        p->message.clear();
        // The module's 0x00RRGGBB words are SDL's RGB888 in the machine's order.
        SDL_UpdateTexture(p->texture, nullptr, pixels, p->frames->Width() * 4);
        p->frames->Release(pixels);
    }
    Present(p);
    SetTitle(*p);
}

size_t Step(const Player& p, int by) {
    const int64_t n = (int64_t)p.frames->Count();
    return (size_t)((((int64_t)p.at + by) % n + n) % n);
}

// Without a Wayland session the window goes to X: otherwise SDL would try
// Wayland after a failing X and print its complaints about the missing
// session on standard error. SDL_VIDEODRIVER, when set, decides.
void ChooseVideoDriver() {
    const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    if ((chosen == nullptr || chosen[0] == '\0') && (wayland == nullptr || wayland[0] == '\0'))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

// Without a display SDL falls back to drivers that draw into memory only;
// a player there would run unseen. They count only when asked for by name.
bool HasScreen() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy") return true;
    const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
    return wanted != nullptr && name == wanted;
}

// The window's size: the picture at `scale`, made smaller (keeping its
// shape) until it fits the screen's usable area.
void WindowSize(int width, int height, int scale, int* w, int* h) {
    int64_t ww = (int64_t)width * scale, wh = (int64_t)height * scale;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (ww > usable.w || wh > usable.h)) {
        // Whole multiples while they fit, else the largest size that does.
        int fit = scale;
        while (fit > 1 && ((int64_t)width * fit > usable.w || (int64_t)height * fit > usable.h)) --fit;
        ww = (int64_t)width * fit;
        wh = (int64_t)height * fit;
        if (ww > usable.w || wh > usable.h) {
            const double f = std::min((double)usable.w / width, (double)usable.h / height);
            ww = std::max<int64_t>(1, (int64_t)(width * f));
            wh = std::max<int64_t>(1, (int64_t)(height * f));
        }
    }
    *w = (int)ww;
    *h = (int)wh;
}

int Play(Player* p, int scale) {
    const int width = p->frames->Width(), height = p->frames->Height();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    int w = 0, h = 0;
    WindowSize(width, height, scale, &w, &h);
    p->window = SDL_CreateWindow("yafa", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                 SDL_WINDOW_RESIZABLE);
    if (p->window == nullptr) {
        p->frames->Report(std::string("cannot open a window (") + SDL_GetError() + ")");
        return kPlayFailed;
    }
    p->renderer = SDL_CreateRenderer(p->window, -1, SDL_RENDERER_ACCELERATED);
    if (p->renderer == nullptr) p->renderer = SDL_CreateRenderer(p->window, -1, SDL_RENDERER_SOFTWARE);
    if (p->renderer != nullptr)
        p->texture = SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                       width, height);
    if (p->texture == nullptr) {
        p->frames->Report(std::string("cannot draw in the window (") + SDL_GetError() + ")");
        return kPlayFailed;
    }
    Show(p, 0);
    const bool still = p->frames->Count() == 1;
    std::vector<int32_t> delays;
    for (size_t at = 0; at < p->frames->Count(); ++at) delays.push_back(p->frames->DelayMs(at));
    p->timeline = MakeTimeline(delays);
    p->clock.timeline = &p->timeline;
    p->clock.StartAt(0, (int64_t)SDL_GetTicks64());
    int64_t due = p->clock.NextDue(0);
    while (true) {
        SDL_Event event;
        bool got;
        if (p->paused || still) {
            got = SDL_WaitEvent(&event) != 0;
        } else {
            const int64_t now = (int64_t)SDL_GetTicks64();
            got = now < due && SDL_WaitEventTimeout(&event, (int)std::min<int64_t>(due - now, 1 << 30)) != 0;
        }
        if (!got) {
            if (p->paused || still) continue;
            if ((int64_t)SDL_GetTicks64() < due) continue;
            Show(p, p->clock.Advance(p->at));
            due = p->clock.NextDue(p->at);
            const int64_t now = (int64_t)SDL_GetTicks64();
            // Far behind (a slow decode or a stopped process): start afresh
            // from this frame rather than racing through frames.
            if (due + 1000 < now) {
                p->clock.StartAt(p->at, now);
                due = p->clock.NextDue(p->at);
            }
            continue;
        }
        switch (event.type) {
            case SDL_QUIT:
                return p->failed ? kPlayFailed : kPlayedOk;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    Present(p);
                break;
            case SDL_KEYDOWN:
                switch (event.key.keysym.sym) {
                    case SDLK_q:
                    case SDLK_ESCAPE:
                        return p->failed ? kPlayFailed : kPlayedOk;
                    case SDLK_SPACE:
                        p->paused = !p->paused;
                        p->clock.StartAt(p->at, (int64_t)SDL_GetTicks64());
                        due = p->clock.NextDue(p->at);
                        SetTitle(*p);
                        break;
                    case SDLK_RIGHT:
                    case SDLK_LEFT:
                        p->paused = true;
                        Show(p, Step(*p, event.key.keysym.sym == SDLK_RIGHT ? 1 : -1));
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace

int PlayInWindow(PlayerFrames* frames, int scale) {
    Player player;
    player.frames = frames;
    int status = kPlayFailed;
    if (ChooseVideoDriver(), SDL_Init(SDL_INIT_VIDEO) != 0) {
        frames->Report(std::string("cannot open a window (") + SDL_GetError() + "; is DISPLAY set?)");
    } else if (!HasScreen()) {
        SDL_Quit();
        frames->Report("cannot open a window (no display to show it on; is DISPLAY set?)");
    } else {
        status = Play(&player, scale);
        if (player.texture) SDL_DestroyTexture(player.texture);
        if (player.renderer) SDL_DestroyRenderer(player.renderer);
        if (player.window) SDL_DestroyWindow(player.window);
        SDL_Quit();
    }
    return status;
}

}  // namespace cli
