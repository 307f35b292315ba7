#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceElement.h"

class CInterfaceSurface;

// The manager's on-screen log of a network game: up to twelve short lines in the top
// left corner, each drawn once into its own surface with colour changes inside it and
// gone 20 seconds after it came; and the one-line chat input at the bottom of the
// screen, open while the player types a message for the other players.
//
// Colour codes inside a line: '^' and a digit n ('0'..'7') switch to the colour whose
// red, green and blue are full where bits 2, 1 and 0 of n are set ('^7' white, '^4'
// red); '^' and anything else switches to white and drops that character.
class CMessageLog : public CInterfaceElement {
public:
    static constexpr size_t kMaxLines = 12;
    static constexpr uint32_t kLineLifeMs = 20000;
    static constexpr int32_t kWrapWidth = 780;
    static constexpr int32_t kFont = 1;
    static constexpr int32_t kLineHeight = 17;
    static constexpr int32_t kLineSpacing = 16;
    static constexpr size_t kMaxChatLength = 200;
    static constexpr float kChatSeconds = 60.0f;
    static constexpr uint32_t kWhite = 0xFFFFFF;

    struct SLine {
        std::string text;   // without colour codes
        uint32_t added = 0; // multimedia-timer milliseconds
        std::unique_ptr<CInterfaceSurface> surface;
        std::string extra; // kept empty
    };
    // One wrapped line: its plain text and its text with the colour codes kept.
    struct SWrappedLine {
        std::string plain;
        std::string coded;
    };
    // A run of a coded line drawn in one colour (a GDI colour value).
    struct SColourRun {
        uint32_t colour = kWhite;
        std::string text;
    };
    // The width of a plain text in interface units.
    using Measure = std::function<int32_t(std::string_view)>;

    explicit CMessageLog(CInterface3D* owner);
    ~CMessageLog() override;

    // Wraps the text at 780 units of font 1, drops the oldest lines beyond twelve and
    // draws each new line into its own surface. The second argument is not used.
    void AddLine(std::string_view text, int32_t unused = 0);
    // Lines older than 20 seconds go.
    void Update() override;
    // The lines top-down from (10, 10), oldest first, then the chat line while it shows.
    void DrawSurfaces() override;
    // Opening empties the chat text and puts the caret at its start.
    void OpenInput(bool open);
    bool IsInputOpen() const { return m_inputOpen; }
    void Clear();

    // The chat line while it is open: editing keys, Enter sends in a network game,
    // Escape closes; every key counts as taken.
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    // Typed characters go in at the caret unless Ctrl is held, the text holds 200
    // characters or it would grow wider than 780 units.
    void OnChar(int32_t character, int32_t repeat, int32_t keyFlags) override;

    size_t GetLineCount() const { return m_lines.size(); }
    const SLine& GetLine(size_t index) const { return m_lines[index]; }
    const std::string& GetInputText() const { return m_inputText; }
    int32_t GetCaret() const { return m_caret; }
    CInterfaceSurface* GetChatSurface() const;

    // The wrapping of AddLine: the text cut into lines no wider than the wrap width by
    // the measure, at blanks where it can; a double-byte character of the code page
    // counts as one.
    static std::vector<SWrappedLine> WrapText(std::string_view text, const Measure& measure, int codePage);
    // A coded line cut at its colour codes; the first run is white.
    static std::vector<SColourRun> SplitColourRuns(std::string_view coded, int codePage);
    // The GDI colour value of a code digit 0..7.
    static uint32_t CodeColour(int32_t digit);

private:
    int32_t TextWidth(std::string_view text) const;
    void DrawLine(SLine& line, const SWrappedLine& wrapped);
    void RedrawInput();

    std::deque<SLine> m_lines;
    bool m_inputOpen = false;
    std::string m_inputText;
    int32_t m_caret = 0;
};
