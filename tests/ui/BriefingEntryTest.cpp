/*
 * Checks how the text of a briefing entry becomes a title and a row of steps, each step holding
 * the headers met up to the next phrase and then the phrase itself. Each case writes its entry
 * into a resource archive in a temporary folder, adds that to a text manager and lets
 * CBriefingEntry read it under the name without the "briefing " prefix. The steps are flattened to
 * strings, so that a failed comparison prints the whole sequence. An entry has to be read before
 * it is stepped through, and the last step carries no phrase, only the changes left after the last
 * one.
 */
#include "ui/BriefingEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "ui/TextManager.h"

namespace {

// One step written out: the person and picture headers met, the settings that differ
// from a plain phrase, then the phrase (speaker, voice, text) or "end".
std::string DescribeStep(const SBriefingStep& step, bool read) {
    // The result has three parts divided by '|'. "#show elder 2", "#camera 3" and "#phrase Elder"
    // with the text "Hi" would give "show elder@1,|cam=3 |Elder#0:Hi". Settings at their defaults
    // (lips on, animation and camera -1) are left out, so an expected string names only what its
    // entry changes.
    std::string out;
    for (const SBriefingHeader* header : step.objects) {
        // The slot index is the written number less one, or -1 when no usable slot was given, so
        // both "#show dora" and "#show sword 0" print @-1.
        if (header->kind == BriefingHeader::Show)
            out += "show " + header->words[1] + "@" + std::to_string(header->GetSlotIndex()) + ",";
        else
            out += "hide " + header->words[1] + (header->IsRun() ? " run," : ",");
    }
    out += "|";
    if (!step.lips) out += "nolips ";
    if (step.animation != -1) out += "anim=" + std::to_string(step.animation) + " ";
    if (step.camera != -1) out += "cam=" + std::to_string(step.camera) + " ";
    if (step.angles) out += "free ";
    out += "|";
    out += read ? step.speaker + "#" + std::to_string(step.voice) + ":" + step.text : "end";
    return out;
}

struct SBriefingEntryCase {
    const char* what;
    const char* entry;
    const char* title;
    // The last string always describes the step without a phrase, so an entry of three phrases
    // lists four steps, and an entry without phrases lists one.
    std::vector<std::string> steps;
};

class BriefingEntryTest : public ::testing::TestWithParam<SBriefingEntryCase> {
protected:
    // A text store holding the entry "briefing test" and an empty "briefing empty".
    void Store(const std::string& entry) {
        CResWriter writer;
        writer.Add("briefing test", entry);
        writer.Add("briefing empty", "");
        writer.WriteTo(m_dir / "texts.res");
        // A fatal assertion leaves only this helper, not the test that called it; the test's own
        // check of Read() then reports the failure as well.
        ASSERT_TRUE(texts.AddArchive((m_dir / "texts.res").string()));
    }

    // Members are destroyed in reverse order, so the text manager goes before the folder its
    // archive was read from.
    CTempDir m_dir;
    CTextManager texts;
};

TEST_P(BriefingEntryTest, StepsFollowTheHeaders) {
    const SBriefingEntryCase& c = GetParam();
    Store(c.entry);
    CBriefingEntry entry;
    ASSERT_TRUE(entry.Read(texts, "test"));
    EXPECT_TRUE(texts.GetEntryText().empty()) << "the store's entry is closed after reading";
    EXPECT_EQ(entry.GetTitle(), c.title);

    std::vector<std::string> steps;
    std::vector<bool> ahead;
    SBriefingStep step;
    // The bound of 16 ends the loop even if ReadStep() never returned false; the step list would
    // then differ from the expected one instead of the test hanging.
    for (size_t guard = 0; guard < 16; ++guard) {
        // The same step object is passed each time, so a setting left over from the step before
        // would show up in the next string. In the first case "cam=3" belongs to the second step
        // and must be gone from the third.
        const bool read = entry.ReadStep(step);
        EXPECT_EQ(read, step.phraseRead);
        steps.push_back(DescribeStep(step, read));
        // Asked after each step: with three phrases there are four steps, and the answers after
        // the first three must be true, true, false. The answer after the final step is not
        // compared.
        ahead.push_back(entry.HasPhraseAhead());
        if (!read) break;
    }
    EXPECT_EQ(steps, c.steps);
    // Only the step that found no phrase sees none ahead of the one before it.
    for (size_t i = 0; i + 1 < ahead.size(); ++i)
        EXPECT_EQ(ahead[i], i + 2 < ahead.size()) << "after step " << i;

    entry.Rewind();
    // An entry with at least one phrase has two or more expected steps, so the size tells whether
    // the first read after Rewind() finds a phrase. The string must equal the first one again,
    // which also shows that nothing of the last step is carried over.
    ASSERT_EQ(entry.ReadStep(step), c.steps.size() > 1);
    EXPECT_EQ(DescribeStep(step, step.phraseRead), c.steps.front()) << "rewound";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BriefingEntryTest,
    ::testing::Values(
        SBriefingEntryCase{"three phrases, two persons",
                           "The old mill\n#show dora\n#show elder 2\n#phrase dora 1\nHello there.\n"
                           "#camera 3\n#phrase Elder\nWelcome.\n#nolips\n#animation 4\n#phrase narrator 0\n"
                           "The sun sets.\n",
                           "The old mill",
                           {"show dora@-1,show elder@1,||dora#1:Hello there.\n", "|cam=3 |Elder#0:Welcome.\n",
                            "|nolips anim=4 |narrator#0:The sun sets.\n", "||end"}},
        SBriefingEntryCase{
            "headers with too few words are skipped",
            "Short\n#show\n#hide\n#animation\n#camera\n#phrase\n#nolips extra words\n#phrase dora\nHi",
            "Short",
            {"|nolips |dora#0:Hi", "||end"}},
        SBriefingEntryCase{"no phrase: only the changes, then the end",
                           "Rewards only\n#show dora\n#hide dora x\n#hide sword\n",
                           "Rewards only",
                           {"show dora@-1,hide dora run,hide sword,||end"}},
        SBriefingEntryCase{"directive names without case, tabs between words",
                           "T\n#SHOW\tDora 3\n#Phrase\tdora\t2\nText\n",
                           "T",
                           {"show Dora@2,||dora#2:Text\n", "||end"}},
        SBriefingEntryCase{"a comment ends the body and its lines are passed",
                           "T\n#phrase a\nfirst\n## a note\nnot read\n#phrase b\nsecond",
                           "T",
                           {"||a#0:first\n", "||b#0:second", "||end"}},
        SBriefingEntryCase{"unknown headers and plain lines do nothing",
                           "T\n#music calm\nloose line\n#phrase a 5\nx\n",
                           "T",
                           {"||a#5:x\n", "||end"}},
        SBriefingEntryCase{"slots below 1 show nothing; changes after the last phrase",
                           "T\n#show sword 0\n#show axe -4\n#show cup 8\n#phrase a\nx\n#hide cup\n",
                           "T",
                           {"show sword@-1,show axe@-1,show cup@7,||a#0:x\n", "hide cup,||end"}},
        SBriefingEntryCase{"a '#' inside a phrase ends it and starts a header",
                           "T\n#phrase a\nsee #camera 2\n#phrase b\ny",
                           "T",
                           {"||a#0:see ", "|cam=2 |b#0:y", "||end"}},
        SBriefingEntryCase{"lines ended by CR LF",
                           "Title\r\n#show dora 1\r\n#phrase dora\r\nOne\r\ntwo\r\n",
                           "Title",
                           {"show dora@0,||dora#0:One\ntwo\n", "||end"}},
        SBriefingEntryCase{"a title beginning with '#' counts as a header",
                           "#phrase a\nx",
                           "#phrase a",
                           {"||a#0:x", "||end"}}),
    [](const ::testing::TestParamInfo<SBriefingEntryCase>& info) {
        // The index names the case because gtest allows only letters, digits and underscores in
        // test names, and the descriptions hold blanks and punctuation.
        return "Case" + std::to_string(info.index);
    });

class BriefingEntryReadTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    CTextManager texts;
};

// Covers what the table cannot: failed reads, the long form of "#camera", the list of shown names
// and Clear(). One entry object is used throughout, so a successful read must also work after two
// failed ones.
TEST_F(BriefingEntryReadTest, MissingOrEmptyEntriesAreNotOpenedAndShownNamesKeepOrder) {
    CResWriter writer;
    writer.Add("briefing empty", "");
    // "#camera 1 45 3 2" gives preset 1, then an angle in degrees, a distance and a height; 45
    // degrees must come out as a quarter of pi.
    writer.Add("briefing mill",
               "Mill\n#show Dora\n#camera 1 45 3 2\n#show elder\n#show dora 1\n#phrase dora\nx");
    writer.WriteTo(m_dir / "texts.res");
    ASSERT_TRUE(texts.AddArchive((m_dir / "texts.res").string()));

    CBriefingEntry entry;
    EXPECT_FALSE(entry.Read(texts, "missing"));
    EXPECT_FALSE(entry.IsOpen());
    EXPECT_FALSE(entry.Read(texts, "empty"));
    SBriefingStep step;
    EXPECT_FALSE(entry.ReadStep(step)) << "nothing held after a failed read";

    ASSERT_TRUE(entry.Read(texts, "mill"));
    EXPECT_TRUE(entry.IsOpen());
    // Names are kept as written and in the order of their headers, so "Dora" and "dora" both stay
    // in the list.
    EXPECT_EQ(entry.GetShownNames(), (CStringArray{"Dora", "elder", "dora"}));

    ASSERT_TRUE(entry.ReadStep(step));
    EXPECT_TRUE(step.angles);
    EXPECT_EQ(step.camera, 1);
    EXPECT_FLOAT_EQ(step.angle, std::numbers::pi_v<float> / 4);
    EXPECT_FLOAT_EQ(step.dist, 3.0f);
    EXPECT_FLOAT_EQ(step.height, 2.0f);

    entry.Clear();
    EXPECT_FALSE(entry.IsOpen());
    EXPECT_TRUE(entry.GetHeaders().empty());
}

} // namespace
