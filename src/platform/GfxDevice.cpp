#include "platform/GfxDevice.h"

#include <algorithm>

namespace platform {

SPixelFormatInfo DescribePixelFormat(EPixelFormat format) {
    switch (format) {
    case EPixelFormat::R5G6B5:
        return {16, 0xF800u, 0x07E0u, 0x001Fu};
    case EPixelFormat::X1R5G5B5:
        return {16, 0x7C00u, 0x03E0u, 0x001Fu};
    case EPixelFormat::R8G8B8:
        return {24, 0xFF0000u, 0x00FF00u, 0x0000FFu};
    case EPixelFormat::X8R8G8B8:
        return {32, 0xFF0000u, 0x00FF00u, 0x0000FFu};
    }
    return {};
}

std::optional<EPixelFormat> PixelFormatForDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 16:
        return EPixelFormat::R5G6B5;
    case 24:
        return EPixelFormat::R8G8B8;
    case 32:
        return EPixelFormat::X8R8G8B8;
    default:
        return std::nullopt;
    }
}

CGfxSurface::CGfxSurface(uint32_t width, uint32_t height, EPixelFormat format)
    : m_width(width), m_height(height), m_format(format) {
    m_pitch = (width * BytesPerPixel() + 3u) & ~3u;
    m_bits.assign(static_cast<size_t>(m_pitch) * height, 0);
}

std::span<uint8_t> CGfxSurface::Row(uint32_t y) {
    if (y >= m_height) return {};
    return std::span<uint8_t>(m_bits).subspan(static_cast<size_t>(y) * m_pitch, m_width * BytesPerPixel());
}

std::span<const uint8_t> CGfxSurface::Row(uint32_t y) const {
    if (y >= m_height) return {};
    return std::span<const uint8_t>(m_bits).subspan(static_cast<size_t>(y) * m_pitch,
                                                    m_width * BytesPerPixel());
}

uint32_t CGfxSurface::GetPixel(uint32_t x, uint32_t y) const {
    if (x >= m_width || y >= m_height) return 0;
    const uint32_t size = BytesPerPixel();
    const uint8_t* pixel = m_bits.data() + static_cast<size_t>(y) * m_pitch + static_cast<size_t>(x) * size;
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(pixel[i]) << (8 * i);
    return value;
}

void CGfxSurface::SetPixel(uint32_t x, uint32_t y, uint32_t value) {
    if (x >= m_width || y >= m_height) return;
    const uint32_t size = BytesPerPixel();
    uint8_t* pixel = m_bits.data() + static_cast<size_t>(y) * m_pitch + static_cast<size_t>(x) * size;
    for (uint32_t i = 0; i < size; ++i) pixel[i] = static_cast<uint8_t>(value >> (8 * i));
}

void CGfxSurface::Fill(const SRect& rect, uint32_t value) {
    const int32_t left = std::max(rect.left, 0);
    const int32_t top = std::max(rect.top, 0);
    const int32_t right = std::min<int64_t>(rect.right, m_width);
    const int32_t bottom = std::min<int64_t>(rect.bottom, m_height);
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            SetPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y), value);
}

uint32_t CHeadlessGfxDevice::Record(EGfxCall call, uint32_t result) {
    // A long headless run records every frame: keep only the newer half of a full log.
    constexpr size_t kMaxRecords = 1 << 16;
    if (m_records.size() >= kMaxRecords)
        m_records.erase(m_records.begin(), m_records.begin() + kMaxRecords / 2);
    m_records.push_back({call, result});
    return result;
}

std::optional<uint32_t> CHeadlessGfxDevice::TakeFailure(EGfxCall call) {
    auto found = std::find_if(m_failures.begin(), m_failures.end(),
                              [call](const auto& failure) { return failure.first == call; });
    if (found == m_failures.end()) return std::nullopt;
    const uint32_t code = found->second;
    m_failures.erase(found);
    return code;
}

void CHeadlessGfxDevice::FailNext(EGfxCall call, uint32_t code) {
    m_failures.emplace_back(call, code);
}

void CHeadlessGfxDevice::SetVideoMemory(uint32_t videoFree, uint32_t textureFree) {
    m_videoFree = videoFree;
    m_textureFree = textureFree;
}

void CHeadlessGfxDevice::LoseSurfaces() {
    if (m_primary) m_primary->SetLost(true);
    if (m_back) m_back->SetLost(true);
}

size_t CHeadlessGfxDevice::CountCalls(EGfxCall call) const {
    return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                             [call](const SGfxRecord& r) { return r.call == call; }));
}

uint32_t CHeadlessGfxDevice::CreateDisplay(const SDisplayDesc& desc) {
    if (auto failure = TakeFailure(EGfxCall::CreateDisplay)) return Record(EGfxCall::CreateDisplay, *failure);
    const auto format = PixelFormatForDepth(desc.bitsPerPixel);
    if (!format || desc.width <= 0 || desc.height <= 0 || desc.width > 16384 || desc.height > 16384 ||
        desc.backBuffers < 0)
        return Record(EGfxCall::CreateDisplay, kGfxErrInvalidParams);
    m_desc = desc;
    const auto width = static_cast<uint32_t>(desc.width);
    const auto height = static_cast<uint32_t>(desc.height);
    m_primary = std::make_unique<CGfxSurface>(width, height, *format);
    m_back.reset();
    if (desc.backBuffers > 0) m_back = std::make_unique<CGfxSurface>(width, height, *format);
    m_modeSet = desc.fullScreen;
    m_inScene = false;
    m_gdiShown = false;
    return Record(EGfxCall::CreateDisplay, kGfxOk);
}

uint32_t CHeadlessGfxDevice::RestoreDisplayMode() {
    if (auto failure = TakeFailure(EGfxCall::RestoreDisplayMode))
        return Record(EGfxCall::RestoreDisplayMode, *failure);
    m_modeSet = false;
    return Record(EGfxCall::RestoreDisplayMode, kGfxOk);
}

uint32_t CHeadlessGfxDevice::RestoreAllSurfaces() {
    if (auto failure = TakeFailure(EGfxCall::RestoreAllSurfaces))
        return Record(EGfxCall::RestoreAllSurfaces, *failure);
    if (!m_primary) return Record(EGfxCall::RestoreAllSurfaces, kGfxErrNoDisplay);
    m_primary->SetLost(false);
    if (m_back) m_back->SetLost(false);
    if (m_desc.fullScreen) m_modeSet = true;
    return Record(EGfxCall::RestoreAllSurfaces, kGfxOk);
}

uint32_t CHeadlessGfxDevice::FlipToGdiSurface() {
    if (auto failure = TakeFailure(EGfxCall::FlipToGdiSurface))
        return Record(EGfxCall::FlipToGdiSurface, *failure);
    if (!m_primary) return Record(EGfxCall::FlipToGdiSurface, kGfxErrNoDisplay);
    m_gdiShown = true;
    return Record(EGfxCall::FlipToGdiSurface, kGfxOk);
}

uint32_t CHeadlessGfxDevice::BeginScene() {
    if (auto failure = TakeFailure(EGfxCall::BeginScene)) return Record(EGfxCall::BeginScene, *failure);
    CGfxSurface* target = GetRenderSurface();
    if (!target) return Record(EGfxCall::BeginScene, kGfxErrNoDisplay);
    if (target->IsLost()) return Record(EGfxCall::BeginScene, kGfxErrSurfaceLost);
    m_inScene = true;
    return Record(EGfxCall::BeginScene, kGfxOk);
}

uint32_t CHeadlessGfxDevice::EndScene() {
    if (auto failure = TakeFailure(EGfxCall::EndScene)) return Record(EGfxCall::EndScene, *failure);
    if (!m_inScene) return Record(EGfxCall::EndScene, kGfxErrGeneric);
    m_inScene = false;
    return Record(EGfxCall::EndScene, kGfxOk);
}

uint32_t CHeadlessGfxDevice::Present() {
    if (auto failure = TakeFailure(EGfxCall::Present)) return Record(EGfxCall::Present, *failure);
    if (!m_primary) return Record(EGfxCall::Present, kGfxErrNoDisplay);
    if (m_primary->IsLost() || (m_back && m_back->IsLost()))
        return Record(EGfxCall::Present, kGfxErrSurfaceLost);
    if (m_back) std::copy(m_back->Bits().begin(), m_back->Bits().end(), m_primary->Bits().begin());
    m_gdiShown = false;
    ++m_presented;
    return Record(EGfxCall::Present, kGfxOk);
}

uint32_t CHeadlessGfxDevice::ColourFill(CGfxSurface& surface, const SRect& rect, uint32_t value) {
    if (auto failure = TakeFailure(EGfxCall::ColourFill)) return Record(EGfxCall::ColourFill, *failure);
    if (surface.IsLost()) return Record(EGfxCall::ColourFill, kGfxErrSurfaceLost);
    surface.Fill(rect, value);
    return Record(EGfxCall::ColourFill, kGfxOk);
}

uint32_t CHeadlessGfxDevice::SetGammaRamp(const SGammaRamp& ramp) {
    if (auto failure = TakeFailure(EGfxCall::SetGammaRamp)) return Record(EGfxCall::SetGammaRamp, *failure);
    if (!m_gammaSupported) return Record(EGfxCall::SetGammaRamp, kGfxErrUnsupported);
    m_gamma = ramp;
    return Record(EGfxCall::SetGammaRamp, kGfxOk);
}

uint32_t CHeadlessGfxDevice::GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) {
    const uint32_t value = kind == EVideoMemory::Texture ? m_textureFree : m_videoFree;
    if (total) *total = value;
    if (free) *free = value;
    return kGfxOk;
}

void CHeadlessGfxDevice::Release() {
    m_primary.reset();
    m_back.reset();
    m_inScene = false;
    m_modeSet = false;
    Record(EGfxCall::Release, kGfxOk);
}

std::unique_ptr<IGfxDevice> CreateGfxDevice(bool /*headless*/) {
    return std::make_unique<CHeadlessGfxDevice>();
}

std::recursive_mutex& RenderDeviceLock() {
    static std::recursive_mutex lock;
    return lock;
}

} // namespace platform
