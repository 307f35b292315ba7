/*
 * Reads a tutorial text entry into pages and shows them one at a time in a panel over another
 * screen. CreateScreen parses the entry and resolves its title and captions, then BuildPage throws
 * away the old page and builds the panel, buttons, texts, click zones and pictures for m_page.
 * Clicks and keys go through TurnTo, which changes m_page and rebuilds, or CloseAsOk, which stores
 * the page with the owner before closing. Update animates the marker frames that BuildPage
 * collected in m_frames. The parsing functions at the top hold no state and know nothing of the
 * screen.
 */
#include "ui/TutorialScreen.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/Strings.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "platform/Fonts.h"
#include "render/Direct3DDevice.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/KeyBindings.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kTutorTextureKind = 3;
constexpr int32_t kTutorPictureKind = 32;
constexpr int32_t kTutorPictureSize = 64;
constexpr float kTutorPixelsPerUnit = 100.0f;
constexpr float kTutorDepth = 3.0f;
constexpr float kTutorBackingDepth = 15.0f;
// The header and footer take 55 units each, so 110 units of the panel's height are never available
// to paragraphs.
constexpr int32_t kTutorHeaderHeight = 55;
constexpr int32_t kTutorFooterHeight = 55;
constexpr int32_t kTutorLineHeight = 16;
// A row with a picture is at least this high, which leaves 8 units above and below the 64-unit
// picture.
constexpr int32_t kTutorPictureLineHeight = 80;
constexpr int32_t kTutorButtonWidth = 50;
constexpr float kTutorDimmed = 0.6f;
constexpr int32_t kTutorMaxHeight = 600;
// Numbers of the entry are held to this size, so that the panel's sums stay in range.
constexpr int32_t kTutorNumberLimit = 100000;
constexpr int32_t kTutorKeyEnter = 13;
constexpr int32_t kTutorKeyEscape = 27;

bool TutorIsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A line of the entry: its content (up to a carriage return) and its words.
struct STutorLine {
    // Content and words are views into the entry's text, so a line must not outlive the string it
    // was read from.
    std::string_view content;
    std::vector<std::string_view> words;
    bool IsComment() const { return !words.empty() && words[0].starts_with("##"); }
    // This is also true for a "##" comment, so callers skip comments with nextLine before asking.
    bool IsHeader() const { return !words.empty() && words[0].starts_with('#'); }
    bool Is(std::string_view header) const { return !words.empty() && words[0] == header; }
};

// Splits the text at line feeds and keeps blank lines, because a blank line can stand where a
// caption or paragraph key is due. A line feed at the very end adds no extra line, and empty text
// gives no lines.
std::vector<STutorLine> TutorLines(std::string_view text) {
    std::vector<STutorLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        STutorLine line;
        line.content = text.substr(start, end - start);
        // Without a carriage return find gives npos, and substr then keeps the whole line.
        line.content = line.content.substr(0, line.content.find('\r'));
        size_t i = 0;
        while (i < line.content.size()) {
            while (i < line.content.size() && TutorIsBlank(line.content[i])) ++i;
            const size_t wordStart = i;
            while (i < line.content.size() && !TutorIsBlank(line.content[i])) ++i;
            // Trailing blanks leave i equal to wordStart, so no empty word is stored.
            if (i > wordStart) line.words.push_back(line.content.substr(wordStart, i - wordStart));
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A word read as atoi reads it (blanks, a sign, the digits that follow), held to the limit.
int32_t TutorNumber(std::string_view word) {
    size_t i = 0;
    while (i < word.size() && TutorIsBlank(word[i])) ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
    // The limit is applied after each digit, so the sum cannot overflow however long the word is:
    // "2500000" reaches 25000, is held at 100000 on the next digit and stays there. A word without
    // digits gives 0, and "-12abc" gives -12.
    int64_t value = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (word[i] - '0'), kTutorNumberLimit);
    return static_cast<int32_t>(negative ? -value : value);
}

// Title and caption keys are whole lines and may contain blanks, unlike a paragraph key, which is
// only the first word of its line.
std::string TutorKey(std::string_view line) {
    return std::string(TrimWhiteSpace(line));
}

} // namespace

// Walks the lines once with an index that branches move past any key line they consume, then gives
// each page its position in a second step. The first line is the title key whatever it holds, even
// if it looks like a comment or a header. Unknown lines are ignored, and text without "#screen"
// yields no pages.
STutorialEntry ReadTutorialEntry(std::string_view text) {
    STutorialEntry entry;
    const std::vector<STutorLine> lines = TutorLines(text);
    if (lines.empty()) return entry;
    entry.titleKey = TutorKey(lines[0].content);

    // Where each page's block starts, and every "#position" line with its numbers.
    std::vector<size_t> pageStarts;
    // The line index is kept with the numbers because a position may belong to a page that starts
    // earlier in the entry.
    std::vector<std::pair<size_t, std::vector<int32_t>>> positions;
    // The next line that is not a comment, or the end.
    const auto nextLine = [&lines](size_t from) {
        while (from < lines.size() && lines[from].IsComment()) ++from;
        return from;
    };
    for (size_t i = nextLine(1); i < lines.size(); i = nextLine(i + 1)) {
        const STutorLine& line = lines[i];
        if (line.Is("#screen")) {
            STutorialPage& page = entry.pages.emplace_back();
            pageStarts.push_back(i);
            const size_t caption = nextLine(i + 1);
            // A header found here is left unconsumed, so the loop reads it next and the caption
            // key stays empty. A blank line does count as the caption and is consumed.
            if (caption < lines.size() && !lines[caption].IsHeader()) {
                page.captionKey = TutorKey(lines[caption].content);
                i = caption;
            }
        } else if (line.Is("#position")) {
            // At most four numbers are kept and further words are dropped. Too few are accepted
            // here, since TutorialPanelRect falls back to the default panel.
            std::vector<int32_t> numbers;
            for (size_t w = 1; w < line.words.size() && numbers.size() < 4; ++w)
                numbers.push_back(TutorNumber(line.words[w]));
            positions.emplace_back(i, std::move(numbers));
        } else if (entry.pages.empty()) {
            // Frames and paragraphs need a page to belong to, so they are skipped before the first
            // "#screen"; this check also protects the pages.back() calls below.
            continue;
        } else if (line.Is("#rectangle")) {
            if (line.words.size() < 5) continue;
            entry.pages.back().frames.push_back({TutorNumber(line.words[1]), TutorNumber(line.words[2]),
                                                 TutorNumber(line.words[3]), TutorNumber(line.words[4])});
        } else if (line.Is("#text")) {
            const size_t keyLine = nextLine(i + 1);
            // As with captions, i is not moved, so the header is handled by the next round and
            // this "#text" adds no paragraph.
            if (keyLine >= lines.size() || lines[keyLine].IsHeader()) continue;
            STutorialParagraph paragraph;
            if (line.words.size() > 1) paragraph.picture = line.words[1];
            // A blank key line still adds a paragraph with an empty key, which keeps its picture.
            if (!lines[keyLine].words.empty()) paragraph.key = lines[keyLine].words[0];
            entry.pages.back().paragraphs.push_back(std::move(paragraph));
            i = keyLine;
        }
    }
    // A page without a "#position" line of its own takes the next one further on.
    for (size_t p = 0; p < entry.pages.size(); ++p) {
        const auto found = std::find_if(positions.begin(), positions.end(),
                                        [&](const auto& position) { return position.first > pageStarts[p]; });
        if (found != positions.end()) entry.pages[p].position = found->second;
    }
    return entry;
}

STutorialPanel TutorialPanelRect(const std::vector<int32_t>& position) {
    STutorialPanel panel{{200, 50, 600, 560}, false};
    if (position.size() < 3) return panel;
    platform::SRect& r = panel.rect;
    r.left = position[0];
    r.top = position[1];
    // For "100 50 250 10" the right edge is max(250, 400) = 400, and the height is 16 * 10 + 110 =
    // 270, so the bottom is 320.
    r.right = std::max(position[2], position[0] + 300);
    panel.fixedHeight = position.size() >= 4;
    // A negative count is treated as zero lines, leaving just the header and footer. Without a
    // count, one line is a provisional height that BuildPage replaces after measuring.
    const int32_t lines = panel.fixedHeight ? std::max(position[3], 0) : 1;
    const int64_t height = int64_t{kTutorLineHeight} * lines + kTutorHeaderHeight + kTutorFooterHeight;
    // Thirty lines give 590 and fit; thirty-one would give 606 and are cut to 600.
    r.bottom = r.top + static_cast<int32_t>(std::min<int64_t>(height, kTutorMaxHeight));
    return panel;
}

CTutorialScreen::CTutorialScreen(CInterface3D* owner, bool sequence, std::string_view name, int32_t page)
    : CInterfaceScreen(owner), m_sequence(sequence), m_name(name), m_page(page) {}

CTutorialScreen::~CTutorialScreen() = default;

CTextManager* CTutorialScreen::Texts() const {
    return GetWorldClient().GetTextManager();
}

// Each successful OpenEntry is paired with a CloseEntry before returning. Titles and captions ask
// for the key as fallback, while a paragraph without an entry becomes empty and takes no lines.
std::string CTutorialScreen::TutorText(const std::string& key, bool keyFallback) const {
    CTextManager* texts = Texts();
    std::string text;
    if (texts && texts->OpenEntry("tutor " + key)) {
        texts->ReadText(text, false);
        texts->CloseEntry();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return keyFallback ? key : std::string();
}

void CTutorialScreen::Close() {
    // Set before the owner is called, so that the input handlers and CloseAsOk ignore whatever
    // arrives after the request.
    m_closing = true;
    if (m_owner) m_owner->CloseTopScreen(0);
}

// The only way of closing that records the page. Closing because the entry is missing or has no
// pages goes straight to Close and leaves the stored page as it was.
void CTutorialScreen::CloseAsOk() {
    if (m_closing || !m_owner) return;
    m_owner->PlaySound(kOkSound, false);
    if (m_sequence)
        m_owner->tutorialPage = m_page;
    else
        m_owner->GetTutorialPages()[m_name] = m_page;
    Close();
}

void CTutorialScreen::CreateScreen() {
    if (!m_owner) return;
    AddTexture("saveload", kTutorTextureKind);
    m_pictureTexture = AddNewTexture(256, 256, kTutorPictureKind);

    CTextManager* texts = Texts();
    if (!texts || !texts->OpenEntry("tutorial " + m_name)) {
        Close();
        return;
    }
    m_entry = ReadTutorialEntry(texts->GetEntryText());
    // The entry can be closed here because m_entry holds its own strings, and TutorText opens
    // other entries on the same manager below.
    texts->CloseEntry();
    if (m_entry.pages.empty()) {
        Close();
        return;
    }
    m_title = TutorText(m_entry.titleKey, true);
    m_captions.clear();
    // All captions are resolved at once, since the footer of a page also shows those of its
    // neighbours.
    for (const STutorialPage& page : m_entry.pages) m_captions.push_back(TutorText(page.captionKey, true));
    // The page count is at least one here, so the range is valid. A first showing (-1) becomes
    // page 0, and a stored page 7 of a three-page entry becomes page 2.
    m_page = std::clamp(m_page, 0, GetPageCount() - 1);
    m_clock = 0;
    BuildPage();
}

// m_frames and m_pictures hold plain pointers to the screen's figures, so they are emptied
// together with the figures; otherwise Update would write to removed frames.
void CTutorialScreen::ClearPage() {
    m_frames.clear();
    m_pictures.clear();
    m_layout.clear();
    RemoveAllSurfaces();
    RemoveAllZones();
    RemoveAllFigures();
}

void CTutorialScreen::DestroyScreen() {
    ClearPage();
    RemoveAllTextures();
    m_pictureTexture = nullptr;
}

// Runs through the page's paragraphs in one of two ways. With place false it only adds up heights,
// which BuildPage uses to size a panel without a line count. With place true it also loads
// pictures, adds their figures and records m_layout. Both ways must use the same width, or the
// text would wrap differently from what was measured.
int32_t CTutorialScreen::LayoutBody(CInterfaceSurface* surface, int32_t width, bool place) {
    const STutorialPage& page = m_entry.pages[static_cast<size_t>(m_page)];
    // The text is measured on whatever surface exists; without one nothing is drawn.
    std::unique_ptr<CInterfaceSurface> measure;
    CInterfaceSurface* target = surface;
    if (!target) {
        measure = CInterfaceSurface::ConstructFromRect(*m_owner, {0, 0, 1, 1}, CInterfaceSurface::kOverlay);
        target = measure.get();
    }
    int32_t y = 0;
    int32_t pictures = 0;
    for (const STutorialParagraph& paragraph : page.paragraphs) {
        const bool hasPicture = !paragraph.picture.empty();
        // A picture spans 15 to 79 units from the panel's left edge, so text beside it starts at
        // 90; text alone starts at 15.
        const int32_t x = hasPicture ? 90 : 15;
        bool placed = false;
        // The 256 x 256 texture holds sixteen 64-unit cells. A picture beyond that is not drawn,
        // but its paragraph keeps the indent and the minimum height.
        if (place && hasPicture && pictures < kMaxPictures) {
            placed = true;
            const int32_t k = pictures++;
            // Cells are filled down each column first: picture 5 goes to column 1, row 1, which is
            // (64, 64).
            const int32_t cellX = kTutorPictureSize * (k / 4);
            const int32_t cellY = kTutorPictureSize * (k % 4);
            if (m_pictureTexture) // a missing picture is told by LoadPicture and drawn white
                (void)LoadPicture(m_pictureTexture, "tutorial_" + paragraph.picture, kTutorPictureSize,
                                  kTutorPictureSize, kTutorPictureSize, kTutorPictureSize, cellX, cellY);
            if (CI3DFigure* figure = AddShapeFigure()) {
                const auto cx = static_cast<float>(m_panel.left + 47);
                // The offset 95 is the 55-unit header plus half of the 80-unit picture row, so the
                // picture is centred in the row when the text beside it is short.
                const auto cy = static_cast<float>(m_panel.top + 95 + y);
                // Texture rows count from the picture's top, which is the texture's last row:
                // the cell's rows y..y + 63 are the grid's rows 192 - y..255 - y.
                figure->SetQuad(kTutorDepth, kTutorPixelsPerUnit, cx - 32, cy - 32, cx + 32, cy + 32, cellX,
                                256 - kTutorPictureSize - cellY, cellX + kTutorPictureSize, 256 - cellY);
                figure->m_texture = m_pictureTexture;
                m_pictures.push_back(figure);
            }
        }
        const std::string text = TutorText(paragraph.key, false);
        const int32_t lineCount =
            text.empty() ? 0
                         : target->WrapText(text, {x, y, width - 15, y + kTutorLineHeight},
                                            surface ? 1000 : 0, 1, kTextColour, platform::kDtNoPrefix, true);
        // Three lines beside a picture need 48 units and are raised to 80; six lines need 96 and
        // keep it.
        int32_t height = kTutorLineHeight * lineCount;
        if (hasPicture) height = std::max(height, kTutorPictureLineHeight);
        if (place) m_layout.push_back({x, y, height, placed});
        y += height;
        // Far beyond any panel: the rest cannot show.
        if (y > kTutorMaxHeight * 4) break;
    }
    return y;
}

// Rebuilds everything for m_page. The panel's size must be settled first, as the buttons, texts
// and zones are placed from its edges. Figures are added in the order of the kFigure numbers:
// backing, frame, three buttons, then the page's marker frames, with pictures last.
void CTutorialScreen::BuildPage() {
    ClearPage();
    if (!m_owner || m_page < 0 || m_page >= GetPageCount()) {
        Close();
        return;
    }
    const STutorialPage& page = m_entry.pages[static_cast<size_t>(m_page)];
    const bool first = m_page == 0;
    const bool last = m_page == GetPageCount() - 1;
    const STutorialPanel panel = TutorialPanelRect(page.position);
    m_panel = panel.rect;
    const int32_t w = m_panel.right - m_panel.left;
    // Without a line count the text is measured first. The height is still capped at 600, so
    // longer text is cut off by the body surface rather than growing the panel.
    if (!panel.fixedHeight) {
        const int32_t height = LayoutBody(nullptr, w, false) + kTutorHeaderHeight + kTutorFooterHeight;
        m_panel.bottom = m_panel.top + std::min(height, kTutorMaxHeight);
    }
    const platform::SRect& r = m_panel;
    const auto f = [](int32_t value) { return static_cast<float>(value); };

    if (CI3DFigure* backing = AddShapeFigure()) {
        backing->SetQuad(kTutorBackingDepth, kTutorPixelsPerUnit, f(r.left), f(r.top), f(r.right),
                         f(r.bottom), 0, 0, 256, 256);
        backing->m_texture = nullptr;
        backing->SetColourArgb(m_sequence ? kSequenceBacking : kHintBacking);
    }
    if (CI3DFigure* frame = AddShapeFigure()) {
        frame->SetStripFrame(kTutorDepth, kTutorPixelsPerUnit, f(r.left - 5), f(r.top - 5), f(r.right + 5),
                             f(r.bottom + 5), 5.0f, 2, 254, 180, 249);
        if (m_sequence) frame->m_textureOffset[1] = kSequenceLookOffset;
    }
    // The buttons: previous, OK and next, 50 units wide, spread over the panel's width.
    const int32_t d = (w - 3 * kTutorButtonWidth) / 6;
    const int32_t buttonTop = r.bottom - 30;
    const int32_t buttonBottom = r.bottom - 10;
    const int32_t buttonX[3] = {r.left + d, r.left + d + kTutorButtonWidth + 2 * d,
                                r.left + d + 2 * (kTutorButtonWidth + 2 * d)};
    const int32_t buttonTexture[3] = {51, 93, 72};
    for (int32_t b = 0; b < 3; ++b) {
        CI3DFigure* button = AddShapeFigure();
        if (!button) continue;
        button->SetQuad(kTutorDepth, kTutorPixelsPerUnit, f(buttonX[b]), f(buttonTop),
                        f(buttonX[b] + kTutorButtonWidth), f(buttonBottom), 2, buttonTexture[b], 52,
                        buttonTexture[b] + 20);
        // Brightness points to the expected button: "next" until the last page, then OK.
        // "Previous" is dimmed on every page.
        const bool dimmed = b == 0 || (b == 1 && !last);
        const float grey = dimmed ? kTutorDimmed : 1.0f;
        button->m_colour[0] = button->m_colour[1] = button->m_colour[2] = grey;
        // A single-page entry is both first and last, so only OK is visible.
        button->m_visible = (b == 0 && first) || (b == 2 && last) ? 0 : 1;
    }

    // The header: the caption, then the title with the page number.
    if (CInterfaceSurface* header = AddSurface(CInterfaceSurface::ConstructFromRect(
            *m_owner, {r.left, r.top, r.right, r.top + kTutorHeaderHeight}, CInterfaceSurface::kOverlay))) {
        header->DrawText(m_captions[static_cast<size_t>(m_page)], {0, 8, w, 30}, 2, kTitleColour,
                         platform::kDtCenter | platform::kDtNoPrefix, true);
        header->DrawText(FormatChecked("%s (%d/%d)", {m_title, m_page + 1, GetPageCount()}), {0, 30, w, 50},
                         1, kTitleColour, platform::kDtCenter | platform::kDtNoPrefix, true);
    }

    // These rectangles are in the coordinates of the whole interface, not of the panel, because
    // they mark places on the screen below.
    for (const platform::SRect& marked : page.frames) {
        CI3DFigure* frame = AddShapeFigure();
        if (!frame) continue;
        frame->SetStripFrame(kTutorDepth, kTutorPixelsPerUnit, f(marked.left - 5), f(marked.top - 5),
                             f(marked.right + 5), f(marked.bottom + 5), 5.0f, 2, 254, 180, 249);
        frame->m_texture = nullptr;
        frame->SetColourArgb(kFrameColour);
        // Update finds the frames through this list and replaces their colour and alpha while they
        // blink.
        m_frames.push_back(frame);
    }

    const platform::SRect bodyRect{r.left, r.top + kTutorHeaderHeight, r.right,
                                   r.bottom - kTutorFooterHeight};
    // A line count of zero leaves no room between header and footer. No surface is made then, and
    // LayoutBody still places pictures and fills m_layout but shows no text.
    CInterfaceSurface* body = bodyRect.bottom > bodyRect.top
                                  ? AddSurface(CInterfaceSurface::ConstructFromRect(
                                        *m_owner, bodyRect, CInterfaceSurface::kOverlay))
                                  : nullptr;
    LayoutBody(body, w, true);

    for (int32_t b = 0; b < 3; ++b) {
        // A zone is added for hidden buttons too, so that the zone order keeps matching
        // kZonePrevious, kZoneOk and kZoneNext. Hidden ones merely get no tooltip.
        CInterfaceZone* zone = AddZone();
        zone->SetRect(buttonX[b], buttonTop, buttonX[b] + kTutorButtonWidth, buttonBottom);
        if (b == kZoneOk) zone->SetTooltip(kTipOk, 1, 0);
        if (b == kZonePrevious && !first) zone->SetTooltip(kTipPrevious, 1, 0);
        if (b == kZoneNext && !last) zone->SetTooltip(kTipNext, 1, 0);
    }

    // The footer: the captions of the neighbouring pages and the tutorial key.
    if (CInterfaceSurface* footer = AddSurface(CInterfaceSurface::ConstructFromRect(
            *m_owner, {r.left, r.bottom - kTutorFooterHeight, r.right, r.bottom},
            CInterfaceSurface::kOverlay))) {
        const uint32_t format = platform::kDtCenter | platform::kDtNoPrefix;
        if (!first)
            footer->DrawText(m_captions[static_cast<size_t>(m_page - 1)], {0, 5, w / 3, 25}, 0, kTitleColour,
                             format, true);
        // The middle third names the key that also closes the tutorial in OnKeyDown; it stays
        // empty when no key is found for the action.
        const char* key = FindKeyForAction(kActionTutorialScript);
        if (key && *key) {
            std::string label;
            if (CTextManager* texts = Texts(); !texts || !texts->GetString("show_tutorial_key", label))
                label = "show_tutorial_key";
            footer->DrawText(label + " " + key, {w / 3, 5, 2 * w / 3, 25}, 0, kTitleColour, format, true);
        }
        if (!last)
            footer->DrawText(m_captions[static_cast<size_t>(m_page + 1)], {2 * w / 3, 5, w, 25}, 0,
                             kTitleColour, format, true);
    }
}

// Callers check the range before calling. The rebuild removes the current figures and zones, so
// pointers to them must not be used afterwards.
void CTutorialScreen::TurnTo(int32_t page) {
    if (!m_owner) return;
    m_owner->PlaySound(kNextSound, false);
    m_page = page;
    BuildPage();
}

void CTutorialScreen::Update() {
    CInterfaceScreen::Update();
    m_clock += GetFrameSeconds();
    // The cosine gives a pulse between 1 and 0 that repeats every 2 * pi / 5, about 1.26 seconds.
    // At a = 1 the frame is opaque pure red; at a = 0.5 alpha is 127, red 167.5 and the others 40;
    // at a = 0 it is fully transparent. The clock is not reset on a page turn, so the pulse runs
    // on.
    const float a = (std::cos(5 * m_clock) + 1) / 2;
    const auto channel = [](float value) { return std::clamp(value, 0.0f, 255.0f); };
    const float alpha = channel(255 * a);
    const float red = channel(80 * (1 - a) + 255 * a);
    const float other = channel(80 * (1 - a));
    for (CI3DFigure* frame : m_frames) {
        frame->m_alpha = static_cast<uint8_t>(alpha);
        // The figure's colour channels run from 0 to 1, unlike its alpha, which is a byte.
        frame->m_colour[0] = red / 255;
        frame->m_colour[1] = frame->m_colour[2] = other / 255;
    }
}

// Lowers the alpha test's reference value while the screen draws, so that it does not reject faint
// pixels such as those of a fading frame. The state belongs to the device and outlives this call,
// so the former value is put back before returning.
bool CTutorialScreen::Draw(CVisualizator* renderer) {
    CDXDirect3DDevice* device = m_owner ? m_owner->GetDevice() : nullptr;
    uint32_t saved = 0;
    if (device) {
        device->GetRenderState(platform::kRsAlphaRef, saved);
        device->SetRenderState(platform::kRsAlphaRef, 1);
    }
    const bool drawn = CInterfaceScreen::Draw(renderer);
    if (device) device->SetRenderState(platform::kRsAlphaRef, saved);
    return drawn;
}

void CTutorialScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
    if (m_closing || GetPageCount() == 0) return;
    const int32_t zone = ZoneAt(x, y);
    // The page checks are needed because hidden buttons still have zones: a click where "previous"
    // would be on the first page does nothing. OK closes from any page, even while dimmed.
    if (zone == kZonePrevious && m_page > 0)
        TurnTo(m_page - 1);
    else if (zone == kZoneNext && m_page < GetPageCount() - 1)
        TurnTo(m_page + 1);
    else if (zone == kZoneOk)
        CloseAsOk();
}

void CTutorialScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (m_closing || GetPageCount() == 0) return;
    const bool last = m_page >= GetPageCount() - 1;
    // Enter steps through the pages and closes only on the last one, while Escape and the tutorial
    // key close at once from any page. This branch must come first, or Enter would close every
    // page.
    if (virtualKey == kTutorKeyEnter && !last) {
        TurnTo(m_page + 1);
        SetHandled(true);
    } else if (virtualKey == kTutorKeyEnter || virtualKey == kTutorKeyEscape ||
               GetKeyAction(keyFlags & 0x1FF) == kActionTutorialScript) {
        CloseAsOk();
        SetHandled(true);
    }
}
