#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceElement.h"
#include "ui/PanelSlide.h"

class CBattleScreen;
class CI3DFigure;
class CItem;
class CUnit;
class ScrollText;

// What the three small panels of the battle screen share: the battle screen they belong
// to, and clicks taken on release. A press over one of the panel's zones makes the panel
// the manager's capture listener; the release acts on the zone under it only while the
// panel still holds the capture.
class CBattleStatusPanel : public CInterfaceElement {
public:
    CBattleStatusPanel(CInterface3D* owner, CBattleScreen* screen);
    // Gives the capture back, so that the manager never keeps a pointer to a gone panel.
    ~CBattleStatusPanel() override;

    void ResetInput() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;

    CBattleScreen* GetScreen() const { return m_screen; }

protected:
    // A click released over the zone of that index.
    virtual void OnZoneClicked(int32_t zone) = 0;
    void PlayPanelSound(std::string_view fileName);
    // The selected own units of the battle screen (none without a screen).
    std::vector<CUnit*> SelectedUnits() const;
    // The battle screen's message area, or null.
    ScrollText* MessageArea() const;
    void ReleaseCapture();

    CBattleScreen* m_screen = nullptr;
};

// The gait and AI-mode selector in the bottom-left corner of the battle screen.
class CModeSelectorPanel : public CBattleStatusPanel {
public:
    static constexpr float kNoAIModePicture = 0.48046875f;
    static constexpr float kAIModeOffPicture = 0.3359375f;
    static constexpr float kAIModeOnPicture = 0.0f;

    CModeSelectorPanel(CInterface3D* owner, CBattleScreen* screen);

    void Layout() override;
    void Update() override;
    // With a player client and a gait 0..3: the click sound, the gait sent for every
    // selected own unit, then shown (the battle screen's gait keys).
    void SetGait(int32_t gait);
    // AI mode 0 when every selected own unit is in mode 1, else 1, sent for each.
    void ToggleAIMode();
    // Shown gait 0..3, -1 none, -2 mixed; shown AI mode 0, 1, -1 none, -2 mixed.
    int32_t GetShownGait() const;
    int32_t GetShownAIMode() const;
    // What the figures show: the gait pointer, and the texture offset of the centre's picture.
    bool IsPointerShown() const;
    float GetCentrePicture() const { return m_centrePicture; }

protected:
    void OnZoneClicked(int32_t zone) override;

private:
    // Shows the gait: pointer and the lit sector; nothing is sent.
    void ShowGait(int32_t gait);
    void SetCentrePicture(float offset);
    // Sends the gait for every selected own unit.
    void SendGait(int32_t gait);

    int32_t m_shownGait = -1;
    int32_t m_shownAIMode = -1;
    float m_centrePicture = kNoAIModePicture;
    CI3DFigure* m_pointer = nullptr;
    std::array<CI3DFigure*, 4> m_sectors{};
    CI3DFigure* m_centre = nullptr;
};

// The clock in the bottom-right corner: time of day, pause and game speed; its centre
// opens the objectives screen.
class CClockPanel : public CBattleStatusPanel {
public:
    static constexpr float kPausedPointerAngle = 2.8797932f;
    static constexpr float kFastPointerAngle = 1.8325957f;
    static constexpr float kNormalPointerAngle = 2.3561945f;

    CClockPanel(CInterface3D* owner, CBattleScreen* screen);

    using CBattleStatusPanel::Layout;
    // Speed 0 normal, 1 fast; sets the tick length to match.
    void Layout(int32_t speed);
    void Update() override;
    // One frame of the given length: the saved speed, dial, pointer, cogs and blink.
    void Advance(float seconds);
    // The speed keys of the battle screen: speed and tick length, no sound.
    void SetSpeed(int32_t speed);
    int32_t GetSpeed() const;
    void SetObjectivesBlink(bool blink);
    bool IsObjectivesBlinking() const;
    // Stops the blink and pushes the objectives screen of the party's zone.
    void OpenObjectives();

    float GetPulsePhase() const { return m_pulsePhase; }
    float GetGearAngle() const { return m_gearAngle; }
    float GetPointerAngle() const { return m_pointerAngle; }
    bool IsPointerShown() const { return m_pointerShown; }
    // The dial's and the centre's colour level (all three channels alike).
    float GetDialLevel() const { return m_dialLevel; }
    float GetCentreLevel() const { return m_centreLevel; }

protected:
    void OnZoneClicked(int32_t zone) override;

private:
    // Speed, tick length and the saved panel value.
    void ApplySpeed(int32_t speed);

    float m_pulsePhase = 0;
    float m_gearAngle = 0;
    int32_t m_speed = 0;
    bool m_blink = false;
    float m_pointerAngle = kNormalPointerAngle;
    bool m_pointerShown = true;
    float m_dialLevel = 1;
    float m_centreLevel = 1;
    CI3DFigure* m_dial = nullptr;
    CI3DFigure* m_pointer = nullptr;
    std::array<CI3DFigure*, 4> m_cogs{};
    CI3DFigure* m_centre = nullptr;
    CI3DFigure* m_rim = nullptr;
};

// The top strip with its two pages, the message page and the stock page, shown in the
// battle screen's message area; it slides up out of view and back.
class CNoticePanel : public CBattleStatusPanel {
public:
    static constexpr int32_t kMaxOffset = 95;

    CNoticePanel(CInterface3D* owner, CBattleScreen* screen);

    using CBattleStatusPanel::Layout;
    // Page 0 messages, 1 stock.
    void Layout(int32_t page, bool retracted);
    void Update() override;
    // One frame of the given length: the slide, then the saved page and flag.
    void Advance(float seconds);
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;
    void AddMessage(std::string_view text);
    void ClearMessages();
    void AddItemLine(const CItem& item, bool crippled);
    void AddMoneyLine(int32_t money);
    void RebuildStock();
    void ShowPage(int32_t page);
    // The battle screen's page keys: come out on the page, switch to it, or retract.
    void PageKey(int32_t page);
    int32_t GetPage() const;
    bool IsRetracted() const;
    const std::string& GetMessageText() const;
    // A restored notice text (saved games); shown at once on the message page.
    void SetMessageText(std::string_view text);
    const std::string& GetStockText() const;

    int32_t GetSlideOffset() const { return m_slide.offset; }
    bool IsSliding() const { return m_slide.sliding; }
    float GetSlideProgress() const { return m_slide.progress; }

protected:
    void OnZoneClicked(int32_t zone) override;

private:
    // Places bands, tabs, frame, message area and zones 1 and above for the offset.
    void ApplyOffset();

    CPanelSlide m_slide;
    int32_t m_page = 0;
    std::string m_message;
    std::string m_stock;
    std::array<CI3DFigure*, 2> m_bands{};
    CI3DFigure* m_arrow = nullptr;
    std::array<CI3DFigure*, 2> m_tabs{};
    CI3DFigure* m_frame = nullptr;
};
