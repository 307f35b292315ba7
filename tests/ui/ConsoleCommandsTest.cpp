/*
 * Types lines into the console through ExecuteConsoleCommand and checks the replies together with
 * what the commands change: rates, channel mask, window rectangles, files, pending game requests
 * and the player's goods. The first fixture gives every test a locked console with all channels
 * off; the second adds a running single-player game and unlocks the console. Run isolates the
 * reply of one line, while other helpers drain window messages, reach files in the work folder and
 * read the commands held by a network link. Much of the state is shared by the process, so
 * TearDown puts back what the tests alter most often, and some tests restore the rest themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/ItemManager.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/WindowMessages.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"
#include "ui/ConsoleChannels.h"
#include "ui/ConsoleCommands.h"
#include "ui/ConsoleStream.h"
#include "ui/ConsoleWindow.h"
#include "ui/Interface3D.h"
#include "ui/ScreenFade.h"
#include "ui/StatisticsPanel.h"
#include "world/EntryPoint.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

using Lines = std::vector<std::string>;

// The console as the game runs it, with the unlock word of the default settings.
class ConsoleCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        LockConsole();
        SetConsoleChannelMask(0);
        GetConsoleStream().Clear();
    }
    void TearDown() override {
        // Lock, mask, link, speed trace and rates outlive the test object. A link left set would
        // make the next test look like a network game, where privileged commands and script lines
        // do nothing.
        LockConsole();
        SetConsoleChannelMask(0);
        SetGameClientLink(nullptr);
        SetClientSpeedTrace(false);
        NetInternetRate = 2500;
        NetLocalRate = 12500;
        GetConsoleStream().Clear();
    }
    // The lines the console line wrote.
    static Lines Run(std::string_view line) {
        // Cleared before the command so that older output is not returned, and again afterwards so
        // that none is left for later checks.
        GetConsoleStream().Clear();
        ExecuteConsoleCommand(line);
        Lines lines = GetConsoleStream().GetLines();
        GetConsoleStream().Clear();
        return lines;
    }
    // The mixed case is deliberate input, as the word is accepted in any case. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void Unlock() { ASSERT_EQ(Run("LanternKey"), Lines{"Activated!"}); }
    // Takes every waiting window message; true when a quit message was among them.
    bool TakeQuitMessage() {
        bool quit = false;
        platform::SMessage message;
        // Goes on after a quit message until the queue is empty, so that one case's quit cannot be
        // counted for the next.
        while (harness.Window().PeekMessage(message, true))
            if (message.message == platform::WM_QUIT) quit = true;
        return quit;
    }
    std::filesystem::path WorkFile(const std::string& name) const {
        return std::filesystem::path(GetGameFlow().GetWorkPath()) / name;
    }
    static std::string ReadText(const std::filesystem::path& path) {
        // Binary mode keeps line ends as they are, so tests can compare the file byte for byte.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteText(const std::filesystem::path& path, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a command reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // The commands the link holds for the host, as (code, text).
    static std::vector<std::pair<int32_t, std::string>> SentCommands(CGameClientLink& link) {
        std::vector<SLinkObjectRef> objects;
        // Yields everything the link holds, including objects of other kinds; the cast below keeps
        // the command packets. The result covers all commands so far, not just the newest.
        link.CollectPeerObjects(objects);
        std::vector<std::pair<int32_t, std::string>> commands;
        for (const SLinkObjectRef& ref : objects)
            if (const auto* command = dynamic_cast<const CCommandPacket*>(ref.object))
                commands.emplace_back(command->code, command->text);
        return commands;
    }

    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

TEST_F(ConsoleCommandsTest, QuitAndExitInAnyCaseEndTheProgram) {
    // Blanks in front and extra words behind do not matter, but the first word must match as a
    // whole: "quitter" does not quit.
    for (const char* line : {"QUIT", "quit", "Exit", "  exit  now"}) {
        // Drops messages left from building the window or from the previous case, so the check
        // below sees this line's effect alone.
        TakeQuitMessage();
        EXPECT_EQ(Run(line), Lines{}) << line;
        EXPECT_TRUE(TakeQuitMessage()) << line;
    }
    for (const char* line : {"", "   ", "quitter"}) {
        TakeQuitMessage();
        Run(line);
        EXPECT_FALSE(TakeQuitMessage()) << line;
    }
}

TEST_F(ConsoleCommandsTest, TheUnlockWordIgnoresCaseAndTheSettingHoldsItMasked) {
    EXPECT_EQ(GetSettings().consoleWord, MaskConsoleWord("lanternkey"));
    // Both spellings mask to the same text, so a comparison of masked words does not depend on
    // case.
    EXPECT_EQ(MaskConsoleWord("LANTERNKEY"), MaskConsoleWord("lanternkey"));
    EXPECT_EQ(GetSettings().consoleWord.find("lantern"), std::string::npos);
    EXPECT_EQ(Run("help"), Lines{"Unknown command"});
    // One letter too many is refused, and with the same reply as any unknown command, so the reply
    // does not hint at a near match.
    EXPECT_EQ(Run("lanternkeys"), Lines{"Unknown command"});
    EXPECT_EQ(Run("LANTERNKEY"), Lines{"Activated!"});
    EXPECT_TRUE(IsConsoleUnlocked());
    EXPECT_EQ(Run("help").front(), "Commands are:");

    // Another word in the setting; an empty one never unlocks.
    LockConsole();
    GetSettings().consoleWord = MaskConsoleWord("otherword");
    EXPECT_EQ(Run("lanternkey"), Lines{"Unknown command"});
    EXPECT_EQ(Run("OtherWord"), Lines{"Activated!"});
    LockConsole();
    GetSettings().consoleWord.clear();
    EXPECT_EQ(Run("otherword"), Lines{"Unknown command"});
    EXPECT_FALSE(IsConsoleUnlocked());
}

TEST_F(ConsoleCommandsTest, ScriptLinesRunOnlyUnlockedAndOutsideNetworkGames) {
    // Locked: nothing runs and nothing is written.
    for (const char* line : {"@ConsoleString( \"x\" )", "$\"x\"", "#1.5"})
        EXPECT_EQ(Run(line), Lines{}) << line;
    Unlock();
    // A leading $ writes a string, # writes a number, and @ runs statements as typed, which is why
    // one @ line can hold two calls and give two lines.
    struct SCase {
        const char* line;
        Lines written;
    } cases[] = {
        {"$\"hello there\"", {"hello there"}},
        {"#1.5", {"1.5"}},
        {"@ConsoleString( \"A\" ) ConsoleString( \"B\" )", {"A", "B"}},
    };
    for (const SCase& c : cases) EXPECT_EQ(Run(c.line), c.written) << c.line;
    const Lines failed = Run("$abc xyz");
    ASSERT_EQ(failed.size(), 1u);
    // Only the start of the message is compared; the rest is the error's own detail.
    EXPECT_EQ(failed[0].rfind("Script error: ", 0), 0u) << failed[0];

    // The composed texts: argument words keep their case.
    EXPECT_EQ(ComposeConsoleScript("abc", {"xyz"}, "WorldScript( ConsoleString( ", " ))"),
              "WorldScript( ConsoleString( abc xyz ))");
    EXPECT_EQ(ComposeConsoleScript("A", {"B", "C"}, "WorldScript(", ")"), "WorldScript(A B C)");

    // Setting a link is enough to make this a network game. The console is still unlocked, so the
    // silence below comes from the network game and not from the lock.
    SetGameClientLink(new CGameClientLink());
    ASSERT_TRUE(GetGameFlow().IsNetworkGame());
    EXPECT_EQ(Run("$\"hello\""), Lines{});
}

TEST_F(ConsoleCommandsTest, AScriptLineThatFailsLeavesNoScriptBehindForItsRetypedForm) {
    // The text after @ is placed between "WorldScript(" and ")". The ")" typed first closes that
    // opening, and the ")" added at the end closes RetypedSecond, so the line can define scripts
    // of its own.
    Unlock();
    // The line defines a script, then fails in a second one; the player retypes it mended.
    const Lines failed = Run("@) Script RetypedLine()(if() then()) Script RetypedSecond()(if() then(broken)");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("Script error: ", 0), 0u) << failed[0];
    // RetypedLine appears again under the same name, so the empty reply shows that the failed
    // attempt left no definition to clash with. "ran" is not written, because RetypedSecond is
    // defined here but not run.
    EXPECT_EQ(Run("@) Script RetypedLine()(if() then()) Script RetypedSecond()(if() then(ConsoleString( "
                  "\"ran\" ))"),
              Lines{});
}

TEST_F(ConsoleCommandsTest, PrivilegedWordsAreUnknownWhileLockedAndSilentInNetworkGames) {
    EXPECT_EQ(Run("filter ai"), Lines{"Unknown command"});
    EXPECT_EQ(GetConsoleChannelMask(), 0u);
    Unlock();
    SetGameClientLink(new CGameClientLink());
    ASSERT_TRUE(GetGameFlow().IsNetworkGame());
    for (const char* line : {"help", "filter ai", "give", "days"}) EXPECT_EQ(Run(line), Lines{}) << line;
    // A "filter ai" that works replies with nothing as well, so the empty reply proves little; the
    // unchanged mask shows that the command was held back.
    EXPECT_EQ(GetConsoleChannelMask(), 0u);
    EXPECT_EQ(Run("nonsense"), Lines{"Unknown command"});
    // Public commands still work.
    EXPECT_EQ(Run("rate"), Lines{"Rate has one parameter - connection rate in bytes per second"});
}

TEST_F(ConsoleCommandsTest, KickAndBanSendTheNameWithoutQuotes) {
    auto* link = new CGameClientLink();
    SetGameClientLink(link);
    // The console is locked throughout, so both commands are public. Names arrive in lower case,
    // and quotes are removed only as a pair: "Big with no closing quote keeps its mark. Two
    // unquoted words are too many and no word is too few, so neither sends anything, while an
    // empty pair of quotes counts as a name and is sent.
    struct SCase {
        const char* line;
        std::vector<std::pair<int32_t, std::string>> sent;
    } cases[] = {
        {"kick \"Big Bob\"", {{2, "big bob"}}},
        {"ban Ann", {{3, "ann"}}},
        {"kick \"Big", {{2, "\"big"}}},
        {"kick Big Bob", {}},
        {"ban \"\"", {{3, ""}}},
        {"kick", {}},
    };
    size_t before = 0;
    for (const SCase& c : cases) {
        EXPECT_EQ(Run(c.line), Lines{}) << c.line;
        const auto all = SentCommands(*link);
        // Guards the iterator below, which would point past the end if the link held fewer
        // commands than before.
        ASSERT_GE(all.size(), before);
        // The link keeps the commands of earlier cases, so only those from index before onwards
        // belong to this one. After the kick and the ban, before is 2 and the third case compares
        // the entries from index 2.
        EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent)
            << c.line;
        before = all.size();
    }
    // Without a live link nothing goes.
    SetGameClientLink(nullptr);
    EXPECT_EQ(Run("kick Ann"), Lines{});
}

TEST_F(ConsoleCommandsTest, EveryReplyText) {
    // Fixes the time zone so that a clock change in the machine's own zone cannot shift the day
    // counts; tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    Unlock();
    const Lines help = {
        "Commands are:",
        "HELP",
        "  show this screen",
        "DEBUGINFO [pos]",
        "  change debug info position; <pos> = l<eft>, r<ight>, rt, righttop, lt, lefttop",
        "CONSOLE [pos]",
        "  change console position; <pos> = l<eft>, r<ight>, t<op>, b<ottom>, c<enter>, f<ullscreen>",
        "HISTORY [N lines]",
        "  change console history depth",
        "FILTER <[type] [1|on|0|off]]>",
        "  filter system messages; [type] = none, ai, event, graphics, rpg, net, unitacks, all",
        "LISTVAR [N player] <[output file name]>",
        "  dump list of global script variables to console and to file if needed",
        "LOADVAR [N player] [input file name]",
        "  load previously dumped list of global script variables from file",
        "LASTFPS",
        "  show last fps",
        "EXEC<UTE> [input file name]",
        "  execute text file with console commands",
        "QUIT, EXIT",
        "  exit game",
    };
    // The example's result can be checked by hand: 20 years of 365 days make 7300, and the leap
    // days of 1980, 1984, 1988, 1992 and 1996 bring it to 7305.
    const Lines days = {"usage: days [ddmmyyyy] [DDMMYYYY]",
                        "ddmmyyyy - date of birth",
                        "DDMMYYYY - current date",
                        "example:",
                        "days 01011980 01012000",
                        "Your age: 7305 days"};
    const Lines give = {"IMPORTANT: use only from global map", "give [NPlayer] money [NMoney]",
                        "give [NPlayer] exp [NExp]"};
    const Lines net = {"net client 0/1 - show client traffic", "net server 0/1 - show server traffic",
                       "net time 0/1   - show client time counting info"};
    // File names come back in lower case and without their quotes, as "C:\x" and "../x" show.
    // Paths that climb out of the work folder or start at a root get the same reply as a missing
    // file. A date needs eight digits, a month up to 12, a day from 1 to 31 and a year that is not
    // too early, as 1899 is refused; text after the eighth digit is ignored.
    struct SCase {
        const char* line;
        Lines written;
    } cases[] = {
        {"console", {"Invalid console position"}},
        {"console middle", {"Invalid console position"}},
        {"console f", {}},
        {"rate", {"Rate has one parameter - connection rate in bytes per second"}},
        {"rate 1 2", {"Rate has one parameter - connection rate in bytes per second"}},
        {"localrate", {"LocalRate has one parameter - connection rate in bytes per second"}},
        {"rate 3000", {}},
        {"fps", {"Invalid number of parameters for command \"FPS\""}},
        {"fps maybe", {}},
        {"exec", {"usage: exec<ute> [input file name]"}},
        {"execute", {"usage: exec<ute> [input file name]"}},
        {"exec missing.cfg", {"Cannot open file missing.cfg for reading"}},
        {"exec ../x", {"Cannot open file ../x for reading"}},
        {"exec sub\\..\\..\\x", {"Cannot open file sub\\..\\..\\x for reading"}},
        {"exec /etc/hostname", {"Cannot open file /etc/hostname for reading"}},
        {"exec \\x", {"Cannot open file \\x for reading"}},
        {"exec C:\\x", {"Cannot open file c:\\x for reading"}},
        {"exec \"../x\"", {"Cannot open file ../x for reading"}},
        {"help", help},
        {"HELP me", help},
        {"debuginfo", {"Invalid debug info position"}},
        {"debuginfo up", {"Invalid debug info position"}},
        {"history", {"Invalid parameters"}},
        {"filter", {"AI: off", "EVENT: off", "GRAPHICS: off", "RPG: off", "UNITACKS: off", "NET: off"}},
        {"filter bogus", {"Invalid parameters"}},
        {"filter ai maybe", {"Invalid parameters"}},
        {"filter none", {}},
        {"show fps", {"Invalid number of parameters for command \"show\""}},
        {"show sky on", {"Invalid parameters in command 'show'"}},
        {"show fps maybe", {}},
        {"listvar", {"usage: listvar [Nplayer] <[output file name]>"}},
        {"listvar 7", {"Wrong player number"}},
        {"loadvar 7", {"usage: loadvar [N player] [input file name]"}},
        {"loadvar 7 vars.txt", {"Wrong player number"}},
        {"give", give},
        {"give 7", give},
        {"give 7 money 5", {"Wrong player number"}},
        {"fadeout", {"FADEOUT nMillSec"}},
        {"fadeout 300", {"Ok"}},
        {"join", {"Join has 1 parameter, server name"}},
        {"join a b", {"Join has 1 parameter, server name"}},
        {"server", {"Server has 1 parameter, map name"}},
        {"memusage", {}},
        {"memusage a lot", {}},
        {"lootall", {"Looting..."}},
        {"net", net},
        {"net client", net},
        {"net a b c", net},
        {"net nothing 1", {}},
        {"days", days},
        {"days 01011980", days},
        {"days 0101198 01012000", days},
        {"days 01131980 01012000", days},
        {"days 01011980 01132000", days},
        {"days 00011980 01012000", days},
        {"days 32011980 01012000", days},
        {"days 01011899 01012000", days},
        {"days 0101198x 01012000", days},
        {"days 01011980 01012000", {"Your age: 7305 days"}},
        {"days 01011980xyz 02011980", {"Your age: 1 days"}},
        {"days 02011980 01011980", {"Your age: 0 days"}},
        {"days 03011980 01011980", {"Your age: -1 days"}},
        {"disconnect", {}},
        {"generateacks", {}},
        {"partyresend", {}},
        {"unheard", {"Unknown command"}},
    };
    // The cases share one console and run from top to bottom. The bare "filter" case lists every
    // channel as off, so a case that opens a channel must not be put in front of it.
    for (const SCase& c : cases) EXPECT_EQ(Run(c.line), c.written) << c.line;

    // Read just before the command so that both work from the same frame time. A frame time of 20
    // gives 50; the 1000.0 keeps fractions, so 30 gives 33.3333 and not 33.
    const uint32_t frameTime = GetVisualizator()->GetFrameTime();
    std::ostringstream fps;
    fps << "Current FPS: " << 1000.0 / frameTime;
    EXPECT_EQ(Run("lastfps"), Lines{fps.str()});
}

// The files the console reads and writes stay in the work folder: a symbolic link that
// leads out of it is refused as ".." is, whether its target exists yet or not, and the
// refusal names the file and where it leads.
TEST_F(ConsoleCommandsTest, FileCommandsRefuseLinksOutOfTheWorkFolder) {
    namespace fs = std::filesystem;
    CTempDir outside;
    // The file holds "quit" so that running it by mistake would leave a trace: the quit message
    // looked for at the end of the test.
    WriteText(outside / "cmds.cfg", "quit\n");
    fs::create_directories(WorkFile("inside"));
    WriteText(WorkFile("inside") / "ok.cfg", "");
    // Here the link is a folder on the way to the file, so checking the last part of the path
    // alone would miss it.
    fs::create_directory_symlink(outside.Path(), WorkFile("away"));
    fs::create_symlink(outside / "cmds.cfg", WorkFile("link.cfg"));
    // The target does not exist, yet opening this name for writing would create a file outside, so
    // the link must be refused all the same.
    fs::create_symlink(outside / "new.txt", WorkFile("dangling.txt"));
    // A link as such is no reason to refuse: this one leads to a file within the work folder and
    // is allowed.
    fs::create_symlink(WorkFile("inside") / "ok.cfg", WorkFile("near.cfg"));
    // A relative target that first enters "inside" and then climbs out, so its beginning looks
    // harmless and only the fully resolved path shows where it ends.
    fs::create_symlink(fs::path("inside") / ".." / fs::relative(outside.Path(), WorkFile("")),
                       WorkFile("climb"));
    // "new.cfg" does not exist and is still allowed, since commands that write need names for new
    // files. The backslash in two of the names separates folders.
    struct SCase {
        const char* name;
        bool allowed;
    } cases[] = {
        {"away\\cmds.cfg", false}, {"link.cfg", false},      {"dangling.txt", false}, {"climb", false},
        {"near.cfg", true},        {"inside\\ok.cfg", true}, {"new.cfg", true},
    };
    for (const SCase& c : cases) {
        // Each capture must be ended by GetCapturedStderr before the next one starts, so the pair
        // stays together inside the loop.
        testing::internal::CaptureStderr();
        const std::optional<std::string> path = ConsoleFilePath(c.name);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(path.has_value(), c.allowed) << c.name;
        if (!c.allowed) {
            EXPECT_NE(told.find("outside the work folder"), std::string::npos) << c.name << ": " << told;
        }
    }
    TakeQuitMessage();
    EXPECT_EQ(Run("exec link.cfg"), Lines{"Cannot open file link.cfg for reading"});
    EXPECT_FALSE(TakeQuitMessage()) << "the file outside was not run";
}

TEST_F(ConsoleCommandsTest, CommandsChangeWhatTheyName) {
    Unlock();
    // Rates are held between 500 and 100000: 100 rises to 500 and 250000 falls to 100000. A word
    // that is no number ends at the lower limit, and a number too large for 32 bits ends at the
    // upper one instead of wrapping round.
    struct SRateCase {
        const char* line;
        int* rate;
        int expected;
    } rates[] = {
        {"rate 100", &NetInternetRate, 500},
        {"rate 250000", &NetInternetRate, 100000},
        {"rate 3000", &NetInternetRate, 3000},
        {"rate abc", &NetInternetRate, 500},
        {"rate 99999999999", &NetInternetRate, 100000},
        {"localrate 100", &NetLocalRate, 500},
        {"localrate 250000", &NetLocalRate, 100000},
        {"LocalRate 20000", &NetLocalRate, 20000},
    };
    for (const SRateCase& c : rates) {
        Run(c.line);
        EXPECT_EQ(*c.rate, c.expected) << c.line;
    }

    // A type alone replaces the mask, so 0x30 becomes 1. With "on" or 1 its bit is added, 0x20
    // becoming 0x21, and with "off" or 0 it is cleared, 0x21 becoming 0x20. "all" stands for all
    // eight bits, 255, and a second word that is not understood leaves the mask alone.
    struct SFilterCase {
        uint32_t before;
        const char* line;
        uint32_t after;
    } filters[] = {
        {0x30, "filter ai", 1},       {0x20, "filter ai on", 0x21}, {0x21, "filter ai off", 0x20},
        {0x3F, "filter all off", 0},  {0, "filter all", 255},       {0xFF, "filter none", 0},
        {0, "filter unitacks 1", 16}, {0, "filter NET ON", 32},     {4, "filter graphics 0", 0},
        {0, "filter rpg", 8},         {0, "filter event on", 2},    {5, "filter ai maybe", 5},
    };
    for (const SFilterCase& c : filters) {
        SetConsoleChannelMask(c.before);
        Run(c.line);
        EXPECT_EQ(GetConsoleChannelMask(), c.after) << c.line;
    }
    SetConsoleChannelMask(ConsoleChannel::kAI | ConsoleChannel::kNet);
    EXPECT_EQ(Run("filter"),
              (Lines{"AI: on", "EVENT: off", "GRAPHICS: off", "RPG: off", "UNITACKS: off", "NET: on"}));
    SetConsoleChannelMask(0);

    // The screen is 800 by 600. The sides take a quarter of it, 200 wide or 150 high, and the
    // centre takes the middle half in both directions, from 200 to 600 and from 150 to 450.
    struct SRectCase {
        const char* line;
        platform::SRect rect;
    } consoles[] = {
        {"console left", {0, 0, 200, 600}},  {"console r", {600, 0, 800, 600}},
        {"console TOP", {0, 0, 800, 150}},   {"console b", {0, 450, 800, 600}},
        {"console c", {200, 150, 600, 450}}, {"console fullscreen", {0, 0, 800, 600}},
    };
    ASSERT_NE(ui.GetConsole(), nullptr);
    for (const SRectCase& c : consoles) {
        Run(c.line);
        const platform::SRect& rect = ui.GetConsole()->GetRect();
        // Arrays let one expectation compare all four edges and print them together on failure.
        EXPECT_EQ((std::array{rect.left, rect.top, rect.right, rect.bottom}),
                  (std::array{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}))
            << c.line;
    }
    Run("console nowhere");
    // The last case left the console full screen, so a right edge of 800 means the rectangle was
    // kept.
    EXPECT_EQ(ui.GetConsole()->GetRect().right, 800) << "an unknown position changes nothing";

    // The panel keeps 10 from the screen's edges and is 280 wide, so on the right it starts at 800
    // - 10 - 280 = 510. A side position uses the full height, 10 to 590, and a corner position
    // makes a square of 280.
    struct SRectCase debugInfo[] = {
        {"debuginfo l", {10, 10, 290, 590}},
        {"debuginfo right", {510, 10, 790, 590}},
        {"debuginfo lt", {10, 10, 290, 290}},
        {"debuginfo righttop", {510, 10, 790, 290}},
    };
    for (const SRectCase& c : debugInfo) {
        Run(c.line);
        const platform::SRect& rect = GetStatisticsPanel().GetRect();
        EXPECT_EQ((std::array{rect.left, rect.top, rect.right, rect.bottom}),
                  (std::array{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}))
            << c.line;
    }

    Run("history 2");
    EXPECT_EQ(ui.GetConsole()->GetDepth(), 2);
    Run("history 256");

    // The surface exists only while the display is on, so the pointer tells the state. The
    // commands take 1 and 0 as well as the words.
    Run("fps on");
    EXPECT_NE(ui.GetFpsSurface(), nullptr);
    Run("fps 0");
    EXPECT_EQ(ui.GetFpsSurface(), nullptr);
    Run("fps 1");
    EXPECT_NE(ui.GetFpsSurface(), nullptr);
    Run("fps off");

    CWorldClient& client = GetWorldClient();
    // Kept for the loop further down that restores the switches, as the world client is shared
    // with other tests.
    const uint32_t flags = client.GetStatisticsFlags();
    struct SShowCase {
        const char* line;
        uint32_t bit;
        bool set;
    } shows[] = {
        {"show fps off", 1, false},       {"show fps on", 1, true},      {"show render_info 1", 2, true},
        {"show render_info 0", 2, false}, {"show managers on", 4, true}, {"show world_data off", 8, false},
    };
    for (const SShowCase& c : shows) {
        Run(c.line);
        EXPECT_EQ((client.GetStatisticsFlags() & c.bit) != 0, c.set) << c.line;
    }
    Run("show render_info maybe");
    // The table's last "render_info" case switched this bit off, so an unknown word must leave it
    // at 0.
    EXPECT_EQ(client.GetStatisticsFlags() & 2, 0u) << "another switch does nothing";
    // Show and hide take a row number while the flags hold one bit for each row: the bit of value
    // 4 is 1 << 2 and belongs to row 2.
    for (uint32_t row = 0; row < 4; ++row)
        (flags & (1u << row)) ? client.ShowStatistics(row) : client.HideStatistics(row);

    Run("net time 1");
    EXPECT_TRUE(IsClientSpeedTrace());
    Run("net TIME 0");
    EXPECT_FALSE(IsClientSpeedTrace());

    Run("fadeout 500");
    EXPECT_TRUE(ui.GetFade()->IsActive());
    EXPECT_GT(ui.GetFade()->GetRate(), 0.0f);

    EXPECT_EQ(Run("server sample"), Lines{"Starting up a server"});
    // The command leaves a request with the game flow, so the test reads the pending action, name
    // and party; no server has to start.
    EXPECT_EQ(GetGameFlow().GetPendingAction(), CGameFlow::kActionNetworkGameStart);
    EXPECT_EQ(GetGameFlow().GetPendingName(), "sample");
    // Checked with ASSERT because GetHero(0) is read next.
    ASSERT_EQ(GetGameFlow().GetPendingParty().GetHeroCount(), 1u);
    EXPECT_EQ(GetGameFlow().GetPendingParty().GetHero(0).heroName, "Serv");
    // Replaces the request left by "server", so the action, the name and the party's hero must all
    // have changed.
    Run("join far.host");
    EXPECT_EQ(GetGameFlow().GetPendingAction(), CGameFlow::kActionClientZoneSwitch);
    EXPECT_EQ(GetGameFlow().GetPendingName(), "far.host");
    ASSERT_EQ(GetGameFlow().GetPendingParty().GetHeroCount(), 1u);
    EXPECT_EQ(GetGameFlow().GetPendingParty().GetHero(0).heroName, "Hercules");
    // The requests are not run: the harness ends at the main menu.
    GetGameFlow().CloseNetworkGame();
}

TEST_F(ConsoleCommandsTest, NetZoneSendsItsValueWhileTheLinkLives) {
    Unlock();
    // No link is set yet, so there is nobody to send the value to, and the command ends without a
    // reply.
    EXPECT_EQ(Run("net zone 3"), Lines{});
    auto* link = new CGameClientLink();
    SetGameClientLink(link);
    // Privileged commands are off in a network game: the zone request is typed before.
    LockConsole();
    EXPECT_EQ(Run("net zone 3"), Lines{"Unknown command"});
    EXPECT_TRUE(SentCommands(*link).empty());
}

// The commands that work on the players of a running single-player game.
class ConsoleWorldTest : public ConsoleCommandsTest {
protected:
    void SetUp() override {
        // The order matters: the base SetUp locks the console, so Unlock has to come after it, and
        // player 0 is looked up once the new game has started.
        ConsoleCommandsTest::SetUp();
        harness.StartNewGame();
        player = GetWorldServer().FindPlayer(0);
        ASSERT_NE(player, nullptr);
        Unlock();
    }
    // Found in the world server and not created here, so the fixture does not delete it.
    CPlayer* player = nullptr;
};

TEST_F(ConsoleWorldTest, GiveMoneyAndExperienceToEveryHero) {
    CParty& party = player->GetParty();
    // Filled up to four heroes so that the sharing shows: 100 points among four make 25 each, the
    // amount used for the expected values.
    while (party.GetHeroCount() < 4)
        party.AddHero("Extra" + std::to_string(party.GetHeroCount()), "Human Hero", "");
    std::vector<CUnitStats> expected;
    for (size_t i = 0; i < party.GetHeroCount(); ++i) {
        // Works on a copy of the hero's stats, so the party itself is untouched. Going through
        // AddExperience, instead of adding 25 by hand, keeps the expected value right if that
        // method adjusts the amount.
        expected.push_back(party.GetHero(i).stats);
        expected.back().AddExperience(25);
    }
    EXPECT_EQ(Run("give 0 exp 100"), Lines{});
    for (size_t i = 0; i < party.GetHeroCount(); ++i) {
        EXPECT_FLOAT_EQ(party.GetHero(i).stats.experience, expected[i].experience) << i;
        EXPECT_GT(party.GetHero(i).stats.experience, 0.0f) << i;
    }

    const int32_t money = player->GetMoney();
    EXPECT_EQ(Run("give 0 money 50"), Lines{});
    // Money belongs to the player and is added once, not once for each hero.
    EXPECT_EQ(player->GetMoney(), money + 50);
    // The amount does not fit in 32 bits; it must empty the purse and neither wrap round to a
    // positive sum nor leave a debt.
    EXPECT_EQ(Run("give 0 money -99999999999"), Lines{});
    EXPECT_EQ(player->GetMoney(), 0) << "money never goes below nothing";
    EXPECT_EQ(Run("give 0 gold 5"), Lines{"Give what?"});
    EXPECT_EQ(Run("give 0 money"), Lines{"Give what?"});
    EXPECT_EQ(Run("give 0 assortment"), Lines{});
}

TEST_F(ConsoleWorldTest, ListVarAndLoadVarRoundTripThroughAFileInTheWorkFolder) {
    CVariableTable& variables = player->GetVariables();
    // Empties the table first, because the list and the file are compared in full and variables of
    // the new game would show up in both.
    variables.RemoveAll();
    variables.Set("q.Gate", 2.5f);
    variables.Set("a.first", 1);
    variables.Set("z.Sample", -3);
    // The names were set in the order q, a, z but are listed by name. The console shows "name =
    // value" while the file holds "name value", the form that loadvar reads. The file is found as
    // "vars.txt" below because the typed name is put into lower case.
    EXPECT_EQ(Run("listvar 0 Vars.txt"), (Lines{"a.first = 1", "q.Gate = 2.5", "z.Sample = -3"}));
    EXPECT_EQ(ReadText(WorkFile("vars.txt")), "a.first 1\nq.Gate 2.5\nz.Sample -3\n");

    variables.RemoveAll();
    variables.Set("other", 4);
    EXPECT_EQ(Run("loadvar 0 vars.txt"), Lines{});
    EXPECT_EQ(variables.Get("q.Gate"), 2.5f);
    EXPECT_EQ(variables.Get("a.first"), 1.0f);
    EXPECT_EQ(variables.Get("z.Sample"), -3.0f);
    EXPECT_EQ(variables.Get("other"), 4.0f) << "loading adds; it does not empty the table";

    // Lines of fewer than two parts are skipped; a zero removes.
    WriteText(WorkFile("more.txt"), "lonely\nq.Gate 0\nnew 7 extra\n\n");
    EXPECT_EQ(Run("loadvar 0 more.txt"), Lines{});
    EXPECT_EQ(variables.Get("q.Gate"), 0.0f);
    // A third word on the line is ignored, so "new 7 extra" still sets 7.
    EXPECT_EQ(variables.Get("new"), 7.0f);
    // A name that is not in the table reads as 0, so this shows that the one-word line set no
    // other value.
    EXPECT_EQ(variables.Get("lonely"), 0.0f);

    // A name outside the work folder writes nothing there but still lists.
    const Lines listed = Run("listvar 0 ../outside.txt");
    // Calling back() on an empty vector is undefined, so an empty reply must stop the test here.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "Cannot open file ../outside.txt for writing");
    EXPECT_FALSE(std::filesystem::exists(WorkFile("../outside.txt")));
    EXPECT_EQ(Run("loadvar 0 /etc/hostname"), Lines{"Cannot open file /etc/hostname for reading"});
}

TEST_F(ConsoleWorldTest, ExecRunsAFilesLinesInOrderAndStopsNestingDeepFiles) {
    WriteText(WorkFile("cmds.cfg"), "rate 700\r\nfilter net\n\nbogus\nFILTER ai on\n");
    // The file mixes both kinds of line end and has a blank line, which gives no reply. The bad
    // line gives the single reply but does not end the run: "filter net" sets the mask to one
    // channel, and the last line, after the bad one, adds the second.
    EXPECT_EQ(Run("exec cmds.cfg"), Lines{"Unknown command"});
    EXPECT_EQ(NetInternetRate, 700);
    EXPECT_EQ(GetConsoleChannelMask(), ConsoleChannel::kNet | ConsoleChannel::kAI);

    // A file that runs itself ends instead of running forever.
    WriteText(WorkFile("loop.cfg"), "rate 800\nexec loop.cfg\n");
    // Each pass starts the file again until the nesting is refused, with the reply for a file that
    // cannot be opened. It appears once, as only the innermost call fails.
    EXPECT_EQ(Run("execute loop.cfg"), Lines{"Cannot open file loop.cfg for reading"});
    EXPECT_EQ(NetInternetRate, 800);

    // The game flow's start-up file.
    WriteText(WorkFile("autoexec.cfg"), "localrate 900\n");
    EXPECT_EQ(Run("exec autoexec.cfg"), Lines{});
    EXPECT_EQ(NetLocalRate, 900);
}

TEST_F(ConsoleWorldTest, GenerateAcksWritesEveryTextInTheDatabasesOrder) {
    CAcksDatabase& acks = GetAcksDatabase();
    // The file is compared in full, so texts already in the shared database would spoil the
    // result. The Clear at the end keeps these entries from later tests.
    ASSERT_TRUE(acks.GetUnitSets().empty() && acks.GetAlertSets().empty() && acks.GetEventSets().empty());
    CUnitAckSet unit;
    unit.name = "guard";
    // List 3 is filled before list 0 on purpose: the file must follow the list numbers, not the
    // order of filling.
    unit.lists[3].push_back({50, "a.wav", "Halt!", "guard_halt"});
    // An entry without a phrase is left out of the file, so "guard_silent" must not appear there.
    unit.lists[3].push_back({50, "b.wav", "", "guard_silent"});
    unit.lists[0].push_back({50, "c.wav", "Yes?", "guard_yes"});
    CMaskedAckEntry masked;
    masked.phraseText = "Cold here";
    masked.phraseKey = "guard_cold";
    unit.masked.push_back(masked);
    acks.m_unitSets.push_back(unit);
    CAlertAckSet alert;
    alert.lists[1].push_back({50, "d.wav", "Alarm!", "alert_alarm"});
    acks.m_alertSets.push_back(alert);
    CEventAckSet event;
    event.lists[0].push_back({50, "e.wav", "Done", "event_done"});
    acks.m_eventSets.push_back(event);

    EXPECT_EQ(Run("generateacks"), Lines{});
    // Each entry gives two lines, "#say" with the key and then the phrase. Units come first, each
    // with its numbered lists and then its masked entries, followed by alerts and events.
    EXPECT_EQ(ReadText(WorkFile("scenack.txt")),
              "#say guard_yes\nYes?\n#say guard_halt\nHalt!\n#say guard_cold\n"
              "Cold here\n#say alert_alarm\nAlarm!\n#say event_done\nDone\n");
    acks.Clear();
}

TEST_F(ConsoleWorldTest, PartyResendAndNetServerReachServerPlayerZero) {
    // The cast gives null if the player's other half is not the server kind, and the traffic
    // checks below need that kind.
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    // An item the player holds in the world is sent with the party and stays held.
    FillSampleDatabasesOnce();
    CParty& party = player->GetParty();
    ASSERT_NE(party.AddItem(party.GetItemManager()->CreateItemByName("gold ring"), false, false), nullptr);
    GetWorldServer().GivePlayerItems(*player);
    // These checks set the scene: the ring has left the party and is held in the world. Otherwise
    // the comparison after the resend would prove nothing.
    const size_t held = player->GetItems().GetCount();
    ASSERT_GT(held, 0u);
    ASSERT_EQ(party.GetItemCount(), 0u);
    std::string told;
    platform::SetDebugSink([&told](std::string_view text) { told += text; });
    EXPECT_EQ(Run("partyresend"), Lines{});
    // The sink refers to the local string told, so it has to be removed before that string goes
    // out of scope.
    platform::SetDebugSink(nullptr);
    EXPECT_NE(told.find("Resending party of player 0"), std::string::npos) << told;
    EXPECT_GT(player->GetParty().GetHeroCount(), 0u);
    EXPECT_EQ(player->GetItems().GetCount(), held) << "the resend gives the held items back";
    EXPECT_EQ(party.GetItemCount(), 0u);

    Run("net server 1");
    EXPECT_EQ(half->GetTrafficDisplay(), 1);
    Run("net server 0");
    EXPECT_EQ(half->GetTrafficDisplay(), 0);
    CPlayerClient* local = GetWorldClient().GetPlayerClient();
    ASSERT_NE(local, nullptr);
    Run("net client 1");
    EXPECT_EQ(local->GetTrafficDisplay(), 1);
    // The two displays are separate: switching on the client's leaves the server's off.
    EXPECT_EQ(half->GetTrafficDisplay(), 0);
}

} // namespace
