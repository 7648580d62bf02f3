#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/Image.h"
#include "util/ThreadSafety.h"
#include "util/Executor.h"

// One screen stream from PipeWire (libpipewire-0.3): the video node a desktop portal shared, consumed as
// shared-memory BGRx/BGRA (or RGBx/RGBA) buffers. The compositor sends a buffer only when the screen was
// redrawn, so an arriving buffer is the change signal: between buffers nothing changed.
//
// Frames leave at most once per interval, on this object's delivery thread: the newest picture when a
// buffer came since the last frame (scaled to the configured size, opaque BGRA), else an idle tick with no
// picture. Threads: construct, start, stop, set* and destroy on one thread (the main thread); callbacks
// on the delivery thread (frames) and the PipeWire thread (onStopped), never after stop() returned.
// Errors: start() throws std::runtime_error when PipeWire cannot be reached; a stream that fails later
// reports through onStopped, once.
namespace tavorin::platform::wayland {

struct VideoFrame {
    std::shared_ptr<const Image> image;  // null for an idle tick
    BootClock::time_point capturedAt{};  // when the newest buffer arrived (idle: the tick)
};

struct VideoStreamCallbacks {
    std::function<void(const VideoFrame&)> onFrame;
    // Each redraw the compositor sent (a buffer taken), on the PipeWire thread: the change signal. Must
    // return at once.
    std::function<void()> onBuffer;
    // The stream ended by itself: the remote closed (the session was revoked) or the node went away.
    std::function<void(const std::string& reason)> onStopped;
    // On the delivery thread, just before a picture leaves in onFrame: the last chance to change its
    // pixels (windows that must not be seen are painted out here). May be empty.
    std::function<void(Image&)> beforeDelivery;
};

class PipeWireVideoStream {
  public:
    // `remoteFd`: a PipeWire remote (from the portal's OpenPipeWireRemote); ownership passes here.
    // `nodeID`: the shared node. `width`/`height`: the delivered frame size (0: the source's own).
    PipeWireVideoStream(int remoteFd, std::uint32_t nodeID, int width, int height,
                        std::chrono::nanoseconds minimumFrameInterval, int queueDepth, VideoStreamCallbacks callbacks);
    ~PipeWireVideoStream();  // stops first
    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    void start();
    void stop();
    // Take effect from the next frame.
    void setOutputSize(int width, int height);
    void setMinimumFrameInterval(std::chrono::nanoseconds interval);

    // The source's size once the format is agreed (0 before).
    std::pair<int, int> sourceSize() const;
    // Buffers received so far (the compositor's redraws that reached us).
    std::uint64_t buffersReceived() const;

  private:
    struct PipeWire;
    friend struct PipeWire;
    void deliveryLoop(std::stop_token stop);
    // PipeWire thread: a new picture (rows of 4-byte pixels; `rgbOrder`: R first).
    void takeBuffer(const std::uint8_t* data, int width, int height, int stride, bool rgbOrder);
    void reportStopped(const std::string& reason);

    std::unique_ptr<PipeWire> pw_;
    VideoStreamCallbacks callbacks_;
    const int queueDepth_;

    mutable Mutex mutex_;
    std::condition_variable_any wake_;
    Image latest_ GUARDED_BY(mutex_);                  // the newest buffer, as the source sent it (BGRA)
    bool latestFresh_ GUARDED_BY(mutex_) = false;      // not yet delivered
    BootClock::time_point latestAt_ GUARDED_BY(mutex_){};
    int outWidth_ GUARDED_BY(mutex_) = 0;
    int outHeight_ GUARDED_BY(mutex_) = 0;
    std::chrono::nanoseconds interval_ GUARDED_BY(mutex_);
    std::uint64_t buffers_ GUARDED_BY(mutex_) = 0;
    bool stoppedReported_ GUARDED_BY(mutex_) = false;
    bool running_ GUARDED_BY(mutex_) = false;
    std::jthread delivery_;
};

}  // namespace tavorin::platform::wayland
