/*
 * Keeps the table of found servers and draws it together with the details of the selected one.
 * Update counts time and regularly asks the link for server information, then Build copies the
 * link's records into rows, sorts them, puts the new-server row in front and finds the selection
 * again by its address. Header clicks also go through Build, while row clicks and keys change the
 * selection directly. Drawing turns this state into a list of texts with rectangles and puts them
 * on the surface. Row indices and entry pointers last only until the next rebuild, so the
 * remembered address is what identifies a server over time.
 */
#include "ui/ServerList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "figures/I3DFigure.h"
#include "net/GamePackets.h"
#include "net/NetLink.h"
#include "platform/Fonts.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/ScrollBar.h"

namespace {

// As with GDI's no-prefix flag, an ampersand in a server's name shows as itself instead of
// underlining the next letter.
constexpr uint32_t kSvNameFormat = platform::kDtLeft | platform::kDtNoPrefix;
// The information column, in the text surface's coordinates, to the right of the list's own
// columns.
constexpr int32_t kSvInfoLeft = 340;
constexpr int32_t kSvInfoRight = 590;
constexpr int32_t kSvInfoTop = 20;
constexpr int32_t kSvLineHeight = 24;
// The sort arrow: 10 × 12 units of the "scrollbar" texture's arrow block, centred on
// the header line at the sorted column.
constexpr float kSvArrowDepth = 4.0f;
constexpr float kSvArrowPixelsPerUnit = 100.0f;
constexpr float kSvArrowY = 116.0f;
constexpr float kSvSelectionDepth = 3.0f;
// The upper limit of lines handed to WrapText for one wrapped text.
constexpr int32_t kSvMaxWrappedLines = 64;

// "%s %s" of a caption and a value.
std::string SvJoin(const std::string& caption, std::string_view value) {
    std::string out = caption;
    out += ' ';
    out += value;
    return out;
}

std::string SvFormatNumbers(const std::string& caption, int32_t a, int32_t b) {
    // Room enough for the longest case: two numbers of 11 characters, the leading space, " / " and
    // the ending zero take 27.
    char numbers[40];
    std::snprintf(numbers, sizeof numbers, " %d / %d", a, b);
    return caption + numbers;
}

std::string SvFormatNumber(const std::string& caption, int32_t value) {
    return caption + " " + std::to_string(value);
}

platform::SRect SvInfoLine(int32_t y, int32_t left = kSvInfoLeft) {
    return {left, y, kSvInfoRight, y + kSvLineHeight};
}

} // namespace

CNetAddress CServerListEntry::ZeroAddress() {
    CNetAddress address;
    address.bytes.fill(0);
    return address;
}

CServerListEntry CServerListEntry::NewServerRow() {
    CServerListEntry row;
    row.name = "??";
    row.questText = "??";
    row.ping = kUnknownPing;
    row.address = ZeroAddress();
    // This index lies outside the named ostrels, and OstrelName would turn it into 0. LayOutList
    // therefore draws row 0 separately and never looks its name up.
    row.ostrelIndex = kNewServerOstrel;
    return row;
}

CServerListEntry CServerListEntry::FromServerInfo(const CNetServerInfo& info) {
    CServerListEntry row;
    row.address = info.address;
    // The link gives the ping in seconds: 0.25 becomes 250. It is rounded to the nearest whole
    // number, not cut off.
    row.ping = static_cast<int32_t>(std::lrint(static_cast<double>(info.ping) * 1000.0));
    row.wrongProtocol = info.versionMismatch != 0;
    row.origin = info.origin;
    // A record that is not a CServerInfo skips this block and keeps the entry's defaults: no
    // players, ostrel 0 and no password.
    if (const auto* game = dynamic_cast<const CServerInfo*>(&info)) {
        row.name = game->serverName;
        row.questText = game->questTitle;
        row.players = static_cast<int8_t>(game->playerCount);
        row.playerLimit = static_cast<int8_t>(game->playerLimit);
        row.ostrelIndex = game->mapGroup >= 0 && game->mapGroup < kOstrelCount ? game->mapGroup : 0;
        row.password = game->passwordFlag != 0;
    }
    return row;
}

uint32_t CServerListEntry::GetColour() const {
    switch (origin) {
    case CNetServerInfo::kOriginBook:
        return kBookColour;
    case CNetServerInfo::kOriginListed:
        return kListedColour;
    default:
        return kTextColour;
    }
}

// Each mode uses a strict comparison, which std::sort requires; "less or equal" would make equal
// rows each go before the other and break the sort. The descending modes turn the comparison round
// instead of negating the ascending one for the same reason.
bool ServerListLess(const CServerListEntry& a, const CServerListEntry& b, int32_t mode) {
    switch (mode) {
    case 1:
        return a.name < b.name;
    case 2:
        return a.name > b.name;
    case 3:
        return a.players < b.players;
    case 4:
        return b.players < a.players;
    case 5:
        return a.ostrelIndex < b.ostrelIndex;
    case 6:
        return b.ostrelIndex < a.ostrelIndex;
    case 7:
        return a.ping < b.ping;
    case 8:
        return b.ping < a.ping;
    default:
        return a.origin < b.origin;
    }
}

void SortServerList(std::vector<CServerListEntry>& rows, int32_t mode) {
    std::sort(rows.begin(), rows.end(), [mode](const CServerListEntry& a, const CServerListEntry& b) {
        return ServerListLess(a, b, mode);
    });
}

int32_t NextServerSortMode(int32_t column, int32_t mode) {
    // Each column owns two modes, the odd one ascending. Column 2 gives 5 on the first click, 6 on
    // the second and 5 again on the third.
    const int32_t ascending = 2 * column + 1;
    return mode == ascending ? ascending + 1 : ascending;
}

const std::string& SServerListTexts::Connection(int32_t n) const {
    // Static, so that the reference returned for a number out of range stays valid after the call.
    static const std::string empty;
    return n >= 0 && static_cast<size_t>(n) < connection.size() ? connection[static_cast<size_t>(n)] : empty;
}

const std::string& SServerListTexts::OstrelName(int32_t index) const {
    return ostrelNames[index >= 0 && index < CServerListEntry::kOstrelCount ? static_cast<size_t>(index) : 0];
}

std::string ServerHostText(const CNetAddress& address) {
    std::string text = NetAddressToText(address);
    // A text without a colon is kept whole.
    if (const size_t colon = text.find(':'); colon != std::string::npos) text.resize(colon);
    return text;
}

// The scroll bar stays attached, and its own range and position are left alone until the next
// Build.
void CServerList::Reset() {
    m_rows.clear();
    m_selected = 0;
    m_selectedAddress = CServerListEntry::ZeroAddress();
    m_firstRow = 0;
    m_sortMode = 0;
    m_timer = 0;
}

// Replaces all rows, so pointers from GetSelectedEntry do not survive it. A null record from the
// link ends the reading.
void CServerList::Build(CNetClientLink* link) {
    m_rows.clear();
    if (link)
        for (size_t i = 0; const CNetServerInfo* info = link->GetServerInfo(i); ++i)
            m_rows.push_back(CServerListEntry::FromServerInfo(*info));
    // Sorting comes before the new-server row is inserted; otherwise that row would be sorted
    // among the servers and lose its fixed place at index 0.
    if (!m_rows.empty()) SortServerList(m_rows, m_sortMode);
    m_rows.insert(m_rows.begin(), CServerListEntry::NewServerRow());

    m_selected = 0;
    // The search starts at 1 because row 0 stands for "nothing remembered". It does not stop at a
    // match, so of several rows with the same address the last one is selected.
    for (size_t row = 1; row < m_rows.size(); ++row)
        if (m_rows[row].address == m_selectedAddress) m_selected = static_cast<int32_t>(row);
    if (m_selected == 0) m_selectedAddress = CServerListEntry::ZeroAddress();

    // The list stays where the player scrolled it: the first visible row is the bar's
    // position (clamped by the new range), not the list's top, so a rebuild every half
    // second does not throw a scrolled list back to row 0 while the bar stays down.
    const int32_t count = GetRowCount();
    // The highest first row that still fills the view: 20 rows give 5, which shows rows 5 to 19,
    // while 15 rows or fewer give 0.
    const int32_t range = count < kVisibleRows + 1 ? 0 : count - kVisibleRows;
    if (m_scrollBar) {
        m_scrollBar->SetRange(range);
        m_firstRow = m_scrollBar->GetPosition();
    } else {
        // Without a bar to hold the position, the same limit is applied to the first row directly,
        // as the list may have become shorter.
        m_firstRow = std::clamp(m_firstRow, 0, range);
    }
}

bool CServerList::Update(float seconds, CNetClientLink* link) {
    m_timer += seconds;
    // Exactly half a second is not yet enough. After a long frame the loop below takes off whole
    // periods, so a timer of 1.7 drops to 0.2 and the list is rebuilt once, not three times.
    if (!(m_timer > kRebuildSeconds)) return false;
    while (m_timer > kRebuildSeconds) m_timer -= kRebuildSeconds;
    if (link) {
        // The entry points into the rows, so its address must be handed over before Build clears
        // them.
        const CServerListEntry* selected = m_selected > 0 ? GetSelectedEntry() : nullptr;
        // Set ahead of RequestInfos so that the request already goes by the current selection.
        link->SetExtraAddress(selected ? selected->address : CServerListEntry::ZeroAddress());
        link->RequestInfos();
    }
    Build(link);
    return true;
}

bool CServerList::OnHeaderZone(int32_t zone, CNetClientLink* link) {
    if (zone < kFirstHeaderZone || zone > kLastHeaderZone) return false;
    // Zone 8, for example, is column 2 and gives mode 5. The rebuild then sorts the rows anew, and
    // the selection follows its server to the new row.
    m_sortMode = NextServerSortMode(zone - kFirstHeaderZone, m_sortMode);
    Build(link);
    return true;
}

int32_t CServerList::RowOfZone(int32_t zone) const {
    if (zone < kFirstRowZone || zone >= kFirstRowZone + kVisibleRows) return -1;
    // With row 5 at the top, zone 16 gives row 7. A zone below the last row of a short list falls
    // out in the next check.
    const int32_t row = m_firstRow + zone - kFirstRowZone;
    return row >= 0 && row < GetRowCount() ? row : -1;
}

// Leaves the first visible row and the scroll bar as they are, unlike ClampSelection.
bool CServerList::Select(int32_t row) {
    if (row < 0 || row >= GetRowCount()) return false;
    m_selected = row;
    m_selectedAddress = m_rows[static_cast<size_t>(row)].address;
    return true;
}

void CServerList::MoveSelection(int32_t delta) {
    // May leave the list for a moment: from row 3, a step of -15 gives -12, which the clamp turns
    // into row 0.
    m_selected += delta;
    ClampSelection();
}

void CServerList::ClampSelection() {
    // The inner maximum keeps the upper bound at 0 for an empty list; std::clamp must not be given
    // an upper bound below its lower one.
    m_selected = std::clamp(m_selected, 0, std::max(GetRowCount() - 1, 0));
    m_selectedAddress =
        m_rows.empty() ? CServerListEntry::ZeroAddress() : m_rows[static_cast<size_t>(m_selected)].address;
    // Scrolls no further than needed: with row 3 at the top and row 20 selected, the first row
    // becomes 6 and row 20 stands at the bottom. A selection above the view becomes the top row
    // instead.
    if (m_selected >= m_firstRow + kVisibleRows) m_firstRow = m_selected - (kVisibleRows - 1);
    if (m_selected < m_firstRow) m_firstRow = m_selected;
    if (m_scrollBar) {
        m_scrollBar->SetPosition(m_firstRow);
        m_scrollBar->GetPositionChanged(m_firstRow);
    }
}

// Without a bar the result is false and the first row stays as it is.
bool CServerList::TakeScrollPosition() {
    return m_scrollBar && m_scrollBar->GetPositionChanged(m_firstRow);
}

// The pointer leads into the rows and is valid only until they are next rebuilt or cleared.
const CServerListEntry* CServerList::GetSelectedEntry() const {
    return m_selected >= 0 && m_selected < GetRowCount() ? &m_rows[static_cast<size_t>(m_selected)] : nullptr;
}

// Rectangles are given as laid out, before any wrapping. Draw calls the two parts separately
// because it has to shift the information lines but not the list.
std::vector<SServerListText> CServerList::LayOut(const SServerListTexts& texts,
                                                 const SNewServer& newServer) const {
    std::vector<SServerListText> out = LayOutList(texts, newServer);
    std::vector<SServerListText> information = LayOutInformation(texts, newServer);
    out.insert(out.end(), std::make_move_iterator(information.begin()),
               std::make_move_iterator(information.end()));
    return out;
}

std::vector<SServerListText> CServerList::LayOutList(const SServerListTexts& texts,
                                                     const SNewServer& newServer) const {
    std::vector<SServerListText> out;
    const auto add = [&out](std::string text, platform::SRect rect, uint32_t format,
                            uint32_t colour = CServerListEntry::kTextColour) {
        out.push_back({std::move(text), rect, colour, format, false});
    };
    add(texts.Connection(12), {20, 8, 290, 29}, platform::kDtLeft);
    add(texts.Connection(13), {150, 8, 290, 29}, platform::kDtLeft);
    add(texts.Connection(14), {178, 8, 290, 29}, platform::kDtLeft);
    add(texts.Connection(15), {248, 8, 290, 29}, platform::kDtLeft);
    add(texts.Connection(10), {390, 345, 520, 365}, platform::kDtCenter);
    add(texts.Connection(11), {390, 369, 520, 389}, platform::kDtCenter);

    for (int32_t k = 0; k < kVisibleRows; ++k) {
        const int32_t row = m_firstRow + k;
        // Row numbers grow with k, so the first one past the end finishes the list.
        if (row < 0 || row >= GetRowCount()) break;
        const CServerListEntry& entry = m_rows[static_cast<size_t>(row)];
        const uint32_t colour = entry.GetColour();
        // Rows are 24 apart and their texts 21 high: the third visible row spans 83 to 104.
        const int32_t top = 35 + kRowHeight * k;
        const int32_t bottom = 56 + kRowHeight * k;
        if (row == 0) {
            add(SvJoin(texts.Connection(7), newServer.name), {12, top, 265, bottom}, kSvNameFormat, colour);
            continue;
        }
        add(entry.name, {12, top, 265, bottom}, kSvNameFormat, colour);
        add(std::to_string(entry.players) + "/" + std::to_string(entry.playerLimit), {142, top, 265, bottom},
            platform::kDtLeft, colour);
        add(texts.OstrelName(entry.ostrelIndex), {170, top, 265, bottom}, platform::kDtLeft, colour);
        add(std::to_string(entry.ping), {220, top, 265, bottom}, platform::kDtRight, colour);
    }
    return out;
}

std::vector<SServerListText> CServerList::LayOutInformation(const SServerListTexts& texts,
                                                            const SNewServer& newServer) const {
    std::vector<SServerListText> out;
    const CServerListEntry* entry = GetSelectedEntry();
    // Before the first Build there are no rows, so there is nothing to describe.
    if (!entry) return out;
    int32_t y = kSvInfoTop;
    // Holds y by reference, so each call uses the height reached so far; moving down is left to
    // the caller, which allows uneven steps.
    const auto line = [&out, &y](std::string text, int32_t left = kSvInfoLeft) {
        out.push_back(
            {std::move(text), SvInfoLine(y, left), CServerListEntry::kTextColour, platform::kDtLeft, false});
    };
    if (m_selected == 0) {
        // The captions stand beside the new-server controls: the name field one line
        // under its caption, the limit slider one line under its own.
        line(texts.Connection(0));
        // From the top at 20 the captions fall at 20, 68 and 116, the ostrel names at 140 to 212
        // and the last two texts at 248 and 272. A changed step here moves all the lines after it
        // away from the controls beside them.
        y += 2 * kSvLineHeight;
        line(SvFormatNumber(texts.Connection(2), newServer.playerLimit));
        y += 2 * kSvLineHeight;
        line(texts.Connection(3));
        for (int32_t i = 0; i < CServerListEntry::kOstrelCount; ++i) {
            y += kSvLineHeight;
            line(texts.OstrelName(i), 390);
        }
        y += kSvLineHeight + 12;
        line(texts.Connection(16), 370);
        y += kSvLineHeight;
        line(texts.Connection(17), 370);
        return out;
    }
    line(SvJoin(texts.Connection(0), entry->name));
    y += kSvLineHeight;
    line(SvFormatNumbers(texts.Connection(1), entry->players, entry->playerLimit));
    y += kSvLineHeight;
    line(SvJoin(texts.Connection(3), texts.OstrelName(entry->ostrelIndex)));
    y += kSvLineHeight;
    line(SvJoin(texts.Connection(4), entry->questText));
    // Marks the quest line just added. The steps below still count it as one line; Draw makes up
    // the difference once it knows how many lines the text took.
    out.back().wrapped = true;
    y += kSvLineHeight;
    line(SvJoin(texts.Connection(5), ServerHostText(entry->address)));
    y += kSvLineHeight;
    line(SvFormatNumber(texts.Connection(6), entry->ping));
    if (entry->password) {
        y += kSvLineHeight;
        line(texts.Connection(21));
    }
    return out;
}

void CServerList::Draw(CInterfaceSurface* surface, CI3DFigure* selectionBar, CI3DFigure* sortArrow,
                       const SServerListTexts& texts, const SNewServer& newServer) const {
    if (sortArrow) {
        static constexpr float kArrowX[] = {112, 242, 270, 340};
        if (m_sortMode >= 1 && m_sortMode <= 8) {
            // Two modes share one column: 5 and 6 both give index 2, so the arrow is centred at
            // 270 and spans 265 to 275.
            const float x = kArrowX[(m_sortMode - 1) / 2];
            // Ascending modes point the arrow the other way up.
            const bool flipped = (m_sortMode & 1) != 0;
            sortArrow->SetQuad(kSvArrowDepth, kSvArrowPixelsPerUnit, x - 5, kSvArrowY - 6, x + 5,
                               kSvArrowY + 6, 40, flipped ? 176 : 128, 80, flipped ? 128 : 176);
            sortArrow->m_visible = 1;
        } else {
            sortArrow->m_visible = 0;
        }
    }
    if (selectionBar) {
        // The selection's place within the view: row 7 with row 5 at the top gives 2 and a height
        // of 192. Scrolling can carry the selection out of view, which makes this negative or at
        // least kVisibleRows and hides the bar.
        const int32_t k = m_selected - m_firstRow;
        const bool shown = GetSelectedEntry() && k >= 0 && k < kVisibleRows;
        if (shown)
            selectionBar->SetScreenPosition(239, static_cast<float>(144 + kRowHeight * k), kSvSelectionDepth);
        selectionBar->m_visible = shown ? 1 : 0;
    }
    // The arrow and the bar are separate figures and are already up to date here, even without a
    // surface.
    if (!surface) return;

    surface->Clear();
    if (CInterface3D* owner = surface->GetOwner())
        if (platform::CDeviceContext* dc = surface->GetDC()) {
            // The line is drawn straight on the device context, so its ends are converted to
            // screen coordinates first. Top and bottom are both 27, which makes it level.
            const platform::SRect rule = owner->ScaleRectToScreen({8, 27, 270, 27});
            dc->MoveTo(rule.left, rule.top);
            dc->LineTo(rule.right, rule.top, CServerListEntry::kTextColour);
            surface->ReleaseDC();
        }

    for (const SServerListText& text : LayOutList(texts, newServer))
        surface->DrawText(text.text, text.rect, kFont, text.colour, text.format, true);
    // A wrapped text pushes the lines after it down by the lines it took beyond one.
    int32_t shift = 0;
    for (const SServerListText& text : LayOutInformation(texts, newServer)) {
        platform::SRect rect = text.rect;
        rect.top += shift;
        rect.bottom += shift;
        if (!text.wrapped) {
            surface->DrawText(text.text, rect, kFont, text.colour, text.format, true);
            continue;
        }
        // Wrapping uses the rectangle already shifted, so several wrapped texts in a row would add
        // up correctly.
        const int32_t lines =
            surface->WrapText(text.text, rect, kSvMaxWrappedLines, kFont, text.colour, text.format, true);
        // Three lines of 24 add 48, moving a host line laid out at 116 to 164. The minimum of 1
        // keeps a result of 0 from pulling the later lines up.
        shift += (std::max(lines, 1) - 1) * (rect.bottom - rect.top);
    }
}
