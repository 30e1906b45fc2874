/*
 * Turns a tone sequence into an encoded audio file on disk, and can then put a tag holding a
 * picture in front of such a file. Samples are computed one frame at a time, sent to the encoder,
 * and the packets that come out are passed to the muxer, which writes the file. The FFmpeg objects
 * sit in unique_ptrs with their own deleters, so an early return at any step releases what was
 * opened so far. Encoding reports failure through its Result, while the tagging step throws.
 */
#include "encode_sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavrik::test {

namespace {

struct OutputCloser {
    void operator()(AVFormatContext* format) const {
        // avformat_free_context does not close the file, so it is closed first. pb is still null
        // when encoding stopped before avio_open.
        if (format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
    }
};
struct EncoderCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct EncodedPacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ToneFrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

Error av_error(const std::string& what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Error(what + ": " + text);
}

// Writes one value into a frame of any of the sample formats encoders take.
void put_sample(AVFrame* frame, int index, int channel, int channels, double value) {
    // Planar formats keep one array per channel and packed ones interleave the channels in a
    // single array. Sample 3 of channel 1 in stereo is data[1][3] when planar and data[0][3 * 2 +
    // 1], that is data[0][7], when packed.
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int plane = planar ? channel : 0;
    const int at = planar ? index : index * channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(frame->data[plane])[at] = float(value);
            break;
        case AV_SAMPLE_FMT_S16:
            // The value must lie in -1.0 to 1.0, or the rounded result does not fit the integer:
            // 1.0 gives 32767, 0.5 gives 16384 and -1.0 gives -32767.
            reinterpret_cast<std::int16_t*>(frame->data[plane])[at] = std::int16_t(std::lround(value * 32767.0));
            break;
        case AV_SAMPLE_FMT_S32:
            reinterpret_cast<std::int32_t*>(frame->data[plane])[at] = std::int32_t(std::lround(value * 2147483647.0));
            break;
        default:
            break;
    }
}

}  // namespace

Result<> encode_sound(const std::filesystem::path& path, const ToneSequence& tones) {
    const std::string extension = path.extension().string();
    // The match is exact and case-sensitive, so ".MP3" gets no encoder. An unknown extension and
    // an encoder this FFmpeg build lacks both end in the same error below.
    const char* name = extension == ".mp3" ? "libmp3lame" : extension == ".wma" ? "wmav2" : nullptr;
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (codec == nullptr) return fail("no encoder for " + path.string());
    AVFormatContext* opening = nullptr;
    // With no format given, FFmpeg picks the container from the file name.
    int code = avformat_alloc_output_context2(&opening, nullptr, nullptr, path.c_str());
    if (code < 0) return fail(av_error("no container for " + path.string(), code));
    std::unique_ptr<AVFormatContext, OutputCloser> format(opening);
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    std::unique_ptr<AVCodecContext, EncoderCloser> encoder(avcodec_alloc_context3(codec));
    if (stream == nullptr || !encoder) return fail("out of memory");
    encoder->sample_rate = tones.rate;
    av_channel_layout_default(&encoder->ch_layout, tones.channels);
    encoder->sample_fmt = codec->sample_fmts[0];
    encoder->bit_rate = 128000;
    // One tick is one sample, which is why a frame's pts below is simply the index of its first
    // sample.
    encoder->time_base = {1, tones.rate};
    // This must be set before avcodec_open2, because the encoder prepares its global header while
    // opening.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((code = avcodec_open2(encoder.get(), codec, nullptr)) < 0) return fail(av_error("cannot open encoder", code));
    avcodec_parameters_from_context(stream->codecpar, encoder.get());
    // This is only a request: avformat_write_header may replace it with a time base the container
    // prefers, so drain() converts each packet's timestamps.
    stream->time_base = encoder->time_base;
    code = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (code < 0) return fail(av_error("cannot create", code));
    if ((code = avformat_write_header(format.get(), nullptr)) < 0) return fail(av_error("cannot write header", code));

    std::unique_ptr<AVPacket, EncodedPacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, ToneFrameCloser> frame(av_frame_alloc());
    // Moves every packet the encoder has ready into the file. EAGAIN means it wants more input and
    // EOF that it has been flushed, so both count as success. The write call takes over the
    // packet's data and leaves the packet blank for the next round.
    const auto drain = [&]() -> Result<> {
        for (;;) {
            code = avcodec_receive_packet(encoder.get(), packet.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
            if (code < 0) return fail(av_error("cannot encode", code));
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if ((code = av_interleaved_write_frame(format.get(), packet.get())) < 0) {
                return fail(av_error("cannot write", code));
            }
        }
    };
    // Encoders that accept any frame length report 0, and then 1024 samples are used.
    const int frame_size = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    for (std::int64_t start = 0; start < tones.frames(); start += frame_size) {
        // The encoder may still hold a reference to the previous buffer, so each round lets go of
        // it and allocates a new one. Unref also resets the fields, hence they are all filled in
        // again.
        av_frame_unref(frame.get());
        frame->nb_samples = frame_size;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = tones.rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        if ((code = av_frame_get_buffer(frame.get(), 0)) < 0) return fail(av_error("out of memory", code));
        for (int i = 0; i < frame_size; ++i) {
            // The last frame is padded with silence to full length. With 2500 samples and frames
            // of 1152, the third starts at 2304 and holds 196 samples of tone and 956 zeros.
            const double value = start + i < tones.frames() ? tones.sample(start + i) : 0.0;
            for (int c = 0; c < tones.channels; ++c) put_sample(frame.get(), i, c, tones.channels, value);
        }
        frame->pts = start;
        if ((code = avcodec_send_frame(encoder.get(), frame.get())) < 0) return fail(av_error("cannot encode", code));
        if (auto drained = drain(); !drained) return drained;
    }
    // A null frame tells the encoder that the input has ended, so the drain after it also gets the
    // packets held back until then. The trailer must come after them.
    avcodec_send_frame(encoder.get(), nullptr);
    if (auto drained = drain(); !drained) return drained;
    if ((code = av_write_trailer(format.get())) < 0) return fail(av_error("cannot finish", code));
    return {};
}

void add_cover_picture(const std::filesystem::path& path, const std::string& mime, const std::string& picture) {
    std::string sound;
    {
        // The inner scope closes the input before the same path is opened again and truncated.
        std::ifstream in(path, std::ios::binary);
        sound.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // APIC: text encoding (ISO-8859-1), MIME type, picture type (3: front cover), empty
    // description, the picture.
    const std::string body = std::string(1, '\0') + mime + '\0' + '\x03' + '\0' + picture;
    // Frame sizes in ID3v2.3 use all eight bits of each byte: 300 becomes 00 00 01 2c.
    const auto big_endian = [](std::size_t value) {
        return std::string{char(value >> 24), char(value >> 16 & 0xff), char(value >> 8 & 0xff), char(value & 0xff)};
    };
    // The size counts the body alone, without the frame's ten-byte header; the two zero bytes are
    // the frame's flags.
    const std::string frame = "APIC" + big_endian(body.size()) + std::string(2, '\0') + body;
    // The tag's size in four bytes of seven bits.
    const std::size_t size = frame.size();
    // The explicit length 6 keeps the zero bytes, at which a plain C string would end. A size of
    // 300 is written as 00 00 02 2c, since 2 * 128 + 44 = 300, and it leaves out the tag's own
    // ten-byte header.
    const std::string tag = std::string("ID3\x03\x00\x00", 6) + char(size >> 21 & 0x7f) + char(size >> 14 & 0x7f) +
                            char(size >> 7 & 0x7f) + char(size & 0x7f) + frame;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << tag << sound;
    // Flushing before the check brings out errors of buffered writes; a failed open shows up here
    // too.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavrik::test
