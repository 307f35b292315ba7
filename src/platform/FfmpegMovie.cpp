/*
 * Plays a movie file through FFmpeg: one reader demuxes the file and decodes pictures, a second
 * resamples the sound into the mixer, and CFfmpegMovie adds frame numbers, pacing and conversion
 * to a surface. Sound packets are decoded as the search for the next picture passes them, so sound
 * is queued as far as the file has been read. Opening decodes all pictures once to count them and
 * then starts the file over. A player calls DecodeFrame, then CopyToSurface, stays on the picture
 * while Wait is true, and moves on with NextFrame.
 */
#include "platform/FfmpegMovie.h"

#include <algorithm>
#include <cmath>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/GfxDevice.h"
#include "platform/SoundDevice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace {

// The FFmpeg layout of a surface format, or none when frames cannot be written into it.
AVPixelFormat SurfaceLayout(EPixelFormat format) {
    switch (format) {
    case EPixelFormat::X8R8G8B8:
    case EPixelFormat::A8R8G8B8:
        return AV_PIX_FMT_BGRA;
    case EPixelFormat::R8G8B8:
        return AV_PIX_FMT_BGR24;
    case EPixelFormat::R5G6B5:
        return AV_PIX_FMT_RGB565LE;
    case EPixelFormat::X1R5G5B5:
    case EPixelFormat::A1R5G5B5:
        return AV_PIX_FMT_RGB555LE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Decodes a movie's sound and hands it to the mixer's movie input, resampled to the
// mixer's rate and layout.
class CSoundReader {
public:
    ~CSoundReader() { Close(); }

    // False when the stream's sound cannot be decoded; the movie then plays silent.
    bool Open(const AVStream& stream, CSoundMixer& mixer) {
        Close();
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        if (!codec) return false;
        m_codec = avcodec_alloc_context3(codec);
        // From here on each failure goes through Fail, which releases whatever has been allocated
        // so far.
        if (!m_codec || avcodec_parameters_to_context(m_codec, stream.codecpar) < 0 ||
            avcodec_open2(m_codec, codec, nullptr) < 0 || m_codec->sample_rate <= 0 ||
            m_codec->ch_layout.nb_channels <= 0)
            return Fail();
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, kMixerChannels);
        const int made =
            swr_alloc_set_opts2(&m_resampler, &stereo, AV_SAMPLE_FMT_S16, kMixerRate, &m_codec->ch_layout,
                                m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&stereo);
        if (made < 0) return Fail();
        // Mono sound goes to both sides at its full level, not 3 dB down.
        const double bothSides[2] = {1.0, 1.0};
        // The matrix must be set before swr_init, which builds the mixing from it. It holds one
        // coefficient per output side, hence the stride of 1 for the single input channel.
        if (m_codec->ch_layout.nb_channels == 1 && swr_set_matrix(m_resampler, bothSides, 1) < 0)
            return Fail();
        if (swr_init(m_resampler) < 0) return Fail();
        m_frame = av_frame_alloc();
        if (!m_frame) return Fail();
        // Set last, so that a non-null mixer means the decoder, resampler and frame are all ready.
        // IsOpen and Decode rely on this.
        m_mixer = &mixer;
        return true;
    }

    void Close() {
        // The FFmpeg free functions accept null and reset the pointers they are given, so Close
        // may run on a half-opened reader and more than once.
        swr_free(&m_resampler);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_codec);
        m_mixer = nullptr;
    }

    bool IsOpen() const { return m_mixer != nullptr; }

    // Decodes one packet of the sound stream; null drains the decoder and the resampler.
    void Decode(const AVPacket* packet) {
        if (!m_mixer) return;
        // A packet the decoder refuses is skipped: the sound only has a gap there.
        avcodec_send_packet(m_codec, packet);
        // A packet can yield several frames or none. Taking all of them leaves the decoder ready
        // to accept the next packet.
        while (avcodec_receive_frame(m_codec, m_frame) == 0) {
            Convert(const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
            av_frame_unref(m_frame);
        }
        if (!packet) Convert(nullptr, 0);
    }

private:
    bool Fail() {
        Close();
        return false;
    }

    void Convert(const uint8_t** input, int count) {
        // This is an upper bound that includes samples still held in the resampler. With null
        // input and a count of 0 the conversion below flushes that remainder.
        const int room = swr_get_out_samples(m_resampler, count);
        if (room <= 0) return;
        m_converted.resize(static_cast<size_t>(room) * kMixerChannels);
        uint8_t* output = reinterpret_cast<uint8_t*>(m_converted.data());
        const int made = swr_convert(m_resampler, &output, room, input, count);
        if (made > 0)
            m_mixer->QueueMovieSound({m_converted.data(), static_cast<size_t>(made) * kMixerChannels});
    }

    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    SwrContext* m_resampler = nullptr;
    // Not owned: the mixer has to outlive its use here.
    CSoundMixer* m_mixer = nullptr;
    std::vector<int16_t> m_converted;
};

// Reads one movie's video stream from its start; frames come out in order. With a
// mixer its sound is decoded along the way, as far as the file has been read.
class CVideoReader {
public:
    ~CVideoReader() { Close(); }

    // A failed Open may leave some objects allocated; the next Close, at the latest the one in the
    // destructor, frees them.
    bool Open(const std::string& path) {
        Close();
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(m_format, nullptr) < 0) return false;
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_stream < 0 || !codec) return false;
        m_codec = avcodec_alloc_context3(codec);
        if (!m_codec || avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0 ||
            avcodec_open2(m_codec, codec, nullptr) < 0)
            return false;
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        return m_frame && m_packet && m_codec->width > 0 && m_codec->height > 0;
    }

    // Plays the sound stream that goes with the video through the mixer, from the
    // packets read from here on.
    void SetSoundOutput(CSoundMixer* mixer) {
        m_sound.Close();
        // With a null mixer m_soundStream can keep its old index. Its packets then reach a closed
        // CSoundReader, which ignores them.
        if (!mixer || !m_format) return;
        // Passing the video stream as the related one makes FFmpeg prefer sound from the same
        // program.
        const int stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_stream, nullptr, 0);
        if (stream < 0 || !m_sound.Open(*m_format->streams[stream], *mixer)) return;
        m_soundStream = stream;
    }

    // Reads the rest of the file for its sound, once the last frame is out.
    void ReadRemainingSound() {
        if (!m_sound.IsOpen() || m_drained) return;
        // Video packets met here are dropped, so the file must be opened again before earlier
        // pictures can be decoded.
        while (av_read_frame(m_format, m_packet) >= 0) {
            if (m_packet->stream_index == m_soundStream) m_sound.Decode(m_packet);
            av_packet_unref(m_packet);
        }
        // Next reads the same flag and will not read the file again; a second call of this method
        // returns at once.
        m_drained = true;
        m_sound.Decode(nullptr);
    }

    void Close() {
        m_sound.Close();
        m_soundStream = -1;
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
        m_drained = false;
    }

    // The next frame, or null at the end or on a decoding error.
    AVFrame* Next() {
        for (;;) {
            // The decoder is asked first and fed only when it reports EAGAIN, so pictures it
            // already holds come out before more of the file is read.
            const int received = avcodec_receive_frame(m_codec, m_frame);
            // The frame belongs to the reader and is overwritten by the next call, so a caller has
            // to copy what it wants to keep.
            if (received == 0) return m_frame;
            if (received != AVERROR(EAGAIN) || m_drained) return nullptr;
            if (av_read_frame(m_format, m_packet) < 0) {
                m_drained = true;
                // A null packet switches the decoder to draining: pictures held back for
                // reordering still come out, then it reports the end and the loop stops.
                avcodec_send_packet(m_codec, nullptr);
                m_sound.Decode(nullptr);
                continue;
            }
            if (m_packet->stream_index == m_stream)
                avcodec_send_packet(m_codec, m_packet);
            else if (m_packet->stream_index == m_soundStream)
                m_sound.Decode(m_packet);
            av_packet_unref(m_packet);
        }
    }

    double FrameMs() const {
        const AVRational rate = m_format->streams[m_stream]->avg_frame_rate;
        // A rate of 25/1 gives 40 ms and 30000/1001 about 33.37 ms. An unknown rate counts as 15
        // frames a second.
        return rate.num > 0 && rate.den > 0 ? 1000.0 * rate.den / rate.num : 1000.0 / 15;
    }
    int Width() const { return m_codec->width; }
    int Height() const { return m_codec->height; }

private:
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_stream = -1;
    bool m_drained = false;
    CSoundReader m_sound;
    int m_soundStream = -1;
};

class CFfmpegMovie final : public IMovieDecoder {
public:
    bool Open(std::string path) {
        m_path = std::move(path);
        if (!m_reader.Open(m_path)) return false;
        m_width = static_cast<uint32_t>(m_reader.Width());
        m_height = static_cast<uint32_t>(m_reader.Height());
        m_frameMs = m_reader.FrameMs();
        // The frame count is what the file really holds: count once, then start over.
        while (m_reader.Next()) ++m_frameCount;
        // Counting has used the reader up, so it is opened again at the first picture. No sound
        // output is set yet, so the counting pass queues no sound.
        return m_frameCount > 0 && m_reader.Open(m_path);
    }
    ~CFfmpegMovie() override {
        sws_freeContext(m_scaler);
        // The movie's sound ends with it.
        if (m_mixer) m_mixer->ClearMovieSound();
    }

    uint32_t Width() const override { return m_width; }
    uint32_t Height() const override { return m_height; }
    uint32_t FrameCount() const override { return m_frameCount; }
    uint32_t CurrentFrame() const override { return m_current; }
    uint32_t LastDecodedFrame() const override { return m_lastDecoded; }

    bool Wait() override {
        // Zero means that no picture has been decoded yet, so the first one is due at once.
        if (m_lastDecoded == 0) return false;
        // The unsigned difference holds across the clock's wrap: shown at 0xFFFFFFF0 and read at
        // 0x10 makes 32 ms, which is still a wait for a 40 ms frame.
        return GetClock().Milliseconds() - m_shownAt < static_cast<uint32_t>(std::lrint(m_frameMs));
    }

    void DecodeFrame() override {
        // NextFrame can count past the end. The limit then makes this the last frame again, with
        // nothing more to decode.
        const uint32_t wanted = std::min(m_current, m_frameCount);
        // The reader only goes forward. From picture 10 back to 3 the file is reopened, three
        // pictures are decoded and just the third is kept.
        if (m_decoded > wanted) {
            // Going back starts the file, and its sound, over.
            m_reader.Open(m_path);
            if (m_mixer) {
                // Sound queued from the old position is thrown away first. The output must then be
                // set again, because reopening the reader closed its sound decoder.
                m_mixer->ClearMovieSound();
                m_reader.SetSoundOutput(m_mixer);
            }
            m_decoded = 0;
        }
        // Skipped pictures are decoded too, since later ones may be built from them.
        while (m_decoded < wanted) {
            AVFrame* frame = m_reader.Next();
            if (!frame) break;
            ++m_decoded;
            if (m_decoded == wanted) Keep(*frame);
        }
        // No further picture will be asked for after the last one, so the sound packets stored
        // behind it have to be fetched here.
        if (wanted == m_frameCount) m_reader.ReadRemainingSound();
        m_lastDecoded = wanted;
        m_shownAt = GetClock().Milliseconds();
    }

    void CopyToSurface(CGfxSurface& surface) override {
        const AVPixelFormat layout = SurfaceLayout(surface.Format());
        if (layout == AV_PIX_FMT_NONE || m_picture.empty()) return;
        // Returns the same context while sizes and formats are unchanged, otherwise frees it and
        // makes a new one. The result must therefore replace m_scaler.
        m_scaler =
            sws_getCachedContext(m_scaler, static_cast<int>(m_width), static_cast<int>(m_height),
                                 m_pictureFormat, static_cast<int>(m_width), static_cast<int>(m_height),
                                 layout, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_scaler) return;
        const uint32_t rows = std::min(m_height, surface.Height());
        const uint32_t columns = std::min(m_width, surface.Width());
        // Convert the whole frame, then copy what fits the surface.
        const int pitch = av_image_get_linesize(layout, static_cast<int>(m_width), 0);
        m_converted.resize(static_cast<size_t>(pitch) * m_height);
        uint8_t* destination[4] = {m_converted.data(), nullptr, nullptr, nullptr};
        const int destinationPitch[4] = {pitch, 0, 0, 0};
        const uint8_t* source[4] = {};
        int sourcePitch[4] = {};
        for (int plane = 0; plane < 4; ++plane) {
            // The plane pointers are rebuilt from offsets into m_picture; -1 marks a plane the
            // format does not use.
            source[plane] = m_planeOffsets[plane] < 0 ? nullptr : m_picture.data() + m_planeOffsets[plane];
            sourcePitch[plane] = m_planePitch[plane];
        }
        sws_scale(m_scaler, source, sourcePitch, 0, static_cast<int>(m_height), destination,
                  destinationPitch);
        // Clips at the right edge: a 640-pixel picture on a 320-pixel surface of 4 bytes per pixel
        // copies 1280 bytes a row.
        const size_t bytes = static_cast<size_t>(columns) * surface.BytesPerPixel();
        for (uint32_t y = 0; y < rows; ++y) {
            std::span<uint8_t> row = surface.Row(y);
            std::copy_n(m_converted.begin() + static_cast<ptrdiff_t>(y) * pitch, std::min(bytes, row.size()),
                        row.begin());
        }
    }

    void NextFrame() override { ++m_current; }
    // Frame numbers start at 1, so 0 is raised to 1. Only the number changes here; DecodeFrame
    // does the seeking.
    void GotoFrame(uint32_t frame) override { m_current = std::max<uint32_t>(frame, 1); }
    void SetVolume(int volume) override {
        // Remembered even without a mixer, so that SetSoundOutput can pass it on to one attached
        // later.
        m_volume = volume;
        if (m_mixer) m_mixer->SetMovieVolume(volume);
    }
    void SetSoundOutput(CSoundMixer* mixer) override {
        // Clears the old mixer's movie sound before the pointer to it is replaced.
        if (m_mixer) m_mixer->ClearMovieSound();
        m_mixer = mixer;
        if (m_mixer) m_mixer->SetMovieVolume(m_volume);
        m_reader.SetSoundOutput(mixer);
    }

private:
    // Keeps a copy of the decoded picture, so that the reader may go on.
    void Keep(const AVFrame& frame) {
        m_pictureFormat = static_cast<AVPixelFormat>(frame.format);
        // Alignment 1 packs the rows without padding: a 320 by 240 YUV 4:2:0 picture takes 76800 +
        // 2 * 19200 = 115200 bytes.
        const int size = av_image_get_buffer_size(m_pictureFormat, frame.width, frame.height, 1);
        if (size <= 0 || frame.width != static_cast<int>(m_width) ||
            frame.height != static_cast<int>(m_height))
            return;
        m_picture.resize(static_cast<size_t>(size));
        uint8_t* planes[4] = {};
        av_image_fill_arrays(planes, m_planePitch, m_picture.data(), m_pictureFormat, frame.width,
                             frame.height, 1);
        // Copies row by row, because the decoder's rows may be padded and its line sizes then
        // differ from the packed ones.
        av_image_copy(planes, m_planePitch, const_cast<const uint8_t**>(frame.data), frame.linesize,
                      m_pictureFormat, frame.width, frame.height);
        for (int plane = 0; plane < 4; ++plane)
            m_planeOffsets[plane] = planes[plane] ? planes[plane] - m_picture.data() : -1;
    }

    std::string m_path;
    CVideoReader m_reader;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_frameCount = 0;
    uint32_t m_current = 1;
    uint32_t m_lastDecoded = 0;
    // Pictures taken from the reader since it was last opened, which is its position in the file;
    // m_current is the frame wanted next.
    uint32_t m_decoded = 0;
    uint32_t m_shownAt = 0;
    double m_frameMs = 0;
    int m_volume = 32768;
    AVPixelFormat m_pictureFormat = AV_PIX_FMT_NONE;
    std::vector<uint8_t> m_picture;
    int m_planePitch[4] = {};
    ptrdiff_t m_planeOffsets[4] = {-1, -1, -1, -1};
    std::vector<uint8_t> m_converted;
    SwsContext* m_scaler = nullptr;
    CSoundMixer* m_mixer = nullptr;
};

} // namespace

std::unique_ptr<IMovieDecoder> OpenFfmpegMovie(std::string_view path) {
    // Silences FFmpeg's own log output for the whole process, not just for this movie.
    av_log_set_level(AV_LOG_QUIET);
    const std::string resolved = ResolvePath(path);
    if (!FileExists(resolved)) return nullptr;
    auto movie = std::make_unique<CFfmpegMovie>();
    if (!movie->Open(resolved)) return nullptr;
    return movie;
}

} // namespace platform
