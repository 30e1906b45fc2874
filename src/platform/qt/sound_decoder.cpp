#include "platform/qt/sound_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "core/log.h"

namespace tavrik::platform::qt {

namespace {

constexpr const char* kDecoderLog = "tavrik::platform::audio";
constexpr int kIoBufferSize = 32 * 1024;
constexpr const char* kCannotOpen = "无法打开声音文件";
constexpr const char* kUnknownFormat = "无法识别声音格式";
constexpr const char* kCannotDecode = "无法解码声音";
// FFmpeg's names of the containers of WAV, MP3 and WMA files.
constexpr const char* kContainers = "wav,mp3,asf";
// The most ID3v2 tags a sound file may begin with.
constexpr int kMostTags = 16;

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Logs FFmpeg's view of a failure and gives the message for the user.
Error av_failure(const DecodeJob& job, const char* what, int code, const char* message) {
    log::warn(kDecoderLog, what, {{"sound", job.input.name}, {"error", av_text(code)}});
    return Error(message);
}

// The sound's bytes, read for FFmpeg through its custom input: from a file descriptor
// or from memory. Every read is a sign of life of the decoder; a retired decoder's
// reads end at once. ID3v2 tags at the start (an MP3's title, cover picture and the like)
// are skipped: FFmpeg would read a cover picture of any size into memory.
class Reader final {
public:
    Reader(const DecodeJob& job) : job_(job) {}
    ~Reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Result<> open() {
        if (job_.input.bytes) {
            size_ = std::int64_t(job_.input.bytes->size());
        } else {
            // Not blocking: a FIFO put where the file was opens at once (and is refused
            // below) instead of waiting for a writer.
            fd_ = ::open(job_.input.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            struct stat info {};
            if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
                return fail(Error(kCannotOpen).caused_by(job_.input.name));
            }
            size_ = info.st_size;
        }
        return skip_id3v2_tags();
    }

    int read(std::uint8_t* data, int size) {
        if (!job_.buffer->current(job_.turn.decoder)) return AVERROR_EXIT;
        const std::int64_t n = read_at(position_, data, size);
        if (n < 0) return AVERROR(errno);
        job_.buffer->mark_progress(job_.turn.decoder);
        if (n == 0) return AVERROR_EOF;
        position_ += n;
        return int(n);
    }

    std::int64_t seek(std::int64_t offset, int whence) {
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size_ - start_;
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += position_ - start_;
                break;
            case SEEK_END:
                offset += size_ - start_;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        position_ = start_ + offset;
        return offset;
    }

    bool retired() const { return !job_.buffer->current(job_.turn.decoder); }
    // Back to the start of the sound's container, for opening it anew.
    void rewind() { position_ = start_; }

private:
    // Up to `size` bytes from `offset` of the file; -1 (errno set) on an error.
    std::int64_t read_at(std::int64_t offset, std::uint8_t* data, std::int64_t size) const {
        if (job_.input.bytes) {
            const std::int64_t n = std::clamp<std::int64_t>(size_ - offset, 0, size);
            std::memcpy(data, job_.input.bytes->data() + offset, std::size_t(n));
            return n;
        }
        std::int64_t n = 0;
        do {
            n = ::pread(fd_, data, std::size_t(size), offset);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    // Moves the start past the ID3v2 tags the file begins with: each is a 10-byte header
    // ("ID3", version, flags, a 28-bit size in four 7-bit bytes), the size's bytes, and
    // 10 more when the flags announce a footer.
    Result<> skip_id3v2_tags() {
        for (int tags = 0;; ++tags) {
            // A decoder given up on stops here too.
            if (retired()) return {};
            std::uint8_t header[10];
            if (read_at(start_, header, sizeof header) != std::int64_t(sizeof header)) return {};
            const bool tag = header[0] == 'I' && header[1] == 'D' && header[2] == '3' && header[3] != 0xff &&
                             header[4] != 0xff && ((header[6] | header[7] | header[8] | header[9]) & 0x80) == 0;
            if (!tag) return {};
            // A sound file has a tag or two; one that has tag after tag (millions of empty
            // ones fit in a file the program takes) is no sound file.
            if (tags == kMostTags) {
                log::warn(kDecoderLog, "sound file begins with too many ID3v2 tags",
                          {{"sound", job_.input.name}, {"tags", std::to_string(tags)}});
                return fail(kUnknownFormat);
            }
            job_.buffer->mark_progress(job_.turn.decoder);
            const std::int64_t body = std::int64_t(header[6]) << 21 | std::int64_t(header[7]) << 14 |
                                      std::int64_t(header[8]) << 7 | std::int64_t(header[9]);
            const std::int64_t end = start_ + 10 + body + ((header[5] & 0x10) != 0 ? 10 : 0);
            if (end >= size_) return {};  // a tag and nothing after it: let FFmpeg tell what it is
            start_ = end;
            position_ = start_;
        }
    }

    const DecodeJob& job_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::int64_t start_ = 0;  // in the file: where the sound's container begins
    std::int64_t position_ = 0;
};

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct IoCloser {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct ResamplerCloser {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

AVChannelLayout layout_of(const AVChannelLayout& layout) {
    AVChannelLayout copy{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0) {
        av_channel_layout_default(&copy, std::max(layout.nb_channels, 1));
    } else {
        av_channel_layout_copy(&copy, &layout);
    }
    return copy;
}

// Turns decoded frames into chunks of output PCM and hands them to the buffer,
// dropping everything before the turn's starting frame.
class Output final {
public:
    Output(const DecodeJob& job, int channels) : job_(job), channels_(channels) {}
    ~Output() { av_channel_layout_uninit(&in_layout_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Where the next converted frame lies in the sound, once the first decoded frame told it.
    void place(std::int64_t frame) {
        if (position_ < 0) position_ = frame;
    }
    bool placed() const { return position_ >= 0; }

    // False when the decoder is to stop (retired, or a failure that is already reported).
    bool convert(const AVFrame* frame) {
        if (!configure(frame)) return false;
        return take(frame->extended_data, frame->nb_samples);
    }
    // At the end: what the resampler still holds, then the last partial chunk.
    bool flush() {
        if (resampler_ && !take(nullptr, 0)) return false;
        return pending_.empty() || hand_over();
    }

private:
    bool configure(const AVFrame* frame) {
        AVChannelLayout layout = layout_of(frame->ch_layout);
        const bool same = resampler_ && frame->format == in_format_ && frame->sample_rate == in_rate_ &&
                          av_channel_layout_compare(&layout, &in_layout_) == 0;
        if (same) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        av_channel_layout_uninit(&in_layout_);
        in_layout_ = layout;
        in_format_ = frame->format;
        in_rate_ = frame->sample_rate;
        AVChannelLayout out{};
        av_channel_layout_default(&out, channels_);
        SwrContext* resampler = nullptr;
        int code = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, kOutputRate, &in_layout_,
                                       AVSampleFormat(in_format_), in_rate_, 0, nullptr);
        av_channel_layout_uninit(&out);
        resampler_.reset(resampler);
        if (code >= 0) code = swr_init(resampler_.get());
        if (code < 0) {
            job_.buffer->fail(job_.turn.decoder, av_failure(job_, "cannot convert sound", code, kCannotDecode));
            return false;
        }
        return true;
    }

    bool take(std::uint8_t* const* data, int samples) {
        const int room = swr_get_out_samples(resampler_.get(), samples);
        if (room <= 0) return true;
        converted_.resize(std::size_t(room) * std::size_t(channels_));
        auto* out = reinterpret_cast<std::uint8_t*>(converted_.data());
        const int frames = swr_convert(resampler_.get(), &out, room, const_cast<const std::uint8_t**>(data), samples);
        if (frames < 0) {
            job_.buffer->fail(job_.turn.decoder, av_failure(job_, "cannot convert sound", frames, kCannotDecode));
            return false;
        }
        place(0);  // the resampler's remainder of a sound that gave no frame
        const std::int64_t skip = std::clamp<std::int64_t>(job_.turn.from_frame - position_, 0, frames);
        // Sound decoded to be dropped (before the place a decoder that took over goes on
        // from) hands nothing over, yet is a sign of life.
        if (skip > 0) job_.buffer->mark_progress(job_.turn.decoder);
        position_ += frames;
        const auto* begin = reinterpret_cast<const char*>(converted_.data() + skip * channels_);
        const auto* end = reinterpret_cast<const char*>(converted_.data() + std::size_t(frames) * channels_);
        pending_.insert(pending_.end(), begin, end);
        const std::size_t chunk_bytes = std::size_t(kChunkFrames) * 2 * std::size_t(channels_);
        return pending_.size() < chunk_bytes || hand_over();
    }

    bool hand_over() {
        if (job_.stall_before_chunk == chunks_) {
            job_.buffer->wait_retired(job_.turn.decoder);
            return false;
        }
        ++chunks_;
        std::vector<char> chunk;
        chunk.swap(pending_);
        return job_.buffer->push(job_.turn.decoder, std::move(chunk));
    }

    const DecodeJob& job_;
    const int channels_;
    std::unique_ptr<SwrContext, ResamplerCloser> resampler_;
    AVChannelLayout in_layout_{};
    int in_format_ = -1;
    int in_rate_ = 0;
    std::vector<std::int16_t> converted_;
    std::vector<char> pending_;
    std::int64_t position_ = -1;  // in output frames
    int chunks_ = 0;
};

// An opened container: its input, its demuxer, and the sound's stream and decoder.
struct Container {
    std::unique_ptr<AVIOContext, IoCloser> io;  // freed after the demuxer
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    int index = -1;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
};

// Opens the container from the start of the reader. An error of a retired decoder is
// nullopt: it ends quietly.
Result<std::optional<Container>> open_container(const DecodeJob& job, Reader& reader) {
    reader.rewind();
    Container opened;
    auto* io_buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (io_buffer == nullptr) return fail(kCannotDecode);
    opened.io.reset(avio_alloc_context(
        io_buffer, kIoBufferSize, 0, &reader,
        [](void* opaque, std::uint8_t* data, int size) { return static_cast<Reader*>(opaque)->read(data, size); },
        nullptr,
        [](void* opaque, std::int64_t offset, int whence) {
            return static_cast<Reader*>(opaque)->seek(offset, whence);
        }));
    if (!opened.io) {
        av_free(io_buffer);
        return fail(kCannotDecode);
    }
    AVFormatContext* opening = avformat_alloc_context();
    if (opening == nullptr) return fail(kCannotDecode);
    opening->pb = opened.io.get();
    opening->flags |= AVFMT_FLAG_CUSTOM_IO;
    opening->interrupt_callback = {
        .callback = [](void* opaque) { return int(static_cast<Reader*>(opaque)->retired()); },
        .opaque = &reader,
    };
    // A sound file is read as one of the three containers the program takes, and opens
    // nothing else: a playlist or a manifest (whatever its name) is refused instead of
    // making FFmpeg fetch what it names.
    opening->format_whitelist = av_strdup(kContainers);
    opening->io_open = [](AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); };
    if (opening->format_whitelist == nullptr) {
        avformat_free_context(opening);
        return fail(kCannotDecode);
    }
    // On failure the context is freed by the call itself.
    int code = avformat_open_input(&opening, job.input.name.c_str(), nullptr, nullptr);
    if (code < 0) {
        if (reader.retired()) return std::optional<Container>();
        return fail(av_failure(job, "cannot open sound", code, kUnknownFormat));
    }
    opened.format.reset(opening);
    AVFormatContext* format = opened.format.get();
    // Everything but sound (a cover picture, say) is skipped, and never decoded: as a
    // stream of data without a codec it needs no analysis either.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* other = format->streams[i];
        if (other->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) continue;
        other->discard = AVDISCARD_ALL;
        other->codecpar->codec_type = AVMEDIA_TYPE_DATA;
        other->codecpar->codec_id = AV_CODEC_ID_NONE;
    }
    if ((code = avformat_find_stream_info(format, nullptr)) < 0) {
        if (reader.retired()) return std::optional<Container>();
        return fail(av_failure(job, "cannot read sound format", code, kUnknownFormat));
    }
    const AVCodec* codec = nullptr;
    opened.index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (opened.index == AVERROR_STREAM_NOT_FOUND) return fail(kNoSoundInFile);
    if (opened.index < 0 || codec == nullptr) {
        return fail(av_failure(job, "no decoder for sound", opened.index, kUnknownFormat));
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != opened.index) format->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVStream* stream = format->streams[opened.index];
    opened.decoder.reset(avcodec_alloc_context3(codec));
    if (!opened.decoder) return fail(kCannotDecode);
    code = avcodec_parameters_to_context(opened.decoder.get(), stream->codecpar);
    opened.decoder->pkt_timebase = stream->time_base;
    if (code >= 0) code = avcodec_open2(opened.decoder.get(), codec, nullptr);
    if (code < 0) return fail(av_failure(job, "cannot open sound decoder", code, kCannotDecode));
    return std::optional<Container>(std::move(opened));
}

Result<> decode(const DecodeJob& job) {
    Reader reader(job);
    if (auto opened = reader.open(); !opened) return opened;
    auto container = open_container(job, reader);
    if (!container) return fail(container.error());
    if (!*container) return {};
    Container* opened = &**container;
    AVStream* stream = opened->format->streams[opened->index];

    const int channels =
        job.turn.channels > 0 ? job.turn.channels : (opened->decoder->ch_layout.nb_channels == 1 ? 1 : 2);
    job.buffer->set_channels(job.turn.decoder, channels);
    Output output(job, channels);
    // A decoder that takes over seeks to where the last one stopped. When the container
    // cannot seek, it starts over: it opens the container anew, decodes from the start
    // and drops what lies before (a failed seek may leave the demuxer anywhere).
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    bool sought = false;
    // A second early: a container without an index (an MP3) is sought by an estimate that
    // may land past the place asked for, and what lies between would be lost; what comes
    // before the place is decoded and dropped.
    const std::int64_t early = std::max<std::int64_t>(0, job.turn.from_frame - kOutputRate);
    if (job.turn.from_frame > 0) {
        const std::int64_t target = start + av_rescale_q(early, {1, kOutputRate}, stream->time_base);
        sought = !job.seek_fails &&
                 avformat_seek_file(opened->format.get(), opened->index, INT64_MIN, target, target, 0) >= 0;
        if (sought) {
            avcodec_flush_buffers(opened->decoder.get());
        } else {
            container = open_container(job, reader);
            if (!container) return fail(container.error());
            if (!*container) return {};
            opened = &**container;
            stream = opened->format->streams[opened->index];
        }
    }
    AVFormatContext* const format = opened->format.get();
    AVCodecContext* const decoder = opened->decoder.get();
    const int index = opened->index;
    int code = 0;

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) return fail(kCannotDecode);
    int undecodable = 0;
    // False when the decoder is to stop.
    const auto receive = [&]() -> Result<bool> {
        for (;;) {
            code = avcodec_receive_frame(decoder, frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
            if (code == AVERROR_INVALIDDATA) {
                ++undecodable;
                return true;
            }
            if (code < 0) return fail(av_failure(job, "cannot decode sound", code, kCannotDecode));
            if (!output.placed()) {
                const std::int64_t pts = frame->best_effort_timestamp;
                if (!sought) {
                    output.place(0);
                } else if (pts == AV_NOPTS_VALUE) {
                    output.place(early);
                } else {
                    output.place(av_rescale_q(pts - start, stream->time_base, {1, kOutputRate}));
                }
            }
            const bool go_on = output.convert(frame.get());
            av_frame_unref(frame.get());
            if (!go_on) return false;
        }
    };
    for (;;) {
        code = av_read_frame(format, packet.get());
        if (code == AVERROR_EXIT || reader.retired()) return {};
        if (code == AVERROR_EOF || (code < 0 && format->pb->eof_reached)) break;
        if (code < 0) return fail(av_failure(job, "cannot read sound", code, kCannotDecode));
        if (packet->stream_index == index) {
            code = avcodec_send_packet(decoder, packet.get());
            av_packet_unref(packet.get());
            if (code == AVERROR_INVALIDDATA) {
                ++undecodable;
            } else if (code < 0 && code != AVERROR(EAGAIN)) {
                return fail(av_failure(job, "cannot decode sound", code, kCannotDecode));
            }
            auto going = receive();
            if (!going) return fail(going.error());
            if (!*going) return {};
        } else {
            av_packet_unref(packet.get());
        }
    }
    avcodec_send_packet(decoder, nullptr);
    auto going = receive();
    if (!going) return fail(going.error());
    if (!*going || !output.flush()) return {};
    if (undecodable > 0) {
        log::warn(kDecoderLog, "sound has parts that cannot be decoded",
                  {{"sound", job.input.name}, {"packets", std::to_string(undecodable)}});
    }
    job.buffer->finish(job.turn.decoder);
    return {};
}

}  // namespace

void decode_sound(const DecodeJob& job) {
    ::pthread_setname_np(::pthread_self(), "tavrik-decode");
    static std::once_flag quiet;
    // FFmpeg's own messages would go to standard error; failures are logged here instead.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    try {
        if (auto decoded = decode(job); !decoded) job.buffer->fail(job.turn.decoder, decoded.error());
    } catch (const std::exception& error) {
        log::warn(kDecoderLog, "sound decoding failed", {{"sound", job.input.name}, {"error", error.what()}});
        job.buffer->fail(job.turn.decoder, Error(kCannotDecode));
    }
    job.buffer->end(job.turn.decoder);
}

}  // namespace tavrik::platform::qt
