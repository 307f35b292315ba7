/*
 * Handles what happens to the battle screen apart from mouse and keys: a closed child box, the end
 * of the game, items picked up, unit speech, quest changes and the autosave on entry. An event
 * names a unit by its key, which is matched against m_ownUnits before a portrait reacts. Texts
 * come from the text manager, where a successful OpenEntry is paired with CloseEntry, and reach
 * the player through WriteLine. Quest events also raise m_questSoundLevel, which is not lowered
 * here.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "core/IsaacRandom.h"
#include "core/Strings.h"
#include "game/GameFlow.h"
#include "items/Item.h"
#include "net/Player.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "ui/BattlePanels.h"
#include "ui/BattleScreen.h"
#include "ui/BattleStatusPanels.h"
#include "ui/Interface3D.h"
#include "ui/MessageBox.h"
#include "ui/PortraitPanel.h"
#include "ui/SaveLoadScreen.h"
#include "ui/TextManager.h"
#include "units/UnitAcks.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

// The inline colour escape of the message text: 0x07, 'C', red, green, blue.
std::string BattleColourEscape(uint8_t red, uint8_t green, uint8_t blue) {
    return std::string{'\x07', 'C', static_cast<char>(red), static_cast<char>(green),
                       static_cast<char>(blue)};
}

// The text starts out as the key, so without a text manager the caller gets the key back instead
// of an empty line.
std::string BattleText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = GetGameFlow().GetTextManager()) texts->GetString(key, text);
    return text;
}

} // namespace

void CBattleScreen::WriteLine(std::string_view line) {
    if (m_noticePanel) m_noticePanel->AddMessage(line);
}

// Brings the own-unit list in line with party membership. OnUnitSelected and OnUnitDeselected here
// mean joining and leaving that list, not being highlighted, so a unit already on the right side
// is passed over.
void CBattleScreen::TakeUpOwnUnits() {
    // In a network game the list follows the player records instead.
    if (GetGameFlow().IsNetworkGame()) return;
    DropVanishedUnits();
    const CPlayer* player = GetWorldClient().GetLocalPlayer();
    if (!player) return;
    for (const CObjectRef& ref : player->GetUnits().Snapshot()) {
        // A reference may resolve to nothing or to something other than a unit; both are skipped.
        const CUnit* unit = AsUnit(ref.Get());
        if (!unit) continue;
        if (unit->HasParty() && !IsOwnUnit(unit))
            OnUnitSelected(unit->GetKey());
        else if (!unit->HasParty() && IsOwnUnit(unit))
            OnUnitDeselected(unit->GetKey());
    }
}

void CBattleScreen::OnChildClosed(int32_t result) {
    CGameFlow& flow = GetGameFlow();
    // A box over this screen (a travel that did not happen) saw the party's units come.
    TakeUpOwnUnits();
    switch (result) {
    case kLeaveZoneOk:
        // MoveSelected stores this index when the point of a move order lies in an exit not
        // visited yet.
        flow.UseExit(m_exitIndex);
        break;
    case kGameOverOk:
        m_owner->PushScreen(std::make_unique<CSaveLoadScreen>(m_owner, true, false), true, true);
        break;
    case kGameOverCancel:
    case kQuitToMenu:
        m_owner->SetWaitingForServer(true);
        flow.DropLinks();
        flow.CloseNetworkGame();
        break;
    default:
        break;
    }
}

void CBattleScreen::OnEndOfGame(int32_t won) {
    CGameFlow& flow = GetGameFlow();
    // Running samples are stopped first; done after PlaySound, this would cut off the game-over
    // sound as well.
    flow.StopAllSamples(true);
    flow.DisableAmbientSounds();
    if (won) {
        m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(m_owner, "end_of_game", "end_of_game_msg",
                                                                CMessageBoxScreen::kQuitBox, 3, 1),
                            true, true);
        return;
    }
    m_owner->PlaySound("buttons\\gameover.wav", false);
    // The answer is handled in OnChildClosed: kGameOverOk opens the load screen, kGameOverCancel
    // drops the links and closes the game.
    m_owner->PushScreen(
        std::make_unique<CMessageBoxScreen>(m_owner, "game_over", "game_over_msg", kGameOverBox, 3, 1), true,
        true);
}

void CBattleScreen::OnItemsPickedUp(const std::vector<CItem*>& items, int32_t money, int32_t crippled) {
    if (m_noticePanel) {
        for (const CItem* item : items)
            if (item) m_noticePanel->AddItemLine(*item, crippled != 0);
        m_noticePanel->AddMoneyLine(money);
        m_noticePanel->RebuildStock();
    }
    // This also ends the action mode, so a pickup cancels a spell or item that is being aimed.
    RefreshSelection();
}

// Plays the acknowledgement, writes its text to the notices and moves the portrait. Codes 42 and
// 43 are looked up by sayName, the rest by number. If no entry comes back the text is left out,
// but the portrait part still runs.
void CBattleScreen::OnSay(int32_t unitKey, int32_t code, const char* sayName) {
    CMapObjectManager* objects = GetWorldClient().GetMapObjectManager();
    auto* unit = objects ? dynamic_cast<CUnit*>(objects->FindInstant(unitKey)) : nullptr;
    if (!unit) return;
    const CAckEntry* entry = code == 42 || code == 43
                                 ? PlayNamedUnitAck(unit, sayName ? sayName : "", code == 43)
                                 : PlayUnitAck(unit, static_cast<uint32_t>(code));
    if (entry) {
        CTextManager* texts = GetGameFlow().GetTextManager();
        std::string text;
        if (texts && texts->OpenEntry("say " + entry->phraseKey)) {
            // Trailing line ends are stripped because WriteLine below adds its own; otherwise
            // blank lines would follow the phrase.
            texts->ReadText(text, false);
            texts->CloseEntry();
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
            std::string name;
            GetUnitName(unit, name);
            WriteLine(name + ":\n");
            WriteLine(text + "\n");
        }
    }
    // Code 48 changes the expression, while 11 to 21 inclusive start a head motion. Both apply
    // just to own units, found by key.
    if (code == 48) {
        for (CUnit* own : m_ownUnits)
            if (own->GetKey() == unitKey)
                m_portraitPanel->SetExpression(m_portraitPanel->FindPortrait(unitKey),
                                               CPortraitPanel::kExpressionPleased);
    } else if (code >= 11 && code <= 21) {
        for (CUnit* own : m_ownUnits)
            if (own->GetKey() == unitKey) AcknowledgePortrait(own, 2);
    }
}

// The number of dot-separated parts decides the kind of message. "a.b.c" is a quest titled from
// entry "quest c"; "a.b.c.d" is a sub-objective titled from section "#subobj d" of that same
// entry. For other counts the line holds just the closing colour and a newline, but the blink and
// the sound level are still handled.
void CBattleScreen::OnQuestChanged(std::string_view key, float state) {
    CGameFlow& flow = GetGameFlow();
    CTextManager* texts = flow.GetTextManager();
    CStringArray parts;
    SplitString(key, parts, '.');
    std::string line;
    if (parts.size() == 3) {
        std::string lead;
        if (state == 2.0f) {
            lead = BattleText("combat_complete_quest");
            m_questSoundLevel = std::max(m_questSoundLevel, kQuestSoundComplete);
        } else if (state == 3.0f) {
            lead = BattleText("combat_failed_quest");
            // Failure is turned into 1 so that the level computed at the end is 1 and not 3, which
            // would outrank completion at 2.
            state = 1.0f;
        } else {
            lead = BattleText("combat_get_quest");
        }
        std::string title;
        if (texts && texts->OpenEntry("quest " + parts[2])) {
            texts->ReadLine(title, false);
            texts->CloseEntry();
        }
        line = BattleColourEscape(0xEE, 0xE3, 0x31) + " " + lead + " " + title;
    } else if (parts.size() == 4) {
        // Outside network games a sub-objective stays silent while the variable of its quest is 0.
        // The return also skips the blink and the sound level.
        if (!flow.IsNetworkGame() &&
            flow.GetPlayerVariable(parts[0] + "." + parts[1] + "." + parts[2]) == 0.0f)
            return;
        std::string lead;
        if (state == 2.0f) {
            lead = BattleText("combat_complete_subobj");
        } else if (state == 3.0f) {
            lead = BattleText("combat_failed_subobj");
            state = 1.0f;
        } else {
            lead = BattleText("combat_get_subobj");
        }
        std::string title;
        if (texts && texts->OpenEntry("quest " + parts[2])) {
            if (texts->FindSection("#subobj " + parts[3]) && texts->SkipToNextLine())
                texts->ReadLine(title, false);
            texts->CloseEntry();
        }
        line = BattleColourEscape(0xFF, 0xB3, 0x31) + " " + lead + " " + title;
    }
    line += BattleColourEscape(0xE4, 0xD7, 0xA7) + "\n";
    WriteLine(line);
    if (m_clockPanel) m_clockPanel->SetObjectivesBlink(true);
    // NaN and infinity are skipped and large values clamped, because converting a float outside
    // the integer range is undefined. A state of 2.0 gives level 2, and std::max keeps a higher
    // level that is already set.
    if (std::isfinite(state)) {
        const auto level = static_cast<int32_t>(std::clamp(state, -1.0e6f, 1.0e6f));
        m_questSoundLevel = std::max(m_questSoundLevel, level);
    }
}

// Does its work once for each time m_freshEntry is set and reports true in either case.
bool CBattleScreen::DoAutosave() {
    if (!m_freshEntry) return true;
    // The camera is attached to the first own unit before the save is made.
    if (!m_ownUnits.empty())
        if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetCarrier(m_ownUnits.front());
    if (GetSettings().autosave != 0)
        (void)SaveGameByName("savea", true); // a failed save is told by SaveGameByName
    // Cleared even when autosave is off or the save failed, so the save is not tried again on the
    // next call.
    m_freshEntry = false;
    m_owner->ShowTutorial(false);
    return true;
}

// Tolerates a null unit and a missing panel. Order code passes state 1, and OnSay passes 2 for its
// spoken codes.
void CBattleScreen::AcknowledgePortrait(const CUnit* unit, int32_t state) {
    // The head motion starts after a delay drawn uniformly from 0 to 0.3 seconds.
    if (unit && m_portraitPanel)
        m_portraitPanel->SetHeadMotion(m_portraitPanel->FindPortrait(unit->GetKey()), state);
}

// Changes just the portrait. The selection in the world is separate, so callers must update both
// to keep them in step.
void CBattleScreen::SetPortraitLook(const CUnit* unit, bool selected) {
    if (unit && m_portraitPanel)
        m_portraitPanel->SetSelected(m_portraitPanel->FindPortrait(unit->GetKey()), selected);
}
