#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/InterfaceElement.h"

// The interface's one-line text input (names, addresses, passwords, chat). A text set
// by the program stands as a proposal: the first typed character replaces it, while
// the caret keys first take it over for editing. It draws its text and a caret on one
// transparent surface over its box, and takes keys while active.
class CTextEdit : public CInterfaceElement {
public:
    // Character classes a control accepts (bit mask).
    enum : int32_t {
        kDigits = 1,
        kLetters = 2, // letters of the code page and the blank
        kOther = 4,
        kDotColon = 8,
        kAllClasses = 15,
    };
    static constexpr int32_t kDefaultFont = 1;
    static constexpr int32_t kDefaultMaxLength = 50;
    static constexpr uint32_t kDefaultTextColour = 0xFFFFFF;
    static constexpr uint32_t kDefaultCaretColour = 0x0000FF; // GDI colour value: pure red
    static constexpr char kMaskCharacter = '*';

    CTextEdit(CInterface3D* owner, int32_t left, int32_t top, int32_t right, int32_t bottom);

    // Stores the style and redraws. The maximum length counts characters.
    void SetStyle(int32_t characterClasses, bool centred, int32_t fontIndex, int32_t maxLength,
                  uint32_t textColour, uint32_t caretColour);
    // Masked: one '*' is shown per character while the text keeps what was typed.
    void SetMasked(bool masked);
    // A new box (interface units): the surface is made again for it.
    void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // A proposal: not edited, caret at its end, changed.
    void SetText(std::string_view text);
    // While inactive every key is ignored (the caret is still drawn).
    void SetActive(bool active) { m_active = active; }
    // Takes the proposal over for editing, emptied when clear is set.
    void BeginEdit(bool clear);

    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnChar(int32_t character, int32_t repeat, int32_t keyFlags) override;

    // Clamps the caret and draws the text and the caret on the surface.
    void Redraw();

    const std::string& GetText() const { return m_text; }
    int32_t GetCaret() const { return m_caret; }
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }
    bool IsEdited() const { return m_edited; }
    bool IsActive() const { return m_active; }
    bool IsMasked() const { return m_masked; }
    bool IsCentred() const { return m_centred; }
    int32_t GetFontIndex() const { return m_font; }
    int32_t GetMaxLength() const { return m_maxLength; }
    int32_t GetCharacterClasses() const { return m_classes; }
    // The text as drawn: the text itself, or as many '*' when masked.
    std::string ShownText(std::string_view text) const;
    // The caret's x in interface units relative to the box, as Redraw places it.
    int32_t CaretX() const;
    // The class of a code-page character: kDigits, kLetters, kDotColon or kOther.
    static int32_t CharacterClass(uint8_t character);

private:
    // The proposal is dropped: edited, empty, caret 0, changed.
    void EmptyProposal();
    // The proposal is kept for editing: edited, caret at its end.
    void TakeOver();
    int32_t TextWidth(std::string_view text) const;
    void MakeSurface();

    int32_t m_classes = kAllClasses;
    bool m_centred = false;
    bool m_masked = false;
    int32_t m_font = kDefaultFont;
    int32_t m_maxLength = kDefaultMaxLength;
    uint32_t m_textColour = kDefaultTextColour;
    uint32_t m_caretColour = kDefaultCaretColour;
    std::string m_text;
    int32_t m_caret = 0;
    bool m_edited = false;
    bool m_active = false;
    bool m_changed = false;
};
