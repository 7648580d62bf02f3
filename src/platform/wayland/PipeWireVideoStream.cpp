#include "platform/wayland/PipeWireVideoStream.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>

extern "C" {
#include <libswscale/swscale.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
}

namespace tavorin::platform::wayland {

// Everything of libpipewire: one thread loop per stream, so a stuck stream blocks nobody else.
struct PipeWireVideoStream::PipeWire {
    PipeWireVideoStream* owner = nullptr;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    spa_video_info_raw format{};
    bool haveFormat = false;
    int fd = -1;
    std::uint32_t node = 0;

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWire*>(data);
        if (!param || id != SPA_PARAM_Format) return;
        spa_video_info info{};
        if (spa_format_parse(param, &info.media_type, &info.media_subtype) < 0) return;
        if (info.media_type != SPA_MEDIA_TYPE_video || info.media_subtype != SPA_MEDIA_SUBTYPE_raw) return;
        if (spa_format_video_raw_parse(param, &info.info.raw) < 0) return;
        self->format = info.info.raw;
        self->haveFormat = true;
        // Shared memory only: the pixels are read on the CPU. A header with the buffer's flags comes along
        // so that a corrupted buffer can be told apart.
        std::uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream, params, 2);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<PipeWire*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->owner->reportStopped(error ? error : "the screen stream failed");
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            self->owner->reportStopped("the screen stream was disconnected");
    }

    static void onProcess(void* data) {
        auto* self = static_cast<PipeWire*>(data);
        // Only the newest buffer matters: hand older ones straight back.
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            if (newest) pw_stream_queue_buffer(self->stream, newest);
            newest = b;
        }
        if (!newest) return;
        spa_buffer* buf = newest->buffer;
        const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
        if (!corrupted && self->haveFormat && buf->n_datas > 0) {
            const spa_data& d = buf->datas[0];
            const spa_chunk* chunk = d.chunk;
            const int width = static_cast<int>(self->format.size.width);
            const int height = static_cast<int>(self->format.size.height);
            const int stride = chunk && chunk->stride > 0 ? chunk->stride : width * 4;
            const bool sized = chunk && chunk->size > 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
            if (d.data && sized && width > 0 && height > 0 && imageSizeAllowed(width, height) &&
                static_cast<std::uint64_t>(chunk->offset) + std::uint64_t(stride) * (height - 1) + std::uint64_t(width) * 4 <=
                    d.maxsize) {
                const auto* pixels = static_cast<const std::uint8_t*>(d.data) + chunk->offset;
                const bool rgb = self->format.format == SPA_VIDEO_FORMAT_RGBx || self->format.format == SPA_VIDEO_FORMAT_RGBA;
                self->owner->takeBuffer(pixels, width, height, stride, rgb);
            }
        }
        pw_stream_queue_buffer(self->stream, newest);
    }

    static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<PipeWire*>(data);
        // The remote itself failed (-EPIPE: the portal closed it, as on a revoked session).
        if (id == PW_ID_CORE && res == -EPIPE) self->owner->reportStopped(message ? message : "PipeWire went away");
    }

    // The shared node going away is the end of sharing (the person stopped it, the session was revoked);
    // the stream itself may only pause then.
    static void onGlobalRemoved(void* data, std::uint32_t id) {
        auto* self = static_cast<PipeWire*>(data);
        if (id == self->node) self->owner->reportStopped("the shared screen was closed");
    }

    static const pw_registry_events& registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = &onGlobalRemoved;
            return e;
        }();
        return events;
    }

    static const pw_stream_events& streamEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &onStateChanged;
            e.param_changed = &onParamChanged;
            e.process = &onProcess;
            return e;
        }();
        return events;
    }

    static const pw_core_events& coreEvents() {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &onCoreError;
            return e;
        }();
        return events;
    }
};

namespace {

// Scales opaque BGRA (or RGBA) rows into `out`, area-averaged when shrinking.
void scaleInto(const Image& source, Image& out) {
    if (source.width == out.width && source.height == out.height) {
        for (int y = 0; y < out.height; ++y) std::memcpy(out.row(y), source.row(y), std::size_t(out.width) * 4);
        return;
    }
    SwsContext* sws = sws_getContext(source.width, source.height, AV_PIX_FMT_BGRA, out.width, out.height,
                                     AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
    if (!sws) return;
    const std::uint8_t* src[1] = {source.pixels.data()};
    const int srcStride[1] = {static_cast<int>(source.stride)};
    std::uint8_t* dst[1] = {out.pixels.data()};
    const int dstStride[1] = {static_cast<int>(out.stride)};
    sws_scale(sws, src, srcStride, 0, source.height, dst, dstStride);
    sws_freeContext(sws);
}

}  // namespace

PipeWireVideoStream::PipeWireVideoStream(int remoteFd, std::uint32_t nodeID, int width, int height,
                                         std::chrono::nanoseconds minimumFrameInterval, int queueDepth,
                                         VideoStreamCallbacks callbacks)
    : pw_(std::make_unique<PipeWire>()), callbacks_(std::move(callbacks)), queueDepth_(std::max(queueDepth, 1)),
      interval_(minimumFrameInterval) {
    pw_->owner = this;
    pw_->fd = remoteFd;
    pw_->node = nodeID;
    outWidth_ = width;
    outHeight_ = height;
}

PipeWireVideoStream::~PipeWireVideoStream() {
    stop();
    if (pw_->fd >= 0) ::close(pw_->fd);
}

void PipeWireVideoStream::start() {
    {
        UniqueLock lock(mutex_);
        if (running_) return;
        // Running from before the stream connects: PipeWire's thread may report its end as soon as the
        // loop is unlocked, and an end that came before this flag was set would go unreported.
        running_ = true;
        stoppedReported_ = false;
    }
    pw_init(nullptr, nullptr);
    pw_->loop = pw_thread_loop_new("tavorin-screen", nullptr);
    if (!pw_->loop) {
        stop();
        throw std::runtime_error("PipeWire: no thread loop");
    }
    pw_->context = pw_context_new(pw_thread_loop_get_loop(pw_->loop), nullptr, 0);
    if (!pw_->context || pw_thread_loop_start(pw_->loop) < 0) {
        stop();
        throw std::runtime_error("PipeWire: no context");
    }
    pw_thread_loop_lock(pw_->loop);
    // pw_context_connect_fd owns the descriptor from here, whether it succeeds or not.
    const int fd = pw_->fd;
    pw_->fd = -1;
    pw_->core = pw_context_connect_fd(pw_->context, fd, nullptr, 0);
    if (!pw_->core) {
        pw_thread_loop_unlock(pw_->loop);
        stop();
        throw std::runtime_error("PipeWire: the screen-sharing remote does not answer");
    }
    pw_core_add_listener(pw_->core, &pw_->coreListener, &PipeWire::coreEvents(), pw_.get());
    pw_->registry = pw_core_get_registry(pw_->core, PW_VERSION_REGISTRY, 0);
    if (pw_->registry) pw_registry_add_listener(pw_->registry, &pw_->registryListener, &PipeWire::registryEvents(), pw_.get());
    pw_->stream = pw_stream_new(pw_->core, "Tavorin screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(pw_->stream, &pw_->streamListener, &PipeWire::streamEvents(), pw_.get());

    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_rectangle defSize = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                        maxSize = SPA_RECTANGLE(kMaxImageSide, kMaxImageSide);
    // At most ten redraws a second reach us: frames leave far less often, so more would be copied and dropped.
    const spa_fraction defRate = SPA_FRACTION(10, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(10, 1);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    const int connected = pw_stream_connect(
        pw_->stream, PW_DIRECTION_INPUT, pw_->node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(pw_->loop);
    if (connected < 0) {
        stop();
        throw std::runtime_error("PipeWire: cannot connect to the shared screen");
    }
    delivery_ = std::jthread([this](std::stop_token stop) { deliveryLoop(stop); });
}

void PipeWireVideoStream::stop() {
    if (delivery_.joinable()) {
        delivery_.request_stop();
        wake_.notify_all();
        delivery_.join();
    }
    if (pw_->loop) {
        pw_thread_loop_lock(pw_->loop);
        if (pw_->stream) {
            spa_hook_remove(&pw_->streamListener);
            pw_stream_disconnect(pw_->stream);
            pw_stream_destroy(pw_->stream);
            pw_->stream = nullptr;
        }
        if (pw_->registry) {
            spa_hook_remove(&pw_->registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(pw_->registry));
            pw_->registry = nullptr;
        }
        if (pw_->core) {
            spa_hook_remove(&pw_->coreListener);
            pw_core_disconnect(pw_->core);
            pw_->core = nullptr;
        }
        pw_thread_loop_unlock(pw_->loop);
        pw_thread_loop_stop(pw_->loop);
        if (pw_->context) pw_context_destroy(pw_->context);
        pw_->context = nullptr;
        pw_thread_loop_destroy(pw_->loop);
        pw_->loop = nullptr;
    }
    UniqueLock lock(mutex_);
    stoppedReported_ = true;  // nothing is reported once stop() returned
    running_ = false;
}

void PipeWireVideoStream::setOutputSize(int width, int height) {
    UniqueLock lock(mutex_);
    outWidth_ = width;
    outHeight_ = height;
}

void PipeWireVideoStream::setMinimumFrameInterval(std::chrono::nanoseconds interval) {
    {
        UniqueLock lock(mutex_);
        interval_ = interval;
    }
    wake_.notify_all();
}

std::pair<int, int> PipeWireVideoStream::sourceSize() const {
    UniqueLock lock(mutex_);
    return {latest_.width, latest_.height};
}

std::uint64_t PipeWireVideoStream::buffersReceived() const {
    UniqueLock lock(mutex_);
    return buffers_;
}

void PipeWireVideoStream::takeBuffer(const std::uint8_t* data, int width, int height, int stride, bool rgbOrder) {
    {
        UniqueLock lock(mutex_);
        if (latest_.width != width || latest_.height != height) latest_ = Image::make(width, height);
        if (latest_.isEmpty()) return;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = data + std::size_t(y) * stride;
            std::uint8_t* dst = latest_.row(y);
            if (rgbOrder) {
                for (int x = 0; x < width; ++x, src += 4, dst += 4) {
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                    dst[3] = 255;
                }
            } else {
                std::memcpy(dst, src, std::size_t(width) * 4);
                // BGRx leaves the fourth byte undefined: the screen is opaque.
                for (int x = 0; x < width; ++x) dst[x * 4 + 3] = 255;
            }
        }
        latestFresh_ = true;
        latestAt_ = BootClock::now();
        ++buffers_;
    }
    wake_.notify_all();
    if (callbacks_.onBuffer) callbacks_.onBuffer();
}

void PipeWireVideoStream::reportStopped(const std::string& reason) {
    {
        UniqueLock lock(mutex_);
        if (stoppedReported_ || !running_) return;
        stoppedReported_ = true;
    }
    if (callbacks_.onStopped) callbacks_.onStopped(reason);
}

void PipeWireVideoStream::deliveryLoop(std::stop_token stop) {
    std::vector<std::shared_ptr<Image>> pool;
    std::optional<BootClock::time_point> last;  // the last tick
    UniqueLock lock(mutex_);
    while (!stop.stop_requested()) {
        // One frame per interval: the newest picture when a buffer came since the last frame, else an idle
        // tick. A buffer that comes early waits for the interval's end. The interval is counted from the last
        // tick with the interval in force now: a shorter one (the engine's burst after input) applies at
        // once instead of after the longer one it replaces has run out.
        const std::chrono::nanoseconds interval = interval_;
        const auto next = last ? *last + interval : BootClock::now();
        wake_.wait_until(lock.native(), stop, next, [&] {
            mutex_.assertHeld();
            return interval_ != interval || (latestFresh_ && BootClock::now() >= next);
        });
        if (stop.stop_requested()) break;
        if (interval_ != interval) continue;
        const auto now = BootClock::now();
        if (now < next) continue;
        last = now;
        VideoFrame frame;
        if (latestFresh_) {
            const int w = outWidth_ > 0 ? outWidth_ : latest_.width;
            const int h = outHeight_ > 0 ? outHeight_ : latest_.height;
            std::shared_ptr<Image> slot;
            for (auto& candidate : pool)
                if (candidate.use_count() == 1) slot = candidate;
            if (!slot && static_cast<int>(pool.size()) < queueDepth_) pool.push_back(slot = std::make_shared<Image>());
            // Every slot is still held by the consumer: skip this tick and keep the picture for the next.
            if (!slot) continue;
            if (slot->width != w || slot->height != h) *slot = Image::make(w, h);
            if (slot->isEmpty()) continue;
            scaleInto(latest_, *slot);
            if (callbacks_.beforeDelivery) callbacks_.beforeDelivery(*slot);
            latestFresh_ = false;
            frame.image = slot;
            frame.capturedAt = latestAt_;
        } else {
            frame.capturedAt = now;
        }
        lock.unlock();
        if (callbacks_.onFrame) callbacks_.onFrame(frame);
        lock.lock();
    }
}

}  // namespace tavorin::platform::wayland
