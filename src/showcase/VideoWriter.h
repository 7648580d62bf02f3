#pragma once

// An H.264 (High profile) MP4 writer fed with one picture per frame: libavformat's MP4 muxer over
// libx264, BGRA pictures converted by libswscale into YUV 4:2:0 frames tagged BT.709 limited range.
//
// Threads: one writer belongs to one thread. Every call returns once its work is done; nothing waits on
// another thread. The colour conversion can be done ahead on other threads: a VideoFrameConverter per
// thread turns drawn pictures into VideoFrames that the writer's thread then appends in order.
// Errors: RenderError of domain "DemoVideoRenderer" (codes below); the file is left as the muxer wrote
// it, so callers write to a temporary file and rename it on success.

#include <QImage>

#include <filesystem>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace tavorin::showcase {

class VideoFrame;

class VideoWriter {
  public:
    static constexpr const char* kErrorDomain = "DemoVideoRenderer";
    // 1: the encoder or the stream cannot be set up; 2: the file cannot be started; 3: a frame cannot be
    // converted or encoded; 4: finishing the file fails.
    enum ErrorCode { cannotAddInput = 1, cannotStart = 2, appendFailed = 3, finishFailed = 4 };

    struct Settings {
        int width = 1920;
        int height = 1080;
        int framesPerSecond = 60;
        int averageBitRate = 10'000'000;
        // libx264's speed preset: the file's format is the same whichever is chosen. On the demo's frames
        // (flat interface pictures, small moves) superfast decodes as close to the drawn pictures as
        // veryfast (44–46 dB, within 0.3 dB at every frame measured) with less encoding work.
        const char* preset = "superfast";
    };

    // Opens `file` (created or truncated) and writes the header.
    VideoWriter(const std::filesystem::path& file, const Settings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Appends the next frame (presentation time = frames appended so far / rate). The picture must be
    // width × height; any QImage format is accepted (32-bit BGRA is used without a copy).
    void append(const QImage& picture);
    // The same for a picture converted ahead (by a converter of the same settings).
    void append(VideoFrame& frame);
    // Flushes the encoder and writes the trailer; no frame may follow.
    void finish();

    int framesAppended() const { return frames_; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    Settings settings_;
    int frames_ = 0;
};

// One picture in the encoder's layout (YUV 4:2:0, BT.709 limited range); empty until converted into.
// Move-only; its memory is reused by every conversion into it.
class VideoFrame {
  public:
    VideoFrame() = default;
    ~VideoFrame();
    VideoFrame(VideoFrame&& other) noexcept;
    VideoFrame& operator=(VideoFrame&& other) noexcept;

  private:
    friend class VideoWriter;
    friend class VideoFrameConverter;
    AVFrame* frame_ = nullptr;
};

// Converts drawn pictures for a writer of the same settings. One converter belongs to one thread.
class VideoFrameConverter {
  public:
    explicit VideoFrameConverter(const VideoWriter::Settings& settings);
    ~VideoFrameConverter();
    VideoFrameConverter(const VideoFrameConverter&) = delete;
    VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;

    // `picture` (width × height, any QImage format) into `frame`. `index` names the frame in errors
    // (code 3, "Failed appending frame <index>").
    void convert(const QImage& picture, VideoFrame& frame, int index);

  private:
    VideoWriter::Settings settings_;
    SwsContext* scaler_ = nullptr;
};

}  // namespace tavorin::showcase
