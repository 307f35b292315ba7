/*
 * Runs lines typed at the console. RunConsoleLine splits a line into words, hands those marked @,
 * $ or # to the script runner and looks the others up in two tables: open commands run at once,
 * privileged ones only after the unlock word was entered and outside a network game. The handlers
 * share one signature, answer through Reply and reach the game through its global accessors. The
 * unlock flag and the stack of running "exec" files carry over between lines. File names pass
 * through ConsoleFilePath first, which refuses those that lead out of the work folder.
 */
#include "ui/ConsoleCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "app/ApplicationState.h"
#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "core/TextFormat.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "net/GameClientLink.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "render/Visualizator.h"
#include "script/ScriptLexer.h"
#include "ui/ConsoleChannels.h"
#include "ui/ConsoleStream.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"
#include "ui/ScreenFade.h"
#include "ui/StatisticsPanel.h"
#include "world/EntryPoint.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// Every byte of the lower-cased unlock word is exclusive-or'ed with this.
constexpr uint8_t kConsoleWordMask = 0x5A;
// The compared value holds an 11-character word and its terminating zero.
constexpr size_t kConsoleWordLength = 11;
// "exec" files that run other files stop at this depth.
constexpr size_t kMaxExecDepth = 8;

// Set by RunConsoleLine when the right word is typed, cleared by LockConsole. It gates the
// privileged table and the script lines alike.
bool g_consoleUnlocked = false;
// The files being run by "exec", outermost first: a file never runs inside itself.
std::vector<std::string> g_execFiles;

void Reply(std::string_view text) {
    ConsoleOut << text << std::endl;
}

// The C runtime's decimal reading: leading blanks and a sign, digits up to the first
// other character; no number reads as 0. Values beyond 32 bits are clamped.
int32_t ReadInteger(const std::string& word) {
    // strtoll itself stops at the 64-bit limits, so the clamp also catches numbers too long for
    // it: "99999999999" gives 2147483647.
    const long long value = std::strtoll(word.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

float ReadReal(const std::string& word) {
    const double value = std::strtod(word.c_str(), nullptr);
    // strtod accepts "nan", the one value that differs from itself; it reads as 0. "inf" passes
    // this test and is cut to 3.0e38 below, which still fits a float.
    if (!(value == value)) return 0;
    return static_cast<float>(std::clamp(value, -3.0e38, 3.0e38));
}

// A name without the double quotes around it (only when both ends are quotes).
std::string Unquoted(std::string_view word) {
    // The size test keeps a single quote character from counting as both ends; without it the
    // length given to substr would wrap around.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    return std::string(word);
}

// IsOn and IsOff are not opposites: a word such as "2" is neither, and callers that test both then
// change nothing. Capitals work at the console because RunConsoleLine lower-cases the words first.
bool IsOn(std::string_view word) {
    return word == "1" || word == "on";
}

bool IsOff(std::string_view word) {
    return word == "0" || word == "off";
}

// One row of a position table. The numbers are left, top, right and bottom: the console's "right"
// strip runs from x 600 to 800 over the full height of 600.
struct SNamedRect {
    const char* longName;
    const char* shortName;
    platform::SRect rect;
};

// No argument and an unknown name both give null, so a caller has one message for the two cases.
// The result points into the table, which therefore has to outlive it; the callers keep theirs
// static.
const SNamedRect* FindRect(std::span<const SNamedRect> table, const CStringArray& arguments) {
    if (arguments.empty()) return nullptr;
    for (const SNamedRect& entry : table)
        if (arguments[0] == entry.longName || arguments[0] == entry.shortName) return &entry;
    return nullptr;
}

// ---- public commands ----

void CommandConsole(CInterface3D& ui, const CStringArray& arguments) {
    static constexpr SNamedRect kPositions[] = {
        {"left", "l", {0, 0, 200, 600}},       {"right", "r", {600, 0, 800, 600}},
        {"top", "t", {0, 0, 800, 150}},        {"bottom", "b", {0, 450, 800, 600}},
        {"center", "c", {200, 150, 600, 450}}, {"fullscreen", "f", {0, 0, 800, 600}},
    };
    const SNamedRect* position = FindRect(kPositions, arguments);
    if (!position) return Reply("Invalid console position");
    ui.SetConsoleRect(position->rect);
}

void CommandLastFps(CInterface3D& /*ui*/, const CStringArray& /*arguments*/) {
    const CVisualizator* renderer = GetVisualizator();
    const uint32_t frameTime = renderer ? renderer->GetFrameTime() : 0;
    // The frame time counts milliseconds, so 20 shows as 50 frames per second.
    const double fps = 1000.0 / static_cast<double>(frameTime);
    Reply(FormatChecked("Current FPS: %g", {fps}));
}

// Feeds each line of a file back to RunConsoleLine, so the lines obey the same lock and network
// rules as typed ones, and an "exec" among them enters this function again.
void CommandExec(CInterface3D& ui, const CStringArray& arguments) {
    if (arguments.empty()) return Reply("usage: exec<ute> [input file name]");
    const std::string name = Unquoted(arguments[0]);
    const std::optional<std::string> path = ConsoleFilePath(name);
    // This resolved path, not the typed name, is what g_execFiles holds and is searched for.
    const std::string resolved = path ? platform::ResolvePath(*path) : std::string();
    std::string text;
    // All refusals share one reply. With eight files running a ninth is refused, and the count
    // stops a file that runs itself, directly or through another. The path is tested first because
    // the later terms use it, and the read comes last so that a refused file is not loaded.
    if (!path || g_execFiles.size() >= kMaxExecDepth || std::ranges::count(g_execFiles, resolved) != 0 ||
        !ReadFileToString(*path, text))
        return Reply("Cannot open file " + name + " for reading");
    g_execFiles.push_back(resolved);
    // Text mode: a carriage return before a line feed is not part of the line.
    CStringTokenizer lines(text, "\n");
    for (const std::string* line = lines.First(); line; line = lines.Next()) {
        std::string_view command = *line;
        if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
        RunConsoleLine(ui, command);
    }
    // Taken off only after the last line, so that every nested "exec" still finds this file on the
    // stack; from here on it may be run again.
    g_execFiles.pop_back();
}

// Shared by kick and ban. Without a name it opens the player list on the top screen, but only when
// the player's own info carries the host flag. With exactly one name it sends the code and the
// name over the client link; the host flag is not tested here. Two or more words are ignored
// without a reply.
void PlayerCommand(CInterface3D& ui, const CStringArray& arguments, int32_t listMode, int32_t code) {
    if (arguments.empty()) {
        CGameClientLink* link = GetLiveGameClientLink();
        const CPlayerInfoPacket* own = link ? link->GetOwnPlayerInfo() : nullptr;
        if (own && own->hostFlag != 0)
            if (CInterfaceScreen* top = ui.GetTopScreen()) top->OpenPlayerList(listMode);
        return;
    }
    if (arguments.size() != 1 || arguments[0].empty()) return;
    if (CGameClientLink* link = GetLiveGameClientLink())
        link->SendPlayerCommand(code, Unquoted(arguments[0]));
}

// Kick and ban differ only in the numbers they pass on: list mode 1 with code 2 here, list mode 2
// with code 3 for ban.
void CommandKick(CInterface3D& ui, const CStringArray& arguments) {
    PlayerCommand(ui, arguments, 1, 2);
}

void CommandBan(CInterface3D& ui, const CStringArray& arguments) {
    PlayerCommand(ui, arguments, 2, 3);
}

void CommandFps(CInterface3D& ui, const CStringArray& arguments) {
    if (arguments.empty()) return Reply("Invalid number of parameters for command \"FPS\"");
    if (IsOn(arguments[0])) ui.ShowFPS(true);
    // A word that is neither on nor off leaves the display as it was, without a reply.
    if (IsOff(arguments[0])) ui.ShowFPS(false);
}

// Keeps both rates between 500 and 100000 bytes per second. A word without a number reads as 0 and
// so gives 500.
int32_t ClampedRate(const std::string& word) {
    return std::clamp(ReadInteger(word), 500, 100000);
}

void CommandRate(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.size() != 1) return Reply("Rate has one parameter - connection rate in bytes per second");
    NetInternetRate = ClampedRate(arguments[0]);
}

void CommandLocalRate(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.size() != 1)
        return Reply("LocalRate has one parameter - connection rate in bytes per second");
    NetLocalRate = ClampedRate(arguments[0]);
}

// ---- privileged commands ----

void CommandHelp(CInterface3D& /*ui*/, const CStringArray& /*arguments*/) {
    // Fixed text, not built from Tables(): a command added there is listed here only when its
    // lines are added by hand.
    static constexpr const char* kLines[] = {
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
    for (const char* line : kLines) Reply(line);
}

void CommandDebugInfo(CInterface3D& ui, const CStringArray& arguments) {
    // The full-height boxes span y 10 to 590, while the two corner boxes end at 290 and keep the
    // same width of 280.
    static constexpr SNamedRect kPositions[] = {
        {"left", "l", {10, 10, 290, 590}},
        {"right", "r", {510, 10, 790, 590}},
        {"lefttop", "lt", {10, 10, 290, 290}},
        {"righttop", "rt", {510, 10, 790, 290}},
    };
    const SNamedRect* position = FindRect(kPositions, arguments);
    if (!position) return Reply("Invalid debug info position");
    ui.SetStatisticsRect(position->rect);
}

void CommandHistory(CInterface3D& ui, const CStringArray& arguments) {
    if (arguments.empty()) return Reply("Invalid parameters");
    ui.SetConsoleHistory(ReadInteger(arguments[0]));
}

struct SFilterType {
    const char* name;
    uint32_t bits;
};
// The names the "filter" command accepts. "none" carries no bits, and 255 covers the six channel
// bits, which add up to 63.
constexpr SFilterType kFilterTypes[] = {
    {"none", 0},
    {"ai", ConsoleChannel::kAI},
    {"event", ConsoleChannel::kEvent},
    {"graphics", ConsoleChannel::kGraphics},
    {"rpg", ConsoleChannel::kRPG},
    {"unitacks", ConsoleChannel::kUnitCries},
    {"net", ConsoleChannel::kNet},
    {"all", 255},
};

// Has three forms: no word lists the channels, one word replaces the whole mask, and a second word
// switches just that type's bits. From "filter ai" the mask is 1, "filter net on" makes it 33, and
// "filter ai off" then leaves 32.
void CommandFilter(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.empty()) {
        // Each label after the first starts with its own line feed, so the loop needs no separator
        // and only the last line is ended after it.
        static constexpr std::pair<const char*, uint32_t> kShown[] = {
            {"AI: ", ConsoleChannel::kAI},
            {"\nEVENT: ", ConsoleChannel::kEvent},
            {"\nGRAPHICS: ", ConsoleChannel::kGraphics},
            {"\nRPG: ", ConsoleChannel::kRPG},
            {"\nUNITACKS: ", ConsoleChannel::kUnitCries},
            {"\nNET: ", ConsoleChannel::kNet},
        };
        for (const auto& [label, bit] : kShown)
            ConsoleOut << label << (IsConsoleChannelOn(bit) ? "on" : "off");
        ConsoleOut << std::endl;
        return;
    }
    const auto type =
        std::ranges::find_if(kFilterTypes, [&](const SFilterType& t) { return arguments[0] == t.name; });
    if (type == std::end(kFilterTypes)) return Reply("Invalid parameters");
    // The mask is replaced here, not added to, which is how "filter none" silences all channels.
    // With "on" or "off" behind it "none" changes nothing, as it has no bits to set or clear.
    if (arguments.size() == 1) return SetConsoleChannelMask(type->bits);
    if (IsOn(arguments[1]))
        SetConsoleChannelMask(GetConsoleChannelMask() | type->bits);
    else if (IsOff(arguments[1]))
        SetConsoleChannelMask(GetConsoleChannelMask() & ~type->bits);
    else
        Reply("Invalid parameters");
}

void CommandShow(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.size() < 2) return Reply("Invalid number of parameters for command \"show\"");
    // The statistics rows of the client world: frame rate, render information,
    // managers, world data (flags 1, 2, 4, 8).
    static constexpr const char* kItems[] = {"fps", "render_info", "managers", "world_data"};
    const auto item = std::ranges::find(kItems, arguments[0]);
    if (item == std::end(kItems)) return Reply("Invalid parameters in command 'show'");
    // The position in kItems is the row number handed to the world client: "managers" gives 2,
    // whose flag is 4. The order of the names must therefore follow the order of the rows.
    const auto row = static_cast<uint32_t>(item - std::begin(kItems));
    if (IsOn(arguments[1])) GetWorldClient().ShowStatistics(row);
    if (IsOff(arguments[1])) GetWorldClient().HideStatistics(row);
}

// A variable table's entries in name order, so that listings do not depend on hashing.
std::vector<std::pair<std::string, float>> SortedVariables(const CVariableTable& table) {
    std::vector<std::pair<std::string, float>> out;
    table.ForEach([&](std::string_view name, float value) { out.emplace_back(std::string(name), value); });
    // Pairs compare by name first, so the value would matter only between equal names.
    std::ranges::sort(out);
    return out;
}

// Lists a player's variables and, when a file name follows, writes them in the form CommandLoadVar
// reads. One argument is needed in either case.
void CommandListVar(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.empty()) return Reply("usage: listvar [Nplayer] <[output file name]>");
    CPlayer* player = nullptr;
    // In a network game the typed number is not used: the player comes from the local client.
    // Otherwise the number picks a player of the world server.
    if (GetGameFlow().IsNetworkGame()) {
        CPlayerClient* local = GetWorldClient().GetPlayerClient();
        player = local ? local->GetPlayer() : nullptr;
    } else {
        player = GetWorldServer().FindPlayer(ReadInteger(arguments[0]));
    }
    if (!player) return Reply("Wrong player number");
    const auto variables = SortedVariables(player->GetVariables());
    std::string file;
    for (const auto& [name, value] : variables) {
        ConsoleOut << name << " = " << value << std::endl;
        // One "name value" pair to a line, with a space between: CommandLoadVar splits at that
        // space, so the two must change together.
        file += FormatChecked("%s %g\n", {name, value});
    }
    // The listing is already on the console at this point, so a file that cannot be written costs
    // only the file.
    if (arguments.size() < 2) return;
    const std::string name = Unquoted(arguments[1]);
    const std::optional<std::string> path = ConsoleFilePath(name);
    if (!path || !WriteStringToFile(*path, file)) Reply("Cannot open file " + name + " for writing");
}

// Sets the variables named in the file on a player of the world server. It clears nothing first,
// so a variable the file does not name keeps its value.
void CommandLoadVar(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.size() < 2) return Reply("usage: loadvar [N player] [input file name]");
    CPlayer* player = GetWorldServer().FindPlayer(ReadInteger(arguments[0]));
    if (!player) return Reply("Wrong player number");
    const std::string name = Unquoted(arguments[1]);
    const std::optional<std::string> path = ConsoleFilePath(name);
    std::string text;
    if (!path || !ReadFileToString(*path, text)) return Reply("Cannot open file " + name + " for reading");
    // Null when the player has no half or one of another type, since dynamic_cast gives null for
    // both; the loop then takes its second branch.
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    CStringTokenizer lines(text, "\n");
    CStringArray parts;
    for (const std::string* line = lines.First(); line; line = lines.Next()) {
        SplitString(*line, parts, ' ');
        // Blank lines and lines without a value are skipped, and words after the second are
        // ignored. A carriage return behind the number needs no removal because ReadReal stops at
        // it.
        if (parts.size() < 2) continue;
        const float value = ReadReal(parts[1]);
        // A server half receives the value through its own setter; only without one is the table
        // written directly.
        if (half)
            half->SetVariable(parts[0], value);
        else
            player->GetVariables().Set(parts[0], value);
    }
}

// Called after "give" has changed money or experience. A player without a server half is passed
// over without a message.
void SendPartyOf(CPlayer& player) {
    if (auto* half = dynamic_cast<CPlayerServer*>(player.GetHalf())) half->SendParty();
}

// The player number is required and checked for every kind of gift, even for "assortment", which
// then notifies only the top screen. "money" and "exp" without an amount match no branch and end
// at "Give what?".
void CommandGive(CInterface3D& ui, const CStringArray& arguments) {
    if (arguments.size() < 2) {
        Reply("IMPORTANT: use only from global map");
        Reply("give [NPlayer] money [NMoney]");
        Reply("give [NPlayer] exp [NExp]");
        return;
    }
    CPlayer* player = GetWorldServer().FindPlayer(ReadInteger(arguments[0]));
    if (!player) return Reply("Wrong player number");
    const std::string& what = arguments[1];
    if (what == "money" && arguments.size() >= 3) {
        // Added in 64 bits, so two large amounts cannot overflow before the clamp. A negative
        // amount takes money away but stops at zero: 100 with -250 gives 0.
        const int64_t money = static_cast<int64_t>(player->GetMoney()) + ReadInteger(arguments[2]);
        player->SetMoney(
            static_cast<int32_t>(std::clamp<int64_t>(money, 0, std::numeric_limits<int32_t>::max())));
        SendPartyOf(*player);
    } else if (what == "exp" && arguments.size() >= 3) {
        CParty& party = player->GetParty();
        // An empty party has nobody to share the experience, and the division below would be by
        // zero.
        if (party.GetHeroCount() == 0) return;
        // The amount is split evenly, not given to each hero in full: 300 for three heroes adds
        // 100 to each.
        const float share = ReadReal(arguments[2]) / static_cast<float>(party.GetHeroCount());
        for (size_t i = 0; i < party.GetHeroCount(); ++i) party.GetHero(i).stats.AddExperience(share);
        SendPartyOf(*player);
    } else if (what == "assortment") {
        if (CInterfaceScreen* top = ui.GetTopScreen()) top->OnAssortmentChanged();
    } else {
        Reply("Give what?");
    }
}

void CommandFadeOut(CInterface3D& ui, const CStringArray& arguments) {
    if (arguments.empty()) return Reply("FADEOUT nMillSec");
    if (CScreenFade* fade = ui.GetFade()) fade->FadeOut(ReadInteger(arguments[0]));
    Reply("Ok");
}

// A party of one hero for the network commands.
void OneHeroParty(CParty& party, std::string_view heroName) {
    party.Create();
    party.AddHero(heroName, "Human Hero", "F");
}

void CommandJoin(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.size() != 1) return Reply("Join has 1 parameter, server name");
    // The request carries a party built on the spot, so the command needs no hero from a running
    // game; CommandServer does the same under another hero name.
    CParty party;
    OneHeroParty(party, "Hercules");
    GetGameFlow().RequestClientZoneSwitch(arguments[0], party);
}

void CommandServer(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.size() != 1) return Reply("Server has 1 parameter, map name");
    Reply("Starting up a server");
    CParty party;
    OneHeroParty(party, "Serv");
    GetGameFlow().RequestNetworkGameStart(arguments[0], party);
}

void CommandMemUsage(CInterface3D& /*ui*/, const CStringArray& /*arguments*/) {}

void CommandLootAll(CInterface3D& /*ui*/, const CStringArray& /*arguments*/) {
    Reply("Looting...");
    GetWorldServer().LootAll();
}

// Needs exactly two words; otherwise it prints its usage. "client" and "server" pass the number on
// as it is, whereas "time" takes any number but 0 as on. "zone", which the usage does not list,
// sends the second word over the client link with code 0.
void CommandNet(CInterface3D& /*ui*/, const CStringArray& arguments) {
    if (arguments.size() != 2) {
        Reply("net client 0/1 - show client traffic");
        Reply("net server 0/1 - show server traffic");
        Reply("net time 0/1   - show client time counting info");
        return;
    }
    const std::string what = LowerAZ(arguments[0]);
    const int32_t value = ReadInteger(arguments[1]);
    if (what == "client") {
        if (CPlayerClient* local = GetWorldClient().GetPlayerClient()) local->SetTrafficDisplay(value);
    } else if (what == "server") {
        CPlayer* player = GetWorldServer().FindPlayer(0);
        // Only the half of player 0 is switched; without that player or a half nothing happens.
        if (CPlayerConnection* half = player ? player->GetHalf() : nullptr) half->SetTrafficDisplay(value);
    } else if (what == "time") {
        SetClientSpeedTrace(value != 0);
    } else if (what == "zone") {
        if (CGameClientLink* link = GetLiveGameClientLink()) link->SendPlayerCommand(0, arguments[1]);
    }
}

void CommandDisconnect(CInterface3D& /*ui*/, const CStringArray& /*arguments*/) {
    GetGameFlow().DisconnectLocalPlayer();
}

// Writes each phrase as two lines, "#say" with its key and then the text. Entries without text are
// left out, and a phrase found in several lists is written each time.
void AppendAcks(std::string& out, const CAckList& list) {
    for (const CAckEntry& entry : list) {
        if (entry.phraseText.empty()) continue;
        out += FormatChecked("#say %s\n", {entry.phraseKey});
        out += FormatChecked("%s\n", {entry.phraseText});
    }
}

// Dumps the phrases of the acknowledgement database into "scenack.txt" in the work folder. Unit
// sets come first, each with its lists and then its masked entries, followed by the alert sets and
// the event sets.
void CommandGenerateAcks(CInterface3D& /*ui*/, const CStringArray& /*arguments*/) {
    const CAcksDatabase& acks = GetAcksDatabase();
    std::string out;
    for (const CUnitAckSet& set : acks.GetUnitSets()) {
        for (const CAckList& list : set.lists) AppendAcks(out, list);
        // Masked entries are of another type than the AppendAcks lists hold, so the two output
        // lines are repeated here; a change of format has to be made in both places.
        for (const CMaskedAckEntry& entry : set.masked) {
            if (entry.phraseText.empty()) continue;
            out += FormatChecked("#say %s\n", {entry.phraseKey});
            out += FormatChecked("%s\n", {entry.phraseText});
        }
    }
    for (const CAlertAckSet& set : acks.GetAlertSets())
        for (const CAckList& list : set.lists) AppendAcks(out, list);
    for (const CEventAckSet& set : acks.GetEventSets())
        for (const CAckList& list : set.lists) AppendAcks(out, list);
    // A refused path gives no message at this point, because for this fixed name ConsoleFilePath
    // has already printed its warning.
    if (const std::optional<std::string> path = ConsoleFilePath("scenack.txt");
        path && !WriteStringToFile(*path, out))
        WarningPrint("Can't write \"%s\": %s\n", platform::ResolvePath(*path).c_str(), std::strerror(errno));
}

// "ddmmyyyy" at the hour as local time; nothing for a word that is no such date.
std::optional<std::time_t> ReadDate(std::string_view word, int hour, int minute, int second) {
    if (word.size() < 8) return std::nullopt;
    int digits[8];
    // The first eight characters must all be digits before any number is formed from them.
    for (size_t i = 0; i < 8; ++i) {
        if (word[i] < '0' || word[i] > '9') return std::nullopt;
        digits[i] = word[i] - '0';
    }
    const int day = digits[0] * 10 + digits[1];
    const int month = digits[2] * 10 + digits[3];
    const int year = digits[4] * 1000 + digits[5] * 100 + digits[6] * 10 + digits[7];
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::tm date{};
    // The tm structure counts years from 1900 and months from 0, so "01012000" becomes year 100,
    // month 0, day 1.
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    // A negative value leaves it to mktime to find out whether daylight saving time applies on
    // that date.
    date.tm_isdst = -1;
    const std::time_t time = std::mktime(&date);
    if (time == static_cast<std::time_t>(-1)) return std::nullopt;
    return time;
}

void CommandDays(CInterface3D& /*ui*/, const CStringArray& arguments) {
    // Birth is set at 06:00:00 and the current date at 07:01:01, which leaves 3661 seconds over
    // the whole days. If daylight saving takes an hour from the span, 61 seconds remain and the
    // division still reaches the full count. For "01011980" and "01012000" it gives 7305.
    const std::optional<std::time_t> birth =
        arguments.size() >= 2 ? ReadDate(arguments[0], 6, 0, 0) : std::nullopt;
    const std::optional<std::time_t> today =
        arguments.size() >= 2 ? ReadDate(arguments[1], 7, 1, 1) : std::nullopt;
    if (!birth || !today) {
        Reply("usage: days [ddmmyyyy] [DDMMYYYY]");
        Reply("ddmmyyyy - date of birth");
        Reply("DDMMYYYY - current date");
        Reply("example:");
        Reply("days 01011980 01012000");
        Reply("Your age: 7305 days");
        return;
    }
    // The cast and the division both drop the fraction, so only completed days are counted.
    const auto days = static_cast<int64_t>(std::difftime(*today, *birth)) / 86400;
    ConsoleOut << "Your age: " << days << " days" << std::endl;
}

void CommandPartyResend(CInterface3D& /*ui*/, const CStringArray& /*arguments*/) {
    CWorldServer& world = GetWorldServer();
    CPlayer* player = world.FindPlayer(0);
    auto* half = player ? dynamic_cast<CPlayerServer*>(player->GetHalf()) : nullptr;
    // Resends the party of player 0 through the world server, which needs the server half as well
    // as the player.
    if (half) world.ResendPlayerParty(*player, *half);
}

// Which table a command stands in decides its rules: RunConsoleLine applies the lock and the
// network test to the second one only.
struct STables {
    CConsoleCommandTable open;
    CConsoleCommandTable privileged;
};

// The tables are built at the first call and shared by all later ones. Keys must be in lower case,
// since RunConsoleLine lower-cases the typed word before the search. The open table is searched
// first, so a name put in both would never reach its privileged handler.
const STables& Tables() {
    static const STables tables{
        {
            {"console", CommandConsole},
            {"lastfps", CommandLastFps},
            {"exec", CommandExec},
            {"execute", CommandExec},
            {"kick", CommandKick},
            {"ban", CommandBan},
            {"fps", CommandFps},
            {"rate", CommandRate},
            {"localrate", CommandLocalRate},
        },
        {
            {"help", CommandHelp},
            {"debuginfo", CommandDebugInfo},
            {"history", CommandHistory},
            {"filter", CommandFilter},
            {"show", CommandShow},
            {"listvar", CommandListVar},
            {"loadvar", CommandLoadVar},
            {"give", CommandGive},
            {"fadeout", CommandFadeOut},
            {"join", CommandJoin},
            {"server", CommandServer},
            {"memusage", CommandMemUsage},
            {"lootall", CommandLootAll},
            {"net", CommandNet},
            {"disconnect", CommandDisconnect},
            {"generateacks", CommandGenerateAcks},
            {"days", CommandDays},
            {"partyresend", CommandPartyResend},
        },
    };
    return tables;
}

// The unlock setting as bytes; nothing when it is not hex text.
std::optional<std::string> StoredConsoleWord() {
    const std::string& hex = GetSettings().consoleWord;
    // Two digits make one byte, so text of odd length is rejected whole.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character that is no hex digit. An end short of two
        // characters, as with "4z", rejects the whole setting, not just that pair.
        if (end != pair.c_str() + 2) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    // Compared as a zero-terminated value of at most 11 characters.
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    if (bytes.size() > kConsoleWordLength) bytes.resize(kConsoleWordLength);
    return bytes;
}

// Masks the typed word byte by byte and compares it with the stored bytes, so the stored side is
// never turned back. The caller must pass the word in lower case, the form in which
// MaskConsoleWord masks it.
bool IsUnlockWord(std::string_view word) {
    const std::optional<std::string> stored = StoredConsoleWord();
    // Without a readable, non-empty setting no word unlocks the console. A word over the limit is
    // refused, not cut, although the stored value itself is cut to that length.
    if (!stored || stored->empty() || word.size() > kConsoleWordLength) return false;
    std::string masked;
    for (char c : word) masked.push_back(static_cast<char>(static_cast<uint8_t>(c) ^ kConsoleWordMask));
    // A zero byte ends the compared value, as the word's own terminator would.
    const size_t zero = masked.find('\0');
    if (zero != std::string::npos) masked.resize(zero);
    return masked == *stored;
}

} // namespace

bool IsConsoleUnlocked() {
    return g_consoleUnlocked;
}

// Shuts the privileged commands and the script lines until the word is typed again; the open
// commands keep working.
void LockConsole() {
    g_consoleUnlocked = false;
}

// Makes the hex text that StoredConsoleWord reads back. Letters are lower-cased first, and
// characters after the eleventh are dropped. For "A" the byte is 0x61, the mask turns it into
// 0x3B, and "3b" is written.
std::string MaskConsoleWord(std::string_view word) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : word.substr(0, kConsoleWordLength)) {
        const auto masked = static_cast<uint8_t>(static_cast<uint8_t>(ToLowerAZ(c)) ^ kConsoleWordMask);
        // High half first, the order in which StoredConsoleWord reads each pair.
        hex.push_back(kDigits[masked >> 4]);
        hex.push_back(kDigits[masked & 15]);
    }
    return hex;
}

// Gives the work path with the name appended, or nothing. The name is tested as text first, then
// the place it leads to on disk is compared with the work folder. That second test follows links,
// which the text alone cannot show.
std::optional<std::string> ConsoleFilePath(std::string_view name) {
    // A leading slash or a colon would name a root or a drive instead of something below the work
    // path.
    if (name.empty() || name.front() == '\\' || name.front() == '/' ||
        name.find(':') != std::string_view::npos)
        return std::nullopt;
    // A zero byte would end the name early for calls that take C strings, so the file opened could
    // differ from the one tested.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    // Walks the parts between slashes of either kind. Only a whole part of ".." is refused:
    // "a/../b" fails, while "a..b" passes. The bound includes the size itself so that the empty
    // part after a closing slash ends the loop normally.
    while (start <= name.size()) {
        const size_t end = name.find_first_of("\\/", start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "..") return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Symbolic links are followed to where they lead: that must still be the work folder.
    const std::string path = GetGameFlow().GetWorkPath() + std::string(name);
    namespace fs = std::filesystem;
    std::error_code error;
    // The work folder is resolved too, so that both sides of the comparison below have their links
    // followed.
    const fs::path work =
        fs::weakly_canonical(fs::absolute(platform::ResolvePath(GetGameFlow().GetWorkPath())), error);
    fs::path target = fs::absolute(platform::ResolvePath(path), error);
    // A link whose target does not exist yet would be written through: it is resolved by hand.
    for (int links = 0; !error && links < 40; ++links) {
        // Kept apart from the outer error code: a file that does not exist yet is normal for a
        // command that writes, and must not count as a failure.
        std::error_code missing;
        if (!fs::is_symlink(fs::symlink_status(target, missing))) break;
        // A relative link is joined to the folder that holds it, while an absolute one replaces
        // the path, as the path operator does by itself.
        target = target.parent_path() / fs::read_symlink(target, error);
    }
    if (!error) target = fs::weakly_canonical(target, error);
    // Compares whole path parts, not characters. With "/game" as the work folder, "/game/a.txt"
    // runs through all its parts and is accepted, while "/game2/a.txt" differs at the second part
    // and is refused.
    const auto [workEnd, targetAt] = std::mismatch(work.begin(), work.end(), target.begin(), target.end());
    if (error || workEnd != work.end()) {
        WarningPrint("The console refuses \"%s\": it leads to \"%s\", outside the work folder \"%s\".\n",
                     platform::ResolvePath(path).c_str(), target.c_str(), work.c_str());
        return std::nullopt;
    }
    // Callers get the path as composed, not the resolved target, so they still have to resolve it
    // where they need the real name.
    return path;
}

// Puts a space before each argument and nothing after the last. For the line "@Foo 1 2" the text
// is "Foo", and the result is "WorldScript(Foo 1 2)".
std::string ComposeConsoleScript(std::string_view text, const CStringArray& arguments,
                                 std::string_view prefix, std::string_view suffix) {
    std::string script(prefix);
    script += text;
    for (const std::string& word : arguments) {
        script += ' ';
        script += word;
    }
    script += suffix;
    return script;
}

// Prints nothing on success; a script that fails answers with its error text.
void RunConsoleScript(std::string_view text, const CStringArray& arguments, std::string_view prefix,
                      std::string_view suffix) {
    CScriptError error;
    if (!GetGameFlow().RunScriptText(ComposeConsoleScript(text, arguments, prefix, suffix), 1, &error))
        Reply("Script error: " + error.Text);
}

// Works through fixed stages: script marks, quit, open commands, the unlock word, then privileged
// commands. A line without words does nothing, so blank lines in an "exec" file are harmless.
void RunConsoleLine(CInterface3D& ui, std::string_view line) {
    CStringArray words;
    SplitCommandLine(line, words);
    if (words.empty()) return;
    std::string command = std::move(words.front());
    // Leaves only the arguments, so that arguments[0] in a handler is the first word after the
    // command.
    words.erase(words.begin());

    // The text put around a script line, by its first character. "$name" becomes "WorldScript(
    // ConsoleString( name ))". This stage stands before the lower-casing so that script text keeps
    // its capitals.
    static constexpr std::pair<char, std::pair<const char*, const char*>> kScriptLines[] = {
        {'@', {"WorldScript(", ")"}},
        {'$', {"WorldScript( ConsoleString( ", " ))"}},
        {'#', {"WorldScript( ConsoleFloat( ", " ))"}},
    };
    for (const auto& [mark, wrap] : kScriptLines) {
        if (command.front() != mark) continue;
        // On a locked console or in a network game the line is dropped without a reply. The return
        // below applies either way, so a marked line is never looked up as a command.
        if (g_consoleUnlocked && !GetGameFlow().IsNetworkGame())
            RunConsoleScript(std::string_view(command).substr(1), words, wrap.first, wrap.second);
        return;
    }

    command = LowerAZ(command);
    // Arguments are lower-cased as well, so file, player, hero and variable names reach the
    // handlers in lower case.
    for (std::string& word : words) word = LowerAZ(word);
    // Tested before the tables, so quitting works on a locked console and in a network game.
    if (command == "quit" || command == "exit") {
        RequestQuit(0);
        return;
    }
    const STables& tables = Tables();
    if (const auto found = tables.open.find(command); found != tables.open.end())
        return found->second(ui, words);
    if (!g_consoleUnlocked) {
        // On a locked console each word that is no open command is tried as the unlock word. A
        // privileged name such as "give" gets the same answer as a misspelt one.
        if (!IsUnlockWord(command)) return Reply("Unknown command");
        // The word only unlocks; it is not looked up as a command afterwards, and the next line is
        // the first that can use the privileged table.
        g_consoleUnlocked = true;
        return Reply("Activated!");
    }
    const auto found = tables.privileged.find(command);
    if (found == tables.privileged.end()) return Reply("Unknown command");
    // In a network game a known privileged command is ignored without a reply. The test comes
    // before the call only, so "join" and "server" can still start such a game from outside one.
    if (!GetGameFlow().IsNetworkGame()) found->second(ui, words);
}
