#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/SharedObject.h"
#include "ui/SlotScreen.h"

class CGameClientLink;
class CHeroFaceStripPanel;
class CI3DFigure;
class CInfoPanel;
class CInterfaceSurface;
class CInventoryPanel;
class CTextEdit;
class CTradePanel;

// The screen of a trade between two players of a network game. The player moves items
// of the party into the own offer and types a sum of money; every change goes to the
// other player at once and withdraws the own acceptance, so both always accept the same
// pair of offers. The trade itself lives in the client game link: the screen edits the
// link's own side, shows its partner side, and carries the trade out on the result the
// link hands over when both accepted. A trade that ends otherwise gives every offered
// item back to the party; either way the party is redeployed.
class CExchangeScreen : public CSlotScreen {
public:
    // Zones in creation order.
    enum : int32_t { kAcceptZone = 0, kWithdrawZone = 1, kLeaveZone = 2 };
    // Quads in creation order.
    enum : size_t { kAcceptQuad = 0, kWithdrawQuad = 1, kPartnerQuad = 2, kLeaveQuad = 3, kQuadCount = 4 };
    static constexpr int32_t kAcceptTip = 41000, kWithdrawTip = 41001, kLeaveTip = 41003;
    // The own offer holds at most this many different items.
    static constexpr int32_t kOfferCapacity = 8;
    static constexpr int32_t kMoneyDigits = 9;
    static constexpr uint32_t kMoneyCaretColour = 0x31B3FF;
    static constexpr float kGrey = 0.5f, kWhite = 1.0f;
    // The face strip at the top is drawn empty; its clicks choose nothing.
    static constexpr int32_t kFaceStripKind = 10;

    // The screen works on the process's game client link unless another is given.
    explicit CExchangeScreen(CInterface3D* owner, CGameClientLink* link = nullptr);
    ~CExchangeScreen() override;

    void CreateScreen() override;
    // A trade still open gives the offered items back (the screen torn down under it).
    void DestroyScreen() override;
    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void OnExchangeResult(const CParty& partnerSide, const CParty& ownSide,
                          const CParty& callerParty) override;

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    // A party item goes into the own offer, an own offered item back to the party.
    void DropItem(CItem* item, int32_t panelKind) override;
    bool CanDrop(CItem* /*item*/, int32_t /*panelKind*/) override { return true; }

    // The buttons' actions.
    void Accept();
    void Withdraw();
    void Leave();

    // The link's trade is still going on: the exchange is there and the own offer too.
    bool IsTradeOpen() const;
    bool IsOwnOfferAccepted() const;
    bool IsPartnerOfferAccepted() const;
    bool HasLeft() const { return m_left; }
    bool IsBuilt() const { return m_built; }

    CGameClientLink* GetLink() const { return m_link.Get(); }
    CParty* GetParty() const { return m_party; }
    CParty* GetOwnOffer() const { return m_ownOffer; }
    CParty* GetOtherOffer() const { return m_otherOffer; }
    CInfoPanel* GetInfoPanel() const { return m_info; }
    CInventoryPanel* GetPartyPanel() const { return m_partyPanel; }
    CTradePanel* GetOfferPanel() const { return m_offerPanel; }
    CHeroFaceStripPanel* GetFaceStrip() const { return m_faceStrip; }
    CTextEdit* GetMoneyField() const { return m_moneyField; }
    CI3DFigure* GetQuad(size_t index) const { return index < m_quads.size() ? m_quads[index] : nullptr; }
    CInterfaceSurface* GetMoneyBox() const { return m_moneyBox; }
    CInterfaceSurface* GetOfferLabel() const { return m_offerLabel; }
    CInterfaceSurface* GetOtherMoneyBox() const { return m_otherMoneyBox; }
    CInterfaceSurface* GetOtherStateBox() const { return m_otherStateBox; }
    // What the boxes show now, one text per line, as last written.
    const std::string& GetMoneyBoxText() const { return m_moneyText; }
    const std::string& GetOtherBoxesText() const { return m_otherText; }

    // The field's sum: its decimal number, 0 when empty.
    static uint32_t ParseMoney(const std::string& text);

private:
    template <class T> T* AddPanel(std::unique_ptr<T> panel);
    void BuildZonesAndQuads();
    void BuildPanels();
    // Sends the own side as the offer; any acceptance of it is withdrawn by the link.
    void SendOffer();
    // Every offered item back to the party, then the redeploy.
    void ReturnAndLeave();
    void DescribeUnderPointer();
    void DrawBoxes();
    void ShadeButtons();
    bool OwnsOfferedItem(const CItem* item) const;

    // Held, so that the sides it keeps outlive a link the game drops under the screen.
    CCountedPtr<CGameClientLink> m_link;
    CParty* m_party = nullptr;
    CParty* m_ownOffer = nullptr;
    CParty* m_otherOffer = nullptr;
    std::unique_ptr<CParty> m_spare;
    // The names the face strip is bound to; nothing fills them.
    std::vector<std::string> m_faceNames;
    bool m_built = false;
    bool m_left = false;
    int32_t m_shownHelp = -1;

    std::array<CI3DFigure*, kQuadCount> m_quads{};
    CInterfaceSurface* m_moneyBox = nullptr;
    CInterfaceSurface* m_offerLabel = nullptr;
    CInterfaceSurface* m_otherMoneyBox = nullptr;
    CInterfaceSurface* m_otherStateBox = nullptr;
    std::string m_moneyText;
    std::string m_otherText;

    CInfoPanel* m_info = nullptr;
    CInventoryPanel* m_partyPanel = nullptr;
    CHeroFaceStripPanel* m_faceStrip = nullptr;
    CTradePanel* m_offerPanel = nullptr;
    CTextEdit* m_moneyField = nullptr;
};
