#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/Party.h"
#include "items/Item.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"

// A top screen that writes every game event it receives as one line of text
// ("OnQuestChanged q.a.b 1.000000"), so that tests follow what the interface is told.
// Key presses are written too ("OnKeyDown <key>"); DoAutosave answers autosaveDone.
class CRecordingScreen : public CInterfaceScreen {
public:
    CRecordingScreen(CInterface3D* owner, std::vector<std::string>& events)
        : CInterfaceScreen(owner), m_events(events) {}

    void CreateScreen() override {}
    void DestroyScreen() override {}

    void OnItemsPickedUp(const std::vector<CItem*>& items, int32_t money, int32_t flag) override {
        std::string line = "OnItemsPickedUp " + std::to_string(items.size()) + " " + std::to_string(money) +
                           " " + std::to_string(flag);
        for (const CItem* item : items) line += " " + std::to_string(item ? item->GetKey() : 0);
        m_events.push_back(std::move(line));
    }
    void OnUnitSelected(int32_t key) override { m_events.push_back("OnUnitSelected " + std::to_string(key)); }
    void OnUnitDeselected(int32_t key) override {
        m_events.push_back("OnUnitDeselected " + std::to_string(key));
    }
    void OnEndOfGame(int32_t kind) override { m_events.push_back("OnEndOfGame " + std::to_string(kind)); }
    void OnSay(int32_t unitId, int32_t kind, const char* text) override {
        m_events.push_back("OnSay " + std::to_string(unitId) + " " + std::to_string(kind) + " " +
                           (text ? std::string(text) : std::string("(null)")));
    }
    void OnQuestChanged(std::string_view key, float state) override {
        char value[32];
        std::snprintf(value, sizeof value, "%f", static_cast<double>(state));
        m_events.push_back("OnQuestChanged " + std::string(key) + " " + value);
    }
    void OnBriefing(std::string_view name) override { m_events.push_back("OnBriefing " + std::string(name)); }
    bool DoAutosave() override {
        m_events.push_back("DoAutosave");
        return autosaveDone;
    }
    void OnPlayerListChanged(int32_t flag) override {
        m_events.push_back("OnPlayerListChanged " + std::to_string(flag));
    }
    // The money and the items (kind:id x count) of each party.
    void OnExchangeResult(const CParty& partnerSide, const CParty& ownSide,
                          const CParty& callerParty) override {
        m_events.push_back("OnExchangeResult " + Describe(partnerSide) + " | " + Describe(ownSide) + " | " +
                           Describe(callerParty));
    }
    void OpenPlayerList(int32_t mode) override {
        m_events.push_back("OpenPlayerList " + std::to_string(mode));
    }
    void OnAssortmentChanged() override { m_events.push_back("OnAssortmentChanged"); }
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override {
        m_events.push_back("OnKeyDown " + std::to_string(virtualKey));
        CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    }

    static std::string Describe(const CParty& party) {
        std::string text = std::to_string(party.money);
        for (size_t i = 0; i < party.GetItemCount(); ++i) {
            const CItem* item = party.GetItem(i);
            if (!item) continue;
            text += " " + std::to_string(item->GetKind()) + ":" + std::to_string(item->GetId()) + "x" +
                    std::to_string(item->count);
        }
        return text;
    }

    bool autosaveDone = true;

private:
    std::vector<std::string>& m_events;
};

// Makes a recording screen the only screen of the manager (the process's by default)
// while it lives and closes every screen after, leaving the drawing flag as it was.
class CScopedRecordingScreen {
public:
    explicit CScopedRecordingScreen(CInterface3D& ui = GetInterface3D())
        : m_ui(ui), m_wasReady(IsScreenReady()) {
        auto screen = std::make_unique<CRecordingScreen>(&m_ui, m_events);
        m_screen = screen.get();
        m_ui.ActivateScreen(std::move(screen));
    }
    ~CScopedRecordingScreen() {
        m_ui.CloseAllScreens();
        SetScreenReady(m_wasReady);
    }
    CScopedRecordingScreen(const CScopedRecordingScreen&) = delete;
    CScopedRecordingScreen& operator=(const CScopedRecordingScreen&) = delete;

    // Every event so far, oldest first; those starting with the prefix.
    const std::vector<std::string>& Events() const { return m_events; }
    std::vector<std::string> Starting(std::string_view prefix) const {
        std::vector<std::string> lines;
        for (const std::string& line : m_events)
            if (line.starts_with(prefix)) lines.push_back(line);
        return lines;
    }
    void Clear() { m_events.clear(); }
    // The screen while it is still the bottom of the stack (the manager may have
    // replaced it), else null.
    CRecordingScreen* Screen() const { return m_ui.GetBottomScreen() == m_screen ? m_screen : nullptr; }

private:
    CInterface3D& m_ui;
    bool m_wasReady;
    std::vector<std::string> m_events;
    CRecordingScreen* m_screen = nullptr;
};
