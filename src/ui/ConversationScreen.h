#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Math.h"
#include "ui/InterfaceScreen.h"

class CI3DFigure;
class CPlayersPanel;
class CScrollBar;
class CTexture;
class CUnit;
class ScrollText;

// What the screen is doing: walking the leader, a topic list, persons walking to their
// briefing places, phrases playing, or the last phrase and the rewards waiting to close.
enum class ConversationMode : int32_t {
    Free = 0,
    TopicList = 1,
    Staging = 2,
    Playing = 3,
    Finished = 4,
};

// A unit walking (then turning) to a place of a briefing, or back home after one.
struct StagingWalk {
    CVector target;
    CVector facing;
    // 1 walking, 2 turning, 0 done.
    int32_t state = 1;
    CUnit* walker = nullptr;
    // The walker's key: the pointer is looked up again by it every frame.
    int32_t walkerKey = -1;
    // The briefing starts only when every such walk is done.
    bool waitFor = false;
    float elapsed = 0.0f;
};

// A unit taking part in the briefing, with the name its entry shows it by.
struct BriefingParticipant {
    CUnit* unit = nullptr;
    std::string name;
    // The unit's key: the pointer is looked up again by it every frame.
    int32_t key = -1;
};

// A quest item's picture shown during a briefing; the picture figure owns its texture.
struct BriefingPicture {
    std::string name;
    CI3DFigure* picture = nullptr;
    CTexture* texture = nullptr;
    CI3DFigure* background = nullptr;
    CI3DFigure* frame = nullptr;
};

// The screen of the party's base: the leader walks about, persons of the zone offer
// topics, and briefings play with the leader and up to two persons; in a network game
// it carries the players' faces.
class CConversationScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kGameOverBox = 0x20000;
    static constexpr int32_t kGameOverOk = 0x20001;
    static constexpr int32_t kGameOverCancel = 0x20002;
    static constexpr int32_t kLoadCancelled = 0x100001;
    // Topic lines shown at once.
    static constexpr int32_t kVisibleTopics = 5;

    explicit CConversationScreen(CInterface3D* owner);
    ~CConversationScreen() override;

    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override;
    void OnChildClosed(int32_t result) override;
    void OnUnitSelected(int32_t key) override;
    void OnUnitDeselected(int32_t key) override;
    void OnEndOfGame(int32_t kind) override;
    void OnBriefing(std::string_view name) override;
    bool DoAutosave() override { return true; }
    void OnPlayerListChanged(int32_t flag) override;
    void OpenPlayerList(int32_t mode) override { m_playerListMode = mode; }
    void SaveScreenState() override;

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    // Opens the unit's topics (nothing when it has none).
    void OpenTopicList(CUnit* unit);
    // The topics that the variables "b.<person>.<topic>" at 1.0 offer for the person.
    std::vector<std::string> BuildTopicList(int32_t personId) const;
    void DrawTopicList();
    // The first line of the topic's briefing entry (empty without one).
    static std::string GetTopicTitle(std::string_view topic);
    void LoadPersonNames();

    ConversationMode GetMode() const { return m_mode; }
    const std::vector<std::string>& GetTopics() const { return m_topics; }
    const std::string& GetTopicName() const { return m_topicName; }
    int32_t GetHoverTopic() const { return m_hoverTopic; }
    int32_t GetFirstTopic() const { return m_firstTopic; }
    CUnit* GetLeader() const { return m_leader; }
    const std::map<int32_t, std::string>& GetPersonNames() const { return m_personNames; }
    const std::vector<int32_t>& GetPersons() const { return m_persons; }
    bool IsLeaderStays() const { return m_leaderStays; }
    CPlayersPanel* GetPlayersPanel() const { return m_playersPanel; }
    int32_t GetPlayerListMode() const { return m_playerListMode; }
    void SetPlayerListMode(int32_t mode) { m_playerListMode = mode; }
    ScrollText* GetText() const { return m_text; }
    CScrollBar* GetScrollBar() const { return m_scrollBar; }

    // Briefing (ConversationBriefing.cpp)
    void StartTopic(bool startAtOnce, bool saveHomes);
    void BeginBriefing();
    void PlayNextPhrase(bool skip);
    void ShowBriefingObject(std::string_view name, int32_t index, int32_t flag);
    void HideBriefingObject(std::string_view name, bool skip, bool run);
    void PlayPersonAnimation(CUnit* unit, bool talking);
    void PlaceCamera(CUnit* unit, float angle, float dist, float height);
    void SelectCameraPreset(int32_t n);
    void StageWalk(CUnit* unit, const CVector& target, const CVector& facing, bool waitFor, bool atOnce,
                   bool run);
    void EndBriefing();
    // Advances the walks by the last frame's time and drops the finished ones.
    void UpdateWalks();
    // The Staging, Playing and Finished steps of Update.
    void UpdateBriefing();
    // The end-of-animation callback that every participant's server half holds.
    static void OnParticipantAnimationEnd(CUnit* unit);
    const std::list<StagingWalk>& GetWalks() const { return m_walks; }
    const std::vector<BriefingParticipant>& GetParticipants() const { return m_participants; }
    const std::list<BriefingPicture>& GetPictures() const { return m_pictures; }
    const std::string& GetBriefingLog() const { return m_briefingLog; }
    CUnit* GetFirstPerson() const { return m_firstPerson; }
    CUnit* GetSecondPerson() const { return m_secondPerson; }
    CUnit* GetSpeaker() const { return m_speaker; }
    float GetPhraseTimer() const { return m_phraseTimer; }
    int32_t GetVoice() const { return m_voice; }
    bool IsAutoBriefing() const { return m_autoBriefing; }
    void SetLeaderStays(bool stays) { m_leaderStays = stays; }
    void SetTopicName(std::string_view topic) { m_topicName = topic; }
    const CVector& GetPointA() const { return m_pointA; }
    const CVector& GetPointB() const { return m_pointB; }
    const CVector& GetPointM() const { return m_pointM; }

private:
    // A participant leaves the briefing: highlight off, mouth closed, helmet back,
    // height 0, no end callback, idle.
    void ReleaseParticipant(CUnit* unit);
    void RemovePictures();
    // The reward lines of the topic's briefing, after the last phrase.
    void AppendRewards(bool skip);
    // The participant whose name is the phrase's speaker word.
    [[nodiscard]] const BriefingParticipant* FindParticipant(std::string_view name) const;
    bool IsParticipant(const CUnit* unit) const;
    // The camera placement of a phrase spoken by that participant.
    void CutToSpeaker(const BriefingParticipant& participant, int32_t camera, bool angles, float angle,
                      float dist, float height);
    // Moves the unit's server object onto the target at once, facing the direction.
    void PlaceWalker(CUnit* unit, const CVector& target, const CVector& facing);
    // The entry as read by StartTopic and BeginBriefing (held shared: its type stays
    // incomplete here).
    std::shared_ptr<class CBriefingEntry> m_briefingEntry;

public:
    // End of the briefing block.

private:
    // The game's variables under the prefix, in name order (the query's own order
    // would follow the table's hashing).
    static std::vector<std::pair<std::string, float>> QuerySortedVariables(std::string_view prefix);
    // The person's server half has no pending order and runs none (or a standing one).
    bool IsPersonFree(const CUnit* unit) const;
    // Walks (run false) or runs the leader to the ground point under (x, y); a point in an
    // exit that leads to a zone not yet entered makes that exit the leader's way out.
    void OrderLeaderTo(int32_t x, int32_t y, bool run);
    // The exit under the point that leads to a zone not yet entered; -1 for none.
    [[nodiscard]] int32_t OpenExitAt(int32_t x, int32_t y) const;
    void UpdateHighlights();
    // The first hero standing in exit 0, or in the exit the leader was sent into, leaves
    // through it.
    void CheckAutomaticExit();
    void CheckBaseBriefing();
    void OpenObjectives();
    void PlayClick();
    void SkipToEnd();
    void ShowNameTag(CUnit* unit, int32_t x, int32_t y);
    // Looks every held unit up again by its key (the server may have removed it since
    // the last frame): a gone walker's walk ends, a gone participant leaves, a gone
    // speaker or person is dropped, and a briefing whose first person is gone ends.
    void ResolveUnits();

    ConversationMode m_mode = ConversationMode::Free;
    std::vector<std::string> m_topics;
    std::string m_topicName;
    int32_t m_hoverTopic = -1;
    bool m_autoBriefing = false;
    CUnit* m_leader = nullptr;
    CUnit* m_firstPerson = nullptr;
    CUnit* m_secondPerson = nullptr;
    // The keys of m_leader, m_firstPerson, m_secondPerson and m_speaker (-1 for none).
    int32_t m_leaderKey = -1;
    int32_t m_firstPersonKey = -1;
    int32_t m_secondPersonKey = -1;
    int32_t m_speakerKey = -1;
    CVector m_pointA{};
    CVector m_pointB{};
    CVector m_pointM{};
    CVector m_facing1{};
    CVector m_facing2{};
    CVector m_facing3{};
    CVector m_firstHome{};
    CVector m_firstHomeFacing{};
    CVector m_secondHome{};
    CVector m_secondHomeFacing{};
    CVector m_savedEye{};
    CVector m_savedTarget{};
    std::list<StagingWalk> m_walks;
    bool m_firstPhrase = false;
    std::string m_briefingLog;
    float m_phraseTimer = 0.0f;
    int32_t m_voice = -1;
    CUnit* m_speaker = nullptr;
    ScrollText* m_text = nullptr;
    CScrollBar* m_scrollBar = nullptr;
    int32_t m_firstTopic = 0;
    float m_savedBorderFog = 0.0f;
    std::map<int32_t, std::string> m_personNames;
    std::vector<BriefingParticipant> m_participants;
    std::list<BriefingPicture> m_pictures;
    bool m_leaderStays = false;
    // The exit the leader was last sent into (-1 none): the party leaves by it on arrival,
    // as it leaves by exit 0. Exits other than the first are also where parties arrive, so
    // standing in one leaves only when the player chose it.
    int32_t m_chosenExit = -1;
    CPlayersPanel* m_playersPanel = nullptr;
    std::vector<int32_t> m_persons;
    int32_t m_playerListMode = 0;
};
