/*
 * Encodes test sound and pictures through FFmpeg's send and receive calls: a frame goes into an
 * encoder, then packets are taken out until none is ready, and a null frame at the end flushes
 * what was held back. MakeMp2 joins the raw packets into a string, while WriteMovieFile hands its
 * packets to a muxer that interleaves video and sound. MakeTone builds sample vectors in the
 * interleaved layout both of them read.
 */
#include "support/MediaWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

struct CContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct CFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void Drain(AVCodecContext* context, AVPacket* packet, std::string& out) {
    // A nonzero result ends the loop; "needs more input" and "fully flushed" are both normal here.
    while (avcodec_receive_packet(context, packet) == 0) {
        out.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
        av_packet_unref(packet);
    }
}

} // namespace

std::string MakeMp2(int rate, int channels, const std::vector<int16_t>& samples) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!codec) throw std::runtime_error("no MP2 encoder");
    std::unique_ptr<AVCodecContext, CContextFree> context(avcodec_alloc_context3(codec));
    context->bit_rate = 128000;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->sample_rate = rate;
    av_channel_layout_default(&context->ch_layout, channels);
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw std::runtime_error("the MP2 encoder does not open");
    std::unique_ptr<AVFrame, CFrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, CPacketFree> packet(av_packet_alloc());
    // frame_size is set by avcodec_open2, so the frame can only be sized after it: 1152 samples
    // per channel for layer II.
    frame->nb_samples = context->frame_size;
    frame->format = context->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("no frame buffer");
    std::string out;
    const size_t perFrame = static_cast<size_t>(context->frame_size) * static_cast<size_t>(channels);
    for (size_t at = 0; at < samples.size(); at += perFrame) {
        // The encoder may still hold a reference to the buffer sent last; this gives the frame one
        // of its own before it is overwritten.
        av_frame_make_writable(frame.get());
        auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
        // The last frame is filled up with silence. With 2000 mono samples and 1152 a frame, the
        // second frame gets 848 samples and 304 zeros.
        for (size_t i = 0; i < perFrame; ++i) data[i] = at + i < samples.size() ? samples[at + i] : 0;
        avcodec_send_frame(context.get(), frame.get());
        Drain(context.get(), packet.get(), out);
    }
    avcodec_send_frame(context.get(), nullptr);
    Drain(context.get(), packet.get(), out);
    return out;
}

void WriteMovieFile(const std::string& path, int width, int height, int frames, int framesPerSecond,
                    uint32_t (*colourOf)(int frame), const SMovieSound* sound) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "nut", path.c_str()) < 0)
        throw std::runtime_error("no NUT muxer");
    // Closes the file, if it was opened, before freeing the context that holds it; this also runs
    // when a later step throws.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(format, [](AVFormatContext* f) {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!codec) throw std::runtime_error("no FFV1 encoder");
    std::unique_ptr<AVCodecContext, CContextFree> context(avcodec_alloc_context3(codec));
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_BGR0;
    context->time_base = AVRational{1, framesPerSecond};
    context->framerate = AVRational{framesPerSecond, 1};
    // Has to be set before avcodec_open2, since the encoder makes its global header while opening.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw std::runtime_error("the FFV1 encoder does not open");
    AVStream* stream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(stream->codecpar, context.get());
    stream->time_base = context->time_base;
    stream->avg_frame_rate = context->framerate;
    AVStream* soundStream = nullptr;
    std::unique_ptr<AVCodecContext, CContextFree> soundContext;
    if (sound) {
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        if (!pcm) throw std::runtime_error("no PCM encoder");
        soundContext.reset(avcodec_alloc_context3(pcm));
        soundContext->sample_fmt = AV_SAMPLE_FMT_S16;
        soundContext->sample_rate = sound->rate;
        soundContext->time_base = AVRational{1, sound->rate};
        av_channel_layout_default(&soundContext->ch_layout, sound->channels);
        if (avcodec_open2(soundContext.get(), pcm, nullptr) < 0)
            throw std::runtime_error("the PCM encoder does not open");
        soundStream = avformat_new_stream(format, nullptr);
        avcodec_parameters_from_context(soundStream->codecpar, soundContext.get());
        soundStream->time_base = soundContext->time_base;
    }
    // The streams have to exist before the header is written. avformat_write_header may also
    // replace a stream's time base, which is why packets are rescaled from the encoder's.
    if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(format, nullptr) < 0)
        throw std::runtime_error("the movie file cannot be written");
    std::unique_ptr<AVFrame, CFrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, CPacketFree> packet(av_packet_alloc());
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    auto write = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, so it can be filled again
            // without an unref.
            av_interleaved_write_frame(format, packet.get());
        }
    };
    // The sound of frame i's time span goes out before the frame.
    size_t soundWritten = 0;
    // Sends the samples from soundWritten up to upTo, both counted per channel, and stops at the
    // end of the track. At 22050 Hz and 25 frames a second each video frame brings 882: frame 0
    // sends 0 to 881, frame 1 sends 882 to 1763.
    auto writeSound = [&](size_t upTo) {
        if (!sound) return;
        const auto channels = static_cast<size_t>(sound->channels);
        const size_t until = std::min(sound->samples.size() / channels, upTo);
        if (until <= soundWritten) return;
        std::unique_ptr<AVFrame, CFrameFree> chunk(av_frame_alloc());
        chunk->format = AV_SAMPLE_FMT_S16;
        chunk->sample_rate = sound->rate;
        chunk->nb_samples = static_cast<int>(until - soundWritten);
        av_channel_layout_copy(&chunk->ch_layout, &soundContext->ch_layout);
        av_frame_get_buffer(chunk.get(), 0);
        std::copy_n(sound->samples.begin() + static_cast<ptrdiff_t>(soundWritten * channels),
                    (until - soundWritten) * channels, reinterpret_cast<int16_t*>(chunk->data[0]));
        // The encoder's time base is 1/rate, so a sample's index is its time stamp.
        chunk->pts = static_cast<int64_t>(soundWritten);
        soundWritten = until;
        avcodec_send_frame(soundContext.get(), chunk.get());
        while (avcodec_receive_packet(soundContext.get(), packet.get()) == 0) {
            av_packet_rescale_ts(packet.get(), soundContext->time_base, soundStream->time_base);
            packet->stream_index = soundStream->index;
            av_interleaved_write_frame(format, packet.get());
        }
    };
    for (int i = 0; i < frames; ++i) {
        if (sound)
            writeSound(static_cast<size_t>(i + 1) * static_cast<size_t>(sound->rate / framesPerSecond));
        av_frame_make_writable(frame.get());
        const uint32_t colour = colourOf(i);
        for (int y = 0; y < height; ++y) {
            // linesize may be larger than 4 * width because of alignment, so rows are found
            // through it.
            uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            for (int x = 0; x < width; ++x) {
                // BGR0 stores blue first: 0x112233 becomes the bytes 33, 22, 11, 00.
                row[4 * x] = colour & 0xFF;
                row[4 * x + 1] = colour >> 8 & 0xFF;
                row[4 * x + 2] = colour >> 16 & 0xFF;
                row[4 * x + 3] = 0;
            }
        }
        frame->pts = i;
        avcodec_send_frame(context.get(), frame.get());
        write();
    }
    // rate / framesPerSecond is rounded down, 918 for 22050 / 24, so samples can remain after the
    // last frame, as they do when the track outlasts the picture; SIZE_MAX sends them all.
    writeSound(SIZE_MAX);
    avcodec_send_frame(context.get(), nullptr);
    write();
    av_write_trailer(format);
}

std::vector<int16_t> MakeTone(int rate, int channels, int frequency, int amplitude, int frames) {
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        // The product is worked out in double from the left, so frequency * i cannot overflow an
        // int. At rate 8000, frequency 1000 and amplitude 1000, samples 0 to 2 are 0, 707 and
        // 1000. The amplitude must stay within 32767 to fit the sample type.
        const double value = amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate);
        for (int c = 0; c < channels; ++c) samples.push_back(static_cast<int16_t>(std::lrint(value)));
    }
    return samples;
}
