/*
 * Lets two players of a network game trade items and money, with both offers held by the client
 * link. Clicked items move between the local party and its own offer, and each change of items or
 * typed money is sent through SendOffer. Update watches the link and, once the trade is no longer
 * open, returns the offered items and leaves; OnExchangeResult instead rebuilds the party from a
 * completed trade. m_built blocks the trade logic on a screen that was not set up, and m_left
 * makes sure the offer is settled only once. Draw refreshes the texts and button colours from the
 * current state.
 */
#include "ui/ExchangeScreen.h"

#include <algorithm>
#include <limits>

#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/Item.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "ui/CampParts.h"
#include "ui/InfoPanel.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotPanel.h"
#include "ui/SlotView.h"
#include "ui/TextEdit.h"
#include "ui/TradePanels.h"

namespace {

constexpr int32_t kExchangeTextureKind = 3;
constexpr float kExchangePixelsPerUnit = 100.0f;
constexpr float kExchangeQuadDepth = 3.0f;
constexpr int32_t kExchangeFont = 1;
constexpr uint32_t kExchangeWhite = 0xFFFFFF;
constexpr uint32_t kExchangeStateColour = 0xA7D7E4;
constexpr uint32_t kExchangeCentred = 0x01;
constexpr int32_t kExchangeBackspace = 8, kExchangeEnter = 13, kExchangeEscape = 27;
constexpr float kExchangeSeparatorY = 300.0f;

// The surfaces' rectangles in the 800 x 600 space.
constexpr platform::SRect kExchangeMoneyBox{0, 410, 200, 450};
constexpr platform::SRect kExchangeOfferLabel{0, 310, 200, 350};
constexpr platform::SRect kExchangeOtherMoneyBox{0, 210, 200, 270};
constexpr platform::SRect kExchangeOtherStateBox{0, 110, 200, 170};
constexpr platform::SRect kExchangeMoneyField{0, 350, 200, 366};

} // namespace

CExchangeScreen::CExchangeScreen(CInterface3D* owner, CGameClientLink* link)
    : CSlotScreen(owner), m_link(link) {}

CExchangeScreen::~CExchangeScreen() = default;

// The raw pointer is read before the move empties the unique_ptr. It is returned only if
// AddElement accepted the panel, so callers test the result before using it.
template <class T> T* CExchangeScreen::AddPanel(std::unique_ptr<T> panel) {
    T* raw = panel.get();
    return AddElement(std::move(panel)) ? raw : nullptr;
}

// Builds the number digit by digit: "250" goes 2, 25, 250. Empty text gives 0, and one foreign
// character, as in "12a", makes the whole sum 0.
uint32_t CExchangeScreen::ParseMoney(const std::string& text) {
    // The field takes at most nine digits, which always fit; anything else counts as 0.
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit sum cannot overflow however long the text is. "2147483648" is one above
        // the limit and gives 0.
        if (value > std::numeric_limits<int32_t>::max()) return 0;
    }
    return static_cast<uint32_t>(value);
}

void CExchangeScreen::CreateScreen() {
    m_rect = {0, 0, 800, 600};
    // A link passed to the constructor takes precedence; the global one is only a fallback.
    if (!m_link) m_link.Assign(GetGameClientLink());
    m_party = GetGameFlow().GetPlayerParty();
    // Outside a network game there is no trade: the screen stays empty and inert
    // (redeploying would leave the stack empty, as no server answers with a screen).
    if (!m_link || !m_party) return;

    AddTexture("campinfo", kExchangeTextureKind);
    BuildZonesAndQuads();
    CreateSlotView();
    if (m_slotView) m_slotView->SetFirstSeparator(kExchangeSeparatorY);

    // Both sides belong to the link and are only borrowed here. They must be set before
    // BuildPanels, which hands them to the trade panel. The own side is emptied so that the trade
    // starts without items from an earlier one.
    m_ownOffer = &m_link->GetOwnSide();
    m_otherOffer = &m_link->GetPartnerSide();
    m_ownOffer->Clear(true);
    m_spare = std::make_unique<CParty>();
    m_spare->Create();

    BuildPanels();
    m_moneyBox = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, kExchangeMoneyBox, CInterfaceSurface::kOverlay));
    m_offerLabel = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, kExchangeOfferLabel, CInterfaceSurface::kOverlay));
    m_otherMoneyBox = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, kExchangeOtherMoneyBox, CInterfaceSurface::kOverlay));
    m_otherStateBox = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, kExchangeOtherStateBox, CInterfaceSurface::kOverlay));
    if (m_offerLabel)
        m_offerLabel->WrapText(CampText("xch_money_offer"), {20, 0, 180, 20}, 2, kExchangeFont,
                               kExchangeWhite, kExchangeCentred, true);
    // Set only after the link, party, offers and panels have been dealt with, because the handlers
    // take this flag as leave to use m_ownOffer and m_party.
    m_built = true;
    DrawBoxes();
    ShadeButtons();
}

void CExchangeScreen::BuildZonesAndQuads() {
    const auto zone = [this](int32_t l, int32_t t, int32_t r, int32_t b, int32_t tip) {
        CInterfaceZone* added = AddZone();
        added->SetRect(l, t, r, b);
        added->SetTooltip(tip, 1, 0);
    };
    // The order of these calls has to match kAcceptZone, kWithdrawZone and kLeaveZone, which
    // OnLButtonDown compares with the result of ZoneAt.
    zone(12, 450, 52, 490, kAcceptTip);
    zone(148, 450, 188, 490, kWithdrawTip);
    zone(740, 460, 780, 490, kLeaveTip);

    // The texture area is given the same size as the screen rectangle, so the picture is not
    // scaled. The accept quad is 40 x 40 and starts at texel (165, 172), so it ends at (205, 212).
    // The index keeps a null pointer when no figure could be added.
    const auto quad = [this](size_t index, const platform::SRect& r, int32_t tx, int32_t ty) {
        CI3DFigure* figure = AddShapeFigure();
        if (figure)
            figure->SetQuad(kExchangeQuadDepth, kExchangePixelsPerUnit, static_cast<float>(r.left),
                            static_cast<float>(r.top), static_cast<float>(r.right),
                            static_cast<float>(r.bottom), tx, ty, tx + (r.right - r.left),
                            ty + (r.bottom - r.top));
        m_quads[index] = figure;
    };
    quad(kAcceptQuad, {12, 450, 52, 490}, 165, 172);
    quad(kWithdrawQuad, {148, 450, 188, 490}, 165, 214);
    // Uses the same piece of texture as the accept button, so the partner's mark looks like the
    // local player's.
    quad(kPartnerQuad, {12, 150, 52, 190}, 165, 172);
    quad(kLeaveQuad, {740, 460, 780, 490}, 125, 224);
    if (m_quads[kPartnerQuad]) m_quads[kPartnerQuad]->m_visible = 0;
    // ShadeButtons does not touch this quad, so the colour set here stays.
    CampColour(m_quads[kLeaveQuad], kGrey);
}

void CExchangeScreen::BuildPanels() {
    if ((m_info = AddPanel(std::make_unique<CInfoPanel>(m_owner, this)))) m_info->Init(600, 100);
    if ((m_partyPanel =
             AddPanel(std::make_unique<CInventoryPanel>(m_owner, this, CSlotPanel::kPartyStrip)))) {
        m_partyPanel->Init(m_party, false);
        m_partyPanel->SetListType(CInventoryPanel::kPartyList);
    }
    if ((m_faceStrip = AddPanel(std::make_unique<CHeroFaceStripPanel>(m_owner, this, kFaceStripKind))))
        m_faceStrip->Init(&m_faceNames, true, true);
    if ((m_offerPanel = AddPanel(std::make_unique<CTradePanel>(m_owner, this, CSlotPanel::kItemTrade))))
        m_offerPanel->Init(m_otherOffer, m_ownOffer, false, true);
    const platform::SRect& r = kExchangeMoneyField;
    if ((m_moneyField = AddPanel(std::make_unique<CTextEdit>(m_owner, r.left, r.top, r.right, r.bottom)))) {
        m_moneyField->SetStyle(CTextEdit::kDigits, true, kExchangeFont, kMoneyDigits, kExchangeWhite,
                               kMoneyCaretColour);
        m_moneyField->SetActive(true);
        // Clears the changed flag after the setup, so that the first Update does not send an offer
        // before the player has typed anything.
        m_moneyField->SetChanged(false);
    }
}

void CExchangeScreen::DestroyScreen() {
    // Only into the party that is still the local player's: a game that ended took it along.
    if (m_built && !m_left && m_party && m_party == GetGameFlow().GetPlayerParty()) {
        // Marks the offer as settled before the items go back, the same flag that ReturnAndLeave
        // and OnExchangeResult set. If either of them ran earlier, this block is skipped and
        // nothing is handed over twice. Unlike ReturnAndLeave, this path sends no redeploy
        // request.
        m_left = true;
        TransferAllItems(*m_party, *m_ownOffer);
        m_ownOffer->money = 0;
        if (m_link->GetOwnOffer()) m_link->CloseExchange();
    }
    // Done even when the screen was never built, so that neither the info panel nor the hover
    // state keeps pointing at an item after the screen is gone.
    if (m_info) m_info->ShowItem(nullptr);
    SetHoveredItem(nullptr);
    m_spare.reset();
}

bool CExchangeScreen::IsTradeOpen() const {
    return m_link && IsLive(m_link->GetCurrentExchange()) && IsLive(m_link->GetOwnOffer());
}

bool CExchangeScreen::IsOwnOfferAccepted() const {
    // The pointer is null without a link, so IsLive has to be asked before accepted is read.
    const CExchangeOfferPacket* own = m_link ? m_link->GetOwnOffer() : nullptr;
    return IsLive(own) && own->accepted != 0;
}

bool CExchangeScreen::IsPartnerOfferAccepted() const {
    const CExchangeOfferPacket* partner = m_link ? m_link->FindPartnerOffer() : nullptr;
    return partner && partner->accepted != 0;
}

void CExchangeScreen::Update() {
    CSlotScreen::Update();
    if (!m_built || m_left) return;
    // The trade can end from either side, or through Leave and Escape, which only close the
    // exchange on the link. All of these are noticed here, and the items go back in one place.
    if (!IsTradeOpen()) return ReturnAndLeave();
    if (m_moneyField && m_moneyField->IsChanged()) {
        // The flag is reset before the text is read, so one edit sends one offer. The sum is not
        // compared with the party's money here; Accept does that.
        m_moneyField->SetChanged(false);
        m_ownOffer->money = ParseMoney(m_moneyField->GetText());
        SendOffer();
    }
}

void CExchangeScreen::SendOffer() {
    if (m_link) m_link->UpdateOffer();
}

void CExchangeScreen::ReturnAndLeave() {
    // Set first, so that Update stops and a later DestroyScreen does not return the items again.
    m_left = true;
    if (m_ownOffer && m_party) {
        TransferAllItems(*m_party, *m_ownOffer);
        // Only the offer's figure is cleared. Typed money was never taken out of the party, so
        // there is nothing to pay back.
        m_ownOffer->money = 0;
    }
    // An offer still held (the exchange went first) is given up with the screen.
    if (m_link && m_link->GetOwnOffer()) m_link->CloseExchange();
    if (m_partyPanel) m_partyPanel->RebuildList();
    GetGameFlow().SendRedeployParty();
}

void CExchangeScreen::OnExchangeResult(const CParty& partnerSide, const CParty& ownSide,
                                       const CParty& callerParty) {
    // A result that arrives after the screen has settled the offer is ignored, since applying it
    // would replace a party that already has its items back.
    if (!m_built || m_left || !m_party) return;
    // The party is rebuilt from callerParty followed by the partner's items. It is emptied before
    // those lists are read, so neither argument may be m_party itself.
    m_party->ClearItems();
    for (const CParty* from : {&callerParty, &partnerSide})
        for (size_t i = 0; i < from->GetItemCount(); ++i)
            if (CItem* item = from->GetItem(i)) m_party->AddItem(item, true, true);
    // The new sum is the caller's money plus what the partner gave minus what was offered: with
    // 500 in hand, 200 offered and 50 received it is 50 - 200 + 500 = 350. The signed 64-bit type
    // is needed because 50 - 200 would wrap around in unsigned arithmetic.
    const int64_t money = static_cast<int64_t>(partnerSide.money) - static_cast<int64_t>(ownSide.money) +
                          static_cast<int64_t>(callerParty.money);
    m_party->money =
        static_cast<uint32_t>(std::clamp<int64_t>(money, 0, std::numeric_limits<uint32_t>::max()));
    // The offered items went to the other player: nothing of them returns to the party.
    if (m_ownOffer) m_ownOffer->Clear(true);
    // Keeps Update from treating the finished trade as a cancelled one, and DestroyScreen from
    // running its own return.
    m_left = true;
    if (m_partyPanel) m_partyPanel->RebuildList();
    GetGameFlow().SendRedeployParty();
}

// Compares object identity and not the kind of item, so an equal item on the partner's side does
// not match.
bool CExchangeScreen::OwnsOfferedItem(const CItem* item) const {
    if (!m_ownOffer || !item) return false;
    const auto& items = m_ownOffer->GetItems();
    return std::any_of(items.begin(), items.end(), [item](const auto& held) { return held.Get() == item; });
}

// panelKind names the panel the item was clicked in, so the item moves away from it: from the
// party strip into the own offer, from the trade panel back to the party.
void CExchangeScreen::DropItem(CItem* item, int32_t panelKind) {
    if (!item || !m_built || m_left || !IsTradeOpen()) return;
    if (panelKind == CSlotPanel::kPartyStrip) {
        m_owner->PlaySound(kCampPutOnSound, false);
        // TransferItem takes the destination first and the source second. When it returns null, as
        // it may with kOfferCapacity as the limit, the offer has not changed and nothing is sent.
        // The sound has been played by then.
        if (!TransferItem(item, *m_ownOffer, *m_party, kOfferCapacity, true, false)) return;
        // The strip is rebuilt because the item has left the party. In the other direction
        // ShowItem gets the pointer that TransferItem returned, not the one that was clicked.
        if (m_partyPanel) m_partyPanel->RebuildList();
    } else if (panelKind == CSlotPanel::kItemTrade && OwnsOfferedItem(item)) {
        m_owner->PlaySound(kCampPutOffSound, false);
        CItem* moved = TransferItem(item, *m_party, *m_ownOffer, 0, true, false);
        if (m_partyPanel && moved) m_partyPanel->ShowItem(moved);
    } else {
        // The trade panel shows both offers, so a click on one of the partner's items ends here
        // without moving or sending anything.
        return;
    }
    SendOffer();
}

void CExchangeScreen::Accept() {
    // Having exactly the offered sum is enough: with 300 in the party an offer of 300 passes and
    // 301 is refused. The check is made at this moment because the typed sum is stored without a
    // limit from the party's money.
    const bool affordable = m_party && m_ownOffer && m_party->money >= m_ownOffer->money;
    if (!IsTradeOpen() || IsOwnOfferAccepted() || !affordable) {
        m_owner->PlaySound(kCampRefuseSound, false);
        return;
    }
    m_owner->PlaySound(kCampBuySound, false);
    m_link->AcceptOffer(*m_party);
}

void CExchangeScreen::Withdraw() {
    // With no acceptance to take back the click is silently dropped, whereas Accept answers a
    // refusal with a sound.
    if (!IsTradeOpen() || !IsOwnOfferAccepted()) return;
    m_owner->PlaySound(kCampRefuseSound, false);
    m_link->WithdrawAcceptance();
}

void CExchangeScreen::Leave() {
    m_owner->PlaySound(kCampLeaveSound, false);
    // Only closes the exchange. The items return from Update when it finds the trade no longer
    // open.
    if (m_link) m_link->CloseExchange();
}

void CExchangeScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (!m_built) return CSlotScreen::OnLButtonDown(keyFlags, x, y);
    switch (ZoneAt(x, y)) {
    case kAcceptZone:
        Accept();
        break;
    case kWithdrawZone:
        Withdraw();
        break;
    case kLeaveZone:
        Leave();
        break;
    default:
        // Clicks outside the three buttons go to the base class, and SetHandled below is skipped
        // for them.
        return CSlotScreen::OnLButtonDown(keyFlags, x, y);
    }
    SetHandled(true);
}

void CExchangeScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    // Backspace edits a typed sum; only over an empty field does it clear the log.
    const bool fieldEmpty = !m_moneyField || m_moneyField->GetText().empty();
    if (virtualKey == kExchangeBackspace && fieldEmpty) {
        m_owner->ClearMessageLog();
    } else if (virtualKey == kExchangeEnter) {
        m_owner->OpenChatInput();
    } else if (virtualKey == kExchangeEscape) {
        // Has the same effect as the leave button but without its sound.
        if (m_link) m_link->CloseExchange();
    } else {
        return CSlotScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    }
    SetHandled(true);
}

void CExchangeScreen::DescribeUnderPointer() {
    const int32_t x = m_owner->GetPointerX(), y = m_owner->GetPointerY();
    int32_t help = 0;
    CItem* item = nullptr;
    if (m_partyPanel && m_partyPanel->IsVisible()) item = m_partyPanel->ItemAt(x, y, help);
    // The offer panel is asked only if the party strip gave neither an item nor a help code, so
    // the strip wins where both could answer.
    if (!item && help == 0 && m_offerPanel && m_offerPanel->IsVisible())
        item = m_offerPanel->ItemAt(x, y, help);
    SetHoveredItem(item);
    if (!m_info) return;
    if (item) {
        m_info->ShowItem(item);
        // m_shownHelp is -1 while an item is described, 0 when the panel is blank and otherwise
        // the help code shown. After an item, moving to empty space finds -1, blanks the panel
        // once and stores 0, so later frames write nothing.
        m_shownHelp = -1;
    } else if (help != 0) {
        // Written again only when another entry comes under the pointer.
        if (help != m_shownHelp || m_info->GetShownItem()) m_info->ShowCampHelp(help);
        m_shownHelp = help;
    } else if (m_shownHelp != 0 || m_info->GetShownItem()) {
        m_info->ShowItem(nullptr);
        m_shownHelp = 0;
    }
}

void CExchangeScreen::DrawBoxes() {
    // The line is formatted with %d, so the unsigned sum is capped at the largest int32_t:
    // 3000000000 is shown as 2147483647 and not as a negative number.
    const int32_t money =
        m_party
            ? static_cast<int32_t>(std::min<uint32_t>(m_party->money, std::numeric_limits<int32_t>::max()))
            : 0;
    const std::string moneyLine = FormatChecked("%s %d", {CampText("xch_current_money"), money});
    const std::string moneyText = moneyLine + '\n' + CampText("xch_accept");
    // The joined text serves only as a key to tell whether anything changed. Draw comes here each
    // frame, and the surface is redrawn only when the key differs.
    if (moneyText != m_moneyText && m_moneyBox) {
        m_moneyText = moneyText;
        m_moneyBox->Clear();
        m_moneyBox->DrawText(moneyLine, {0, 0, 200, 20}, kExchangeFont, kExchangeWhite, kExchangeCentred,
                             true);
        // Coordinates are relative to the surface: the box starts at y 410, so this line covers
        // 430 to 450 and ends where the accept and withdraw buttons begin.
        m_moneyBox->DrawText(CampText("xch_accept"), {0, 20, 200, 40}, kExchangeFont, kExchangeWhite,
                             kExchangeCentred, true);
    }

    const CExchangeOfferPacket* partner = m_link ? m_link->FindPartnerOffer() : nullptr;
    std::string otherText;
    std::string otherMoney, otherState;
    if (partner && m_otherOffer) {
        otherMoney = FormatChecked("%d", {static_cast<int64_t>(m_otherOffer->money)});
        otherState = CampText(partner->accepted ? "xch_remote_ok" : "xch_remote_cancel");
        otherText = CampText("xch_money_remote") + '\n' + otherMoney + '\n' + CampText("xch_remote_header") +
                    '\n' + otherState;
    }
    // The key holds the partner's money and state together, so a change in either redraws both
    // boxes. Without a partner offer it is empty, which clears the boxes once and then returns
    // here.
    if (otherText == m_otherText) return;
    m_otherText = otherText;
    for (CInterfaceSurface* box : {m_otherMoneyBox, m_otherStateBox})
        if (box) box->Clear();
    if (otherText.empty()) return;
    if (m_otherMoneyBox) {
        m_otherMoneyBox->DrawText(CampText("xch_money_remote"), {20, 0, 180, 20}, kExchangeFont,
                                  kExchangeWhite, kExchangeCentred, true);
        m_otherMoneyBox->DrawText(otherMoney, {0, 40, 200, 60}, kExchangeFont, kExchangeWhite,
                                  kExchangeCentred, true);
    }
    if (m_otherStateBox) {
        m_otherStateBox->DrawText(CampText("xch_remote_header"), {20, 0, 180, 20}, kExchangeFont,
                                  kExchangeWhite, kExchangeCentred, true);
        m_otherStateBox->DrawText(otherState, {0, 40, 200, 60}, kExchangeFont, kExchangeStateColour,
                                  kExchangeCentred, true);
    }
}

void CExchangeScreen::ShadeButtons() {
    // The grey button is the one that has no use now: accept after accepting, withdraw before it.
    // A trade that is no longer open counts as not accepted.
    const bool accepted = IsTradeOpen() && IsOwnOfferAccepted();
    CampColour(m_quads[kAcceptQuad], accepted ? kGrey : kWhite);
    CampColour(m_quads[kWithdrawQuad], accepted ? kWhite : kGrey);
    CampColour(m_quads[kPartnerQuad], IsPartnerOfferAccepted() ? kGrey : kWhite);
}

bool CExchangeScreen::Draw(CVisualizator* renderer) {
    if (!m_built) return CSlotScreen::Draw(renderer);
    // The texts and colours are brought up to date before the base class draws, so a change shows
    // in the same frame.
    DescribeUnderPointer();
    DrawBoxes();
    ShadeButtons();
    return CSlotScreen::Draw(renderer);
}
