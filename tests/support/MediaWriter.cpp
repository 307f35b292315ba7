#include "support/MediaWriter.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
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
    frame->nb_samples = context->frame_size;
    frame->format = context->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("no frame buffer");
    std::string out;
    const size_t perFrame = static_cast<size_t>(context->frame_size) * static_cast<size_t>(channels);
    for (size_t at = 0; at < samples.size(); at += perFrame) {
        av_frame_make_writable(frame.get());
        auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
        for (size_t i = 0; i < perFrame; ++i) data[i] = at + i < samples.size() ? samples[at + i] : 0;
        avcodec_send_frame(context.get(), frame.get());
        Drain(context.get(), packet.get(), out);
    }
    avcodec_send_frame(context.get(), nullptr);
    Drain(context.get(), packet.get(), out);
    return out;
}

std::vector<int16_t> MakeTone(int rate, int channels, int frequency, int amplitude, int frames) {
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate);
        for (int c = 0; c < channels; ++c) samples.push_back(static_cast<int16_t>(std::lrint(value)));
    }
    return samples;
}
