/*
 * Codes an object's state blocks as differences from remembered copies and decodes them again.
 * CReplicationState picks the blocks that take part and hands out their slots; the caller writes
 * or reads the fields between SelectSlot and EndUpdate, and BuildUpdate then joins the coded
 * blocks behind a mask or ends the decode. Each slot compares fields with its two images, and most
 * typed fields are first reduced to 16-bit numbers that pass through WriteBytes and ReadBytes.
 * Reads must repeat the order and sizes of the writes, because the streams carry no field markers.
 * The commit flags and the open reader sit in one shared state, so slots cannot be worked on in an
 * interleaved way.
 */
#include "net/DeltaCoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "net/GameMessage.h"

namespace {

// The process-wide state of the one pack or decode that runs at a time.
struct SCoderState {
    bool commitA = false;
    bool commitB = false;
    CMemoryStream* readerImage = nullptr;
    // Non-null marks an open read: EndUpdate chooses between its read and write endings by it.
    CMessageStream* readerStream = nullptr;
};
SCoderState g_coder;

uint16_t ToWord(float product) {
    // The processor's conversion: to nearest, ties to even; out of range gives
    // the integer indefinite, whose low 16 bits are 0.
    if (!(std::fabs(product) < 2147483648.0f)) return 0;
    // Going through int32_t keeps negative products defined: -1 becomes 0xFFFF and 65536 becomes
    // 0.
    return static_cast<uint16_t>(static_cast<int32_t>(std::nearbyint(product)) & 0xFFFF);
}

void RewindImage(CMemoryStream& image) {
    image.Seek(0);
}

void EmptyStream(CMemoryStream& stream) {
    // Bits, the open bit group and an earlier failure all have to go, or they would carry over
    // into the next use of the stream.
    stream.SetSize(0);
    stream.EndBits();
    stream.SetOk(true);
}

// Codes n bytes against the image at its position into one bit stream.
void CodeAgainst(CMemoryStream& image, CMessageStream& bits, const uint8_t* data, size_t n, bool commit) {
    size_t p = image.GetPosition();
    // The image has no complete old value here, so everything is sent: a clear bit for the block,
    // a clear bit before each word, then the tail. The layout is the same as for a changed block,
    // so ReadBytes needs no special case.
    if (image.GetSize() < p + n) {
        bits.WriteBit(false);
        size_t words = n / 4;
        for (size_t w = 0; w < words; ++w) {
            bits.WriteBit(false);
            bits.Write(data + 4 * w, 4);
        }
        bits.Write(data + 4 * words, n % 4);
        image.Seek(p);
        image.Write(data, n);
        return;
    }
    const uint8_t* old = image.Bytes().data() + p;
    if (std::memcmp(old, data, n) == 0) {
        bits.WriteBit(true);
    } else {
        bits.WriteBit(false);
        // With n = 10 and a change in the second word only, this gives a clear bit for the block,
        // a set bit, a clear bit with 4 bytes, and then the last 2 bytes. The tail has no bit of
        // its own, so it is sent whenever anything in the block differs.
        size_t words = n / 4;
        for (size_t w = 0; w < words; ++w) {
            if (std::memcmp(old + 4 * w, data + 4 * w, 4) == 0) {
                bits.WriteBit(true);
            } else {
                bits.WriteBit(false);
                bits.Write(data + 4 * w, 4);
            }
        }
        bits.Write(data + 4 * words, n % 4);
        // Without commit the old bytes stay, so the next update is again measured against the same
        // baseline.
        if (commit) std::memcpy(image.MutableBytes().data() + p, data, n);
    }
    // The position moves on even when nothing was stored, so that the next field meets its own old
    // bytes.
    image.Seek(p + n);
}

void WriteBoth(CMessageStream& a, CMessageStream& b, const void* data, size_t n) {
    a.Write(data, n);
    b.Write(data, n);
}

} // namespace

// Covers -16 to 528, since 544 * 120.46875 = 65535. For 0 the product is 1927.5, which rounds to
// 1928 and expands to about 0.004.
uint16_t QuantisePositionXY(float v) {
    return ToWord((v + 16.0f) * 120.46875f);
}

// Covers -32 to 160 in finer steps than x and y, since 192 * 341.328125 = 65535. For 0 the product
// 10922.5 rounds to the even 10922.
uint16_t QuantisePositionZ(float v) {
    return ToWord((v + 32.0f) * 341.328125f);
}

// Covers -32 to 1056, since 1088 * 60.234375 = 65535.
uint16_t QuantisePoint2D(float v) {
    return ToWord((v + 32.0f) * 60.234375f);
}

// Both sides must use the same bounds, as they are not sent. From 0 to 1, 0.5 gives 32767.5 and so
// 32768. Equal bounds make the product infinite or NaN, which ToWord turns into 0, and
// ExpandRanged then returns the minimum.
uint16_t QuantiseRanged(float v, float minimum, float maximum) {
    return ToWord(65535.0f / (maximum - minimum) * (v - minimum));
}

float ExpandPositionXY(uint16_t q) {
    return static_cast<float>(q) * 0.0083009079f - 16.0f;
}

float ExpandPositionZ(uint16_t q) {
    return static_cast<float>(q) * 0.0029297322f - 32.0f;
}

float ExpandPoint2D(uint16_t q) {
    return static_cast<float>(q) * 0.016601816f - 32.0f;
}

float ExpandRanged(uint16_t q, float minimum, float maximum) {
    return static_cast<float>(q) * ((maximum - minimum) * 0.000015259022f) + minimum;
}

uint16_t FloatToHalf(float value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    uint32_t sign = (bits >> 16) & 0x8000u;
    uint32_t e = (bits >> 23) & 0xFF;
    uint32_t m = bits & 0x7FFFFF;
    constexpr uint32_t kLargest = 0x7FFF;
    // Magnitudes from 2^65 up have no exponent field; they would wrap to tiny values.
    constexpr uint32_t kTopExponent = 64 + 0x7F;
    if (e > kTopExponent) return static_cast<uint16_t>(sign | kLargest);
    // Rebiases from 127 to 63: 1.0 has e = 127, giving exponent 63 and the result 0x3F00.
    // Exponents of 64 and below share field 0.
    uint32_t exponent = e >= 64 ? e - 64 : 0;
    // Adds half of the last kept bit before dropping 15 bits. A mantissa of 0x7FFFFF becomes
    // 0x100, so the float just below 2.0 carries into the next exponent and gives 0x4000, exactly
    // 2.0.
    uint32_t mantissa = (m + 0x4000) >> 15;
    if (mantissa > 0xFF) {
        mantissa = 0;
        // A carry out of the largest exponent would reach the sign bit.
        if (exponent == 0x7F) return static_cast<uint16_t>(sign | kLargest);
        ++exponent;
    }
    return static_cast<uint16_t>(sign | (exponent << 8) | mantissa);
}

float HalfToFloat(uint16_t half) {
    uint32_t sign = (half & 0x8000u) << 16;
    uint32_t field = (half >> 8) & 0x7F;
    // Field 0 maps to a float exponent of 0, not 64, so that zero comes back as zero with its
    // sign.
    uint32_t e = field != 0 ? field + 64 : 0;
    uint32_t mantissa = static_cast<uint32_t>(half & 0xFF) << 15;
    return std::bit_cast<float>(sign | (e << 23) | mantissa);
}

// --- CDeltaSlot ---

CDeltaSlot::~CDeltaSlot() {
    // A decode left open must not keep pointing at this slot's images.
    if (g_coder.readerImage == &m_imageA || g_coder.readerImage == &m_imageB) {
        g_coder.readerImage = nullptr;
        g_coder.readerStream = nullptr;
    }
}

void CDeltaSlot::Rewind() {
    RewindImage(m_imageA);
    RewindImage(m_imageB);
}

void CDeltaSlot::Clear() {
    m_imageA.Reset();
    m_imageB.Reset();
    m_bitsA.Reset();
    m_bitsB.Reset();
}

CDeltaSlot& CDeltaSlot::BeginUpdate(bool keepBaseline) {
    Rewind();
    EmptyStream(m_bitsA);
    EmptyStream(m_bitsB);
    // A full pack renews both images; a changed pack renews only image B, which follows the last
    // state packed.
    g_coder.commitA = !keepBaseline;
    g_coder.commitB = true;
    // Drops a read that was left open, since EndUpdate would otherwise take its read ending and
    // leave the written bits unclosed.
    g_coder.readerImage = nullptr;
    g_coder.readerStream = nullptr;
    return *this;
}

// The size of each call shapes the stream: one call of 8 bytes and two calls of 4 produce
// different bits, so ReadBytes must be called with the same sizes.
void CDeltaSlot::WriteBytes(const void* data, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    CodeAgainst(m_imageA, m_bitsA, bytes, n, g_coder.commitA);
    CodeAgainst(m_imageB, m_bitsB, bytes, n, g_coder.commitB);
}

void CDeltaSlot::WriteRawBytes(const void* data, size_t n) {
    WriteBoth(m_bitsA, m_bitsB, data, n);
}

void CDeltaSlot::WriteString(std::string_view text) {
    m_bitsA.WriteCString(text);
    m_bitsB.WriteCString(text);
}

void CDeltaSlot::WriteBlock(CMemoryStream& block) {
    WriteMessageBlock(m_bitsA, block);
    WriteMessageBlock(m_bitsB, block);
}

void CDeltaSlot::WritePosition(const CVector& position) {
    WriteQuantised(QuantisePositionXY(position.x));
    WriteQuantised(QuantisePositionXY(position.y));
    WriteQuantised(QuantisePositionZ(position.z));
}

void CDeltaSlot::WritePoint2D(float x, float y) {
    WriteQuantised(QuantisePoint2D(x));
    WriteQuantised(QuantisePoint2D(y));
}

void CDeltaSlot::WriteRangedValue(float value, float minimum, float maximum) {
    WriteQuantised(QuantiseRanged(value, minimum, maximum));
}

void CDeltaSlot::WriteHalfFloat(float value) {
    WriteQuantised(FloatToHalf(value));
}

void CDeltaSlot::WriteHalfVector(const CVector& value) {
    WriteHalfFloat(value.x);
    WriteHalfFloat(value.y);
    WriteHalfFloat(value.z);
}

void CDeltaSlot::EndUpdate() {
    if (g_coder.readerStream) {
        g_coder.readerStream->EndBits();
        g_coder.readerStream = nullptr;
        g_coder.readerImage = nullptr;
        return;
    }
    m_bitsA.EndBits();
    m_bitsB.EndBits();
    // A block that shrank from 12 to 8 bytes loses its old last 4 here, so the image size again
    // equals what was written.
    if (g_coder.commitA) m_imageA.SetSize(m_imageA.GetPosition());
    if (g_coder.commitB) m_imageB.SetSize(m_imageB.GetPosition());
}

CDeltaSlot& CDeltaSlot::BeginRead(bool useB, CMessageStream& stream) {
    Rewind();
    g_coder.readerImage = useB ? &m_imageB : &m_imageA;
    g_coder.readerStream = &stream;
    return *this;
}

void CDeltaSlot::ReadBytes(void* buffer, size_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    // Cleared before the reader is checked, so a call with no read open also yields zeros.
    std::memset(out, 0, n);
    CMemoryStream* image = g_coder.readerImage;
    CMessageStream* stream = g_coder.readerStream;
    if (!image || !stream) return;
    size_t p = image->GetPosition();
    // A position at or past the end leaves nothing to copy, and the clamp on the next line keeps
    // the pointer inside the image.
    size_t have = image->GetSize() > p ? image->GetSize() - p : 0;
    const uint8_t* old = image->Bytes().data() + std::min(p, image->GetSize());
    // Copies from the image, which must hold the bytes the sender saw there.
    auto copyOld = [&](size_t offset, size_t count) {
        if (offset + count > have) {
            stream->SetOk(false);
            return;
        }
        std::memcpy(out + offset, old + offset, count);
    };
    if (stream->ReadBit()) {
        copyOld(0, n);
    } else {
        size_t words = n / 4;
        for (size_t w = 0; w < words; ++w) {
            if (stream->ReadBit())
                copyOld(4 * w, 4);
            else
                stream->Read(out + 4 * w, 4);
        }
        stream->Read(out + 4 * words, n % 4);
    }
    // Image B takes the result even when decoding against image A, which stays the baseline. This
    // must follow the copies, because image B may be the very image that old points into.
    m_imageB.Seek(p);
    m_imageB.Write(out, n);
    image->Seek(p + n);
}

void CDeltaSlot::ReadRawBytes(void* buffer, size_t n) {
    if (g_coder.readerStream)
        g_coder.readerStream->Read(buffer, n);
    else
        std::memset(buffer, 0, n);
}

std::string CDeltaSlot::ReadString() {
    if (!g_coder.readerStream) return {};
    CMessageStream& stream = *g_coder.readerStream;
    std::string text;
    char c = 0;
    for (;;) {
        // A stream that ends before the terminator fails, but the characters read so far are still
        // returned.
        if (stream.Read(&c, 1) != 1) {
            stream.SetOk(false);
            break;
        }
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

void CDeltaSlot::ReadStringTo(char* buffer, size_t size) {
    if (size == 0) return;
    // The whole text is consumed whatever its length, so the fields after it stay in step.
    std::string text = ReadString();
    // One byte is kept for the terminator: a buffer of 8 takes up to 7 characters, and a longer
    // text gives an empty one, not a cut one.
    if (text.size() <= size - 1) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = 0;
    } else {
        buffer[0] = 0;
    }
}

bool CDeltaSlot::ReadBlock(CMemoryStream& block) {
    if (!g_coder.readerStream) return false;
    return ReadMessageBlock(*g_coder.readerStream, block);
}

uint16_t CDeltaSlot::ReadQuantised() {
    uint8_t bytes[2];
    ReadBytes(bytes, 2);
    // Low byte first, matching the memory order in which WriteQuantised hands over its number on a
    // little-endian machine.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

CVector CDeltaSlot::ReadPosition() {
    CVector v;
    v.x = ExpandPositionXY(ReadQuantised());
    v.y = ExpandPositionXY(ReadQuantised());
    v.z = ExpandPositionZ(ReadQuantised());
    return v;
}

void CDeltaSlot::ReadPoint2D(float& x, float& y) {
    x = ExpandPoint2D(ReadQuantised());
    y = ExpandPoint2D(ReadQuantised());
}

float CDeltaSlot::ReadRangedValue(float minimum, float maximum) {
    return ExpandRanged(ReadQuantised(), minimum, maximum);
}

float CDeltaSlot::ReadHalfFloat() {
    return HalfToFloat(ReadQuantised());
}

CVector CDeltaSlot::ReadHalfVector() {
    CVector v;
    v.x = ReadHalfFloat();
    v.y = ReadHalfFloat();
    v.z = ReadHalfFloat();
    return v;
}

size_t CDeltaSlot::GetReaderPosition() {
    return g_coder.readerImage ? g_coder.readerImage->GetPosition() : 0;
}

size_t CDeltaSlot::GetReaderSize() {
    return g_coder.readerImage ? g_coder.readerImage->GetSize() : 0;
}

bool CDeltaSlot::IsReading() {
    return g_coder.readerStream != nullptr;
}

bool CDeltaSlot::IsReaderOk() {
    return g_coder.readerStream && g_coder.readerStream->IsOk();
}

// --- CReplicationState ---

void CReplicationState::SetSlotCount(int32_t count) {
    m_slotCount = std::clamp(count, 0, kMaxSlots);
    Reset();
}

void CReplicationState::Reset() {
    for (CDeltaSlot& slot : m_slots) slot.Clear();
    m_accumulatedMask = 0;
    m_lastMask = 0;
    m_dirtyMask = 0;
    m_input = nullptr;
    m_mode = kIdle;
    m_output1.Reset();
    m_output2.Reset();
}

void CReplicationState::BeginPack(bool changedOnly) {
    if (changedOnly) {
        m_mode = kChangedPack;
    } else {
        // Marks all blocks, so SelectSlot offers every slot within the count.
        m_dirtyMask = 0xFFFFFFFFu;
        m_mode = kFullPack;
    }
}

CDeltaSlot* CReplicationState::SelectSlot(int32_t n) {
    // While packing, the mask holds the blocks marked as changed; while decoding, it holds the
    // mask read from the stream. One test therefore serves both directions.
    if (n < 0 || n >= m_slotCount || !(m_dirtyMask & (1u << n))) return nullptr;
    CDeltaSlot& slot = m_slots[static_cast<size_t>(n)];
    switch (m_mode) {
    case kFullPack:
        return &slot.BeginUpdate(false);
    case kChangedPack:
        return &slot.BeginUpdate(true);
    case kReadA:
    case kReadB:
        if (!m_input) return nullptr;
        return &slot.BeginRead(m_mode == kReadB, *m_input);
    default:
        return nullptr;
    }
}

void CReplicationState::Assemble(CMemoryStream& output, uint16_t mask, bool bitsA) {
    EmptyStream(output);
    output.WriteUInt16(mask);
    for (size_t n = 0; n < static_cast<size_t>(m_slotCount); ++n) {
        if (!(mask & (1u << n))) continue;
        // Each block starts with a fresh bit group, which matches the reader closing its group in
        // EndUpdate after each block.
        output.EndBits();
        std::span<const uint8_t> bits = bitsA ? m_slots[n].GetBitsA().Bytes() : m_slots[n].GetBitsB().Bytes();
        output.Write(bits.data(), bits.size());
    }
}

void CReplicationState::BuildUpdate() {
    if (m_mode == kChangedPack) {
        uint16_t dirty = static_cast<uint16_t>(m_dirtyMask);
        m_accumulatedMask |= dirty;
        m_lastMask = dirty;
        m_dirtyMask = 0;
        // Slots that sat out this pack still hold bits A from their last one, valid because the
        // baseline has not moved. If block 1 changes in one pack and block 3 in the next, this
        // output has mask 0x000A with both blocks, and the second has 0x0008 with block 3 alone.
        Assemble(m_output1, m_accumulatedMask, true);
        Assemble(m_output2, m_lastMask, false);
    } else if (m_mode == kFullPack) {
        EmptyStream(m_output1);
        EmptyStream(m_output2);
        // A full pack has just made the current state the baseline, so no block counts as changed
        // since then.
        m_accumulatedMask = 0;
        m_lastMask = 0;
        m_dirtyMask = 0;
    }
    m_mode = kIdle;
    m_input = nullptr;
    // A decoder that stopped inside a block leaves no reader behind.
    g_coder.readerImage = nullptr;
    g_coder.readerStream = nullptr;
}

// The choice of image must match the output being read: the first output is coded against image A,
// the second against image B. The stream is kept by pointer and must outlive the decode, up to
// BuildUpdate.
void CReplicationState::BeginRead(bool useB, CMessageStream& stream) {
    m_input = &stream;
    m_dirtyMask = stream.ReadUInt16();
    m_mode = useB ? kReadB : kReadA;
}
