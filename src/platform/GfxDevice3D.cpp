/*
 * Stands in for a 3D display device without drawing triangles: draw calls are checked and logged
 * with copies of their vertices, indices and states, while clears do write pixels into the target
 * and its depth surface. A device call that can fail first asks TakeFailure for a planted error
 * code, then validates its arguments, then changes state, and ends by logging its result. The base
 * class holds render and stage states, textures and state blocks, and leans on the headless class
 * for planted failures and logging. A target must be set before a scene begins, and draws count
 * only between BeginScene and EndScene. The display device at the end lists devices and formats,
 * creates devices and vertex buffers, and hands out buffer memory through locks.
 */
#include "platform/GfxDevice3D.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace platform {

namespace {

// Draws keep copies of their vertices: a long run keeps only the newer calls.
constexpr size_t kMaxRecords3D = 1 << 14;

// Reduces a GUID to a small number that fits in a log argument. Zero marks a GUID that matches
// none of the three, so a refused call can still be logged.
int64_t DeviceKind(const SGfxGuid& guid) {
    if (guid == kDevice3DHal) return 1;
    if (guid == kDevice3DTnLHal) return 2;
    if (guid == kDevice3DSoftware) return 3;
    return 0;
}

// Each ARGB channel keeps its top bits in the format's mask.
uint32_t PackColour(const SPixelFormatInfo& format, uint32_t argb) {
    // Worked case: for mask 0x07E0 the shift is 5 and the width 6, so value 0x80 becomes 0x80 >> 2
    // = 0x20, then 0x20 << 5 = 0x400.
    const auto channel = [](uint32_t mask, uint32_t value) -> uint32_t {
        // A format without this channel contributes nothing. Leaving early also avoids a shift by
        // 32, since countr_zero of a zero mask is 32.
        if (mask == 0) return 0;
        const int shift = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        // The cap at 8 keeps the right shift from going negative when a mask is wider than the
        // 8-bit source value.
        return ((value >> (8 - std::min(bits, 8))) << shift) & mask;
    };
    return channel(format.alphaMask, argb >> 24) | channel(format.redMask, (argb >> 16) & 0xFF) |
           channel(format.greenMask, (argb >> 8) & 0xFF) | channel(format.blueMask, argb & 0xFF);
}

} // namespace

// An unlisted depth gives 0, which makes the bit test in CreateDevice3D fail, so such a target is
// refused without a check of its own.
uint32_t RenderDepthFlag(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 8:
        return kDepthBits8;
    case 16:
        return kDepthBits16;
    case 24:
        return kDepthBits24;
    case 32:
        return kDepthBits32;
    default:
        return 0;
    }
}

// Bytes per vertex. Zero doubles as the sign of an unsupported format: CheckDraw and
// CreateVertexBuffer both reject on it, so a new format must be added here before it can be drawn
// or stored.
uint32_t VertexSize(uint32_t fvf) {
    switch (fvf) {
    case kFvfColoured:
        return 24;
    case kFvfTextured:
        return 32;
    case kFvfTextured3:
        return 48;
    default:
        return 0;
    }
}

uint32_t DefaultTextureOpCaps() {
    uint32_t caps = 0;
    // Walks the operations by number, so it relies on them being consecutive from kTopDisable to
    // kTopDotProduct3. The two bump environment operations are left out of the reported caps.
    for (uint32_t op = kTopDisable; op <= kTopDotProduct3; ++op)
        if (op != kTopBumpEnvMap && op != kTopBumpEnvMapLuminance) caps |= TextureOpCap(op);
    return caps;
}

// Storage is sized once from format and count: 100 vertices of 32 bytes take 3200 bytes. The
// size_t cast comes before the multiplication so the product is formed in that type.
CGfxVertexBuffer::CGfxVertexBuffer(const SVertexBufferDesc& desc, uint32_t id)
    : m_desc(desc), m_id(id), m_bytes(static_cast<size_t>(VertexSize(desc.fvf)) * desc.vertexCount) {}

// ---- states and state blocks shared by every device ----

CGfxDevice3DBase::CGfxDevice3DBase() {
    // The values a fresh device starts with.
    m_renderStates[kRsZEnable] = kZBufferTrue;
    m_renderStates[kRsFillMode] = kFillSolid;
    m_renderStates[kRsShadeMode] = kShadeGouraud;
    m_renderStates[kRsZWriteEnable] = 1;
    m_renderStates[kRsSrcBlend] = kBlendOne;
    m_renderStates[kRsDestBlend] = kBlendZero;
    m_renderStates[kRsCullMode] = kCullCounterClockwise;
    m_renderStates[kRsZFunc] = kCmpLessEqual;
    m_renderStates[kRsAlphaFunc] = kCmpAlways;
    m_renderStates[kRsClipping] = 1;
    m_renderStates[kRsLighting] = 1;
    for (uint32_t stage = 0; stage < kTextureStages; ++stage) {
        auto& states = m_stageStates[stage];
        // Only stage 0 starts active, multiplying texture and current colour; later stages stay
        // disabled until the caller turns them on.
        states[kTssColorOp] = stage == 0 ? kTopModulate : kTopDisable;
        states[kTssColorArg1] = kTaTexture;
        states[kTssColorArg2] = kTaCurrent;
        states[kTssAlphaOp] = stage == 0 ? kTopSelectArg1 : kTopDisable;
        states[kTssAlphaArg1] = kTaTexture;
        states[kTssAlphaArg2] = kTaCurrent;
        // By default each stage reads the coordinate set with its own number.
        states[kTssTexCoordIndex] = stage;
        states[kTssMagFilter] = kFilterPoint;
        states[kTssMinFilter] = kFilterPoint;
        states[kTssMipFilter] = kFilterNone;
    }
}

// Reads without logging or using up a planted failure. An index out of range reads as 0, the same
// as a state that holds 0.
uint32_t CGfxDevice3DBase::StageState(uint32_t stage, uint32_t state) const {
    return stage < kTextureStages && state < kStageStateCount ? m_stageStates[stage][state] : 0;
}

// The static empty pointer gives the returned reference something lasting to refer to when the
// stage is out of range.
const GfxSurfacePtr& CGfxDevice3DBase::StageTexture(uint32_t stage) const {
    static const GfxSurfacePtr none;
    return stage < kTextureStages ? m_textures[stage] : none;
}

// The pointer refers to the stored list itself, so it must not be used after DeleteStateBlock
// removes that handle. An unknown handle gives null.
const std::vector<CGfxDevice3DBase::SStateSet>* CGfxDevice3DBase::StateBlock(uint32_t handle) const {
    const auto found = m_blocks.find(handle);
    return found == m_blocks.end() ? nullptr : &found->second;
}

// Indexes the arrays without range checks, so a set must have been validated by one of the two
// setters before it gets here, directly or through a recorded block.
uint32_t CGfxDevice3DBase::Apply(const SStateSet& set) {
    uint32_t& value = set.renderState ? m_renderStates[set.state] : m_stageStates[set.stage][set.state];
    // Two counters serve different needs. This one moves only when a value really changes, and
    // NoteDraw compares it to decide whether its snapshot is stale; the other moves on every set,
    // even a repeated one.
    if (value != set.value) ++m_stateValueSerial;
    value = set.value;
    ++m_stateSerial;
    return kGfxOk;
}

uint32_t CGfxDevice3DBase::SetRenderState(uint32_t state, uint32_t value) {
    const auto note = [&](uint32_t result) {
        return Note(EGfx3DCall::SetRenderState, result, {state, value});
    };
    // The planted failure is taken before validation, so it is used up even if the arguments are
    // bad, and its code wins over the parameter error.
    if (auto failure = TakeFailure(EGfx3DCall::SetRenderState)) return note(*failure);
    if (state == 0 || state >= kRenderStateCount) return note(kGfxErrInvalidParams);
    const SStateSet set{true, 0, state, value};
    // While a block is being recorded the set is only stored. The live state keeps its old value,
    // which is what GetRenderState returns until the block is applied.
    if (m_recording) {
        m_recording->push_back(set);
        return note(kGfxOk);
    }
    return note(Apply(set));
}

uint32_t CGfxDevice3DBase::GetRenderState(uint32_t state, uint32_t& value) {
    // The output is zeroed first, so a caller that ignores the result reads 0 and not a leftover
    // value.
    value = 0;
    if (auto failure = TakeFailure(EGfx3DCall::GetRenderState))
        return Note(EGfx3DCall::GetRenderState, *failure, {state, 0});
    if (state == 0 || state >= kRenderStateCount)
        return Note(EGfx3DCall::GetRenderState, kGfxErrInvalidParams, {state, 0});
    value = m_renderStates[state];
    // A successful read logs the value it returned; the refused paths log 0 in its place.
    return Note(EGfx3DCall::GetRenderState, kGfxOk, {state, value});
}

uint32_t CGfxDevice3DBase::SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) {
    const auto note = [&](uint32_t result) {
        return Note(EGfx3DCall::SetTextureStageState, result, {stage, state, value});
    };
    if (auto failure = TakeFailure(EGfx3DCall::SetTextureStageState)) return note(*failure);
    // State 0 is refused along with the values past the end. This check also covers sets made
    // while recording, which is why ApplyStateBlock can replay them unchecked.
    if (stage >= kTextureStages || state == 0 || state >= kStageStateCount) return note(kGfxErrInvalidParams);
    // A coordinate index keeps its generation flags above bit 15; drawing reads the low bits.
    const SStateSet set{false, stage, state, value};
    if (m_recording) {
        m_recording->push_back(set);
        return note(kGfxOk);
    }
    return note(Apply(set));
}

uint32_t CGfxDevice3DBase::GetTextureStageState(uint32_t stage, uint32_t state, uint32_t& value) {
    value = 0;
    if (auto failure = TakeFailure(EGfx3DCall::GetTextureStageState))
        return Note(EGfx3DCall::GetTextureStageState, *failure, {stage, state, 0});
    if (stage >= kTextureStages || state == 0 || state >= kStageStateCount)
        return Note(EGfx3DCall::GetTextureStageState, kGfxErrInvalidParams, {stage, state, 0});
    value = m_stageStates[stage][state];
    return Note(EGfx3DCall::GetTextureStageState, kGfxOk, {stage, state, value});
}

// A null texture is accepted and empties the stage. Unlike the state setters this takes effect at
// once even while a block is being recorded, and the block does not contain it.
uint32_t CGfxDevice3DBase::SetTexture(uint32_t stage, const GfxSurfacePtr& texture) {
    const auto note = [&](uint32_t result) {
        return Note(EGfx3DCall::SetTexture, result, {stage, texture ? texture->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfx3DCall::SetTexture)) return note(*failure);
    if (stage >= kTextureStages) return note(kGfxErrInvalidParams);
    if (texture && !(texture->Caps() & kCapsTexture)) return note(kGfxErrInvalidCaps);
    m_textures[stage] = texture;
    // Only the general counter moves; the value counter stays put so the next draw can keep using
    // the existing state snapshot.
    ++m_stateSerial;
    return note(kGfxOk);
}

uint32_t CGfxDevice3DBase::BeginStateBlock() {
    if (auto failure = TakeFailure(EGfx3DCall::BeginStateBlock))
        return Note(EGfx3DCall::BeginStateBlock, *failure, {});
    // Recordings do not nest. A second begin is refused and the sets gathered so far are kept.
    if (m_recording) return Note(EGfx3DCall::BeginStateBlock, kGfxErrInBeginStateBlock, {});
    // An engaged but empty list is itself the recording flag, so a block that ends without any
    // sets is still valid and gets a handle.
    m_recording.emplace();
    return Note(EGfx3DCall::BeginStateBlock, kGfxOk, {});
}

uint32_t CGfxDevice3DBase::EndStateBlock(uint32_t& handle) {
    handle = 0;
    if (auto failure = TakeFailure(EGfx3DCall::EndStateBlock)) {
        // A refused end still stops the recording; its sets are lost.
        m_recording.reset();
        return Note(EGfx3DCall::EndStateBlock, *failure, {0});
    }
    if (!m_recording) return Note(EGfx3DCall::EndStateBlock, kGfxErrNotInBeginStateBlock, {0});
    handle = m_nextBlock++;
    m_blocks.emplace(handle, std::move(*m_recording));
    // Moving the list out leaves the optional engaged, so without this reset the device would go
    // on recording into an emptied list.
    m_recording.reset();
    return Note(EGfx3DCall::EndStateBlock, kGfxOk, {handle});
}

uint32_t CGfxDevice3DBase::ApplyStateBlock(uint32_t handle) {
    if (auto failure = TakeFailure(EGfx3DCall::ApplyStateBlock))
        return Note(EGfx3DCall::ApplyStateBlock, *failure, {handle});
    // Refused while recording because the replay below calls Apply directly, which would change
    // live state without the open block seeing it.
    if (m_recording) return Note(EGfx3DCall::ApplyStateBlock, kGfxErrInBeginStateBlock, {handle});
    const auto found = m_blocks.find(handle);
    if (found == m_blocks.end()) return Note(EGfx3DCall::ApplyStateBlock, kGfxErrInvalidStateBlock, {handle});
    // Sets run in the order they were recorded, so if a block sets the same state to 1 and then 2,
    // it ends as 2. The whole replay leaves one log entry, not one per set.
    for (const SStateSet& set : found->second) Apply(set);
    return Note(EGfx3DCall::ApplyStateBlock, kGfxOk, {handle});
}

uint32_t CGfxDevice3DBase::DeleteStateBlock(uint32_t handle) {
    if (auto failure = TakeFailure(EGfx3DCall::DeleteStateBlock))
        return Note(EGfx3DCall::DeleteStateBlock, *failure, {handle});
    // Erasing a handle twice reports an invalid block the second time. Deletion is allowed during
    // a recording, since the open list is not in the map yet.
    if (m_blocks.erase(handle) == 0)
        return Note(EGfx3DCall::DeleteStateBlock, kGfxErrInvalidStateBlock, {handle});
    return Note(EGfx3DCall::DeleteStateBlock, kGfxOk, {handle});
}

// ---- the headless device ----

CHeadlessGfxDevice3D::CHeadlessGfxDevice3D(SDevice3DDesc caps, std::vector<SPixelFormatInfo> textureFormats)
    : m_caps(std::move(caps)), m_textureFormats(std::move(textureFormats)),
      m_self(std::make_shared<CHeadlessGfxDevice3D*>(this)) {}

// Clears the shared back pointer so that anyone still holding it reads null and not the address of
// a destroyed device.
CHeadlessGfxDevice3D::~CHeadlessGfxDevice3D() {
    *m_self = nullptr;
}

// Empties the log but saves the vertex and index storage of old draws, so that KeepDrawn can
// refill it without allocating. Record pointers obtained from LastCall are invalid afterwards.
void CHeadlessGfxDevice3D::ClearRecords() {
    for (SGfx3DRecord& record : m_records) {
        if (record.vertices.capacity() > 0) m_spareVertices.push_back(std::move(record.vertices));
        if (record.indices.capacity() > 0) m_spareIndices.push_back(std::move(record.indices));
    }
    m_records.clear();
}

// Copies the drawn data into the record, because the caller may reuse its arrays after the call.
// Storage comes from the spare pools when they have any.
void CHeadlessGfxDevice3D::KeepDrawn(SGfx3DRecord& record, std::span<const uint8_t> vertices,
                                     std::span<const uint16_t> indices) {
    const auto reuse = [](auto& spare, auto& into, auto from) {
        // Checked before touching the pool, so a draw without indices does not tie up a spare
        // buffer.
        if (from.empty()) return;
        if (!spare.empty()) {
            into = std::move(spare.back());
            spare.pop_back();
        }
        // Assign replaces both size and contents, so nothing of the spare buffer's earlier draw
        // remains.
        into.assign(from.begin(), from.end());
    };
    reuse(m_spareVertices, record.vertices, vertices);
    reuse(m_spareIndices, record.indices, indices);
}

// At 16384 entries the oldest 8192 are dropped before the new one is added, leaving 8193. Dropping
// half at once makes the costly shift rare. Use the returned reference before the next Push, which
// may move or erase entries.
SGfx3DRecord& CHeadlessGfxDevice3D::Push(SGfx3DRecord record) {
    if (m_records.size() >= kMaxRecords3D)
        m_records.erase(m_records.begin(), m_records.begin() + kMaxRecords3D / 2);
    m_records.push_back(std::move(record));
    return m_records.back();
}

// Arguments beyond the record's capacity are dropped silently. The result is handed back unchanged
// so callers can log and return in one statement.
uint32_t CHeadlessGfxDevice3D::Note(EGfx3DCall call, uint32_t result, std::initializer_list<int64_t> args) {
    SGfx3DRecord record{call, result, {}, {}, {}, {}, nullptr, nullptr};
    std::copy_n(args.begin(), std::min(args.size(), record.args.size()), record.args.begin());
    Push(std::move(record));
    return result;
}

// Logs a draw and, if it succeeded, ties it to the states in force at that moment. Refused draws
// get no snapshots. The returned reference is for the caller to add geometry to straight away.
SGfx3DRecord& CHeadlessGfxDevice3D::NoteDraw(EGfx3DCall call, uint32_t result,
                                             std::initializer_list<int64_t> args) {
    Note(call, result, args);
    SGfx3DRecord& record = m_records.back();
    // Snapshots are immutable copies shared by pointer: 500 draws with no value change between
    // them hold one copy. Changing a state and changing it back moves the serial by two, so the
    // next draw makes a new copy even though the values match.
    if (result == kGfxOk) {
        // Texture changes leave the states as they are: the last snapshot still holds.
        if (m_snapshotSerial != StateValueSerial()) {
            m_renderSnapshot =
                std::make_shared<const std::array<uint32_t, kRenderStateCount>>(RenderStates());
            m_stageSnapshot =
                std::make_shared<const std::array<std::array<uint32_t, kStageStateCount>, kTextureStages>>(
                    StageStates());
            m_snapshotSerial = StateValueSerial();
        }
        record.renderStates = m_renderSnapshot;
        record.stageStates = m_stageSnapshot;
    }
    return record;
}

// Each planted failure works once: the first entry for this call is removed and its code returned.
// Several entries for one call therefore come out in list order, one per call.
std::optional<uint32_t> CHeadlessGfxDevice3D::TakeFailure(EGfx3DCall call) {
    auto found = std::find_if(m_failures.begin(), m_failures.end(),
                              [call](const auto& failure) { return failure.first == call; });
    if (found == m_failures.end()) return std::nullopt;
    const uint32_t code = found->second;
    m_failures.erase(found);
    return code;
}

// Counts only entries still in the log, so calls trimmed by Push or removed by ClearRecords are
// not included.
size_t CHeadlessGfxDevice3D::CountCalls(EGfx3DCall call) const {
    return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                             [call](const auto& record) { return record.call == call; }));
}

// Searches from the newest entry back. The pointer leads into the log and should not be kept
// across further logged calls.
const SGfx3DRecord* CHeadlessGfxDevice3D::LastCall(EGfx3DCall call) const {
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
        if (it->call == call) return &*it;
    return nullptr;
}

// Looked up from the target on each use and not cached, so a depth surface attached after
// SetRenderTarget is still found.
GfxSurfacePtr CHeadlessGfxDevice3D::DepthBuffer() const {
    return m_target ? m_target->FindAttached(kCapsZBuffer) : nullptr;
}

uint32_t CHeadlessGfxDevice3D::GetCaps(SDevice3DDesc& caps) {
    // On failure the caller's structure is left as it was, unlike the enumerations, which clear
    // their output first.
    if (auto failure = TakeFailure(EGfx3DCall::GetCaps)) return Note(EGfx3DCall::GetCaps, *failure, {});
    caps = m_caps;
    return Note(EGfx3DCall::GetCaps, kGfxOk, {});
}

uint32_t CHeadlessGfxDevice3D::EnumTextureFormats(std::vector<SPixelFormatInfo>& formats) {
    formats.clear();
    if (auto failure = TakeFailure(EGfx3DCall::EnumTextureFormats))
        return Note(EGfx3DCall::EnumTextureFormats, *failure, {});
    // An empty format list is reported as an error, so success implies at least one format.
    if (m_textureFormats.empty()) return Note(EGfx3DCall::EnumTextureFormats, kGfxErrTextureNoSupport, {});
    formats = m_textureFormats;
    return Note(EGfx3DCall::EnumTextureFormats, kGfxOk, {});
}

uint32_t CHeadlessGfxDevice3D::SetRenderTarget(const GfxSurfacePtr& target, uint32_t /*flags*/) {
    const auto note = [&](uint32_t result) {
        return Note(EGfx3DCall::SetRenderTarget, result, {target ? target->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfx3DCall::SetRenderTarget)) return note(*failure);
    if (!target) return note(kGfxErrInvalidParams);
    if (!(target->Caps() & kCaps3DDevice)) return note(kGfxErrInvalidCaps);
    m_target = target;
    // A new target resets the viewport to its full size with depth range 0 to 1, so any custom
    // viewport must be set after the target. A refused target leaves both old values in place.
    m_viewport = {0, 0, target->Width(), target->Height(), 0, 1};
    return note(kGfxOk);
}

uint32_t CHeadlessGfxDevice3D::SetViewport(const SViewport& viewport) {
    const auto note = [&](uint32_t result) {
        return Note(EGfx3DCall::SetViewport, result,
                    {viewport.x, viewport.y, viewport.width, viewport.height});
    };
    if (auto failure = TakeFailure(EGfx3DCall::SetViewport)) return note(*failure);
    // The sums are 64-bit because in 32 bits an x of 0xFFFFFFFF plus a width of 1 would wrap to 0
    // and pass. The negated depth comparison also rejects NaN, while equal minimum and maximum are
    // allowed.
    if (!m_target || viewport.width == 0 || viewport.height == 0 ||
        uint64_t{viewport.x} + viewport.width > m_target->Width() ||
        uint64_t{viewport.y} + viewport.height > m_target->Height() || !(viewport.minZ <= viewport.maxZ))
        return note(kGfxErrInvalidParams);
    m_viewport = viewport;
    return note(kGfxOk);
}

// Neither logged nor open to planted failures; before any target is set it returns the member's
// starting value.
uint32_t CHeadlessGfxDevice3D::GetViewport(SViewport& viewport) {
    viewport = m_viewport;
    return kGfxOk;
}

// Requires a depth surface, which Clear has checked, and a rectangle already clipped to the
// viewport, so the coordinates are not negative.
void CHeadlessGfxDevice3D::ClearDepth(const SRect& rect, uint32_t flags, float z, uint32_t stencil) {
    const GfxSurfacePtr depth = DepthBuffer();
    const SPixelFormatInfo format = DescribePixelFormat(depth->Format());
    // Scaling by the mask itself also puts the value in position: with mask 0xFFFFFF00, z = 1
    // gives 0xFFFFFF00. Double is used because a float cannot hold every value of a mask wider
    // than 24 bits.
    const auto depthValue =
        static_cast<uint32_t>(std::lrint(static_cast<double>(std::clamp(z, 0.0f, 1.0f)) * format.zMask));
    // The test avoids shifting by 32 when the format has no stencil. With mask 0xFF000000, stencil
    // 1 becomes 0x01000000.
    const uint32_t stencilValue = format.stencilMask ? (stencil << std::countr_zero(format.stencilMask)) : 0;
    // Holds the bits that must survive. With depth mask 0x00FFFFFF and stencil mask 0xFF000000,
    // clearing only depth to 1 turns 0x05123456 into 0x05FFFFFF: the stencil 5 stays.
    uint32_t keep = 0;
    uint32_t value = 0;
    if (flags & kClearZBuffer)
        value |= depthValue & format.zMask;
    else
        keep |= format.zMask;
    if (flags & kClearStencil)
        value |= stencilValue & format.stencilMask;
    else
        keep |= format.stencilMask;
    // Nothing needs preserving when both parts are cleared, or when the part not asked for does
    // not exist in the format, so a plain fill replaces the slower read and write per pixel.
    if (keep == 0) {
        depth->Fill(rect, value);
        return;
    }
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const auto px = static_cast<uint32_t>(x);
            const auto py = static_cast<uint32_t>(y);
            depth->SetPixel(px, py, (depth->GetPixel(px, py) & keep) | value);
        }
}

uint32_t CHeadlessGfxDevice3D::Clear(std::span<const SRect> rects, uint32_t flags, uint32_t colour, float z,
                                     uint32_t stencil) {
    // Depth is logged in thousandths, so 0.5 appears as 500. The rectangles are attached to the
    // entry just added, exactly as the caller passed them, before clipping.
    const auto note = [&](uint32_t result) -> uint32_t {
        Note(EGfx3DCall::Clear, result,
             {static_cast<int64_t>(rects.size()), flags, colour, std::lrint(z * 1000.0), stencil});
        m_records.back().rects.assign(rects.begin(), rects.end());
        return result;
    };
    if (auto failure = TakeFailure(EGfx3DCall::Clear)) return note(*failure);
    if (!m_target) return note(kGfxErrNoDisplay);
    if (m_target->IsLost()) return note(kGfxErrSurfaceLost);
    const GfxSurfacePtr depth = DepthBuffer();
    // Missing depth or stencil is refused before anything is written, so a failed clear leaves the
    // colour pixels untouched too.
    if ((flags & kClearZBuffer) && !depth) return note(kGfxErrZBufferNotPresent);
    if ((flags & kClearStencil) && (!depth || DescribePixelFormat(depth->Format()).stencilDepth == 0))
        return note(kGfxErrStencilNotPresent);
    const SRect view{static_cast<int32_t>(m_viewport.x), static_cast<int32_t>(m_viewport.y),
                     static_cast<int32_t>(m_viewport.x + m_viewport.width),
                     static_cast<int32_t>(m_viewport.y + m_viewport.height)};
    std::vector<SRect> areas;
    // No rectangles means the whole viewport; given ones are cut down to it, so a clear cannot
    // reach outside.
    if (rects.empty())
        areas.push_back(view);
    else
        for (const SRect& rect : rects) areas.push_back(rect.Intersect(view));
    const uint32_t packed = PackColour(DescribePixelFormat(m_target->Format()), colour);
    for (const SRect& area : areas) {
        // A rectangle entirely outside the viewport has no area left after clipping and is skipped
        // without an error.
        if (area.left >= area.right || area.top >= area.bottom) continue;
        if (flags & kClearTarget) m_target->Fill(area, packed);
        if (flags & (kClearZBuffer | kClearStencil)) ClearDepth(area, flags, z, stencil);
    }
    return note(kGfxOk);
}

uint32_t CHeadlessGfxDevice3D::BeginScene() {
    const auto note = [&](uint32_t result) {
        return Note(EGfx3DCall::BeginScene, result, {m_target ? m_target->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfx3DCall::BeginScene)) return note(*failure);
    if (!m_target) return note(kGfxErrNoDisplay);
    if (m_target->IsLost()) return note(kGfxErrSurfaceLost);
    // Scenes do not nest; the refused second begin leaves the first scene open.
    if (m_inScene) return note(kGfxErrSceneInScene);
    m_inScene = true;
    return note(kGfxOk);
}

uint32_t CHeadlessGfxDevice3D::EndScene() {
    if (auto failure = TakeFailure(EGfx3DCall::EndScene)) return Note(EGfx3DCall::EndScene, *failure, {});
    // Only the scene flag is tested here, so a scene can still be ended after its target has been
    // lost.
    if (!m_inScene) return Note(EGfx3DCall::EndScene, kGfxErrSceneNotInScene, {});
    m_inScene = false;
    return Note(EGfx3DCall::EndScene, kGfxOk, {});
}

// Shared test for all three draw calls. The first broken rule decides the code: scene, then
// primitive type, vertex format, sizes and finally indices. An empty index list passes, which the
// unindexed draw relies on.
uint32_t CHeadlessGfxDevice3D::CheckDraw(EPrimitive type, uint32_t fvf, size_t bytes, uint32_t vertexCount,
                                         std::span<const uint16_t> indices) const {
    if (!m_inScene) return kGfxErrNotInScene;
    if (type != EPrimitive::TriangleList && type != EPrimitive::TriangleStrip &&
        type != EPrimitive::LineStrip)
        return kGfxErrInvalidPrimitive;
    const uint32_t size = VertexSize(fvf);
    if (size == 0) return kGfxErrInvalidVertexType;
    // The product is taken in 64 bits so a huge count cannot wrap to a small size. Three 24-byte
    // vertices need at least 72 bytes; extra bytes are accepted.
    if (vertexCount == 0 || bytes < uint64_t{vertexCount} * size) return kGfxErrInvalidParams;
    for (uint16_t index : indices)
        if (index >= vertexCount) return kGfxErrInvalidParams;
    return kGfxOk;
}

uint32_t CHeadlessGfxDevice3D::DrawPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                                             uint32_t vertexCount, uint32_t flags) {
    uint32_t result = kGfxOk;
    if (auto failure = TakeFailure(EGfx3DCall::DrawPrimitive))
        result = *failure;
    else
        result = CheckDraw(type, fvf, vertices.size(), vertexCount, {});
    // Refused draws are logged as well, with their error code, but without vertices or states.
    SGfx3DRecord& record =
        NoteDraw(EGfx3DCall::DrawPrimitive, result, {static_cast<int64_t>(type), fvf, vertexCount, flags});
    // Only the vertices named by the count are copied, so 3 vertices of 24 bytes keep 72 bytes
    // even if the span is longer.
    if (result == kGfxOk) KeepDrawn(record, vertices.first(vertexCount * VertexSize(fvf)), {});
    return result;
}

uint32_t CHeadlessGfxDevice3D::DrawIndexedPrimitive(EPrimitive type, uint32_t fvf,
                                                    std::span<const uint8_t> vertices, uint32_t vertexCount,
                                                    std::span<const uint16_t> indices, uint32_t flags) {
    uint32_t result = kGfxOk;
    // The empty list is refused here because CheckDraw lets it through.
    if (auto failure = TakeFailure(EGfx3DCall::DrawIndexedPrimitive))
        result = *failure;
    else if (indices.empty())
        result = kGfxErrInvalidParams;
    else
        result = CheckDraw(type, fvf, vertices.size(), vertexCount, indices);
    SGfx3DRecord& record =
        NoteDraw(EGfx3DCall::DrawIndexedPrimitive, result,
                 {static_cast<int64_t>(type), fvf, vertexCount, static_cast<int64_t>(indices.size()), flags});
    if (result == kGfxOk) KeepDrawn(record, vertices.first(vertexCount * VertexSize(fvf)), indices);
    return result;
}

// Indices count from startVertex, not from the start of the buffer: with startVertex 100 and
// vertexCount 4, index 0 means vertex 100 and index 4 is refused.
uint32_t CHeadlessGfxDevice3D::DrawIndexedPrimitiveVB(EPrimitive type, CGfxVertexBuffer& buffer,
                                                      uint32_t startVertex, uint32_t vertexCount,
                                                      std::span<const uint16_t> indices, uint32_t flags) {
    const uint32_t size = VertexSize(buffer.Desc().fvf);
    uint32_t result = kGfxOk;
    // A locked buffer is refused because its contents may still be changing. The range test must
    // come before the copy below, since CheckDraw receives a byte count computed from vertexCount
    // and cannot notice a range past the buffer's end.
    if (auto failure = TakeFailure(EGfx3DCall::DrawIndexedPrimitiveVB))
        result = *failure;
    else if (buffer.IsLocked())
        result = kGfxErrVertexBufferLocked;
    else if (indices.empty() || uint64_t{startVertex} + vertexCount > buffer.Desc().vertexCount)
        result = kGfxErrInvalidParams;
    else
        result =
            CheckDraw(type, buffer.Desc().fvf, static_cast<size_t>(vertexCount) * size, vertexCount, indices);
    SGfx3DRecord& record = NoteDraw(EGfx3DCall::DrawIndexedPrimitiveVB, result,
                                    {static_cast<int64_t>(type), buffer.Id(), startVertex, vertexCount,
                                     static_cast<int64_t>(indices.size()), flags});
    // Copies just the addressed slice, so the logged indices fit the logged vertices without
    // adding startVertex.
    if (result == kGfxOk)
        KeepDrawn(
            record,
            std::span<const uint8_t>(buffer.Bytes())
                .subspan(static_cast<size_t>(startVertex) * size, static_cast<size_t>(vertexCount) * size),
            indices);
    return result;
}

// ---- the Direct3D side of the headless display device ----

uint32_t CHeadlessGfxDevice::QueryDirect3D() {
    if (auto failure = TakeFailure(EGfxCall::QueryDirect3D)) return Record(EGfxCall::QueryDirect3D, *failure);
    return Record(EGfxCall::QueryDirect3D, kGfxOk);
}

uint32_t CHeadlessGfxDevice::EnumDevices3D(std::vector<SDevice3DDesc>& devices) {
    devices.clear();
    if (auto failure = TakeFailure(EGfxCall::EnumDevices3D)) return Record(EGfxCall::EnumDevices3D, *failure);
    devices = m_driver.devices3D;
    return Record(EGfxCall::EnumDevices3D, kGfxOk);
}

uint32_t CHeadlessGfxDevice::EnumZBufferFormats(const SGfxGuid& device,
                                                std::vector<SPixelFormatInfo>& formats) {
    formats.clear();
    // Worked out before the failure check so that refused calls also show which device was asked
    // about.
    const int64_t kind = DeviceKind(device);
    if (auto failure = TakeFailure(EGfxCall::EnumZBufferFormats))
        return Record(EGfxCall::EnumZBufferFormats, *failure, {kind});
    // The formats are one list for the whole driver; the device only has to be among those the
    // driver offers.
    const bool listed = std::any_of(m_driver.devices3D.begin(), m_driver.devices3D.end(),
                                    [&device](const SDevice3DDesc& desc) { return desc.guid == device; });
    if (!listed) return Record(EGfxCall::EnumZBufferFormats, kGfxErrInvalidParams, {kind});
    formats = m_driver.zBufferFormats;
    return Record(EGfxCall::EnumZBufferFormats, kGfxOk, {kind});
}

uint32_t CHeadlessGfxDevice::CreateDevice3D(const SGfxGuid& device,
                                            const std::shared_ptr<CGfxSurface>& target,
                                            std::unique_ptr<IGfxDevice3D>& device3D) {
    // Releases whatever device the caller passed in, so on each refused path the output is null.
    device3D.reset();
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::CreateDevice3D, result, {DeviceKind(device), target ? target->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfxCall::CreateDevice3D)) return record(*failure);
    const auto found = std::find_if(m_driver.devices3D.begin(), m_driver.devices3D.end(),
                                    [&device](const SDevice3DDesc& desc) { return desc.guid == device; });
    if (found == m_driver.devices3D.end() || !target) return record(kGfxErrInvalidParams);
    if (!(target->Caps() & kCaps3DDevice)) return record(kGfxErrInvalidCaps);
    // The target's colour depth must be among the bits the device can render to: a 16-bit target
    // needs kDepthBits16 set in renderBitDepths.
    if (!(found->renderBitDepths & RenderDepthFlag(DescribePixelFormat(target->Format()).bitsPerPixel)))
        return record(kGfxErrInvalidPixelFormat);
    auto made = std::make_unique<CHeadlessGfxDevice3D>(*found, m_driver.textureFormats);
    // The caps test above already meets what SetRenderTarget asks for. Its log entry is then
    // cleared so that the new device starts with an empty log.
    made->SetRenderTarget(target, 0);
    made->ClearRecords();
    // Only a weak link is kept, so the caller alone decides how long the device lives.
    m_lastDevice3D = made->Watch();
    device3D = std::move(made);
    return record(kGfxOk);
}

// Gives null if no device was created yet or the latest one has been destroyed.
CHeadlessGfxDevice3D* CHeadlessGfxDevice::LastDevice3D() const {
    const auto alive = m_lastDevice3D.lock();
    return alive ? *alive : nullptr;
}

uint32_t CHeadlessGfxDevice::CreateVertexBuffer(const SVertexBufferDesc& desc, GfxVertexBufferPtr& buffer) {
    buffer.reset();
    // Reads the buffer when called, so refused requests log id 0 and a successful one logs the new
    // id.
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::CreateVertexBuffer, result,
                      {desc.caps, desc.fvf, desc.vertexCount, buffer ? buffer->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfxCall::CreateVertexBuffer)) return record(*failure);
    // The limit of 65536 vertices is the most a 16-bit index can reach, 0 to 65535.
    if (VertexSize(desc.fvf) == 0 || desc.vertexCount == 0 || desc.vertexCount > 0x10000)
        return record(kGfxErrInvalidParams);
    buffer = std::make_shared<CGfxVertexBuffer>(desc, m_nextBufferId++);
    return record(kGfxOk);
}

uint32_t CHeadlessGfxDevice::LockVertexBuffer(CGfxVertexBuffer& buffer, uint32_t flags,
                                              std::span<uint8_t>& bytes) {
    bytes = {};
    if (auto failure = TakeFailure(EGfxCall::LockVertexBuffer))
        return Record(EGfxCall::LockVertexBuffer, *failure, {buffer.Id(), flags});
    // Locks are exclusive and not counted: a second lock is refused, returns an empty span and
    // leaves the first in force.
    if (buffer.IsLocked())
        return Record(EGfxCall::LockVertexBuffer, kGfxErrVertexBufferLocked, {buffer.Id(), flags});
    buffer.SetLocked(true);
    // The span covers the entire buffer and points at its own storage, so writes through it are
    // what later draws copy.
    bytes = buffer.Bytes();
    return Record(EGfxCall::LockVertexBuffer, kGfxOk, {buffer.Id(), flags});
}

uint32_t CHeadlessGfxDevice::UnlockVertexBuffer(CGfxVertexBuffer& buffer) {
    // A planted failure returns before the flag changes, so the buffer stays locked and draws from
    // it are refused until an unlock succeeds.
    if (auto failure = TakeFailure(EGfxCall::UnlockVertexBuffer))
        return Record(EGfxCall::UnlockVertexBuffer, *failure, {buffer.Id()});
    if (!buffer.IsLocked()) return Record(EGfxCall::UnlockVertexBuffer, kGfxErrNotLocked, {buffer.Id()});
    buffer.SetLocked(false);
    return Record(EGfxCall::UnlockVertexBuffer, kGfxOk, {buffer.Id()});
}

} // namespace platform
