/*
 * Shows rich text on an interface surface and scrolls it by time. Every load ends in one routine
 * that reads, lays out and renders the text. A blit first moves the offset by the time passed and
 * renders again, and each render also tests how much text fitted, which decides when scrolling
 * ends.
 */
#include "ui/RichEditWindow.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/ResourceArchive.h"
#include "core/Strings.h"
#include "game/GameFlow.h"
#include "platform/Files.h"
#include "ui/RtfLayout.h"
#include "ui/RtfReader.h"

CRichEditWindow::CRichEditWindow(CInterface3D& owner, const platform::SRect& rect)
    : CInterfaceSurface(owner, rect.left, rect.top, rect.right, rect.bottom, kTransparent | kVisible, true),
      m_fonts(std::make_unique<CRtfFontCache>()), m_document(std::make_unique<CRtfDocument>()),
      m_layout(std::make_unique<CRtfLayout>()) {
    SetBackground(kBackground);
    Clear();
}

// Defined here because the unique_ptr members need the full types that the header only declares.
CRichEditWindow::~CRichEditWindow() = default;

bool CRichEditWindow::LoadEntry(CMappedResource& archive, std::string_view entryName) {
    uint32_t size = 0;
    const uint8_t* bytes = archive.GetResource(entryName, &size);
    if (bytes) LoadFromMemory(std::span<const uint8_t>(bytes, size));
    archive.CloseFile(bytes);
    return bytes != nullptr;
}

void CRichEditWindow::LoadFromMemory(std::span<const uint8_t> bytes) {
    *m_document = ReadRtf(bytes);
    // Render builds the layout again only when the width changes, so without this call a new text
    // would still show the old lines.
    m_layout->Build(*m_document, *m_fonts, GetWidth());
    m_charactersRead = m_document->characters;
    m_verticalOffset = 0;
    Render();
}

void CRichEditWindow::LoadFromMemory(std::string_view text) {
    LoadFromMemory(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool CRichEditWindow::LoadFromFile(std::string_view path) {
    std::string bytes;
    if (!ReadFileToString(platform::ResolvePath(path), bytes)) {
        std::fprintf(stderr, "%.*s: cannot read the rich text file\n", static_cast<int>(path.size()),
                     path.data());
        return false;
    }
    LoadFromMemory(std::string_view(bytes));
    return true;
}

int32_t CRichEditWindow::GetWidthTwips() const {
    return GetWidth() * CRtfLayout::kTwipsPerPixel;
}

int32_t CRichEditWindow::GetHeightTwips() const {
    return GetHeight() * CRtfLayout::kTwipsPerPixel;
}

void CRichEditWindow::StartScroll(float speed, bool fromBelow) {
    m_endMark = 0;
    m_verticalOffset = fromBelow ? -GetHeightTwips() : 0;
    m_speed = speed;
    m_startTime = Now();
}

void CRichEditWindow::AdvanceScroll() {
    if (m_speed == 0.0f) return;
    const float now = Now();
    // Whole twips: the fraction is dropped at every step.
    const double moved = static_cast<double>(now - m_startTime) * m_speed + m_verticalOffset;
    // Half the int32_t range, so that GetTargetRect can negate the offset without overflow. A
    // result that is not finite becomes 0. From -9000, a step of 10.5 twips gives -8989.5, stored
    // as -8989.
    constexpr double kLimit = std::numeric_limits<int32_t>::max() / 2;
    m_verticalOffset =
        static_cast<int32_t>(std::trunc(std::isfinite(moved) ? std::clamp(moved, -kLimit, kLimit) : 0.0));
    m_startTime = now;
    Render();
}

void CRichEditWindow::BlitToScreen() {
    AdvanceScroll();
    CInterfaceSurface::BlitToScreen();
}

// Only the top moves with the vertical offset; the bottom stays fixed. At offset 300 the top is
// -300, so 300 twips more of the text fit.
platform::SRect CRichEditWindow::GetTargetRect() const {
    return {-m_horizontalOffset, -m_verticalOffset, GetWidthTwips() - m_horizontalOffset,
            GetHeightTwips() + kBottomMargin};
}

void CRichEditWindow::Render() {
    platform::CDeviceContext* dc = GetDC();
    Clear();
    const platform::SRect target = GetTargetRect();
    if (m_layout->GetWidth() != GetWidth()) m_layout->Build(*m_document, *m_fonts, GetWidth());
    m_firstUnfit = dc ? m_layout->Draw(dc->Target(), target.left, target.top, target.bottom)
                      : m_layout->FirstUnfit(target.top, target.bottom);
    // The end mark is the first offset of a twip or more at which the whole text fitted;
    // one window height and the margin past it the text is out of view.
    if (m_endMark <= 0) {
        if (m_firstUnfit >= m_charactersRead) m_endMark = m_verticalOffset;
    } else if (m_verticalOffset > int64_t{m_endMark} + GetHeightTwips() + kBottomMargin) {
        // With a window 1500 twips high and an end mark of 200, the scroll stops at the first
        // offset above 2700.
        m_speed = 0.0f;
        m_endMark = 0;
    }
    if (dc) ReleaseDC();
}

// An empty source brings back the game flow's clock. Set it before StartScroll, because the stored
// start time comes from the clock in use then.
void CRichEditWindow::SetTimeSource(TimeSource source) {
    m_time = std::move(source);
}

float CRichEditWindow::Now() const {
    return m_time ? m_time() : GetGameFlow().GetClientTime();
}
