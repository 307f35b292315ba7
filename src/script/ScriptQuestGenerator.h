#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CScript;

// One objective of a quest written as a list: the objective command's keyword id,
// its name text (empty for areas and items) and its number.
struct CQuestObjective {
    int32_t CommandId = 0;
    std::string Text;
    float Value = 0;
};

// The quest being described by objective commands. One list serves the whole process:
// QStart begins it, each objective command appends, QFinish turns it into a chain of
// watching scripts named Su0, Su1, ... and compiles them.
class CQuestObjectives {
public:
    // Empties the list and names the quest.
    void Start(std::string_view quest);
    void Add(int32_t commandId, std::string_view text, float value);
    // The script text of the chain for the list and the quest name.
    std::string GenerateText() const;
    // Compiles the chain into the engine (its WorldScript queued) and empties the quest
    // name; the list stays until the next Start. Answers the compile's result.
    int Finish(CScript& engine);

    std::string QuestName;
    std::vector<CQuestObjective> Objectives;
};

CQuestObjectives& GetQuestObjectives();
