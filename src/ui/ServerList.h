#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/GfxDevice.h"
#include "platform/Socket.h"

class CI3DFigure;
class CInterfaceSurface;
class CNetClientLink;
class CNetServerInfo;
class CScrollBar;

// One row of the connect screen's server list: what the client link knows of a found
// server, or (row 0) the new-server row the player picks to host a game.
struct CServerListEntry {
    static constexpr int32_t kUnknownPing = 9999;
    // The new-server row's ostrel index; servers show 0 to 3.
    static constexpr int32_t kNewServerOstrel = 4;
    static constexpr int32_t kOstrelCount = 4;
    // Row colours (GDI colour values) by origin: address book, master server, others.
    static constexpr uint32_t kBookColour = 0x31B3FF;
    static constexpr uint32_t kListedColour = 0x31E3EE;
    static constexpr uint32_t kTextColour = 0xA7D7E4;

    std::string name;
    std::string questText;
    int32_t players = 0;
    int32_t playerLimit = 0;
    int32_t ping = 0;
    CNetAddress address = ZeroAddress();
    int32_t ostrelIndex = 0;
    bool wrongProtocol = false;
    int32_t origin = 0;
    bool password = false;

    // The row for a found server: players and limit as signed bytes, the ping in whole
    // milliseconds, an ostrel index outside 0..3 as 0. A plain link record without the
    // game's fields gives an empty name and quest text.
    static CServerListEntry FromServerInfo(const CNetServerInfo& info);
    // Row 0: "??", no address, ostrel 4, ping 9999.
    static CServerListEntry NewServerRow();
    // All 16 bytes zero (no family either): the new-server row's and "nothing remembered".
    static CNetAddress ZeroAddress();

    uint32_t GetColour() const;
    bool operator==(const CServerListEntry&) const = default;
};

// Whether row a goes before row b in the sort mode (0: by origin; 1/2 name up/down,
// 3/4 players, 5/6 ostrel, 7/8 ping). Names compare byte-wise and case-sensitively.
bool ServerListLess(const CServerListEntry& a, const CServerListEntry& b, int32_t mode);
// The standard library's unstable sort with that order: rows that compare equal keep
// no fixed order.
void SortServerList(std::vector<CServerListEntry>& rows, int32_t mode);
// The mode after a click on column header 0..3 (name, players, ostrel, ping): the
// column's ascending mode, or its descending one when ascending is the current mode.
int32_t NextServerSortMode(int32_t column, int32_t mode);

// The texts the list draws: "lmp_connection_%d" (0..21) and "lmp_ostrel_name_%d"
// (0..3), read once by the connect screen; missing ones draw as empty.
struct SServerListTexts {
    static constexpr size_t kConnectionCount = 22;
    std::array<std::string, kConnectionCount> connection;
    std::array<std::string, CServerListEntry::kOstrelCount> ostrelNames;

    const std::string& Connection(int32_t n) const;
    // An index outside 0..3 gives the name of ostrel 0.
    const std::string& OstrelName(int32_t index) const;
};

// One text as the list drew it on the text surface (coordinates relative to the
// surface, whose origin lies at (100, 100) of the screen).
struct SServerListText {
    std::string text;
    platform::SRect rect;
    uint32_t colour = CServerListEntry::kTextColour;
    uint32_t format = 0;
    // Word-wrapped over as many lines of the rectangle's height as it needs.
    bool wrapped = false;
};

// The server list the connect screen holds: its rows in display order (row 0 is the
// new-server row), the selected row, the address of the selected server (so that a
// selection survives rebuilds and re-sorts), the first visible row, the sort mode, and
// the list scroll bar (a child of the screen). The screen routes header clicks, row
// clicks and selection keys here and draws through Draw.
class CServerList {
public:
    static constexpr int32_t kVisibleRows = 15;
    static constexpr int32_t kRowHeight = 24;
    static constexpr float kRebuildSeconds = 0.5f;
    static constexpr int32_t kFont = 1;
    // Zones of the connect screen: the four column headers and the first list row.
    static constexpr int32_t kFirstHeaderZone = 6;
    static constexpr int32_t kLastHeaderZone = 9;
    static constexpr int32_t kFirstRowZone = 14;
    // The text surface's origin on the screen.
    static constexpr int32_t kSurfaceLeft = 100;
    static constexpr int32_t kSurfaceTop = 100;

    // The list scroll bar the rebuilds and selection moves keep in step (may be null).
    void SetScrollBar(CScrollBar* bar) { m_scrollBar = bar; }
    CScrollBar* GetScrollBar() const { return m_scrollBar; }

    // Empties the list and forgets selection, remembered address, first row and mode.
    void Reset();

    // Rebuilds the rows from the link's found servers (only row 0 without a link),
    // sorted by the current mode; reselects the remembered address (row 0 when it is
    // gone, which forgets the address); sets the scroll bar's range and first row 0.
    void Build(CNetClientLink* link);
    // Counts the frame's seconds; every half second points the link's extra request at
    // the selected server (the zero address for row 0), asks for server information
    // and rebuilds. True when it rebuilt (the screen then redraws).
    bool Update(float seconds, CNetClientLink* link);
    float GetTimer() const { return m_timer; }

    // A click on a connect-screen zone 6..9 changes the sort mode and rebuilds; true
    // when the zone was a header (the screen then redraws).
    bool OnHeaderZone(int32_t zone, CNetClientLink* link);
    void SetSortMode(int32_t mode) { m_sortMode = mode; }
    int32_t GetSortMode() const { return m_sortMode; }

    // A click on a connect-screen row zone 14..28: the row first visible + (zone − 14),
    // or -1 when it lies past the list.
    int32_t RowOfZone(int32_t zone) const;
    // Selects the row and remembers its address; false (nothing changes) outside the list.
    bool Select(int32_t row);
    // Moves the selection by rows (keys: ±1, ±15), then clamps it: see ClampSelection.
    void MoveSelection(int32_t delta);
    // Limits the selection to the list, remembers its address, scrolls it into view,
    // moves the scroll bar there and takes the bar's position back.
    void ClampSelection();
    // Takes the scroll bar's changed position as the first visible row; true when it
    // changed (the screen then redraws).
    bool TakeScrollPosition();

    const std::vector<CServerListEntry>& GetRows() const { return m_rows; }
    int32_t GetRowCount() const { return static_cast<int32_t>(m_rows.size()); }
    int32_t GetSelected() const { return m_selected; }
    // The selected row, or null when the selection lies outside the list.
    const CServerListEntry* GetSelectedEntry() const;
    bool IsNewServerSelected() const { return m_selected == 0; }
    const CNetAddress& GetSelectedAddress() const { return m_selectedAddress; }
    int32_t GetFirstVisibleRow() const { return m_firstRow; }
    void SetFirstVisibleRow(int32_t row) { m_firstRow = row; }

    // What the list draws for the selected row 0: the name being typed in the
    // new-server field and the chosen player limit.
    struct SNewServer {
        std::string_view name;
        int32_t playerLimit = 6;
    };
    // The column headers, the button captions, the rows and the information lines of
    // the selected row, in drawing order.
    std::vector<SServerListText> LayOut(const SServerListTexts& texts, const SNewServer& newServer) const;
    // The headers, the button captions and the visible rows.
    std::vector<SServerListText> LayOutList(const SServerListTexts& texts, const SNewServer& newServer) const;
    // The information lines alone; a wrapped line pushes the later ones down when drawn.
    std::vector<SServerListText> LayOutInformation(const SServerListTexts& texts,
                                                   const SNewServer& newServer) const;
    // Draws LayOut on the text surface (cleared first) with the rule under the headers;
    // places the selection bar on the selected row when it is visible (hidden
    // otherwise) and the sort arrow at the sorted column (hidden in mode 0). Any of the
    // three may be null.
    void Draw(CInterfaceSurface* surface, CI3DFigure* selectionBar, CI3DFigure* sortArrow,
              const SServerListTexts& texts, const SNewServer& newServer) const;

private:
    std::vector<CServerListEntry> m_rows;
    int32_t m_selected = 0;
    CNetAddress m_selectedAddress = CServerListEntry::ZeroAddress();
    int32_t m_firstRow = 0;
    int32_t m_sortMode = 0;
    float m_timer = 0;
    CScrollBar* m_scrollBar = nullptr; // a child of the screen
};

// The host part of an address as text ("a.b.c.d" without the port).
std::string ServerHostText(const CNetAddress& address);
