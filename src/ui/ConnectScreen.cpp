/*
 * Runs the multiplayer connect screen, where a player picks a server to join, sets up one to host,
 * edits the address book or asks the master server for a list. CreateScreen lays out click zones
 * and figures in an order that the index constants depend on, then hands the address book to the
 * live client link, which holds it from then on. Input changes the selection or the hosting
 * options, and Redraw brings the picture into line with them. Pop-up boxes share m_buffer for
 * typed text and report back through OnChildClosed. Update watches for the end of a connection
 * attempt and explains a failed one.
 */
#include "ui/ConnectScreen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numbers>
#include <utility>

#include "core/ChunkArchive.h"
#include "core/IsaacRandom.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/SavedParty.h"
#include "net/GameClientLink.h"
#include "net/MasterServer.h"
#include "objects/MapObject.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/WindowMessages.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceModel.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/ScrollBar.h"
#include "ui/TextEdit.h"
#include "ui/TextManager.h"

namespace {

constexpr int32_t kCsTextureKind = 3;
constexpr float kCsPixelsPerUnit = 100.0f;
constexpr uint32_t kCsTextColour = 0xA7D7E4;
constexpr uint32_t kCsCaretColour = 0x31B3FF;
// The check boxes and radio marks show their "on" look 23 texels away from "off".
constexpr int32_t kCsMarkTop = 55;
// The two kinds of mark shift in opposite directions: a ticked check box reads from row 55 - 23 =
// 32, a chosen radio mark from row 55 + 23 = 78.
constexpr int32_t kCsMarkShift = 23;

constexpr const char* kCsOkSound = "buttons\\messbox\\ok.wav";
constexpr const char* kCsCancelSound = "buttons\\messbox\\cancel.wav";
constexpr const char* kCsSelectSound = "buttons\\save\\select.wav";

// These numbers select texts through m_texts.Connection. CreateScreen loads the texts under keys
// such as "lmp_connection_8", so they are ready only after that step.
constexpr int32_t kCsCaptionText = 8;
constexpr int32_t kCsPasswordTitle = 18;
constexpr int32_t kCsAddressTitle = 19;
constexpr int32_t kCsMasterTitle = 20;

// The text of a key in the text store; the key itself when missing.
std::string CsText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = GetGameFlow().GetTextManager()) texts->GetString(key, text);
    return text;
}

std::string AddressBookPath(std::string_view workPath) {
    // The parts are joined without a separator, so the work path has to end with its own.
    return std::string(workPath) + std::string(addressbook::kFileName);
}

// The first hero's display name as the new server's name: the part before its
// first '|', at most 10 characters, without surrounding blanks.
std::string DefaultServerName() {
    const CParty* party = GetGameFlow().GetPlayerParty();
    // The saved party stands in when there is no current party or it has no heroes. If that is
    // empty too, the name is empty.
    if (!party || party->GetHeroCount() == 0) party = &GetSavedPartyList().current.party;
    if (party->GetHeroCount() == 0) return {};
    std::string name = party->GetHero(0).unitName;
    name = name.substr(0, name.find('|'));
    // The cut to 10 characters comes before the trimming, so leading blanks use up part of the
    // limit: "  Brimhilde|2" becomes "  Brimhild" and then "Brimhild".
    name = name.substr(0, static_cast<size_t>(CMPConnectScreen::kMaxNameLength));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.back())) name.pop_back();
    size_t first = 0;
    while (first < name.size() && blank(name[first])) ++first;
    return name.substr(first);
}

} // namespace

// ---- "config\addrbook.ini" ----

namespace addressbook {

// The book is emptied first and stays empty on failure, so a caller never sees old entries mixed
// with new ones. The reason is written only when there is an error and the caller passed a place
// for it.
bool ReadBytes(std::span<const uint8_t> bytes, CNetAddressBook& book, std::string* reason) {
    book = CNetAddressBook{};
    CMemoryStream stream(bytes);
    CChunkArchive archive;
    archive.Open(stream, true, 1);
    if (!archive.GetLastError().empty()) {
        if (reason) *reason = archive.GetLastError();
        archive.Close(stream);
        return false;
    }
    // Lacking this chunk is not in itself a failure: unless the archive records an error, the
    // result is an empty book and true.
    if (archive.EnterChunk(1)) {
        book.Serialize(archive);
        archive.LeaveChunk();
    }
    archive.Close(stream);
    // The error is looked at once more after reading and closing, because a fault inside Serialize
    // shows only here. Whatever was read up to then is thrown away.
    if (!archive.GetLastError().empty()) {
        if (reason) *reason = archive.GetLastError();
        book = CNetAddressBook{};
        return false;
    }
    return true;
}

std::vector<uint8_t> WriteBytes(const CNetAddressBook& book) {
    // Serialize both reads and writes the book's fields, so it works on a copy and the caller's
    // const book stays untouched.
    CNetAddressBook copy = book;
    CMemoryStream stream;
    CChunkArchive archive;
    archive.Open(stream, false, 1);
    archive.EnterChunk(1);
    copy.Serialize(archive);
    archive.LeaveChunk();
    archive.Close(stream);
    // The bytes are copied into the returned vector because the span points into a stream that
    // ends with this function.
    const std::span<const uint8_t> data = stream.Bytes();
    return {data.begin(), data.end()};
}

// A file that cannot be opened returns false without a warning, as on a first visit; later
// failures are reported. The caller's book is untouched unless the bytes were read, and is left
// empty if they prove damaged.
bool Load(std::string_view workPath, CNetAddressBook& book) {
    const std::string path = AddressBookPath(workPath);
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Read)) return false;
    const std::optional<uint64_t> size = file.Size();
    // The limit is checked before the buffer is allocated, so an oversized file cannot demand that
    // much memory.
    if (!size || *size > kMaxFileBytes) {
        WarningPrint("The address book \"%s\" is not read: %s.\n", platform::ResolvePath(path).c_str(),
                     size ? "it is larger than an address book can be" : "its size cannot be read");
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(*size));
    // A short read counts as a failure as well, so ReadBytes gets the whole file or nothing.
    if (file.Read(bytes) != static_cast<int64_t>(bytes.size())) {
        WarningPrint("The address book \"%s\" cannot be read: %s.\n", platform::ResolvePath(path).c_str(),
                     std::strerror(file.LastError()));
        return false;
    }
    std::string reason;
    if (!ReadBytes(bytes, book, &reason)) {
        WarningPrint("The address book \"%s\" is damaged (%s); it starts empty.\n",
                     platform::ResolvePath(path).c_str(), reason.c_str());
        return false;
    }
    return true;
}

bool Save(std::string_view workPath, const CNetAddressBook& book) {
    const std::string folder = std::string(workPath) + "config\\";
    // A folder that cannot be made fails the write below, which is told.
    if (!platform::DirectoryExists(folder)) (void)platform::CreateDirectory(folder);
    const std::string path = platform::ResolvePath(AddressBookPath(workPath));
    const std::vector<uint8_t> bytes = WriteBytes(book);
    if (platform::ReplaceFileAtomically(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
        return true;
    WarningPrint("Can't write the address book \"%s\": %s.\n", path.c_str(), std::strerror(errno));
    return false;
}

// Zero stands for "no id yet" in LoadAddressBook, so an id of zero is drawn again. It can come up,
// as the exclusive or of two equal numbers is zero.
uint32_t MakeClientId() {
    CIsaacRandom& random = CIsaacRandom::Global();
    random.Seed();
    uint32_t id = 0;
    while (id == 0) id = random.Next() ^ platform::GetTickCount();
    return id;
}

} // namespace addressbook

// ---- The master-server progress box ----

CConnectingScreen::CConnectingScreen(CInterface3D* owner, std::string_view title, std::string* text,
                                     std::unique_ptr<CMasterServerQuery> query)
    : CMessageBoxScreen(owner, title, text ? std::string_view(*text) : std::string_view(), kResultId,
                        kOkCancel, 1),
      m_query(std::move(query)) {}

// Defined here, where MasterServer.h is included, because destroying m_query needs the complete
// query type.
CConnectingScreen::~CConnectingScreen() = default;

void CConnectingScreen::CreateScreen() {
    CMessageBoxScreen::CreateScreen();
    m_bar = AddShapeFigure();
    if (!m_bar) return;
    // The empty bar is a 5-pixel strip from 220 to 225. Update keeps the left edge and moves only
    // the right one.
    m_bar->SetQuad(2.5f, kCsPixelsPerUnit, 220, 280, 225, 300, 0, 0, 256, 256);
    m_bar->m_texture = nullptr;
    m_bar->SetColourArgb(0xFFA06800u);
}

// Each frame polls the query and redraws the bar. Once the query has finished or failed, the box
// closes itself with kEnded, which makes the connect screen redraw. m_ended keeps that from
// happening twice.
void CConnectingScreen::Update() {
    CMessageBoxScreen::Update();
    if (m_ended) return;
    CGameClientLink* link = GetLiveGameClientLink();
    // A box made without a query counts as failed and closes on its first update.
    const int state = m_query ? m_query->Poll() : CMasterServerQuery::kFailed;
    // The bar shows what has arrived by this frame, the last piece included.
    if (m_query) {
        const std::vector<uint8_t>& answer = m_query->Incoming();
        m_progress = link ? link->GetMasterListProgress(answer) : GetMasterListAnswerProgress(answer);
        // The right edge runs from 225 to 580, so half the answer puts it at 402.5. Clamping keeps
        // an odd progress value from drawing the bar past its ends.
        if (m_bar)
            m_bar->SetQuad(2.5f, kCsPixelsPerUnit, 220, 280, 225 + 355 * std::clamp(m_progress, 0.0f, 1.0f),
                           300, 0, 0, 256, 256);
    }
    // Only a finished answer goes to the link. A failed query falls through to the close with
    // nothing read, and any other state waits for the next frame.
    if (state == CMasterServerQuery::kFinished) {
        if (link) link->ReadMasterList(m_query->Incoming());
    } else if (state != CMasterServerQuery::kFailed) {
        return;
    }
    // The flag is set before the close, and no member is touched after it, so the call may end
    // this screen.
    m_ended = true;
    if (m_owner) m_owner->CloseTopScreen(kEnded);
}

// ---- The connect screen ----

CMPConnectScreen::CMPConnectScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

CMPConnectScreen::~CMPConnectScreen() = default;

// The link is looked up at each use and not kept, because Close drops the links. Callers have to
// allow for null.
CGameClientLink* CMPConnectScreen::Link() const {
    return GetLiveGameClientLink();
}

// Builds the screen in dependent steps: zones and figures first, then the text surface, scroll
// bars and name edit, then the texts. The list is built last, since drawing it uses all of these.
void CMPConnectScreen::CreateScreen() {
    if (!m_owner) return;
    m_rect = {0, 0, 800, 600};
    AddTexture("saveload", kCsTextureKind);
    CTexture* scrollbar = AddTexture("scrollbar", kCsTextureKind);

    m_model = AddModel(std::make_unique<CInterfaceModel>());
    if (m_model && m_model->Create("unmoco2", "MainMenu00", "MainMenu00labels")) {
        if (CObject3D* object = m_model->GetObject()) {
            CQuaternion turn;
            // The angle is 0.6 pi, or 108 degrees, about the x axis.
            turn.SetAxisAngle(CVector{1, 0, 0}, 1.2f * std::numbers::pi_v<float> / 2);
            object->SetOrientation(turn);
        }
        m_model->ShowAllParts(false);
        m_model->ShowPart("but03", true);
        m_model->ShowPart("button03_multiplayer", true);
        m_model->SetScreenPosition(400, 350, 8.0f);
    }

    const auto zone = [&](platform::SRect r, int32_t tip) {
        CInterfaceZone* added = AddZone();
        added->SetRect(r.left, r.top, r.right, r.bottom);
        if (tip) added->SetTooltip(tip, 1, 0);
    };
    // A zone's number is its place in this sequence, and the kZone constants rely on it: two
    // buttons, two address actions, two check boxes, four column headers, the ostrel choices and
    // then the list rows. A zone added in the middle would shift the meaning of those after it.
    zone({163, 526, 237, 574}, 40600);
    zone({563, 526, 637, 574}, 40601);
    zone({490, 441, 620, 465}, 40610);
    zone({490, 465, 620, 489}, 40611);
    zone({440, 346, 670, 367}, 0);
    zone({440, 370, 670, 391}, 0);
    zone({106, 106, 236, 127}, 0);
    zone({236, 106, 264, 127}, 0);
    zone({264, 106, 334, 127}, 0);
    zone({334, 106, 375, 127}, 0);
    // The choices are 24 pixels apart, so number 2 spans 286 to 307. SetOstrelLooks uses the same
    // sums for the marks, and the two must change together.
    for (int32_t i = 0; i < kOstrels; ++i) zone({460, 238 + 24 * i, 670, 259 + 24 * i}, 0);
    for (int32_t k = 0; k < CServerList::kVisibleRows; ++k) zone({108, 132 + 24 * k, 370, 156 + 24 * k}, 0);

    m_figures.clear();
    const auto quad = [&](float depth, platform::SRect r, int tx0, int ty0, int tx1, int ty1) {
        CI3DFigure* figure = AddShapeFigure();
        // A null figure is stored too, so that later ones keep the positions the kFigure constants
        // name. Users of m_figures therefore test for null.
        m_figures.push_back(figure);
        if (figure)
            figure->SetQuad(depth, kCsPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                            static_cast<float>(r.right), static_cast<float>(r.bottom), tx0, ty0, tx1, ty1);
        return figure;
    };
    const auto colour = [](CI3DFigure* figure, uint32_t argb) {
        if (!figure) return;
        figure->m_texture = nullptr;
        figure->SetColourArgb(argb);
    };
    quad(3, {163, 526, 237, 574}, 81, 2, 155, 50);
    quad(3, {563, 526, 637, 574}, 160, 2, 234, 50);
    CI3DFigure* bar = quad(3, {108, 108, 370, 132}, 0, 0, 256, 256);
    colour(bar, 0xC8A06800u);
    // The arrow is cut from the scroll bar texture, not from the screen's own. It starts hidden,
    // and Redraw hands it to m_list.Draw.
    if (CI3DFigure* arrow = quad(4, {0, 0, 10, 12}, 40, 128, 80, 176)) {
        if (scrollbar) arrow->m_texture = scrollbar;
        arrow->m_visible = 0;
    }
    quad(4, {440, 346, 461, 367}, 209, kCsMarkTop, 230, kCsMarkTop + 21);
    quad(4, {440, 370, 461, 391}, 209, kCsMarkTop, 230, kCsMarkTop + 21);
    for (int32_t i = 0; i < kOstrels; ++i)
        quad(4, {460, 238 + 24 * i, 481, 259 + 24 * i}, 209, kCsMarkTop, 230, kCsMarkTop + 21);
    quad(3, {490, 444, 620, 465}, 122, 108, 252, 127);
    quad(3, {490, 468, 620, 489}, 122, 108, 252, 127);
    for (const platform::SRect r : {platform::SRect{95, 95, 395, 505}, platform::SRect{405, 95, 705, 415},
                                    platform::SRect{405, 425, 705, 505}}) {
        CI3DFigure* frame = AddShapeFigure();
        m_figures.push_back(frame);
        if (frame)
            frame->SetStripFrame(2, kCsPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                                 static_cast<float>(r.right), static_cast<float>(r.bottom), 5.0f, 2, 254, 180,
                                 249);
    }
    colour(quad(5, {100, 100, 390, 500}, 0, 0, 256, 256), 0xA0000000u);
    colour(quad(5, {410, 100, 700, 410}, 0, 0, 256, 256), 0xA0000000u);
    colour(quad(5, {410, 430, 700, 500}, 0, 0, 256, 256), 0xA0000000u);
    // The marks were laid out in their "off" look, so the current options are applied once here.
    SetCheckLook(kFigureNoAnnounce, m_noAnnouncement);
    SetCheckLook(kFigurePassword, !m_password.empty());
    SetOstrelLooks();

    m_text = AddSurface(CInterfaceSurface::ConstructFromRect(
        *m_owner, {100, 100, 700, 500}, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent));
    auto* listBar = static_cast<CScrollBar*>(
        AddElement(std::make_unique<CScrollBar>(m_owner, 108, 132, 384, 492, 3.0f, 0, 1.0f)));
    m_list.SetScrollBar(listBar);
    m_slider = static_cast<CHorizontalScrollBar*>(
        AddElement(std::make_unique<CHorizontalScrollBar>(m_owner, 450, 196, 650, 206, 3.0f, 5, 1.0f)));
    // The slider counts from 0 and the player limit from 1, so a limit of 4 sits at position 3.
    if (m_slider) m_slider->SetPosition(m_playerLimit - 1);
    auto edit = std::make_unique<CTextEdit>(m_owner, 450, 144, 650, 160);
    edit->SetStyle(CTextEdit::kDigits | CTextEdit::kLetters, false, 1, kMaxNameLength, kCsTextColour,
                   kCsCaretColour);
    edit->SetText(DefaultServerName());
    // The name edit starts hidden and inactive; ShowServerControls brings it up while the
    // new-server row is selected.
    edit->SetVisible(false, true);
    edit->SetActive(false);
    m_nameEdit = static_cast<CTextEdit*>(AddElement(std::move(edit)));

    for (int32_t n = 0; n < static_cast<int32_t>(SServerListTexts::kConnectionCount); ++n)
        m_texts.connection[static_cast<size_t>(n)] = CsText("lmp_connection_" + std::to_string(n));
    for (int32_t n = 0; n < kOstrels; ++n)
        m_texts.ostrelNames[static_cast<size_t>(n)] = CsText("lmp_ostrel_name_" + std::to_string(n));

    // This comes before LoadAddressBook, which gives the book to the live link and would otherwise
    // have none to give it to.
    GetGameFlow().JoinGame();
    m_timer = 0;
    LoadAddressBook();
    m_list.Reset();
    m_wasConnecting = false;
    // The check box zones were created without tooltips, which is what false stands for. The first
    // Redraw then adds them if the new-server row is selected.
    m_row0Shown = false;
    RebuildList();
    m_owner->ShowTutorial(false);

    // The caption is drawn once and hidden; Update only switches its visibility while a connection
    // is being made.
    m_caption = AddSurface(CInterfaceSurface::ConstructFromRect(
        *m_owner, {0, 0, 300, 20}, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent));
    if (m_caption) {
        m_caption->DrawText(m_texts.Connection(kCsCaptionText), {}, 2, kCsTextColour, platform::kDtLeft,
                            true);
        m_caption->SetVisible(false, true);
    }
}

// Gives the link a book that has an id. A book that is absent or damaged arrives with masterTag 0,
// gets a fresh id and is written at once, so the same id is found on the next visit.
void CMPConnectScreen::LoadAddressBook() {
    CNetAddressBook book;
    const std::string& workPath = GetGameFlow().GetWorkPath();
    // No book yet (a first visit) or a damaged one (told by Load) starts empty.
    (void)addressbook::Load(workPath, book);
    // Every installation needs its id from its first visit on: hosts and master-server
    // queries carry it.
    const bool fresh = book.masterTag == 0;
    if (fresh) book.masterTag = addressbook::MakeClientId();
    if (CGameClientLink* link = Link()) link->SetAddressBook(book);
    if (fresh) (void)addressbook::Save(workPath, book); // a book not written is told by Save
}

void CMPConnectScreen::SaveAddressBook() {
    // The link holds the current book, so without a link there is nothing to save.
    if (CGameClientLink* link = Link())
        (void)addressbook::Save(GetGameFlow().GetWorkPath(), link->GetAddressBook()); // told by Save
}

bool CMPConnectScreen::IsConnectingCaptionShown() const {
    return m_caption && m_caption->IsVisible();
}

// Moves the figure's texture window without changing its place on screen. Every index other than
// kFigureNoAnnounce is drawn at the password box's position, so only those two may be passed.
void CMPConnectScreen::SetCheckLook(int32_t index, bool on) {
    CI3DFigure* figure =
        static_cast<size_t>(index) < m_figures.size() ? m_figures[static_cast<size_t>(index)] : nullptr;
    if (!figure) return;
    const platform::SRect r = index == kFigureNoAnnounce ? platform::SRect{440, 346, 461, 367}
                                                         : platform::SRect{440, 370, 461, 391};
    const int32_t top = kCsMarkTop - (on ? kCsMarkShift : 0);
    figure->SetQuad(4, kCsPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                    static_cast<float>(r.right), static_cast<float>(r.bottom), 209, top, 230, top + 21);
}

// All the marks are redrawn at each change, so the one chosen before goes back to "off" without
// being remembered.
void CMPConnectScreen::SetOstrelLooks() {
    for (int32_t i = 0; i < kOstrels; ++i) {
        const size_t index = static_cast<size_t>(kFigureFirstOstrel + i);
        CI3DFigure* figure = index < m_figures.size() ? m_figures[index] : nullptr;
        if (!figure) continue;
        const int32_t top = kCsMarkTop + (i == m_ostrel ? kCsMarkShift : 0);
        figure->SetQuad(4, kCsPixelsPerUnit, 460, static_cast<float>(238 + 24 * i), 481,
                        static_cast<float>(259 + 24 * i), 209, top, 230, top + 21);
    }
}

void CMPConnectScreen::ShowServerControls(bool shown) {
    if (m_nameEdit) {
        m_nameEdit->SetVisible(shown, true);
        m_nameEdit->SetActive(shown);
    }
    if (m_slider) m_slider->SetVisible(shown, true);
    // These figures and the ostrel marks are made once and only hidden, so their looks survive a
    // change of selection.
    for (const int32_t index : {kFigureNoAnnounce, kFigurePassword})
        if (static_cast<size_t>(index) < m_figures.size() && m_figures[static_cast<size_t>(index)])
            m_figures[static_cast<size_t>(index)]->m_visible = shown ? 1 : 0;
    for (int32_t i = 0; i < kOstrels; ++i) {
        const size_t index = static_cast<size_t>(kFigureFirstOstrel + i);
        if (index < m_figures.size() && m_figures[index]) m_figures[index]->m_visible = shown ? 1 : 0;
    }
    // Tooltips are touched only when the state changes, although this runs at every redraw. The
    // password zone is the higher of the two numbers, so one count check covers both.
    if (shown != m_row0Shown) {
        if (GetZoneCount() > static_cast<size_t>(kZonePassword)) {
            GetZone(kZoneNoAnnounce)->SetTooltip(shown ? 40612 : 0, 1, 0);
            GetZone(kZonePassword)->SetTooltip(shown ? 40613 : 0, 1, 0);
        }
        m_row0Shown = shown;
    }
}

// Visibility is settled first from the selection, then the list is painted. The new-server row
// shows the name and player limit as they stand in the controls, which is why changes to either
// lead here.
void CMPConnectScreen::Redraw() {
    ShowServerControls(m_list.IsNewServerSelected());
    CServerList::SNewServer newServer;
    if (m_nameEdit) newServer.name = m_nameEdit->GetText();
    newServer.playerLimit = m_playerLimit;
    const auto figure = [&](int32_t index) {
        return static_cast<size_t>(index) < m_figures.size() ? m_figures[static_cast<size_t>(index)]
                                                             : nullptr;
    };
    m_list.Draw(m_text, figure(kFigureSelection), figure(kFigureSortArrow), m_texts, newServer);
}

void CMPConnectScreen::RebuildList() {
    m_list.Build(Link());
    Redraw();
}

// An attempt has ended when the link was connecting in the last frame and is not now. If it did
// not become active, the reject reason picks a message.
void CMPConnectScreen::Update() {
    CGameClientLink* link = Link();
    const bool connecting = link && link->GetState() == CNetClientLink::kConnecting;
    if (m_caption) m_caption->SetVisible(connecting, true);
    if (!connecting && m_wasConnecting) {
        // The flag is cleared before the message goes up, so one failed attempt gives one box.
        m_wasConnecting = false;
        // An accepted connection starts the game, which replaces the interface.
        if (!link || link->GetState() != CNetClientLink::kActive) {
            std::string key;
            // No link at all is treated as reason 0 and reported as a general failure to connect.
            switch (link ? link->GetRejectReason() : 0) {
            case 1:
                key = "lmp_server_full";
                break;
            case 2:
                key = "lmp_you_are_banned";
                break;
            case 3:
                key = "lmp_wrong_password";
                break;
            default:
                key = "lmp_cannot_connect";
                break;
            }
            // One key gives both title and text: "lmp_server_full" goes with
            // "lmp_server_full_msg".
            m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(m_owner, key, key + "_msg", kResultBox,
                                                                    CMessageBoxScreen::kOk, 1),
                                true, true);
            return;
        }
    }
    m_wasConnecting = connecting;
    CInterfaceScreen::Update();

    bool redraw = m_list.Update(GetFrameSeconds(), link);
    // The |= form calls TakeScrollPosition even when a redraw is already due, so a scroll is
    // picked up in the same frame.
    redraw |= m_list.TakeScrollPosition();
    int32_t position = 0;
    if (m_slider && m_slider->GetPositionChanged(position)) {
        m_playerLimit = position + 1;
        redraw = true;
    }
    if (m_nameEdit && m_nameEdit->IsChanged()) {
        // The mark is taken back here, so one edit causes one redraw and not one in every frame.
        m_nameEdit->SetChanged(false);
        redraw = true;
    }
    if (redraw) Redraw();
}

void CMPConnectScreen::Close() {
    m_owner->PlaySound(kCsCancelSound, false);
    GetGameFlow().DropLinks();
    m_owner->CloseTopScreen(kCancelled);
}

void CMPConnectScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    const int32_t zone = ZoneAt(x, y);
    switch (zone) {
    case kZoneAction:
        DoAction();
        break;
    case kZoneCancel:
        // The save has to come before Close, because it reads the book from the link and Close
        // drops the links.
        SaveAddressBook();
        Close();
        break;
    case kZoneMaster:
        QueryMasterServer();
        break;
    case kZoneAddress:
        EditAddressBook();
        break;
    case kZoneNoAnnounce:
        m_noAnnouncement = !m_noAnnouncement;
        SetCheckLook(kFigureNoAnnounce, m_noAnnouncement);
        break;
    case kZonePassword:
        // The box works as a switch: a click with a password set removes it, and a click without
        // one asks for it. The tick then waits for OnChildClosed, as nothing has been typed yet.
        if (!m_password.empty()) {
            m_password.clear();
            SetCheckLook(kFigurePassword, false);
        } else {
            m_buffer = m_password;
            PushMaskedInput(kCsPasswordTitle, kPasswordBox);
        }
        break;
    default:
        // The remaining zones form three consecutive ranges: headers, ostrel choices and rows. The
        // order of the tests relies on that.
        if (zone >= kZoneFirstHeader && zone < kZoneFirstOstrel) {
            if (m_list.OnHeaderZone(zone, Link())) Redraw();
        } else if (zone >= kZoneFirstOstrel && zone < kZoneFirstRow) {
            // An ostrel can be chosen only for a server of one's own, so with another row selected
            // the click changes nothing.
            if (m_list.IsNewServerSelected()) {
                m_ostrel = zone - kZoneFirstOstrel;
                SetOstrelLooks();
            }
        } else if (zone >= kZoneFirstRow) {
            const int32_t row = m_list.RowOfZone(zone);
            // There can be more row zones than servers, so a click below the last entry is
            // ignored.
            if (row >= 0 && row < m_list.GetRowCount()) {
                m_owner->PlaySound(kCsSelectSound, false);
                m_list.Select(row);
                Redraw();
            }
        }
        break;
    }
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
}

// The row is selected again before DoAction, so the action applies to the row under the pointer.
void CMPConnectScreen::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    CInterfaceScreen::OnLButtonDblClk(keyFlags, x, y);
    const int32_t zone = ZoneAt(x, y);
    if (zone < kZoneFirstRow) return;
    const int32_t row = m_list.RowOfZone(zone);
    if (row < 0 || row >= m_list.GetRowCount()) return;
    m_list.Select(row);
    Redraw();
    DoAction();
}

void CMPConnectScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    // The base class sees the key first, and a key it has handled goes no further. Otherwise a
    // keystroke could serve a control and also start the action.
    if (IsHandled()) return;
    int32_t step = 0;
    switch (static_cast<uint32_t>(virtualKey)) {
    case platform::VK_RETURN:
        DoAction();
        SetHandled(true);
        return;
    case platform::VK_ESCAPE:
        Close();
        SetHandled(true);
        return;
    case platform::VK_UP:
        step = -1;
        break;
    case platform::VK_DOWN:
        step = 1;
        break;
    case platform::VK_PRIOR:
        // A page is as many rows as the list shows at once. MoveSelection gets the signed step,
        // negative for upwards.
        step = -CServerList::kVisibleRows;
        break;
    case platform::VK_NEXT:
        step = CServerList::kVisibleRows;
        break;
    default:
        return;
    }
    m_owner->PlaySound(kCsSelectSound, false);
    m_list.MoveSelection(step);
    Redraw();
    SetHandled(true);
}

void CMPConnectScreen::ClampSelection() {
    m_list.ClampSelection();
    Redraw();
}

void CMPConnectScreen::PushMaskedInput(int32_t titleText, int32_t resultId) {
    auto box = std::make_unique<CMessageBoxScreen>(
        m_owner, m_texts.Connection(titleText), &m_buffer, resultId,
        CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 1, kMaxPasswordLength);
    // The plain pointer is taken before the move, since the unique_ptr is empty afterwards. The
    // edit is asked for only once the box has been pushed.
    CMessageBoxScreen* shown = box.get();
    m_owner->PushScreen(std::move(box), true, true);
    if (CTextEdit* edit = shown->GetEdit()) edit->SetMasked(true);
}

// Acts on the selected row: the new-server row hosts a game, any other is joined. A server with
// the wrong protocol is refused before its password is asked for, so the player does not type one
// in vain.
void CMPConnectScreen::DoAction() {
    m_owner->PlaySound(kCsOkSound, false);
    const CServerListEntry* entry = m_list.GetSelectedEntry();
    if (!entry) return;
    if (m_list.IsNewServerSelected()) {
        // The slider is read afresh, so a move that Update has not yet seen still counts.
        if (m_slider) m_playerLimit = m_slider->GetPosition() + 1;
        std::string name = m_nameEdit ? m_nameEdit->GetText() : std::string();
        // A server is never hosted without a name; an empty one becomes "?".
        if (name.empty()) name = "?";
        SaveAddressBook();
        CGameClientLink* link = Link();
        // The id comes from the link's book, and 0 is passed when there is no link.
        const uint32_t id = link ? link->GetAddressBook().masterTag : 0;
        std::string failure;
        if (!GetGameFlow().HostGame(name, m_playerLimit, m_ostrel, m_password, m_noAnnouncement,
                                    static_cast<int32_t>(id), &failure))
            ShowFailure(failure);
        return;
    }
    if (entry->wrongProtocol) {
        m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(m_owner, "lmp_wrong_protocol",
                                                                "lmp_wrong_protocol_msg", kResultBox,
                                                                CMessageBoxScreen::kOk, 1),
                            true, true);
        return;
    }
    SaveAddressBook();
    // For a protected server the join is put off: the typed password arrives in m_buffer, and
    // OnChildClosed makes the join when the box is confirmed.
    if (entry->password) {
        m_buffer.clear();
        PushMaskedInput(kCsPasswordTitle, kJoinPasswordBox);
        return;
    }
    Join(entry->address, {}, entry->ostrelIndex);
}

void CMPConnectScreen::Join(const CNetAddress& address, std::string_view password, int32_t ostrel) {
    // The map group goes first: the join is made with the chosen server's ostrel.
    if (CGameClientLink* link = Link()) link->SetMapGroup(ostrel);
    GetGameFlow().ConnectToGame(address, password);
}

void CMPConnectScreen::ShowFailure(std::string_view text) {
    // The text is set directly because it is a finished message, while the constructor elsewhere
    // gets a text key.
    auto box = std::make_unique<CMessageBoxScreen>(m_owner, "", "", kResultBox, CMessageBoxScreen::kOk, 1);
    box->SetText(text);
    m_owner->PushScreen(std::move(box), true, true);
}

// One button does two jobs. A selected server that came from the book is removed from it;
// otherwise a box opens to add an address, filled with the selected server's, or empty on the
// new-server row.
void CMPConnectScreen::EditAddressBook() {
    const CServerListEntry* entry = m_list.GetSelectedEntry();
    if (!entry) return;
    if (entry->origin == CNetServerInfo::kOriginBook && !m_list.IsNewServerSelected()) {
        if (CGameClientLink* link = Link()) link->RemoveFromAddressBook(entry->address);
        SaveAddressBook();
        return;
    }
    m_buffer = m_list.IsNewServerSelected() ? std::string() : ServerHostText(entry->address);
    m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(
                            m_owner, m_texts.Connection(kCsAddressTitle), &m_buffer, kAddressBox,
                            CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 1, kMaxAddressLength),
                        true, true);
}

// Empty input is dropped without a word. Text that does not parse goes to the warning output and
// to a box with the parser's reason, and the book stays as it was.
void CMPConnectScreen::AddTypedAddress() {
    CNetAddress address;
    if (m_buffer.empty()) return;
    if (std::string why; !address.Parse(m_buffer, GamePort, &why)) {
        const std::string text = "The address \"" + m_buffer + "\" is not added: " + why + ".";
        platform::WriteWarningText(text);
        ShowFailure(text);
        return;
    }
    address.Normalise();
    if (CGameClientLink* link = Link()) link->AddToAddressBook(address);
    SaveAddressBook();
    Redraw();
}

void CMPConnectScreen::QueryMasterServer() {
    m_buffer.clear();
    CGameClientLink* link = Link();
    // Without a link the box still opens, but with a null query, so it ends on its first update.
    std::unique_ptr<CMasterServerQuery> query = link ? CreateMasterListQuery(*link) : nullptr;
    m_owner->PushScreen(std::make_unique<CConnectingScreen>(m_owner, m_texts.Connection(kCsMasterTitle),
                                                            &m_buffer, std::move(query)),
                        true, true);
}

// A result is the box's id combined with the number of the button. Results without a case here,
// such as those of plain message boxes, need no action.
void CMPConnectScreen::OnChildClosed(int32_t result) {
    switch (result) {
    case kAddressBox | 1:
        AddTypedAddress();
        break;
    case kPasswordBox | 1:
    case kPasswordBox | 2:
        // Both button results store the buffer, which was empty when the box opened. The tick then
        // follows whether there is a password and not which button was pressed.
        m_password = m_buffer;
        m_buffer.clear();
        SetCheckLook(kFigurePassword, !m_password.empty());
        break;
    case CConnectingScreen::kEnded:
        Redraw();
        break;
    case kJoinPasswordBox | 1:
        // The entry is fetched again, not carried over from DoAction, so the join goes to the
        // server selected when the box closes.
        if (const CServerListEntry* entry = m_list.GetSelectedEntry()) {
            Join(m_list.GetSelectedAddress(), m_buffer, entry->ostrelIndex);
        }
        // The buffer is shared by all the input boxes, so the password is wiped even if no join
        // was made.
        m_buffer.clear();
        break;
    default:
        break;
    }
}
