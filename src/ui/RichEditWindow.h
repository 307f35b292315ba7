#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/GfxDevice.h"
#include "ui/InterfaceSurface.h"

class CInterface3D;
class CMappedResource;
class CRtfDocument;
class CRtfFontCache;
class CRtfLayout;

// An interface surface showing rich text (RTF). The text is read by our own RTF reader
// and laid out and drawn into the surface by the interface's software text layer, at
// the text's point sizes for 96 dots per inch whatever the screen size. The window can
// scroll its text upward at a set speed until it has passed out of view.
//
// Lengths are twips (1440 to the inch, 15 to a pixel). The surface is transparent and
// visible, its background white: white is also its colour key, so areas without text
// and any text drawn in pure white let the picture behind show through.
class CRichEditWindow : public CInterfaceSurface {
public:
    // Client-world time in ticks (55 ms each).
    using TimeSource = std::function<float()>;

    static constexpr uint32_t kBackground = 0xFFFFFF;
    // How far below the window the text may run and still count as placed.
    static constexpr int32_t kBottomMargin = 1000;

    // The surface over the rectangle in 800 x 600 units; offsets, speed and end mark 0.
    CRichEditWindow(CInterface3D& owner, const platform::SRect& rect);
    ~CRichEditWindow() override;

    // The archive's entry through LoadFromMemory; false (and nothing changed) when the
    // archive has no such entry.
    [[nodiscard]] bool LoadEntry(CMappedResource& archive, std::string_view entryName);
    // Reads the RTF, sets the vertical offset to 0 and renders. Speed and end mark stay.
    void LoadFromMemory(std::span<const uint8_t> bytes);
    void LoadFromMemory(std::string_view text);
    // The same from a file; false, with the reason on standard error, when it cannot
    // be read.
    [[nodiscard]] bool LoadFromFile(std::string_view path);

    // End mark 0; the vertical offset minus the window's height in twips when fromBelow
    // (the text's top at the window's bottom edge), else 0; the speed in twips per
    // client-world tick; the start time now. Does not render. (0, false) stops a scroll
    // and shows the top.
    void StartScroll(float speed, bool fromBelow);

    // While scrolling: advances the offset by the time passed × speed (whole twips),
    // renders, and stops once the text has left the window. Then the surface's blit.
    void BlitToScreen() override;
    // One scroll step without the blit (what BlitToScreen does first).
    void AdvanceScroll();
    // Clears the surface and draws the text from its scrolled top into the target
    // rectangle; records the first character that did not fit and runs the end test.
    void Render();

    // 0 when not scrolling (never started, stopped, or the text has scrolled out).
    float GetSpeed() const { return m_speed; }
    bool IsScrolling() const { return m_speed != 0.0f; }
    int32_t GetVerticalOffset() const { return m_verticalOffset; }
    int32_t GetEndMark() const { return m_endMark; }
    // Characters of the text as the last load counted them: text bytes, tabs, line
    // breaks and paragraph marks.
    int32_t GetCharactersRead() const { return m_charactersRead; }
    // The index of the first character that did not fit at the last render (the
    // characters read when the whole text fitted).
    int32_t GetFirstUnfit() const { return m_firstUnfit; }
    // The target rectangle of a render at the current offset, in twips.
    platform::SRect GetTargetRect() const;
    // Width and height of the surface in twips.
    int32_t GetWidthTwips() const;
    int32_t GetHeightTwips() const;

    // The clock of the scroll; the game flow's client time unless replaced.
    void SetTimeSource(TimeSource source);
    const CRtfDocument& GetDocument() const { return *m_document; }
    const CRtfLayout& GetLayout() const { return *m_layout; }

private:
    float Now() const;

    std::unique_ptr<CRtfFontCache> m_fonts;
    std::unique_ptr<CRtfDocument> m_document;
    std::unique_ptr<CRtfLayout> m_layout;
    TimeSource m_time;
    float m_startTime = 0.0f;
    int32_t m_horizontalOffset = 0;
    int32_t m_verticalOffset = 0;
    float m_speed = 0.0f;
    int32_t m_charactersRead = 0;
    int32_t m_firstUnfit = 0;
    int32_t m_endMark = 0;
};
