#include "showcase/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <string>
#include <utility>

#include "showcase/WebScreenshotRenderer.h"

namespace tavorin::showcase {

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void fail(int code, const std::string& description) {
    throw RenderError(VideoWriter::kErrorDomain, code, description);
}

}  // namespace

struct VideoWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<VideoFrameConverter> converter;  // for pictures appended unconverted
    VideoFrame own;
    bool headerWritten = false;
    bool finished = false;

    ~State() {
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Writes every packet the encoder has ready; the loop ends when the encoder wants more input or has
    // nothing left, so it never spins.
    void drain(int errorCode, const std::string& what) {
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) fail(errorCode, what + ": " + avError(got));
            // Each packet lasts one frame; the duration is set in the encoder's time base before both are
            // rescaled to the stream's, or the muxer guesses the last frame's length.
            packet->duration = 1;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (written < 0) fail(errorCode, what + ": " + avError(written));
        }
    }
};

VideoWriter::VideoWriter(const std::filesystem::path& file, const Settings& settings)
    : state_(std::make_unique<State>()), settings_(settings) {
    State& s = *state_;
    const std::string path = file.string();
    if (avformat_alloc_output_context2(&s.format, nullptr, "mp4", path.c_str()) < 0 || !s.format)
        fail(cannotAddInput, "Cannot add video input");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) fail(cannotAddInput, "Cannot add video input: this FFmpeg has no libx264 encoder");
    s.stream = avformat_new_stream(s.format, nullptr);
    s.encoder = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    if (!s.stream || !s.encoder || !s.packet) fail(cannotAddInput, "Cannot add video input");

    AVCodecContext* e = s.encoder;
    e->width = settings.width;
    e->height = settings.height;
    e->time_base = AVRational{1, settings.framesPerSecond};
    e->framerate = AVRational{settings.framesPerSecond, 1};
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->bit_rate = settings.averageBitRate;
    e->rc_max_rate = settings.averageBitRate * 3 / 2;
    e->rc_buffer_size = settings.averageBitRate * 2;
    e->profile = FF_PROFILE_H264_HIGH;
    e->color_primaries = AVCOL_PRI_BT709;
    e->color_trc = AVCOL_TRC_BT709;
    e->colorspace = AVCOL_SPC_BT709;
    e->color_range = AVCOL_RANGE_MPEG;
    e->sample_aspect_ratio = AVRational{1, 1};
    // MP4 keeps the parameter sets in its header, not in the stream.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(e->priv_data, "preset", settings.preset, 0);
    av_opt_set(e->priv_data, "profile", "high", 0);
    // The profile option only caps what x264 uses; the fastest presets turn off CABAC and the 8×8
    // transform and would write Constrained Baseline. Both on make every preset's stream High profile.
    av_opt_set(e->priv_data, "x264-params", "cabac=1:8x8dct=1", 0);
    if (const int opened = avcodec_open2(e, codec, nullptr); opened < 0)
        fail(cannotAddInput, "Cannot add video input: " + avError(opened));
    if (const int copied = avcodec_parameters_from_context(s.stream->codecpar, e); copied < 0)
        fail(cannotAddInput, "Cannot add video input: " + avError(copied));
    s.stream->time_base = e->time_base;
    s.stream->avg_frame_rate = e->framerate;
    s.stream->r_frame_rate = e->framerate;

    s.converter = std::make_unique<VideoFrameConverter>(settings);

    if (const int opened = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE); opened < 0)
        fail(cannotStart, "Cannot start writing " + path + ": " + avError(opened));
    AVDictionary* options = nullptr;
    // The index goes to the front so players can start before the whole file has arrived.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    if (header < 0) fail(cannotStart, "Cannot start writing " + path + ": " + avError(header));
    s.headerWritten = true;
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::append(const QImage& picture) {
    state_->converter->convert(picture, state_->own, frames_);
    append(state_->own);
}

void VideoWriter::append(VideoFrame& picture) {
    State& s = *state_;
    const std::string what = "Failed appending frame " + std::to_string(frames_);
    if (s.finished) fail(appendFailed, what + ": the video is already finished");
    AVFrame* frame = picture.frame_;
    if (!frame || frame->width != settings_.width || frame->height != settings_.height || frame->format != s.encoder->pix_fmt)
        fail(appendFailed, what + ": the frame was not converted for this video");
    frame->pts = frames_;
    if (const int sent = avcodec_send_frame(s.encoder, frame); sent < 0) fail(appendFailed, what + ": " + avError(sent));
    s.drain(appendFailed, what);
    ++frames_;
}

void VideoWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    s.finished = true;
    const std::string what = "The video writer failed while finishing";
    if (const int sent = avcodec_send_frame(s.encoder, nullptr); sent < 0) fail(finishFailed, what + ": " + avError(sent));
    s.drain(finishFailed, what);
    if (const int trailer = av_write_trailer(s.format); trailer < 0) fail(finishFailed, what + ": " + avError(trailer));
    if (const int closed = avio_closep(&s.format->pb); closed < 0) fail(finishFailed, what + ": " + avError(closed));
}

VideoFrame::~VideoFrame() { av_frame_free(&frame_); }

VideoFrame::VideoFrame(VideoFrame&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}

VideoFrame& VideoFrame::operator=(VideoFrame&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        frame_ = std::exchange(other.frame_, nullptr);
    }
    return *this;
}

VideoFrameConverter::VideoFrameConverter(const VideoWriter::Settings& settings) : settings_(settings) {
    // Full chroma interpolation is left off: from RGB to 4:2:0 at the same size it gives the same bytes
    // and costs a quarter of the conversion.
    scaler_ = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scaler_) fail(VideoWriter::cannotAddInput, "Cannot add video input: no colour converter");
    // Full-range RGB in, BT.709 limited-range YUV out, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
}

VideoFrameConverter::~VideoFrameConverter() { sws_freeContext(scaler_); }

void VideoFrameConverter::convert(const QImage& picture, VideoFrame& into, int index) {
    const std::string what = "Failed appending frame " + std::to_string(index);
    if (picture.width() != settings_.width || picture.height() != settings_.height)
        fail(VideoWriter::appendFailed, what + ": the picture is " + std::to_string(picture.width()) + " × " +
                                            std::to_string(picture.height()));
    if (!into.frame_) {
        AVFrame* frame = av_frame_alloc();
        if (!frame) fail(VideoWriter::appendFailed, what + ": out of memory");
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = settings_.width;
        frame->height = settings_.height;
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_MPEG;
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            fail(VideoWriter::appendFailed, what + ": out of memory");
        }
        into.frame_ = frame;
    }
    // QImage's 32-bit formats are BGRA in memory on little-endian machines; alpha is ignored (the stage
    // is opaque).
    const QImage source = picture.format() == QImage::Format_ARGB32_Premultiplied ||
                                  picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) fail(VideoWriter::appendFailed, what);
    // The encoder may still hold the frame's last picture; then this gives the frame memory of its own.
    if (av_frame_make_writable(into.frame_) < 0) fail(VideoWriter::appendFailed, what);
    const uint8_t* planes[1] = {source.constBits()};
    const int strides[1] = {static_cast<int>(source.bytesPerLine())};
    sws_scale(scaler_, planes, strides, 0, source.height(), into.frame_->data, into.frame_->linesize);
}

}  // namespace tavorin::showcase
