// Per-frame cost of the X11 screen stream's work on the display named by $DISPLAY: the raw MIT-SHM grab
// (the floor), grab + scale, and the whole frame as the stream makes it (server grab, window stack,
// grab, paint-out of excluded windows, scale), with the heap allocations our code makes per frame.
// Usage: bench_x11grab OUTPUT_WIDTH OUTPUT_HEIGHT [FRAMES]
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/x11/X11ScreenCapture.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tavorin;
using namespace tavorin::platform;
using namespace tavorin::platform::x11;

namespace {

struct Result {
    double medianMs = 0, meanMs = 0, allocsPerFrame = 0;
};

template <typename F>
Result measure(int frames, F&& frame) {
    for (int i = 0; i < 10; ++i) frame();  // warm-up: contexts, pools, caches
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(frames));
    const long before = allocations.load();
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    const long allocs = allocations.load() - before;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    return {ms[ms.size() / 2], sum / static_cast<double>(ms.size()), static_cast<double>(allocs) / frames};
}

void print(const char* name, const Result& r) {
    std::printf("%-28s median %7.3f ms  mean %7.3f ms  allocations/frame %.2f\n", name, r.medianMs, r.meanMs,
                r.allocsPerFrame);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_x11grab OUTPUT_WIDTH OUTPUT_HEIGHT [FRAMES]\n");
        return 2;
    }
    const int outW = std::atoi(argv[1]), outH = std::atoi(argv[2]);
    const int frames = argc > 3 ? std::atoi(argv[3]) : 200;
    auto c = XConnection::open();
    const ShareableDisplay display = listDisplays(*c).at(0);
    X11FrameGrabber grabber(c, display.frame);
    std::printf("display %dx%d -> %dx%d, %s\n", display.frame.width, display.frame.height, outW, outH,
                grabber.usesSharedMemory() ? "MIT-SHM" : "GetImage");
    Image out = Image::make(outW, outH);

    print("grab (floor)", measure(frames, [&] { grabber.grab(); }));
    print("grab + scale", measure(frames, [&] {
              grabber.grab();
              grabber.scaleInto(out);
          }));

    // The whole frame as the stream makes it; every third top-level window counts as excluded.
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    std::vector<xcb_get_geometry_cookie_t> geoms;
    std::vector<StackedWindow> stack;
    std::vector<DesktopRect> paint;
    attrs.reserve(512);
    geoms.reserve(512);
    stack.reserve(512);
    paint.reserve(4096);
    std::size_t windows = 0, painted = 0;
    print("grab + paint-out + scale", measure(frames, [&] {
              xcb_connection_t* x = c->get();
              xcb_grab_server(x);
              auto tree = c->reply<xcb_query_tree_reply_t>(xcb_query_tree(x, c->root()));
              const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
              const int n = tree ? xcb_query_tree_children_length(tree.get()) : 0;
              attrs.clear();
              geoms.clear();
              for (int i = 0; i < n; ++i) {
                  attrs.push_back(xcb_get_window_attributes(x, children[i]));
                  geoms.push_back(xcb_get_geometry(x, children[i]));
              }
              stack.clear();
              for (int i = 0; i < n; ++i) {
                  auto a = c->reply<xcb_get_window_attributes_reply_t>(attrs[static_cast<std::size_t>(i)]);
                  auto g = c->reply<xcb_get_geometry_reply_t>(geoms[static_cast<std::size_t>(i)]);
                  if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
                  stack.push_back({{g->x, g->y, g->width, g->height}, stack.size() % 3 == 0});
              }
              grabber.grab();
              xcb_ungrab_server(x);
              xcb_flush(x);
              planPaintOut(stack, grabber.area(), paint);
              grabber.paintOut(paint);
              grabber.scaleInto(out);
              windows = stack.size();
              painted = paint.size();
          }));
    std::printf("(%zu mapped top-level windows, %zu rectangles painted out per frame)\n", windows, painted);
    return 0;
}
