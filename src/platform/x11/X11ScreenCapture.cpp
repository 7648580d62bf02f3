#include "platform/x11/X11ScreenCapture.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/x11/X11Windows.h"
#include "util/ThreadSafety.h"

namespace tavorin::platform::x11 {

using Kind = ScreenCaptureError::Kind;

// ---------------------------------------------------------------------------------------------------------
// Planning what to paint out

namespace {

// Appends the parts of `r` outside `cut` (at most four rectangles).
void subtract(const DesktopRect& r, const DesktopRect& cut, std::vector<DesktopRect>& out) {
    const DesktopRect i = r.intersected(cut);
    if (i.isEmpty()) {
        out.push_back(r);
        return;
    }
    if (i.y > r.y) out.push_back({r.x, r.y, r.width, i.y - r.y});
    if (i.y + i.height < r.y + r.height) out.push_back({r.x, i.y + i.height, r.width, r.y + r.height - i.y - i.height});
    if (i.x > r.x) out.push_back({r.x, i.y, i.x - r.x, i.height});
    if (i.x + i.width < r.x + r.width) out.push_back({i.x + i.width, i.y, r.x + r.width - i.x - i.width, i.height});
}

}  // namespace

void planPaintOut(const std::vector<StackedWindow>& stack, const DesktopRect& bounds, std::vector<DesktopRect>& out) {
    out.clear();
    // A desktop of hundreds of overlapping windows could split the region into very many pieces; past
    // this many, painting whole excluded frames instead paints more than needed, never less.
    constexpr std::size_t kMaxPieces = 4096;
    thread_local std::vector<DesktopRect> scratch;
    bool coarse = false;
    for (const StackedWindow& w : stack) {
        const DesktopRect frame = w.frame.intersected(bounds);
        if (frame.isEmpty()) continue;
        if (w.excluded) {
            out.push_back(frame);
        } else if (!coarse && !out.empty()) {
            scratch.clear();
            for (const DesktopRect& r : out) subtract(r, frame, scratch);
            out.swap(scratch);
            if (out.size() > kMaxPieces) coarse = true;
        }
    }
    if (coarse) {
        out.clear();
        for (const StackedWindow& w : stack)
            if (w.excluded && !w.frame.intersected(bounds).isEmpty()) out.push_back(w.frame.intersected(bounds));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Displays

std::vector<ShareableDisplay> listDisplays(XConnection& c) {
    std::vector<ShareableDisplay> displays;
    if (c.hasExtension(&xcb_randr_id)) {
        auto version = c.reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(c.get(), 1, 5));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            if (auto r = c.reply<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(c.get(), c.root(), 1))) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* m = it.data;
                    ShareableDisplay d;
                    d.displayID = m->name;
                    d.frame = {m->x, m->y, m->width, m->height};
                    d.isPrimary = m->primary;
                    if (auto name = c.reply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(c.get(), m->name)))
                        d.name.assign(xcb_get_atom_name_name(name.get()),
                                      static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
                    if (!d.frame.isEmpty()) displays.push_back(std::move(d));
                }
            }
        }
    }
    if (displays.empty() && c.isAlive()) {
        ShareableDisplay whole;
        whole.displayID = 1;
        whole.name = "screen";
        whole.frame = {0, 0, c.screen()->width_in_pixels, c.screen()->height_in_pixels};
        whole.isPrimary = true;
        displays.push_back(whole);
    }
    std::stable_sort(displays.begin(), displays.end(), [](const ShareableDisplay& a, const ShareableDisplay& b) {
        if (a.isPrimary != b.isPrimary) return a.isPrimary;
        return std::pair(a.frame.x, a.frame.y) < std::pair(b.frame.x, b.frame.y);
    });
    // Without a primary output the server treats the first monitor as the main one; so do we.
    if (!displays.empty()) displays.front().isPrimary = true;
    return displays;
}

// ---------------------------------------------------------------------------------------------------------
// Grabbing

X11FrameGrabber::X11FrameGrabber(std::shared_ptr<XConnection> connection, DesktopRect area)
    : c_(std::move(connection)), area_(area) {
    xcb_screen_t* s = c_->screen();
    bool bits32 = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c_->get())); it.rem; xcb_format_next(&it))
        if (it.data->depth == s->root_depth && it.data->bits_per_pixel == 32) bits32 = true;
    if ((s->root_depth != 24 && s->root_depth != 32) || !bits32)
        throw ScreenCaptureError(Kind::unsupported, "The X screen has no 24-bit colour: it cannot be captured.");
    if (!imageSizeAllowed(area.width, area.height))
        throw ScreenCaptureError(Kind::unsupported, "The display is too large to capture.");
    const std::size_t bytes = stride() * static_cast<std::size_t>(area.height);
    if (c_->hasExtension(&xcb_shm_id)) {
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id >= 0) {
#if defined(__SANITIZE_THREAD__)
            // The runtime does not see shmat, nor glibc giving back freed memory without the interposed
            // munmap (a finished thread's stack): the segment can land where another thread's memory lay
            // (an encoder's pool), and its accesses here would be judged against that thread's old ones.
            // It does see mmap, which makes the range new memory written by this thread: the segment
            // takes the place of such a mapping. (Its annotation for new memory does nothing.)
            void* address = reinterpret_cast<void*>(-1);
            if (void* fresh = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                fresh != MAP_FAILED) {
                address = ::shmat(id, fresh, SHM_REMAP);
                if (address == reinterpret_cast<void*>(-1)) ::munmap(fresh, bytes);
            }
#else
            void* address = ::shmat(id, nullptr, 0);
#endif
            if (address != reinterpret_cast<void*>(-1)) {
                shmSegment_ = xcb_generate_id(c_->get());
                // A remote server cannot attach our memory: then plain GetImage it is.
                if (c_->check(xcb_shm_attach_checked(c_->get(), shmSegment_, static_cast<std::uint32_t>(id), 0))) {
                    shmAddress_ = address;
                } else {
                    ::shmdt(address);
                    shmSegment_ = 0;
                }
            }
            // Marked for removal now: it goes away with the last detach, also if this process dies.
            ::shmctl(id, IPC_RMID, nullptr);
        }
    }
    if (!shmAddress_) fallback_.assign(bytes, 0);
    if (!c_->isAlive()) throw ScreenCaptureError(Kind::serverLost, "The X server stopped answering.");
}

X11FrameGrabber::~X11FrameGrabber() {
    if (shmAddress_) {
        if (c_->isAlive()) {
            xcb_shm_detach(c_->get(), shmSegment_);
            xcb_flush(c_->get());
        }
        ::shmdt(shmAddress_);
    }
}

bool X11FrameGrabber::grab() {
    xcb_connection_t* c = c_->get();
    const auto x = static_cast<std::int16_t>(area_.x), y = static_cast<std::int16_t>(area_.y);
    const auto w = static_cast<std::uint16_t>(area_.width), h = static_cast<std::uint16_t>(area_.height);
    if (shmAddress_) {
        auto r = c_->reply<xcb_shm_get_image_reply_t>(
            xcb_shm_get_image(c, c_->root(), x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_, 0));
        return r != nullptr;
    }
    auto r = c_->reply<xcb_get_image_reply_t>(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, c_->root(), x, y, w, h, ~0u));
    if (!r) return false;
    const std::size_t bytes = std::min<std::size_t>(fallback_.size(), static_cast<std::size_t>(xcb_get_image_data_length(r.get())));
    std::memcpy(fallback_.data(), xcb_get_image_data(r.get()), bytes);
    return true;
}

void X11FrameGrabber::paintOut(const std::vector<DesktopRect>& screenRects) {
    std::uint8_t* base = pixels();
    for (const DesktopRect& s : screenRects) {
        const DesktopRect r = s.intersected(area_);
        if (r.isEmpty()) continue;
        for (int row = 0; row < r.height; ++row) {
            std::uint8_t* p = base + static_cast<std::size_t>(r.y - area_.y + row) * stride() +
                              static_cast<std::size_t>(r.x - area_.x) * 4;
            std::memset(p, 0, static_cast<std::size_t>(r.width) * 4);
        }
    }
}

void X11FrameGrabber::scaleInto(Image& out) {
    const std::uint8_t* src = pixels();
    if (out.width == area_.width && out.height == area_.height) {
        // The X server leaves the fourth byte undefined; ours is opaque alpha.
        for (int y = 0; y < out.height; ++y) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(src + stride() * static_cast<std::size_t>(y));
            auto* o = reinterpret_cast<std::uint32_t*>(out.row(y));
            for (int x = 0; x < out.width; ++x) o[x] = in[x] | 0xff000000u;
        }
        return;
    }
    // Shrinking by two or more: each output pixel is the average of the source pixels it covers, which
    // keeps thin text strokes readable. Smaller steps (and enlarging): bilinear. Written out here rather
    // than through libswscale, whose packed-RGB paths took hundreds of milliseconds for a 4K frame.
    if (scaleWidth_ != out.width || scaleHeight_ != out.height) prepareScale(out.width, out.height);
    const std::size_t srcStride = stride();
    if (boxScale_ && out.width * 2 == area_.width && out.height * 2 == area_.height) {
        // Exactly half (a 4K screen to 1080p): two rows at a time, pixel pairs, no tables.
        for (int oy = 0; oy < out.height; ++oy) {
            const std::uint8_t* a = src + srcStride * static_cast<std::size_t>(2 * oy);
            const std::uint8_t* b = a + srcStride;
            auto* o = reinterpret_cast<std::uint32_t*>(out.row(oy));
            for (int ox = 0; ox < out.width; ++ox, a += 8, b += 8) {
                const std::uint32_t blue = (a[0] + a[4] + b[0] + b[4] + 2u) >> 2;
                const std::uint32_t green = (a[1] + a[5] + b[1] + b[5] + 2u) >> 2;
                const std::uint32_t red = (a[2] + a[6] + b[2] + b[6] + 2u) >> 2;
                o[ox] = 0xff000000u | red << 16 | green << 8 | blue;
            }
        }
        return;
    }
    if (boxScale_) {
        for (int oy = 0; oy < out.height; ++oy) {
            const int y0 = rowStart_[static_cast<std::size_t>(oy)], y1 = rowStart_[static_cast<std::size_t>(oy) + 1];
            auto* o = reinterpret_cast<std::uint32_t*>(out.row(oy));
            for (int ox = 0; ox < out.width; ++ox) {
                const int x0 = columnStart_[static_cast<std::size_t>(ox)], x1 = columnStart_[static_cast<std::size_t>(ox) + 1];
                std::uint32_t b = 0, g = 0, r = 0;
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* p = src + srcStride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x0) * 4;
                    for (int x = x0; x < x1; ++x, p += 4) {
                        b += p[0];
                        g += p[1];
                        r += p[2];
                    }
                }
                const std::uint32_t n = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
                o[ox] = 0xff000000u | ((r + n / 2) / n) << 16 | ((g + n / 2) / n) << 8 | ((b + n / 2) / n);
            }
        }
        return;
    }
    for (int oy = 0; oy < out.height; ++oy) {
        const int y0 = rowStart_[static_cast<std::size_t>(oy)];
        const int y1 = std::min(y0 + 1, area_.height - 1);
        const std::uint32_t wy = rowWeight_[static_cast<std::size_t>(oy)];  // 0..256, weight of row y1
        const std::uint8_t* r0 = src + srcStride * static_cast<std::size_t>(y0);
        const std::uint8_t* r1 = src + srcStride * static_cast<std::size_t>(y1);
        auto* o = reinterpret_cast<std::uint32_t*>(out.row(oy));
        for (int ox = 0; ox < out.width; ++ox) {
            const int x0 = columnStart_[static_cast<std::size_t>(ox)];
            const int x1 = std::min(x0 + 1, area_.width - 1);
            const std::uint32_t wx = columnWeight_[static_cast<std::size_t>(ox)];
            std::uint32_t channels[3];
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t top = r0[x0 * 4 + c] * (256 - wx) + r0[x1 * 4 + c] * wx;
                const std::uint32_t bottom = r1[x0 * 4 + c] * (256 - wx) + r1[x1 * 4 + c] * wx;
                channels[c] = (top * (256 - wy) + bottom * wy + (1u << 15)) >> 16;
            }
            o[ox] = 0xff000000u | channels[2] << 16 | channels[1] << 8 | channels[0];
        }
    }
}

void X11FrameGrabber::prepareScale(int width, int height) {
    scaleWidth_ = width;
    scaleHeight_ = height;
    boxScale_ = width * 2 <= area_.width && height * 2 <= area_.height;
    columnStart_.assign(static_cast<std::size_t>(width) + 1, 0);
    rowStart_.assign(static_cast<std::size_t>(height) + 1, 0);
    columnWeight_.assign(static_cast<std::size_t>(width), 0);
    rowWeight_.assign(static_cast<std::size_t>(height), 0);
    auto plan = [&](int outSize, int inSize, std::vector<int>& start, std::vector<std::uint32_t>& weight) {
        for (int i = 0; i <= outSize; ++i) {
            if (boxScale_) {
                // The source pixels [start[i], start[i+1]) make output pixel i.
                start[static_cast<std::size_t>(i)] = static_cast<int>(std::int64_t(i) * inSize / outSize);
            } else if (i < outSize) {
                // Pixel centres: output centre i + 0.5 maps to source (i + 0.5) * in / out - 0.5.
                const double at = std::clamp((i + 0.5) * inSize / outSize - 0.5, 0.0, double(inSize - 1));
                start[static_cast<std::size_t>(i)] = static_cast<int>(at);
                weight[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(std::lround((at - int(at)) * 256));
            }
        }
    };
    plan(width, area_.width, columnStart_, columnWeight_);
    plan(height, area_.height, rowStart_, rowWeight_);
}

// ---------------------------------------------------------------------------------------------------------
// The stream

namespace {

// A set of a few dozen ids that keeps its memory from frame to frame (a hash set allocates a node for
// every insertion; with the handful of windows of a desktop a linear scan is as fast).
template <typename T>
class SmallSet {
  public:
    void clear() { items_.clear(); }
    void insert(T v) {
        if (!count(v)) items_.push_back(v);
    }
    std::size_t count(T v) const { return std::find(items_.begin(), items_.end(), v) != items_.end() ? 1 : 0; }
    std::size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    std::vector<T> items_;
};

struct WindowFacts {
    std::optional<pid_t> pid;
    xcb_window_t leader = 0;
    xcb_window_t transientFor = 0;
    xcb_window_t topLevel = 0;
    bool newlyExcluded = false;  // by the filter's question about windows that appeared later
};

class ShmScreenStream final : public X11ScreenStream {
  public:
    ShmScreenStream(std::string display, std::shared_ptr<DesktopEntryIndex> entries, const ContentFilter& filter,
                    const StreamConfiguration& configuration, StreamOutput callbacks, std::vector<xcb_window_t> known)
        : display_(std::move(display)),
          entries_(std::move(entries)),
          callbacks_(std::move(callbacks)),
          context_(std::make_unique<QObject>()),
          stopped_(std::make_shared<std::atomic<bool>>(true)) {
        pending_.filter = filter;
        pending_.configuration = configuration;
        pending_.knownWindows = std::move(known);
        pending_.generation = 1;
        validate(configuration);
    }
    ~ShmScreenStream() override { stop(); }

    void start() override {
        if (worker_.joinable()) return;
        auto c = XConnection::open(display_);
        DisplayID display;
        {
            UniqueLock lock(mutex_);
            display = pending_.filter.display;
        }
        std::optional<DesktopRect> area;
        for (const auto& d : listDisplays(*c))
            if (d.displayID == display) area = d.frame;
        if (!area) throw ScreenCaptureError(Kind::displayGone, "The display to capture is no longer connected.");
        auto grabber = std::make_unique<X11FrameGrabber>(c, *area);
        if (!c->hasExtension(&xcb_damage_id) || !c->hasExtension(&xcb_xfixes_id))
            throw ScreenCaptureError(Kind::unsupported, "The X server lacks the DAMAGE extension.");
        auto xf = c->reply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(c->get(), 5, 0));
        auto dv = c->reply<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c->get(), 1, 1));
        if (!xf || !dv) throw ScreenCaptureError(Kind::serverLost, "The X server stopped answering.");
        damage_ = xcb_generate_id(c->get());
        xcb_damage_create(c->get(), damage_, c->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        damageRegion_ = xcb_generate_id(c->get());
        xcb_xfixes_create_region(c->get(), damageRegion_, 0, nullptr);
        xcb_randr_select_input(c->get(), c->root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        if (!c->sync()) throw ScreenCaptureError(Kind::serverLost, "The X server stopped answering.");
        connection_ = c;
        grabber_ = std::move(grabber);
        inspector_ = std::make_unique<WindowInspector>(c, entries_);
        {
            UniqueLock lock(mutex_);
            stopRequested_ = false;
        }
        stopped_->store(false);
        worker_ = std::thread([this] { run(); });
    }

    void stop() override {
        stopped_->store(true);
        {
            UniqueLock lock(mutex_);
            stopRequested_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        grabber_.reset();
        inspector_.reset();
        connection_.reset();
    }

    void updateConfiguration(const StreamConfiguration& configuration) override {
        validate(configuration);
        {
            UniqueLock lock(mutex_);
            pending_.configuration = configuration;
            ++pending_.generation;
        }
        wake_.notify_all();
    }

    void updateContentFilter(const ContentFilter& filter) override {
        UniqueLock lock(mutex_);
        if (filter.display != pending_.filter.display)
            throw ScreenCaptureError(Kind::displayGone, "A running stream cannot change its display.");
        pending_.filter = filter;
        pending_.knownWindows.clear();
        pending_.filterChanged = true;
        ++pending_.generation;
        wake_.notify_all();
    }

  private:
    struct Settings {
        ContentFilter filter;
        StreamConfiguration configuration;
        std::vector<xcb_window_t> knownWindows;  // the clients that existed when the filter was made
        bool filterChanged = false;              // known from the client list at the next frame
        std::uint64_t generation = 0;
    };

    static void validate(const StreamConfiguration& c) {
        if (c.width <= 0 || c.height <= 0 || !imageSizeAllowed(c.width, c.height) || c.queueDepth < 1 ||
            c.queueDepth > 16 || c.minimumFrameInterval.count() < 0)
            throw ScreenCaptureError(Kind::unsupported, "The stream configuration is not usable.");
    }

    void fail(Kind kind, const std::string& message) {
        auto stopped = stopped_;
        auto report = callbacks_.onStoppedWithError;
        QMetaObject::invokeMethod(
            context_.get(),
            [stopped, report, kind, message] {
                if (!stopped->exchange(true) && report) report(ScreenCaptureError(kind, message));
            },
            Qt::QueuedConnection);
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> lastStart;
        bool delivered = false;  // a complete frame went out with the current settings
        std::uint64_t generation = 0;
        for (;;) {
            {
                UniqueLock lock(mutex_);
                const auto due = lastStart ? *lastStart + active_.configuration.minimumFrameInterval : Clock::now();
                wake_.wait_until(lock.native(), due, [&] {
                    mutex_.assertHeld();
                    return stopRequested_ || pending_.generation != generation;
                });
                if (stopRequested_) return;
                if (pending_.generation != generation) {
                    const bool sameOutput = generation != 0 &&
                                            pending_.configuration.width == active_.configuration.width &&
                                            pending_.configuration.height == active_.configuration.height &&
                                            !pending_.filterChanged;
                    active_ = pending_;
                    pending_.knownWindows.clear();
                    pending_.filterChanged = false;
                    generation = pending_.generation;
                    if (!sameOutput) delivered = false;
                    // The due time is worked out again with the new interval, counted from the last frame.
                    continue;
                }
                if (Clock::now() < due) continue;
            }
            lastStart = Clock::now();
            bool redo = false;
            if (!frame(delivered, generation, redo)) return;
            if (redo) lastStart.reset();
        }
    }

    // One tick: an idle frame when nothing was drawn, else grab, paint out, scale and deliver. False when
    // the stream has to end.
    bool frame(bool& delivered, std::uint64_t generation, bool& redo) {
        XConnection& c = *connection_;
        if (!handleScreenChanges()) return false;
        // Asked before the damage is read (reading it also clears it): while the consumer holds every frame
        // the tick is skipped with what was drawn still counted, so it goes out once a buffer is free. A
        // change drawn meanwhile on a screen that then stays still would otherwise never be delivered.
        std::shared_ptr<Image> slot = freeSlot();
        if (!slot) return true;
        bool drawn = true;
        if (delivered) {
            drawn = damagedSinceLastFrame();
        } else {
            // Start counting damage from this grab on.
            xcb_damage_subtract(c.get(), damage_, XCB_NONE, XCB_NONE);
        }
        if (!c.isAlive()) return lost();
        ScreenFrame out;
        out.display = active_.filter.display;
        out.capturedAt = BootClock::now();
        if (!drawn) {
            out.status = FrameStatus::idle;
            callbacks_.onFrame(out);
            return true;
        }

        // Windows that appeared since the last frame are judged first, outside the server grab below
        // (judging one reads desktop entries).
        inspector_->clientStacking(clients_);
        judgeNewClients(clients_);
        // The window list, the positions and the picture are taken with the server grabbed, so no window
        // can move, appear or be drawn between them: what is painted out is exactly where the excluded
        // windows were in this picture. The grab lasts one round of requests and one image copy.
        xcb_grab_server(c.get());
        const bool ok = collectStack() && grabber_->grab();
        xcb_ungrab_server(c.get());
        xcb_flush(c.get());
        if (!ok || !c.isAlive()) return lost();

        planPaintOut(stack_, grabber_->area(), paint_);
        grabber_->paintOut(paint_);
        grabber_->scaleInto(*slot);
        {
            // A filter changed while this frame was made: make it again under the new one.
            UniqueLock lock(mutex_);
            if (pending_.generation != generation) {
                // The damage that made this frame was read (and cleared) above: the frame made again must be
                // a complete one, also when only the interval changed.
                delivered = false;
                redo = true;
                return true;
            }
        }
        out.status = FrameStatus::complete;
        out.image = slot;
        delivered = true;
        callbacks_.onFrame(out);
        return true;
    }

    bool lost() {
        if (!stopRequested()) fail(Kind::serverLost, "The X server went away or stopped answering.");
        return false;
    }

    bool stopRequested() {
        UniqueLock lock(mutex_);
        return stopRequested_;
    }

    std::shared_ptr<Image> freeSlot() {
        const auto& cfg = active_.configuration;
        if (pool_.size() != static_cast<std::size_t>(cfg.queueDepth) || poolWidth_ != cfg.width ||
            poolHeight_ != cfg.height) {
            pool_.clear();
            for (int i = 0; i < cfg.queueDepth; ++i) pool_.push_back(std::make_shared<Image>(Image::make(cfg.width, cfg.height)));
            poolWidth_ = cfg.width;
            poolHeight_ = cfg.height;
        }
        for (auto& slot : pool_) {
            if (slot.use_count() == 1) {
                // Pairs with the release in the consumer's last reference drop: its reads of the pixels
                // happen before we overwrite them.
                std::atomic_thread_fence(std::memory_order_acquire);
                return slot;
            }
        }
        return nullptr;
    }

    bool damagedSinceLastFrame() {
        XConnection& c = *connection_;
        xcb_damage_subtract(c.get(), damage_, XCB_NONE, damageRegion_);
        auto r = c.reply<xcb_xfixes_fetch_region_reply_t>(xcb_xfixes_fetch_region(c.get(), damageRegion_));
        if (!r) return true;
        const DesktopRect area = grabber_->area();
        const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
        for (int i = 0, n = xcb_xfixes_fetch_region_rectangles_length(r.get()); i < n; ++i)
            if (!DesktopRect{rects[i].x, rects[i].y, rects[i].width, rects[i].height}.intersected(area).isEmpty())
                return true;
        return false;
    }

    // Drains the events of this connection; a changed monitor layout re-reads the display. False when the
    // display is gone.
    bool handleScreenChanges() {
        XConnection& c = *connection_;
        bool layoutChanged = false;
        const auto* randr = xcb_get_extension_data(c.get(), &xcb_randr_id);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c.get())) {
            const int type = e->response_type & 0x7f;
            if (randr && randr->present &&
                (type == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr->first_event + XCB_RANDR_NOTIFY))
                layoutChanged = true;
            std::free(e);
        }
        if (!layoutChanged) return true;
        std::optional<DesktopRect> area;
        for (const auto& d : listDisplays(c))
            if (d.displayID == active_.filter.display) area = d.frame;
        if (!c.isAlive()) return lost();
        if (!area) {
            if (!stopRequested()) fail(Kind::displayGone, "The captured display was disconnected.");
            return false;
        }
        if (*area != grabber_->area()) {
            try {
                grabber_ = std::make_unique<X11FrameGrabber>(connection_, *area);
            } catch (const ScreenCaptureError& e) {
                if (!stopRequested()) fail(e.kind(), e.what());
                return false;
            }
        }
        return true;
    }

    // The top-level windows bottom to top, each marked when it is to be painted out.
    bool collectStack() {
        XConnection& c = *connection_;
        stack_.clear();
        inspector_->clientStacking(clients_);
        const std::vector<xcb_window_t>& clients = clients_;

        auto tree = c.reply<xcb_query_tree_reply_t>(xcb_query_tree(c.get(), c.root()));
        if (!tree) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        attributeCookies_.clear();
        geometryCookies_.clear();
        topLevels_.clear();
        for (int i = 0; i < n; ++i) {
            attributeCookies_.push_back(xcb_get_window_attributes(c.get(), children[i]));
            geometryCookies_.push_back(xcb_get_geometry(c.get(), children[i]));
            topLevels_.insert(children[i]);
        }

        seen_.clear();
        for (xcb_window_t w : clients) {
            seen_.insert(w);
            WindowFacts& f = factsOf(w, /*client=*/true);
            // A frame that changed (the window manager reparented the window) is looked up again.
            if (!topLevels_.count(f.topLevel)) f.topLevel = inspector_->topLevel(w);
        }

        excludedClients_.clear();
        excludedPids_.clear();
        excludedLeaders_.clear();
        const pid_t own = ::getpid();
        for (xcb_window_t w : active_.filter.excludedWindows) excludedClients_.insert(w);
        for (xcb_window_t w : clients) {
            const WindowFacts& f = facts_[w];
            // A window that appeared while the server was about to be grabbed has not been judged yet:
            // it is left out of this frame to be safe, and judged before the next.
            const bool unjudged = active_.filter.excludeNewWindow && !known_.count(w) && !judged_.count(w);
            if (unjudged || f.newlyExcluded || (f.pid && *f.pid == own)) excludedClients_.insert(w);
        }
        // Dialogs of an excluded window are excluded with it, however deep.
        for (bool grew = true; grew;) {
            grew = false;
            for (xcb_window_t w : clients) {
                const WindowFacts& f = facts_[w];
                if (!excludedClients_.count(w) && f.transientFor && excludedClients_.count(f.transientFor)) {
                    excludedClients_.insert(w);
                    grew = true;
                }
            }
        }
        excludedTopLevels_.clear();
        for (xcb_window_t w : excludedClients_) {
            auto it = facts_.find(w);
            if (it == facts_.end()) {
                // An excluded window the client list does not hold (yet): find its frame all the same.
                it = facts_.emplace(w, lookUp(w, true)).first;
            }
            const WindowFacts& f = it->second;
            if (f.pid) excludedPids_.insert(*f.pid);
            excludedLeaders_.insert(f.leader ? f.leader : w);
            if (f.topLevel) excludedTopLevels_.insert(f.topLevel);
        }

        for (int i = 0; i < n; ++i) {
            auto a = c.reply<xcb_get_window_attributes_reply_t>(attributeCookies_[i]);
            auto g = c.reply<xcb_get_geometry_reply_t>(geometryCookies_[i]);
            if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            const xcb_window_t w = children[i];
            bool excluded = excludedTopLevels_.count(w) > 0;
            if (!excluded && a->override_redirect) {
                // Menus, tooltips and drop-downs: excluded with the window they belong to, or with any
                // excluded window of the same process or client leader.
                seen_.insert(w);
                const WindowFacts& f = factsOf(w, /*client=*/false);
                excluded = (f.transientFor && excludedClients_.count(f.transientFor)) ||
                           (f.pid && (excludedPids_.count(*f.pid) || *f.pid == own)) ||
                           (f.leader && excludedLeaders_.count(f.leader));
            }
            // Other override-redirect windows do not count as covering an excluded window: a compositing
            // manager's overlay is one of them and covers the whole screen. What they cover of an
            // excluded window is painted out with it.
            if (!excluded && a->override_redirect) continue;
            const int border = g->border_width;
            stack_.push_back({{g->x, g->y, g->width + 2 * border, g->height + 2 * border}, excluded});
        }
        // Forget windows that are gone, so a reused id is looked up afresh.
        if (facts_.size() > seen_.size() + 64) {
            for (auto it = facts_.begin(); it != facts_.end();) it = seen_.count(it->first) ? std::next(it) : facts_.erase(it);
        }
        return c.isAlive();
    }

    void judgeNewClients(const std::vector<xcb_window_t>& clients) {
        if (active_.filterChanged || !active_.knownWindows.empty() || !knownSet_) {
            // The clients that existed when the filter was made were judged by the engine; only later
            // ones are asked about.
            known_.clear();
            if (active_.filterChanged || active_.knownWindows.empty())
                known_.insert(clients.begin(), clients.end());
            else
                known_.insert(active_.knownWindows.begin(), active_.knownWindows.end());
            active_.knownWindows.clear();
            active_.filterChanged = false;
            knownSet_ = true;
            judged_.clear();
            for (auto& [w, f] : facts_) f.newlyExcluded = false;
        }
        if (!active_.filter.excludeNewWindow) return;
        for (xcb_window_t w : clients) {
            if (known_.count(w) || judged_.count(w)) continue;
            judged_.insert(w);
            factsOf(w, true).newlyExcluded = active_.filter.excludeNewWindow(inspector_->describe(w));
        }
    }

    WindowFacts& factsOf(xcb_window_t w, bool client) {
        auto it = facts_.find(w);
        if (it == facts_.end()) it = facts_.emplace(w, lookUp(w, client)).first;
        return it->second;
    }

    WindowFacts lookUp(xcb_window_t w, bool client) {
        WindowFacts f;
        f.pid = inspector_->processID(w);
        f.leader = inspector_->windowProperty(w, "WM_CLIENT_LEADER").value_or(0);
        f.transientFor = inspector_->windowProperty(w, "WM_TRANSIENT_FOR").value_or(0);
        f.topLevel = client ? inspector_->topLevel(w) : w;
        return f;
    }

    std::string display_;
    std::shared_ptr<DesktopEntryIndex> entries_;
    StreamOutput callbacks_;
    std::unique_ptr<QObject> context_;  // lives on the creating thread; stop errors are posted to it
    std::shared_ptr<std::atomic<bool>> stopped_;

    // What the engine's thread hands to the worker.
    Mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ GUARDED_BY(mutex_) = false;
    Settings pending_ GUARDED_BY(mutex_);

    // Worker-thread state (start() and stop() touch it only while no worker runs).
    std::thread worker_;
    Settings active_;
    std::shared_ptr<XConnection> connection_;
    std::unique_ptr<X11FrameGrabber> grabber_;
    std::unique_ptr<WindowInspector> inspector_;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t damageRegion_ = 0;
    std::vector<std::shared_ptr<Image>> pool_;
    int poolWidth_ = 0, poolHeight_ = 0;
    std::vector<StackedWindow> stack_;
    std::vector<DesktopRect> paint_;
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies_;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies_;
    std::unordered_map<xcb_window_t, WindowFacts> facts_;
    std::unordered_set<xcb_window_t> known_, judged_;
    SmallSet<xcb_window_t> seen_, excludedClients_, excludedLeaders_, excludedTopLevels_, topLevels_;
    SmallSet<pid_t> excludedPids_;
    std::vector<xcb_window_t> clients_;
    bool knownSet_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The service

X11ScreenCaptureService::X11ScreenCaptureService(std::shared_ptr<DesktopEntryIndex> entries, std::string display)
    : display_(std::move(display)),
      c_(XConnection::open(display_)),
      entries_(entries ? std::move(entries) : std::make_shared<DesktopEntryIndex>()) {}

ShareableContent X11ScreenCaptureService::shareableContent(bool onScreenOnly) {
    if (!c_->isAlive()) {
        // A server restarted under the same name is worth one more try.
        auto fresh = XConnection::tryOpen(display_);
        if (!fresh) throw ScreenCaptureError(Kind::serverLost, "The X server went away or stopped answering.");
        c_ = fresh;
    }
    ShareableContent content;
    content.displays = listDisplays(*c_);
    WindowInspector inspector(c_, entries_);
    auto clients = inspector.clientStacking();
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        ShareableWindow w = inspector.describe(*it);
        if (onScreenOnly && !w.isOnScreen) continue;
        content.windows.push_back(std::move(w));
    }
    if (!c_->isAlive()) throw ScreenCaptureError(Kind::serverLost, "The X server went away or stopped answering.");
    return content;
}

std::optional<DesktopRect> X11ScreenCaptureService::displayFrame(DisplayID display) {
    if (!c_->isAlive()) return std::nullopt;
    for (const auto& d : listDisplays(*c_))
        if (d.displayID == display) return d.frame;
    return std::nullopt;
}

std::unique_ptr<X11ScreenStream> X11ScreenCaptureService::makeStream(const ContentFilter& filter,
                                                                    const StreamConfiguration& configuration,
                                                                    StreamOutput callbacks) {
    // The windows that exist now were in the engine's content when it made the filter; the stream asks
    // the filter only about windows that appear later.
    std::vector<xcb_window_t> known;
    if (c_->isAlive()) known = WindowInspector(c_, entries_).clientStacking();
    return std::make_unique<ShmScreenStream>(display_, entries_, filter, configuration, std::move(callbacks),
                                             std::move(known));
}

}  // namespace tavorin::platform::x11
