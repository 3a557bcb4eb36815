// yafa play: plays an animation in a window (SDL2) at its own timing,
// looping. Frames are asked for from the module in the order the viewer
// wants them, so stepping back makes the module replay its deltas.
#include <SDL.h>
#include <stdio.h>

#include "cli/commands.h"
#include "cli/common.h"

namespace cli {
namespace {

constexpr const char* kHelp =
    "usage: yafa play FILE [--scale N]\n"
    "\n"
    "Plays FILE in a window at its own timing, looping.\n"
    "\n"
    "Keys:\n"
    "  space          pause and go on\n"
    "  left, right    step one frame back or forward (and pause)\n"
    "  q, Escape      quit\n"
    "\n"
    "  --scale N      show every pixel as N x N pixels (1 to 16, default 1)\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "A frame whose delay is 0 is shown for 20 ms (one tick of the format).\n"
    "\n"
    "Examples:\n"
    "  yafa play anim.yafa\n"
    "  yafa play anim.yafa --scale 3\n";

constexpr int64_t kMaxScale = 16;
constexpr uint32_t kShortestDelayMs = 20;
// SDL windows cannot be larger than this on any common video driver.
constexpr int64_t kMaxWindowSide = 16384;

struct Player {
    refhost::Animation* animation = nullptr;
    std::string path;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::vector<uint32_t> pixels;
    int32_t frame = 0;
    bool paused = false;
};

uint32_t DelayOf(const Player& p, int32_t frame) {
    const int32_t ms = p.animation->delaysMs[(size_t)frame];
    return ms <= 0 ? kShortestDelayMs : (uint32_t)ms;
}

void SetTitle(const Player& p) {
    std::string title = "yafa: " + p.path + " - frame " + std::to_string(p.frame + 1) + "/" +
                        std::to_string(p.animation->numFrames);
    if (p.paused) title += " (paused)";
    SDL_SetWindowTitle(p.window, title.c_str());
}

void Present(Player* p) {
    SDL_RenderClear(p->renderer);
    SDL_RenderCopy(p->renderer, p->texture, nullptr, nullptr);
    SDL_RenderPresent(p->renderer);
}

// Decodes `frame` and shows it. False (reported) when it cannot be decoded.
bool Show(Player* p, int32_t frame) {
    if (!refhost::LoadFramePixels(p->animation, frame, &p->pixels)) {
        ReportError(p->path, FrameFailure(frame));
        return false;
    }
    p->frame = frame;
    // The module's 0x00RRGGBB words are SDL's RGB888 in the machine's order.
    SDL_UpdateTexture(p->texture, nullptr, p->pixels.data(), p->animation->width * 4);
    Present(p);
    SetTitle(*p);
    return true;
}

int32_t Step(const Player& p, int32_t by) {
    const int32_t n = p.animation->numFrames;
    return ((p.frame + by) % n + n) % n;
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

int Play(Player* p, int scale) {
    const refhost::Animation& a = *p->animation;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    p->window = SDL_CreateWindow("yafa", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                 a.width * scale, a.height * scale, 0);
    if (p->window == nullptr) {
        ReportError(p->path, std::string("cannot open a window (") + SDL_GetError() + ")");
        return kExitFailure;
    }
    p->renderer = SDL_CreateRenderer(p->window, -1, SDL_RENDERER_ACCELERATED);
    if (p->renderer == nullptr) p->renderer = SDL_CreateRenderer(p->window, -1, SDL_RENDERER_SOFTWARE);
    if (p->renderer != nullptr)
        p->texture = SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_RGB888,
                                       SDL_TEXTUREACCESS_STREAMING, a.width, a.height);
    if (p->texture == nullptr) {
        ReportError(p->path, std::string("cannot draw in the window (") + SDL_GetError() + ")");
        return kExitFailure;
    }
    if (!Show(p, 0)) return kExitFailure;
    // Deadline-based timing: each frame is due a fixed time after the one
    // before it, so decoding time does not add up into drift.
    uint64_t due = SDL_GetTicks64() + DelayOf(*p, 0);
    while (true) {
        SDL_Event event;
        bool got;
        if (p->paused || a.numFrames == 1) {
            got = SDL_WaitEvent(&event) != 0;
        } else {
            const uint64_t now = SDL_GetTicks64();
            got = now < due && SDL_WaitEventTimeout(&event, (int)(due - now)) != 0;
        }
        if (!got) {
            if (p->paused || a.numFrames == 1) continue;
            if (SDL_GetTicks64() < due) continue;
            if (!Show(p, Step(*p, 1))) return kExitFailure;
            due += DelayOf(*p, p->frame);
            const uint64_t now = SDL_GetTicks64();
            // Far behind (a slow decode or a stopped process): start afresh
            // rather than racing through frames.
            if (due + 1000 < now) due = now + DelayOf(*p, p->frame);
            continue;
        }
        switch (event.type) {
            case SDL_QUIT:
                return kExitOk;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) Present(p);
                break;
            case SDL_KEYDOWN:
                switch (event.key.keysym.sym) {
                    case SDLK_q:
                    case SDLK_ESCAPE:
                        return kExitOk;
                    case SDLK_SPACE:
                        p->paused = !p->paused;
                        due = SDL_GetTicks64() + DelayOf(*p, p->frame);
                        SetTitle(*p);
                        break;
                    case SDLK_RIGHT:
                    case SDLK_LEFT:
                        p->paused = true;
                        if (!Show(p, Step(*p, event.key.keysym.sym == SDLK_RIGHT ? 1 : -1)))
                            return kExitFailure;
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

int RunPlay(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (int status = ParseCommandArgs(argv, "play", {{"scale", 0, true}}, kHelp, &args);
        status != kGoOn)
        return status;
    if (int status = CheckOneFile(args, "play")) return status;
    int64_t scale = 1;
    if (const std::string* text = OptionValue(args, "scale")) {
        if (!ParseCount(*text, kMaxScale, &scale))
            return ReportUsage("play", "--scale takes a whole number from 1 to 16, not '" + *text + "'");
    }
    const std::string& path = args.positional[0];

    CommandAnimation opened;
    if (!StartAndOpen(args, path, &opened)) return kExitFailure;
    refhost::Animation& animation = opened.animation;
    int status = kExitOk;
    if (!CheckHasPictures(animation, path)) {
        status = kExitFailure;
    } else if ((int64_t)animation.width * scale > kMaxWindowSide ||
               (int64_t)animation.height * scale > kMaxWindowSide) {
        status = ReportUsage("play", "--scale " + std::to_string(scale) + " makes the window too large");
    } else if (ChooseVideoDriver(), SDL_Init(SDL_INIT_VIDEO) != 0) {
        ReportError(path, std::string("cannot open a window (") + SDL_GetError() + "; is DISPLAY set?)");
        status = kExitFailure;
    } else if (!HasScreen()) {
        SDL_Quit();
        ReportError(path, "cannot open a window (no display to show it on; is DISPLAY set?)");
        status = kExitFailure;
    } else {
        Player player;
        player.animation = &animation;
        player.path = path;
        status = Play(&player, (int)scale);
        if (player.texture) SDL_DestroyTexture(player.texture);
        if (player.renderer) SDL_DestroyRenderer(player.renderer);
        if (player.window) SDL_DestroyWindow(player.window);
        SDL_Quit();
    }
    CloseAndStop(&opened);
    return status;
}

}  // namespace cli
