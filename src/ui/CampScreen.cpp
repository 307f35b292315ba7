#include "ui/CampScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "audio/MusicSystem.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/CampTrader.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "items/Item.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "ui/CampHeroes.h"
#include "ui/CampParts.h"
#include "ui/ConstructionPanels.h"
#include "ui/EquipmentPanel.h"
#include "ui/HeroPanels.h"
#include "ui/InfoPanel.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/SlotPanel.h"
#include "ui/SlotView.h"
#include "ui/TextManager.h"
#include "ui/TradePanels.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

constexpr uint32_t kCampWhite = 0xFFFFFF;
constexpr int32_t kCampFont = 1;
constexpr int32_t kCampEnter = 13, kCampBackspace = 8, kCampEscape = 27;
constexpr const char* kCampDefaultOstrel = "ridov";
constexpr float kCampSkillStart = 1e20f;

// Mode button rectangles (800 x 600 space) and their texture pixels, in mode order.
constexpr std::array<platform::SRect, CCampScreen::kModeCount> kCampModeRects{{{620, 430, 660, 460},
                                                                               {620, 460, 660, 490},
                                                                               {660, 460, 700, 490},
                                                                               {700, 460, 740, 490},
                                                                               {660, 430, 700, 460},
                                                                               {700, 430, 740, 460},
                                                                               {740, 430, 780, 460},
                                                                               {740, 460, 780, 490}}};
constexpr std::array<std::array<int32_t, 2>, CCampScreen::kModeCount> kCampModePixels{
    {{2, 193}, {2, 224}, {43, 224}, {84, 224}, {43, 193}, {84, 193}, {125, 193}, {125, 224}}};

} // namespace

CCampScreen::CCampScreen(CInterface3D* owner) : CSlotScreen(owner) {}

CCampScreen::~CCampScreen() = default;

template <class T> T* CCampScreen::AddPanel(std::unique_ptr<T> panel) {
    T* raw = panel.get();
    return AddElement(std::move(panel)) ? raw : nullptr;
}

bool CCampScreen::IsModeAvailable(int32_t mode) const {
    switch (mode) {
    case kWeaponsMode:
    case kSkillsMode:
    case kLeaveMode:
        return true;
    case kSpellTradeMode:
        return m_spellTrade;
    case kSpellConstructionMode:
        return m_spellTrade && !m_constructionDisabled;
    case kItemTradeMode:
    case kRepairMode:
        return m_itemTrade;
    case kItemConstructionMode:
        return m_itemTrade && !m_constructionDisabled;
    default:
        return false;
    }
}

void CCampScreen::CreateScreen() {
    m_rect = {0, 0, 800, 600};
    CGameFlow& flow = GetGameFlow();
    m_spellTrade = m_itemTrade = false;
    m_trader = nullptr;
    m_itemStock = m_spellStock = nullptr;
    flow.SetServerPaused(true);

    m_party = flow.GetPlayerParty();
    if (!m_party || !CCampHeroes::HasHumanHero(*m_party)) {
        // Nothing of the camp is built; the box's closing sends the party back.
        m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(m_owner, "", "no_human_hero", kNoHumanHeroBox,
                                                                CMessageBoxScreen::kOk, 1),
                            true, true);
        return;
    }

    const float current = flow.GetPlayerVariable("constr.current");
    if (current > 0) {
        // A script may set any value: one past the int range names no trader either.
        const int32_t id = current < 2147483520.0f ? static_cast<int32_t>(current) : INT32_MAX;
        m_trader = GetCampaignState().FindTrader(id).first;
        if (!m_trader) {
            // The zone's script named a trader the campaign does not know.
            WarningPrint("The camp's trader %g (variable \"constr.current\") is not among the campaign's "
                         "traders; the party moves on without a camp.\n",
                         static_cast<double>(current));
            m_left = true;
            HandBack();
            return;
        }
        m_spellTrade = m_trader->spellConstruction != 0;
        m_itemTrade = m_trader->itemTrade != 0;
        std::copy_n(m_trader->priceFactors.begin(), kPriceFactors, m_priceFactors.begin());
        m_itemStock = &m_trader->itemStock;
        m_spellStock = &m_trader->spellStock;
    }
    const auto isSet = [&flow](const char* name) { return flow.GetPlayerVariable(name) == 1.0f; };
    m_constructionDisabled = isSet("i.noconstr");
    if (isSet("i.offspellconstr")) m_spellTrade = false;
    if (isSet("i.onspellconstr")) m_spellTrade = true;
    if (isSet("i.offitemconstr")) m_itemTrade = false;
    if (isSet("i.onitemconstr")) m_itemTrade = true;

    AddTexture("campinfo", kCampPanelTextureKind);
    BuildZonesAndQuads();
    CreateSlotView();
    m_actionBox = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, {0, 400, 200, 500}, CInterfaceSurface::kOverlay));
    m_titleBox = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, {600, 400, 800, 430}, CInterfaceSurface::kOverlay));
    BuildPanels(*m_party);

    m_heroes = std::make_unique<CCampHeroes>(m_owner, this);
    m_heroes->SetParty(m_party);
    m_heroes->SetSelectionHook([this](int32_t index, const std::string& name) {
        if (m_stats) m_stats->SetHero(index, name);
        if (m_skills) m_skills->SelectHero(index);
    });
    m_heroes->SetStatsHook([this] {
        if (m_stats) m_stats->Redraw();
    });
    (void)m_heroes->CreateModels(flow); // a party without a human hero shows no models

    for (size_t mode = 0; mode < kModeCount; ++mode)
        m_titles[mode] =
            mode == kLeaveMode ? std::string(kModeTitleKeys[mode]) : CampText(kModeTitleKeys[mode]);
    m_built = true;
    SetMode(m_itemTrade ? kItemTradeMode : m_spellTrade ? kSpellTradeMode : kWeaponsMode);
    UpdateAction();
    if (m_trader && m_trader->restock) RestockTrader(*m_party);
    StartCampLook();
}

void CCampScreen::BuildZonesAndQuads() {
    const auto zone = [this](int32_t l, int32_t t, int32_t r, int32_t b, int32_t tip) {
        CInterfaceZone* added = AddZone();
        added->SetRect(l, t, r, b);
        if (tip != 0) added->SetTooltip(tip, 1, 0);
    };
    zone(12, 450, 52, 490, kAcceptTip);
    zone(148, 450, 188, 490, kCancelTip);
    zone(300, 470, 330, 500, 0);
    zone(470, 470, 500, 500, 0);
    for (size_t mode = 0; mode < kModeCount; ++mode) {
        const platform::SRect& r = kCampModeRects[mode];
        zone(r.left, r.top, r.right, r.bottom,
             IsModeAvailable(static_cast<int32_t>(mode)) ? kModeTips[mode] : 0);
    }

    const auto quad = [this](size_t index, const platform::SRect& r, int32_t tx, int32_t ty) {
        CI3DFigure* figure = AddShapeFigure();
        if (figure)
            figure->SetQuad(3.0f, kCampPanelPixelsPerUnit, static_cast<float>(r.left),
                            static_cast<float>(r.top), static_cast<float>(r.right),
                            static_cast<float>(r.bottom), tx, ty, tx + 40, ty + (r.bottom - r.top));
        m_quads[index] = figure;
    };
    quad(0, {12, 450, 52, 490}, 165, 172);
    quad(1, {148, 450, 188, 490}, 165, 214);
    for (size_t mode = 0; mode < kModeCount; ++mode) {
        quad(2 + mode, kCampModeRects[mode], kCampModePixels[mode][0], kCampModePixels[mode][1]);
        if (mode >= kSpellTradeMode && mode <= kRepairMode && m_quads[2 + mode])
            m_quads[2 + mode]->m_visible = IsModeAvailable(static_cast<int32_t>(mode)) ? 1 : 0;
    }
    CampColour(m_quads[2 + kLeaveMode], kGrey);
}

void CCampScreen::BuildPanels(CParty& party) {
    for (auto& list : m_workLists) {
        list = std::make_unique<CParty>();
        list->Create();
    }
    CTexture* sheet = GetTextureCount() > kSheetTexture ? GetTexture(kSheetTexture) : nullptr;
    CTexture* cells = GetTextureCount() > kCellTexture ? GetTexture(kCellTexture) : nullptr;

    if ((m_rightInfo = AddPanel(std::make_unique<CInfoPanel>(m_owner, this)))) m_rightInfo->Init(600, 100);
    if ((m_stats = AddPanel(std::make_unique<CHeroStatsPanel>(m_owner, this)))) m_stats->Init(sheet);
    if ((m_leftInfo = AddPanel(std::make_unique<CInfoPanel>(m_owner, this)))) m_leftInfo->Init(0, 100);
    if ((m_partyPanel =
             AddPanel(std::make_unique<CInventoryPanel>(m_owner, this, CSlotPanel::kPartyStrip)))) {
        m_partyPanel->Init(&party, false);
        m_partyPanel->SetListType(CInventoryPanel::kPartyList);
    }
    if ((m_equipment = AddPanel(std::make_unique<CEquipmentPanel>(m_owner, this))))
        m_equipment->Init(true, cells);
    if ((m_spellBook = AddPanel(std::make_unique<CSpellBookPanel>(m_owner, this))))
        m_spellBook->Init(true, cells);
    if ((m_skills = AddPanel(std::make_unique<CSkillsPanel>(m_owner, this)))) m_skills->Init(&party);
    if (m_skills && sheet) m_skills->AddTextureObject(sheet);

    if (m_spellTrade) {
        if ((m_spellStockPanel =
                 AddPanel(std::make_unique<CInventoryPanel>(m_owner, this, CSlotPanel::kSpellStockStrip)))) {
            m_spellStockPanel->Init(m_spellStock, true);
            m_spellStockPanel->SetListType(CInventoryPanel::kSpellStockList);
            m_spellStockPanel->SetPriceKind(0);
        }
        if ((m_spellTradePanel =
                 AddPanel(std::make_unique<CTradePanel>(m_owner, this, CSlotPanel::kSpellTrade))))
            m_spellTradePanel->Init(m_workLists[kSpellBuyList].get(), m_workLists[kSpellSellList].get(), true,
                                    false);
        if ((m_spellConstructionPanel = AddPanel(std::make_unique<CSpellConstructionPanel>(m_owner, this))))
            m_spellConstructionPanel->Init(m_workLists[kSpellConstructionList].get());
    }
    if (m_itemTrade) {
        if ((m_itemStockPanel =
                 AddPanel(std::make_unique<CInventoryPanel>(m_owner, this, CSlotPanel::kItemStockStrip)))) {
            m_itemStockPanel->Init(m_itemStock, true);
            m_itemStockPanel->SetListType(CInventoryPanel::kItemStockList);
            m_itemStockPanel->SetPriceKind(4);
        }
        if ((m_itemTradePanel =
                 AddPanel(std::make_unique<CTradePanel>(m_owner, this, CSlotPanel::kItemTrade))))
            m_itemTradePanel->Init(m_workLists[kItemBuyList].get(), m_workLists[kItemSellList].get(), false,
                                   false);
        if ((m_itemConstructionPanel = AddPanel(std::make_unique<CItemConstructionPanel>(m_owner, this))))
            m_itemConstructionPanel->Init(m_workLists[kItemConstructionList].get());
        if ((m_repairPanel = AddPanel(std::make_unique<CRepairPanel>(m_owner, this))))
            m_repairPanel->Init(m_workLists[kRepairList].get());
    }
}

void CCampScreen::RestockTrader(const CParty& party) {
    CCampTrader::CStatBlock lowest, highest;
    lowest.fill(kCampSkillStart);
    highest.fill(-kCampSkillStart);
    for (size_t hero = 0; hero < party.GetHeroCount(); ++hero)
        for (size_t school = 0; school < lowest.size(); ++school) {
            const float skill = party.GetHero(hero).stats.GetSchoolSkill(static_cast<int32_t>(school));
            lowest[school] = std::min(lowest[school], skill);
            highest[school] = std::max(highest[school], skill);
        }
    m_trader->SetHeroStatRanges(lowest, highest);
    m_trader->RestockSpells();
    m_trader->RestockItems();
    m_trader->restock = 0;
    if (m_spellStockPanel) m_spellStockPanel->RebuildList();
    if (m_itemStockPanel) m_itemStockPanel->RebuildList();
}

void CCampScreen::StartCampLook() {
    const CZoneInfo* zone = GetMapList().FindByName(GetGameFlow().GetPlayerName());
    if (CMusicSystem* music = GetWorldClient().GetMusic())
        music->PlayConstructor(zone ? zone->ostrelName : std::string(kCampDefaultOstrel));
    CDXDirect3DDevice* device = m_owner->GetDevice();
    if (!device) return;
    platform::SDevice3DDesc caps;
    if (const uint32_t result = device->GetDeviceDescription(caps))
        ReportFatalD3DError(result, "Can't get device description.\n");
    if (caps.rasterCaps & platform::kRasterAntialiasSortIndependent) {
        device->SetRenderState(platform::kRsAntialias, platform::kAntialiasSortIndependent);
        m_antialiasSet = true;
    }
}

void CCampScreen::DestroyScreen() {
    GetGameFlow().SetServerPaused(false);
    if (m_antialiasSet)
        if (CDXDirect3DDevice* device = m_owner->GetDevice())
            device->SetRenderState(platform::kRsAntialias, platform::kAntialiasNone);
    m_antialiasSet = false;
    if (m_heroes) m_heroes->RemoveModels();
    if (m_rightInfo) m_rightInfo->ShowItem(nullptr);
    if (m_leftInfo) m_leftInfo->ShowItem(nullptr);
    SetHoveredItem(nullptr);
    // The panels still point at the lists: they are emptied, and freed with the screen.
    for (auto& list : m_workLists)
        if (list) list->Clear(true);
}

const char* CCampScreen::GetTutorialName() const {
    return m_mode >= 0 && m_mode < kLeaveMode ? kModeTutorials[static_cast<size_t>(m_mode)] : nullptr;
}

void CCampScreen::ShowModePanels(int32_t mode) {
    for (CInterfaceElement* panel : std::initializer_list<CInterfaceElement*>{
             m_stats, m_equipment, m_spellBook, m_skills, m_leftInfo, m_spellTradePanel,
             m_spellConstructionPanel, m_spellStockPanel, m_itemTradePanel, m_itemConstructionPanel,
             m_repairPanel, m_itemStockPanel})
        CampShow(panel, false);
    if (m_partyPanel) m_partyPanel->SetPriceKind(CInventoryPanel::kNoPrice);
    m_shownHelp = -1;
    const auto leftHelp = [this](int32_t help) {
        CampShow(m_leftInfo, true);
        if (m_leftInfo && help > 0) m_leftInfo->ShowCampHelp(help);
    };
    switch (mode) {
    case kWeaponsMode:
        CampShow(m_stats, true);
        CampShow(m_equipment, true);
        break;
    case kSkillsMode:
        CampShow(m_stats, true);
        CampShow(m_spellBook, true);
        CampShow(m_skills, true);
        break;
    case kSpellTradeMode:
        leftHelp(kModeHelp[kSpellTradeMode]);
        CampShow(m_spellTradePanel, true);
        CampShow(m_spellStockPanel, true);
        if (m_partyPanel) m_partyPanel->SetPriceKind(1);
        break;
    case kSpellConstructionMode:
        leftHelp(0);
        CampShow(m_spellConstructionPanel, true);
        CampShow(m_spellStockPanel, true);
        break;
    case kItemTradeMode:
        leftHelp(kModeHelp[kItemTradeMode]);
        CampShow(m_itemTradePanel, true);
        CampShow(m_itemStockPanel, true);
        if (m_partyPanel) m_partyPanel->SetPriceKind(5);
        break;
    case kItemConstructionMode:
        leftHelp(0);
        CampShow(m_itemConstructionPanel, true);
        CampShow(m_itemStockPanel, true);
        break;
    case kRepairMode:
        leftHelp(kModeHelp[kRepairMode]);
        CampShow(m_repairPanel, true);
        CampShow(m_itemStockPanel, true);
        break;
    default:
        break;
    }
}

void CCampScreen::SetMode(int32_t mode) {
    if (mode == kLeaveMode) return Leave();
    if (!m_built) return;
    if (!IsModeAvailable(mode)) {
        // Re-applied as it is: the current mode is always one that is available.
        if (IsModeAvailable(m_mode)) SetMode(m_mode);
        return;
    }
    ShowModePanels(mode);
    if (mode != m_mode) m_owner->PlaySound(kCampSlotSound, false);
    m_mode = mode;
    if (m_stats) m_stats->SetMode(mode);
    if (m_skills && m_heroes) m_skills->SelectHero(m_heroes->GetSelectedIndex());
    DrawTitle();

    const bool buttons = mode != kWeaponsMode || (m_itemTrade && !m_constructionDisabled);
    for (size_t button = 0; button < 2; ++button) {
        if (m_quads[button]) m_quads[button]->m_visible = buttons ? 1 : 0;
        // A hidden button takes no press and shows no tooltip.
        if (CInterfaceZone* zone = button < GetZoneCount() ? GetZone(button) : nullptr) {
            zone->SetEnabled(buttons);
            if (buttons) zone->SetTooltip(button == 0 ? kAcceptTip : kCancelTip, 1, 0);
        }
    }
    for (size_t i = 0; i < kModeCount; ++i) CampColour(m_quads[2 + i], kGrey);
    CampColour(m_quads[2 + static_cast<size_t>(mode)], kWhite);
    m_drawnAction.clear();
    m_owner->ShowTutorial(false);
}

void CCampScreen::DrawTitle() {
    if (!m_titleBox) return;
    m_titleBox->Clear();
    m_titleBox->DrawText(m_titles[static_cast<size_t>(m_mode)], {0, 10, 200, 30}, kCampFont, kCampWhite,
                         kCampPanelCentred, true);
}

void CCampScreen::UpdateAction() {
    if (!m_built) return;
    m_cost = 0;
    m_acceptEnabled = m_cancelEnabled = false;
    m_actionKey.clear();
    CHeroRecord* hero = GetSelectedHero();
    switch (m_mode) {
    case kWeaponsMode:
        if (m_itemTrade && !m_constructionDisabled && hero) {
            for (size_t list : {size_t{CHeroRecord::kWeapons}, size_t{CHeroRecord::kArmor}})
                for (const auto& held : hero->lists[list])
                    if (held.Get()) m_cost += GetPrice(held.Get(), 8);
            if (m_cost > 0) {
                m_actionKey = "camp_repair_all";
                m_acceptEnabled = true;
            }
        }
        break;
    case kSkillsMode:
        if (m_skills && m_skills->HasPending()) {
            m_acceptEnabled = m_cancelEnabled = true;
            m_actionKey = "camp_level_up";
            m_cost = m_skills->GetPendingCost();
        }
        break;
    case kSpellTradeMode:
    case kItemTradeMode:
    case kRepairMode:
        UpdateTradeAction();
        break;
    case kSpellConstructionMode:
    case kItemConstructionMode:
        UpdateConstructionAction();
        break;
    default:
        break;
    }
    if (m_mode == kSkillsMode) {
        m_shownAmount = m_skills ? m_skills->GetRecordFreeExperience() : 0;
    } else {
        m_shownAmount = m_party ? static_cast<int32_t>(m_party->money) : 0;
        if (m_shownAmount < m_cost) m_acceptEnabled = false;
    }
    CampColour(m_quads[0], m_acceptEnabled ? kWhite : kGrey);
    CampColour(m_quads[1], m_cancelEnabled ? kWhite : kGrey);
    DrawAction();
}

void CCampScreen::DrawAction() {
    const std::string moneyLine =
        FormatChecked("%s %d", {CampText(m_mode == kSkillsMode ? "camp_current_exp" : "camp_current_money"),
                                m_shownAmount});
    const std::string cost = m_cost == 0 ? std::string("0") : FormatChecked("%+d", {-m_cost});
    const std::string drawn = m_actionKey + '\n' + cost + '\n' + moneyLine;
    if (drawn == m_drawnAction || !m_actionBox) return;
    m_drawnAction = drawn;
    m_actionBox->Clear();
    if (!m_actionKey.empty()) {
        m_actionBox->DrawText(CampText(m_actionKey), {0, 30, 200, 50}, kCampFont, kCampWhite,
                              kCampPanelCentred, true);
        m_actionBox->DrawText(cost, {0, 50, 200, 70}, kCampFont, kCampWhite, kCampPanelCentred, true);
    }
    m_actionBox->DrawText(moneyLine, {0, 10, 200, 30}, kCampFont, kCampWhite, kCampPanelCentred, true);
}

void CCampScreen::Accept() {
    UpdateAction();
    if (!m_acceptEnabled) return;
    m_owner->PlaySound(kCampBuySound, false);
    switch (m_mode) {
    case kWeaponsMode:
        if (CHeroRecord* hero = GetSelectedHero(); hero && m_itemTrade && !m_constructionDisabled)
            for (size_t list : {size_t{CHeroRecord::kWeapons}, size_t{CHeroRecord::kArmor}})
                for (const auto& held : hero->lists[list])
                    if (CItem* item = held.Get()) item->durability = item->maxDurability;
        break;
    case kSkillsMode:
        if (m_skills) m_skills->Apply(true, false);
        UpdateAction();
        return;
    case kSpellTradeMode:
    case kItemTradeMode:
    case kRepairMode:
        AcceptTrade();
        break;
    case kSpellConstructionMode:
    case kItemConstructionMode:
        AcceptConstruction();
        break;
    default:
        break;
    }
    const int64_t money = static_cast<int64_t>(m_party->money) - m_cost;
    m_party->money = static_cast<uint32_t>(std::max<int64_t>(money, 0));
    UpdateAction();
}

void CCampScreen::Cancel() {
    UpdateAction();
    if (!m_cancelEnabled) return;
    m_owner->PlaySound(kCampRefuseSound, false);
    switch (m_mode) {
    case kSkillsMode:
        if (m_skills) m_skills->Apply(false, false);
        break;
    case kSpellTradeMode:
    case kItemTradeMode:
    case kRepairMode:
        CancelTrade();
        break;
    case kSpellConstructionMode:
    case kItemConstructionMode:
        CancelConstruction();
        break;
    default:
        break;
    }
    UpdateAction();
}

void CCampScreen::MoveAll(CParty& to, CParty& from, CInventoryPanel* panel) {
    CItem* last = TransferAllItems(to, from);
    if (panel && last) panel->ShowItem(last);
}

void CCampScreen::ReturnToOwner(CParty& list, CItem* item, bool spellList) {
    CParty* stock = spellList ? m_spellStock : m_itemStock;
    const bool toTrader = CampIsMarkedNew(*item) && stock;
    CParty& owner = toTrader ? *stock : *m_party;
    CItem* added = owner.AddItem(item, true, true);
    list.RemoveItem(item, true);
    if (added)
        if (CItemViewState* state = CItemViewState::Of(*added)) state->newMark = 0;
    CInventoryPanel* panel = toTrader ? (spellList ? m_spellStockPanel : m_itemStockPanel) : m_partyPanel;
    if (panel && added) panel->ShowItem(added);
}

void CCampScreen::ReturnAllToOwners(CParty& list, bool spellList) {
    while (list.GetItemCount() > 0) {
        const size_t before = list.GetItemCount();
        ReturnToOwner(list, list.GetItem(0), spellList);
        if (list.GetItemCount() >= before) break;
    }
}

void CCampScreen::Leave() {
    if (m_left) return;
    m_left = true;
    if (m_built) {
        if (m_skills) m_skills->Apply(false, true);
        if (m_spellStock) MoveAll(*m_spellStock, *m_workLists[kSpellBuyList], m_spellStockPanel);
        MoveAll(*m_party, *m_workLists[kSpellSellList], m_partyPanel);
        if (m_itemStock) MoveAll(*m_itemStock, *m_workLists[kItemBuyList], m_itemStockPanel);
        MoveAll(*m_party, *m_workLists[kItemSellList], m_partyPanel);
        MoveAll(*m_party, *m_workLists[kRepairList], m_partyPanel);
        // Without a trader the bought goods have nowhere else to go than the party.
        MoveAll(*m_party, *m_workLists[kSpellBuyList], m_partyPanel);
        MoveAll(*m_party, *m_workLists[kItemBuyList], m_partyPanel);
        ReturnAllToOwners(*m_workLists[kSpellConstructionList], true);
        ReturnAllToOwners(*m_workLists[kItemConstructionList], false);
    }
    m_owner->PlaySound(kCampLeaveSound, false);
    HandBack();
}

void CCampScreen::HandBack() {
    // Redeploying leaves the zone and empties the whole stack: a camp opened over
    // another screen (the network character's redress) returns to that screen instead.
    if (m_owner->GetBottomScreen() != this)
        m_owner->CloseTopScreen(0);
    else
        GetGameFlow().SendRedeployParty();
}

bool CCampScreen::CanDrop(CItem* item, int32_t panelKind) {
    if (!item) return false;
    switch (m_mode) {
    case kWeaponsMode:
    case kSkillsMode:
        return m_heroes && m_heroes->CanDrop(item, panelKind, m_mode);
    case kSpellTradeMode:
    case kItemTradeMode:
    case kRepairMode:
        return CanDropOnTrade(item, panelKind);
    case kSpellConstructionMode:
    case kItemConstructionMode:
        return CanDropOnConstruction(item, panelKind);
    default:
        return false;
    }
}

void CCampScreen::DropItem(CItem* item, int32_t panelKind) {
    if (!item || !m_built) return;
    if (!CanDrop(item, panelKind)) {
        m_owner->PlaySound(kCampRefuseSound, false);
        return;
    }
    switch (m_mode) {
    case kWeaponsMode:
    case kSkillsMode:
        if (m_heroes) m_heroes->DropItem(item, panelKind);
        if (m_partyPanel) m_partyPanel->RebuildList();
        break;
    case kSpellTradeMode:
    case kItemTradeMode:
    case kRepairMode:
        DropOnTrade(item, panelKind);
        break;
    case kSpellConstructionMode:
    case kItemConstructionMode:
        DropOnConstruction(item, panelKind);
        break;
    default:
        break;
    }
    UpdateAction();
}

void CCampScreen::OnDragStart(int32_t helpCode, int32_t /*panelKind*/) {
    CInventoryPanel* party = m_partyPanel;
    const auto follow = [](CInventoryPanel* panel, int32_t category) {
        if (panel) panel->FollowCategory(category);
    };
    const auto cycle = [](CInventoryPanel* panel, int32_t first, int32_t count) {
        if (panel) panel->FollowCycle(first, count);
    };
    if ((helpCode >= 1 && helpCode <= 10) || helpCode == 16) {
        follow(party, 2);
    } else if (helpCode == 13) {
        follow(party, 2);
        follow(m_itemStockPanel, 5);
    } else if (helpCode == 14) {
        follow(party, 0);
        cycle(m_itemStockPanel, 0, 4);
    } else if (helpCode == 15) {
        follow(party, 0);
        follow(m_itemStockPanel, 4);
    } else if (helpCode == 19) {
        follow(party, 2);
        follow(m_spellStockPanel, 5);
    } else if (helpCode == 20) {
        follow(party, 1);
        cycle(m_spellStockPanel, 0, 3);
    } else if (helpCode == 21) {
        follow(party, 1);
        cycle(m_spellStockPanel, 3, 2);
    }
}

void CCampScreen::RefreshHeroWeapons() {
    if (m_heroes) m_heroes->RefreshHeroWeapons();
}

void CCampScreen::RefreshHeroStats() {
    if (m_heroes) m_heroes->RefreshHeroStats();
}

void CCampScreen::NextHero() {
    if (m_heroes) m_heroes->NextHero();
}

void CCampScreen::PreviousHero() {
    if (m_heroes) m_heroes->PreviousHero();
}

CUnit* CCampScreen::GetHeroModel(int32_t heroIndex) {
    return m_heroes ? m_heroes->GetHeroModel(heroIndex) : nullptr;
}

CHeroRecord* CCampScreen::GetSelectedHero() {
    return m_heroes ? m_heroes->GetSelectedHero() : nullptr;
}

CItem* CCampScreen::FindItemAt(int32_t x, int32_t y, int32_t& help) {
    help = 0;
    const int32_t zone = ZoneAt(x, y);
    if (zone >= kFirstModeZone && zone < kFirstModeZone + kModeCount) {
        const int32_t mode = zone - kFirstModeZone;
        if (mode < kSpellTradeMode || mode > kRepairMode || IsModeAvailable(mode))
            help = kModeHelp[static_cast<size_t>(mode)];
    }
    CItem* item = nullptr;
    for (CSlotPanel* panel : std::initializer_list<CSlotPanel*>{
             m_equipment, m_spellBook, m_partyPanel, m_spellTradePanel, m_spellConstructionPanel,
             m_spellStockPanel, m_itemTradePanel, m_itemConstructionPanel, m_repairPanel, m_itemStockPanel}) {
        if (item || help != 0) break;
        if (panel && panel->IsVisible()) item = panel->ItemAt(x, y, help);
    }
    return item;
}

void CCampScreen::DescribeUnderPointer(CItem* item, int32_t help, int32_t x, int32_t y) {
    if (!m_rightInfo) return;
    if (item) {
        m_rightInfo->ShowItem(item);
        m_shownHelp = -1;
        return;
    }
    if (help != 0) {
        // Written again only when another entry comes under the pointer.
        if (help != m_shownHelp || m_rightInfo->GetShownItem()) m_rightInfo->ShowCampHelp(help);
        m_shownHelp = help;
        return;
    }
    CInfoRequest request;
    if ((m_skills && m_skills->IsVisible() && m_skills->DescribeAt(x, y, request)) ||
        (m_stats && m_stats->IsVisible() && m_stats->DescribeAt(x, y, request))) {
        m_rightInfo->ShowStatistic(request);
        m_shownHelp = -1;
    }
}

bool CCampScreen::Draw(CVisualizator* renderer) {
    if (!m_built) return CSlotScreen::Draw(renderer);
    const int32_t x = m_owner->GetPointerX(), y = m_owner->GetPointerY();
    int32_t help = 0;
    CItem* item = FindItemAt(x, y, help);
    SetHoveredItem(item);
    DescribeUnderPointer(item, help, x, y);
    UpdateAction();
    CSlotScreen::Draw(renderer);
    if (m_mode == kWeaponsMode && m_heroes) m_heroes->DrawModel(renderer);
    return true;
}

void CCampScreen::Update() {
    if (m_heroes) m_heroes->Advance(GetFrameSeconds());
    CSlotScreen::Update();
}

void CCampScreen::OnChildClosed(int32_t result) {
    if ((result & static_cast<int32_t>(0xFFFF0000u)) == kNoHumanHeroBox) {
        HandBack();
        return;
    }
    if (m_heroes) m_heroes->OnChildClosed(result);
}

void CCampScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (!m_built) return CSlotScreen::OnLButtonDown(keyFlags, x, y);
    const int32_t zone = ZoneAt(x, y);
    if (zone == kAcceptZone) {
        Accept();
    } else if (zone == kCancelZone) {
        Cancel();
    } else if (zone == kRotateLeftZone || zone == kRotateRightZone) {
        if (m_mode != kWeaponsMode || !m_heroes) return CSlotScreen::OnLButtonDown(keyFlags, x, y);
        m_heroes->StartTurning(zone == kRotateLeftZone ? CCampHeroes::kTurnLeft : CCampHeroes::kTurnRight);
    } else if (zone >= kFirstModeZone && zone < kFirstModeZone + kModeCount) {
        if (zone - kFirstModeZone != m_mode) SetMode(zone - kFirstModeZone);
    } else {
        return CSlotScreen::OnLButtonDown(keyFlags, x, y);
    }
    SetHandled(true);
}

void CCampScreen::OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_heroes) m_heroes->StopTurning();
    CSlotScreen::OnLButtonUp(keyFlags, x, y);
}

void CCampScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    const bool network = GetGameFlow().IsNetworkGame();
    if (virtualKey == kCampEnter && network) {
        m_owner->OpenChatInput();
    } else if (virtualKey == kCampBackspace && network) {
        m_owner->ClearMessageLog();
    } else if (virtualKey == kCampEscape) {
        SetMode(kLeaveMode);
    } else {
        return CSlotScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    }
    SetHandled(true);
}
