#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/Math.h"
#include "core/Stream.h"

// Quantisers of the delta coder: a value becomes a 16-bit number (the product is
// formed in single precision and rounded to nearest, ties to even; values outside
// the range wrap modulo 65536) and comes back as a float.
uint16_t QuantisePositionXY(float v);
uint16_t QuantisePositionZ(float v);
uint16_t QuantisePoint2D(float v);
uint16_t QuantiseRanged(float v, float minimum, float maximum);
float ExpandPositionXY(uint16_t q);
float ExpandPositionZ(uint16_t q);
float ExpandPoint2D(uint16_t q);
float ExpandRanged(uint16_t q, float minimum, float maximum);
// Sign, 7-bit exponent (bias 63) and 8 mantissa bits rounded half up. A rounding
// carry out of the largest exponent, magnitudes from 2^65 up, and infinities and
// NaN give the largest finite value of the same sign.
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);

// The coder of one state block. Image A holds the block as it was created (the
// baseline), image B as it was at the last pack or decode. A write codes the
// block against both images at once, into bits A and bits B; a read decodes
// against one of them and leaves the result in image B.
//
// The commit flags and the reader are process-wide: one pack or decode runs at a
// time, from BeginUpdate or BeginRead to EndUpdate.
class CDeltaSlot {
public:
    CDeltaSlot() = default;
    CDeltaSlot(const CDeltaSlot&) = delete;
    CDeltaSlot& operator=(const CDeltaSlot&) = delete;
    ~CDeltaSlot();

    // Rewinds both images and empties both bit streams. Without keepBaseline the
    // write also renews image A.
    CDeltaSlot& BeginUpdate(bool keepBaseline);
    // Coded bytes: one bit for an unchanged block, else a bit per unchanged word
    // and the bytes of the changed ones.
    void WriteBytes(const void* data, size_t n);
    // Uncoded: appended to both bit streams, the images untouched.
    void WriteRawBytes(const void* data, size_t n);
    void WriteString(std::string_view text);
    // A short block (1 or 4 length bytes) holding the stream's contents.
    void WriteBlock(CMemoryStream& block);
    void WritePosition(const CVector& position);
    void WritePoint2D(float x, float y);
    void WriteRangedValue(float value, float minimum, float maximum);
    void WriteHalfFloat(float value);
    void WriteHalfVector(const CVector& value);
    // Ends a write (bit groups closed, committed images cut to what was written)
    // or a read (the reader stream's bit group closed, the reader cleared).
    void EndUpdate();

    // Decodes against image B (useB) or image A, reading from the stream.
    CDeltaSlot& BeginRead(bool useB, CMessageStream& stream);
    // The inverses of the writes. A short stream, or an image too short for what
    // the stream says is unchanged, clears the stream's ok flag and gives zeros.
    void ReadBytes(void* buffer, size_t n);
    void ReadRawBytes(void* buffer, size_t n);
    std::string ReadString();
    // The buffer receives the text only when its length is below size - 1, else an
    // empty text.
    void ReadStringTo(char* buffer, size_t size);
    // Fails (and clears the ok flag) above 100000 bytes or on a short read.
    [[nodiscard]] bool ReadBlock(CMemoryStream& block);
    CVector ReadPosition();
    void ReadPoint2D(float& x, float& y);
    float ReadRangedValue(float minimum, float maximum);
    float ReadHalfFloat();
    CVector ReadHalfVector();

    // The current reader image's position and size; a decoder that consumed its
    // block exactly finds them equal.
    static size_t GetReaderPosition();
    static size_t GetReaderSize();
    // Whether the stream is there and unfailed and its block was consumed exactly.
    static bool ReadExactly(const CMessageStream* stream) {
        return stream && stream->IsOk() && GetReaderPosition() == GetReaderSize();
    }
    static bool IsReading();
    // False once a read has run past the reader stream (or no read is open).
    static bool IsReaderOk();

    CMemoryStream& GetImageA() { return m_imageA; }
    CMemoryStream& GetImageB() { return m_imageB; }
    CMessageStream& GetBitsA() { return m_bitsA; }
    CMessageStream& GetBitsB() { return m_bitsB; }
    // Empties all four streams.
    void Clear();

private:
    void Rewind();
    void WriteQuantised(uint16_t q) { WriteBytes(&q, 2); }
    uint16_t ReadQuantised();

    CMemoryStream m_imageA;
    CMemoryStream m_imageB;
    CMessageStream m_bitsA;
    CMessageStream m_bitsB;
};

// An object's replicated state: its block slots, which blocks changed, and the two
// outputs of a changed pack (against the creation state and against the last pack).
class CReplicationState {
public:
    static constexpr int32_t kMaxSlots = 16;

    enum EMode : int32_t { kFullPack = 0, kChangedPack = 1, kReadA = 2, kReadB = 3, kIdle = 4 };

    CReplicationState() = default;
    explicit CReplicationState(int32_t slotCount) { SetSlotCount(slotCount); }

    // Sizes the slot array (at most 16) and resets.
    void SetSlotCount(int32_t count);
    int32_t GetSlotCount() const { return m_slotCount; }
    // Empties every slot and both outputs; masks 0; idle.
    void Reset();

    void BeginPack(bool changedOnly);
    // The block's slot when the block takes part in this pack or decode, else null.
    CDeltaSlot* SelectSlot(int32_t n);
    // Assembles the outputs of a changed pack; returns to idle.
    void BuildUpdate();
    // Reads the 16-bit block mask from the stream; decodes against B or A.
    void BeginRead(bool useB, CMessageStream& stream);

    void MarkChanged(int32_t block) {
        if (block >= 0 && block < 32) m_dirtyMask |= 1u << block;
    }
    uint32_t GetDirtyMask() const { return m_dirtyMask; }
    uint16_t GetAccumulatedMask() const { return m_accumulatedMask; }
    uint16_t GetLastMask() const { return m_lastMask; }
    int32_t GetMode() const { return m_mode; }
    // Every block changed since creation, coded against the creation state.
    CMemoryStream& GetOutput1() { return m_output1; }
    // The blocks of the last pack, coded against the previous pack.
    CMemoryStream& GetOutput2() { return m_output2; }
    CDeltaSlot& GetSlot(int32_t n) { return m_slots[static_cast<size_t>(n)]; }
    // The stream of the decode under way, or null.
    CMessageStream* GetInput() const { return m_input; }

private:
    void Assemble(CMemoryStream& output, uint16_t mask, bool bitsA);

    std::array<CDeltaSlot, kMaxSlots> m_slots;
    int32_t m_slotCount = 0;
    uint16_t m_accumulatedMask = 0;
    uint16_t m_lastMask = 0;
    uint32_t m_dirtyMask = 0;
    CMessageStream* m_input = nullptr;
    int32_t m_mode = kIdle;
    CMemoryStream m_output1;
    CMemoryStream m_output2;
};
