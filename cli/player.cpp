// yafa play: plays an animation in a window (SDL2) at its own timing,
// looping. Frames are asked for from the module in the order the viewer
// wants them, so stepping back makes the module replay its deltas. A frame
// that cannot be decoded shows as a message in the window for its time,
// and playing goes on.
#include <SDL.h>
#include <stdio.h>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/message_font.h"
#include "cli/second_look.h"

namespace cli {
namespace {

constexpr const char* kHelp =
    "usage: yafa play FILE [--scale N] [--frames LIST]\n"
    "\n"
    "Plays FILE (- for standard input) in a window at its own timing, looping.\n"
    "The window fits the screen and can be resized; the picture keeps its\n"
    "shape. The title names the frame shown, counting from 0 as --frames does.\n"
    "A frame that cannot be decoded shows as a message in the window, with its\n"
    "reason, and is reported on standard error; the exit status is then 1.\n"
    "\n"
    "Keys:\n"
    "  space          pause and go on\n"
    "  left, right    step one frame back or forward (and pause)\n"
    "  q, Escape      quit\n"
    "\n"
    "  --scale N      show every pixel as N x N pixels (1 to 16, default 1; less\n"
    "                 when the window would not fit the screen)\n"
    "  --frames LIST  the frames to play, in this order (numbers and ranges\n"
    "                 separated by commas, counting from 0); default: all\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "A frame whose delay is 0 is shown for 20 ms (one tick of the format).\n"
    "\n"
    "Examples:\n"
    "  yafa play anim.yafa\n"
    "  yafa play anim.yafa --scale 3 --frames 10-20\n";

constexpr uint32_t kShortestDelayMs = 20;

struct Player {
    CommandAnimation* opened = nullptr;
    std::vector<int32_t> frames;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    size_t at = 0;               // place in `frames` of the frame shown
    std::string message;         // why the frame shown could not be decoded
    std::set<int32_t> reported;  // frames whose failure went to standard error
    bool paused = false;
};

uint32_t DelayOf(const Player& p) {
    const int32_t ms = p.opened->animation.delaysMs[(size_t)p.frames[p.at]];
    return ms <= 0 ? kShortestDelayMs : (uint32_t)ms;
}

void SetTitle(const Player& p) {
    const refhost::Animation& a = p.opened->animation;
    std::string title = "yafa: " + p.opened->name + " - frame " + std::to_string(p.frames[p.at]) + " of 0-" +
                        std::to_string(a.numFrames - 1);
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
    const refhost::Animation& a = p->opened->animation;
    SDL_RenderSetLogicalSize(p->renderer, a.width, a.height);
    SDL_RenderClear(p->renderer);
    SDL_RenderCopy(p->renderer, p->texture, nullptr, nullptr);
    SDL_RenderPresent(p->renderer);
}

// Decodes the frame at `at` in the list and shows it, or shows why it
// cannot be decoded.
void Show(Player* p, size_t at) {
    refhost::Animation& a = p->opened->animation;
    p->at = at;
    const int32_t frame = p->frames[at];
    uint32_t* pixels = a.anim != nullptr ? a.entries->LoadFrame(a.anim, frame) : nullptr;
    if (pixels == nullptr) {
        CommandAnimation& o = *p->opened;
        p->message = facts::FrameFailureText(WhyFrameFailed(&o, frame));
        if (p->reported.insert(frame).second) ReportError(o.name, p->message);
    } else {
        p->message.clear();
        // The module's 0x00RRGGBB words are SDL's RGB888 in the machine's order.
        SDL_UpdateTexture(p->texture, nullptr, pixels, a.width * 4);
        a.entries->FreeFrame(pixels);
    }
    Present(p);
    SetTitle(*p);
}

size_t Step(const Player& p, int by) {
    const int64_t n = (int64_t)p.frames.size();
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
    const refhost::Animation& a = p->opened->animation;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    int w = 0, h = 0;
    WindowSize(a.width, a.height, scale, &w, &h);
    p->window = SDL_CreateWindow("yafa", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                 SDL_WINDOW_RESIZABLE);
    if (p->window == nullptr) {
        ReportError(p->opened->name, std::string("cannot open a window (") + SDL_GetError() + ")");
        return kExitFailure;
    }
    p->renderer = SDL_CreateRenderer(p->window, -1, SDL_RENDERER_ACCELERATED);
    if (p->renderer == nullptr) p->renderer = SDL_CreateRenderer(p->window, -1, SDL_RENDERER_SOFTWARE);
    if (p->renderer != nullptr)
        p->texture = SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                       a.width, a.height);
    if (p->texture == nullptr) {
        ReportError(p->opened->name, std::string("cannot draw in the window (") + SDL_GetError() + ")");
        return kExitFailure;
    }
    Show(p, 0);
    const bool still = p->frames.size() == 1;
    // Deadline-based timing: each frame is due a fixed time after the one
    // before it, so decoding time does not add up into drift.
    uint64_t due = SDL_GetTicks64() + DelayOf(*p);
    while (true) {
        SDL_Event event;
        bool got;
        if (p->paused || still) {
            got = SDL_WaitEvent(&event) != 0;
        } else {
            const uint64_t now = SDL_GetTicks64();
            got = now < due && SDL_WaitEventTimeout(&event, (int)(due - now)) != 0;
        }
        if (!got) {
            if (p->paused || still) continue;
            if (SDL_GetTicks64() < due) continue;
            Show(p, Step(*p, 1));
            due += DelayOf(*p);
            const uint64_t now = SDL_GetTicks64();
            // Far behind (a slow decode or a stopped process): start afresh
            // rather than racing through frames.
            if (due + 1000 < now) due = now + DelayOf(*p);
            continue;
        }
        switch (event.type) {
            case SDL_QUIT:
                return p->reported.empty() ? kExitOk : kExitFailure;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    Present(p);
                break;
            case SDL_KEYDOWN:
                switch (event.key.keysym.sym) {
                    case SDLK_q:
                    case SDLK_ESCAPE:
                        return p->reported.empty() ? kExitOk : kExitFailure;
                    case SDLK_SPACE:
                        p->paused = !p->paused;
                        due = SDL_GetTicks64() + DelayOf(*p);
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

int RunPlay(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (int status = ParseCommandArgs(argv, "play", {{"scale", 0, true}, {"frames", 0, true}}, kHelp, &args);
        status != kGoOn)
        return status;
    if (int status = CheckOneFile(args, "play")) return status;
    int scale = 1;
    if (int status = ParseScale(args, "play", &scale)) return status;
    if (int status = CheckFrameListSyntax(args, "play")) return status;

    CommandInput input;
    if (!StartAndOpen(args, args.positional[0], &input)) return kExitFailure;
    CommandAnimation& opened = input.opened;
    Player player;
    player.opened = &opened;
    int status = ChooseFrames(args, opened, &player.frames);
    if (status != kExitOk) {
        // Reported.
    } else if (ChooseVideoDriver(), SDL_Init(SDL_INIT_VIDEO) != 0) {
        ReportError(opened.name, std::string("cannot open a window (") + SDL_GetError() + "; is DISPLAY set?)");
        status = kExitFailure;
    } else if (!HasScreen()) {
        SDL_Quit();
        ReportError(opened.name, "cannot open a window (no display to show it on; is DISPLAY set?)");
        status = kExitFailure;
    } else {
        status = Play(&player, scale);
        if (player.texture) SDL_DestroyTexture(player.texture);
        if (player.renderer) SDL_DestroyRenderer(player.renderer);
        if (player.window) SDL_DestroyWindow(player.window);
        SDL_Quit();
    }
    CloseAndStop(&input);
    return status;
}

}  // namespace cli
