// A quest taken on a host reaches two guests, each a process of its own (quest_guest)
// with its own work folder, over loopback UDP on an ephemeral port: the guests lack
// the quest's set file, ask for it, store it under its bare name and load it. All
// run in lockstep with link time simulated, so the test never waits on a clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "support/LinkTestObjects.h"
#include "support/LockstepProcess.h"
#include "support/MobWriter.h"
#include "support/RegWriter.h"
#include "support/ResWriter.h"
#include "support/SystemMessageTexts.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

// Simulated seconds passed to both host links on each Step, so the default 1000 steps of RunUntil
// cover at most 20 simulated seconds.
constexpr float kQuestStep = 0.02f;

// A quest set "smith": its quest, the take briefing giving the quest "g.smith", and its zone.
std::string SmithSet() {
    // The test calls this function again for the expected size and file content, so it has to
    // return the same bytes on every call.
    CRegWriter quest;
    quest.Section("quest").String("name", "smith_q").Int("exp", 10);
    quest.Section("briefing receive").String("name", "smith_1").String("give quests", "g.smith");
    quest.Section("briefing complete").String("name", "smith_3").Int("exp", 30);
    CResWriter archive;
    archive.Add("smith\\quest.reg", quest.Bytes());
    archive.Add("smith\\map.txt", "#zone smith arena game\n#res\nzone12 zone12\n");
    // This text comes back as the argument of the host's "lmp_quest_taken" log line, which the
    // test compares word for word.
    archive.Add("quest smith", "The smith's errand");
    return archive.Bytes();
}

class QuestProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These are copies of process-wide state that the setup below changes; TearDown writes
        // them back so that later tests in the same process start from the old values.
        m_savedPaths = GetPathSet();
        m_savedSettings = GetSettings();
        PrepareServerFolder(m_hostDir.Path());
        GetQuestDatabase().Clear();
        GetMapList().Clear();
        GetGameFlow().ResetQuestSets();
        GetWorldClient().Create();
        m_systemTexts.emplace();
        // The set is written into the host's folder only. Each guest gets a fresh folder of its
        // own, so it can obtain the file only through the link.
        WriteFileBytes(m_hostDir / "maps" / "smith.mq", SmithSet());

        auto socket = LoopbackSocket();
        // The address has to be read before the socket is moved into the server link, because the
        // host's own client and the guests' command lines both need its port.
        const CNetAddress address = socket->GetLocalAddress();
        ASSERT_NE(address.Port(), 0) << "a loopback socket opens";
        SetGameServerLink(new CGameServerLink(0, std::move(socket)));
        // The raw pointer stays in use after the link is installed, since the join packet must be
        // filled in before Connect.
        auto* own = new CGameClientLink(LoopbackSocket());
        SetGameClientLink(own);
        own->GetJoinPacket()->name = "Andy";
        own->GetJoinPacket()->hostRequest = 1;
        own->Connect(address, std::vector<uint8_t>(CGameServerLink::kPasswordSize, 0));
        for (const char* name : {"Bob", "Cleo"}) {
            m_guestDirs.push_back(std::make_unique<CTempDir>());
            guests.push_back(std::make_unique<CLockstepProcess>(
                ZEMBRITH_QUEST_GUEST, std::vector<std::string>{std::to_string(address.Port()), name,
                                                               m_guestDirs.back()->Path().string()}));
            ASSERT_TRUE(guests.back()->IsRunning());
        }
        // Step writes by index, so there must be one entry per guest. The entries start as empty
        // strings, which keeps AllGuests false until real statuses arrive.
        statuses.resize(guests.size());
    }
    void TearDown() override {
        // The guests go first, while the host's links still exist; the links follow in the reverse
        // order of their creation, and paths and settings are restored last.
        guests.clear();
        SetGameClientLink(nullptr);
        SetGameServerLink(nullptr);
        GetGameFlow().ResetQuestSets();
        GetWorldClient().Destroy();
        GetQuestDatabase().Clear();
        GetMapList().Clear();
        GetPathSet() = m_savedPaths;
        GetSettings() = m_savedSettings;
    }

    // One poll of the host's links, then one of each guest's.
    bool Step() {
        GetGameServerLink()->Poll(kQuestStep);
        GetGameClientLink()->Poll(kQuestStep);
        // A failed command ends the step at once: later guests are not stepped, and RunUntil gives
        // up with false instead of using up its steps.
        for (size_t i = 0; i < guests.size(); ++i)
            if (!guests[i]->Command("step", statuses[i])) return false;
        return true;
    }
    // The condition is tested before each step and once more at the end, so one that already holds
    // costs no step. It can run twice in a row without a step between and must therefore have no
    // side effects.
    template <class Condition> bool RunUntil(Condition condition, int steps = 1000) {
        for (int i = 0; i < steps && !condition(); ++i)
            if (!Step()) return false;
        return condition();
    }
    bool AllGuests(const std::string& status) const {
        return std::ranges::all_of(statuses, [&](const std::string& each) { return each == status; });
    }

    CDiagnosticLines diagnostics;
    CPathSet m_savedPaths;
    CSettings m_savedSettings;
    CTempDir m_hostDir;
    // The host's log lines read "<key> <argument>".
    std::optional<CScopedSystemMessageTexts> m_systemTexts;
    // Declared before the guests, so the folders are destroyed after the process objects that were
    // given their paths.
    std::vector<std::unique_ptr<CTempDir>> m_guestDirs;
    std::vector<std::unique_ptr<CLockstepProcess>> guests;
    std::vector<std::string> statuses;
};

} // namespace

TEST_F(QuestProcessTest, ATakenQuestReachesTheGuestsWithItsSetFile) {
    // Three players are the host's own client Andy plus the guests Bob and Cleo.
    ASSERT_TRUE(RunUntil([&] { return GetGameServerLink()->GetPlayers().size() == 3; }));
    // Waiting for this idle status fixes the starting point before the quest is taken. Its third
    // field is -1 here and becomes the byte size of the set file once the quest has arrived.
    ASSERT_TRUE(RunUntil([&] { return AllGuests("- - -1 0 0"); }));

    GetGameServerLink()->TakeQuest("smith");
    ASSERT_EQ(GetGameServerLink()->GetFiles().size(), 1u) << "taking the quest loads and shares its set";
    const std::string size = std::to_string(SmithSet().size());
    EXPECT_TRUE(RunUntil([&] {
        return AllGuests("smith g.smith=1,q.smith.smith.1=1,q.smith.smith=1 " + size + " 1 1");
    })) << statuses[0]
        << " | " << statuses[1];
    for (const auto& dir : m_guestDirs)
        EXPECT_EQ(ReadFileBytes(dir->Path() / "maps" / "smith.mq"), SmithSet());
    // The guests may be finished before the host has cleared its side, so the request list gets
    // further steps to drain.
    EXPECT_TRUE(RunUntil([&] { return GetGameServerLink()->GetFileRequests().empty(); }));
    const auto& lines = GetGameClientLink()->GetLogLines();
    EXPECT_TRUE(std::ranges::any_of(
        lines, [](auto& line) { return line->line == "lmp_quest_taken The smith's errand"; }));

    // TearDown would drop the guests anyway, but only this call checks that each one ends with 0.
    for (auto& guest : guests) EXPECT_EQ(guest->Quit(), 0);
}
