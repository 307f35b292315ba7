// Arbitrary bytes as a "quests.qdb" image and as a quest file ("quest.reg"): the
// tables, their name indexes, and the quest-file reader's places and lists.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "game/QuestDatabase.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const uint8_t> bytes(data, size);
    CQuestDatabase database;
    (void)database.LoadImage(bytes); // the fuzzer looks for faults only: any answer will do
    for (const CQuestRecord& quest : database.GetQuests())
        if (!database.FindQuest(quest.name)) std::abort();
    for (const CBriefingRecord& briefing : database.GetBriefings())
        if (!database.FindBriefing(briefing.name)) std::abort();

    const size_t quests = database.GetQuests().size();
    const size_t briefings = database.GetBriefings().size();
    if (database.ReadQuestFile(bytes)) {
        if (database.GetQuests().size() > quests + 1 || database.GetBriefings().size() > briefings + 3)
            std::abort();
        // A quest read from a file has whole points only.
        if (database.GetQuests().size() == quests + 1 && database.GetQuests().back().places.size() % 2 != 0)
            std::abort();
    } else if (database.GetQuests().size() != quests || database.GetBriefings().size() != briefings) {
        std::abort();
    }
    return 0;
}
