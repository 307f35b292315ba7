// Writes the starting seeds of every fuzz target through the project's own writers:
//   make_fuzz_seeds <folder>   makes <folder>/<target>/<seed> files.
// The committed corpora (fuzz/corpus/<target>/) were grown from these by fuzzing and
// then minimised; run this again only to start a corpus afresh.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/AIMap.h"
#include "ai/AlarmState.h"
#include "ai/AttackOptions.h"
#include "ai/Motivation.h"
#include "ai/MoveCommand.h"
#include "ai/UnitLogic.h"
#include "ai/UnitMover.h"
#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "core/ByteStream.h"
#include "core/ChunkArchive.h"
#include "core/Coders.h"
#include "core/CrtRandom.h"
#include "core/LzCodec.h"
#include "core/Stream.h"
#include "core/TaggedBlock.h"
#include "core/ValueFade.h"
#include "core/VariableTable.h"
#include "core/Waypoint.h"
#include "core/WinRegistry.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Lightning.h"
#include "effects/Prints.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "game/QuestDatabase.h"
#include "game/SaveChunkFile.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellCast.h"
#include "items/SpellDatabase.h"
#include "net/DeltaCoder.h"
#include "net/GameClientLink.h"
#include "net/GameMessage.h"
#include "net/GamePackets.h"
#include "net/GameServerLink.h"
#include "net/ItemExchange.h"
#include "net/MasterServer.h"
#include "net/NetDriver.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "render/Camera.h"
#include "render/ZoneExit.h"
#include "script/Script.h"
#include "script/ScriptKeyword.h"
#include "support/AIInfoWriter.h"
#include "support/AdbWriter.h"
#include "support/AmfWriter.h"
#include "support/FigWriter.h"
#include "support/LinkNetwork.h"
#include "support/LinkTestObjects.h"
#include "support/MediaWriter.h"
#include "support/MobWriter.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/SampleWeather.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "support/UnitDatabases.h"
#include "support/WaveWriter.h"
#include "ui/ConnectScreen.h"
#include "ui/Interface3D.h"
#include "ui/KeyBindings.h"
#include "ui/SaveLoadScreen.h"
#include "units/UnitDatabase.h"
#include "units/UnitLookRegistry.h"
#include "units/UnitServer.h"
#include "world/WorldServer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set once by main from its argument before the first seed function runs, and read from then on.
// Put resolves a target's folder against it, and TaggedBlocks keeps a temporary file directly in
// it, so a seed function called before the assignment would write into the current folder.
fs::path g_root;

// Creates the target's folder on demand, so a seed function needs no set-up of its own. The file
// is opened in binary mode and truncated: a second run, or a second seed of the same name in one
// target, replaces the earlier bytes, while files with other names stay where they are.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies by iterator range, not through a C string, so zero bytes inside the data survive, then
// goes through the string form above, which does the writing.
void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
    Put(target, name, std::string(bytes.begin(), bytes.end()));
}

// Builds the form many targets read: one selector byte, then the payload. It returns a string so
// that callers can slip in a second selector with insert at index 1. For example Prefixed(1, {7,
// 8}).insert(1, 1, '\0') gives the bytes 01 00 07 08.
std::string Prefixed(uint8_t first, const Bytes& rest) {
    std::string out(1, static_cast<char>(first));
    out.append(rest.begin(), rest.end());
    return out;
}

// ---- .res archives ----

void ResArchives() {
    // Three archives of different shape: entries with and without contents, several entries whose
    // names share one hash, and one whose entry record no longer matches its data.
    CResWriter plain;
    plain.Add("Database\\units.udb", "unit table").Add("map.mp", "").Add("a.txt", "alpha beta gamma");
    Put("fuzz_res_archive", "three.res", plain.Bytes());
    // Names of equal hash share one chain.
    CResWriter chained;
    // The helper is asked for four names with a common start and end. Their hashes being equal is
    // what puts them on one chain, so replacing them with hand-written names would lose the point
    // of this seed.
    for (const std::string& name : CResWriter::CollidingNames("c:\\maps\\", ".mp", 4))
        chained.Add(name, "chained entry " + name);
    Put("fuzz_res_archive", "chained.res", chained.Bytes());
    CResWriter one;
    one.Add("b", std::string(300, 'b'));
    std::string damaged = one.Bytes();
    // The entry holds 300 bytes, but its size field is overwritten with 0xFFFFFF, which is
    // 16777215. The rest of the archive stays well formed, so a reader gets as far as this entry
    // before it meets a size that runs past the end of the file.
    PatchU32(damaged, one.EntryOffset(0) + CResWriter::kSizeField, 0xFFFFFF);
    Put("fuzz_res_archive", "damaged.res", damaged);
}

// ---- .reg files ----

void RegFiles() {
    // The first section carries one value of each typed writer used here. The later "unit" section
    // repeats the name and the key "speed" in lower case with another value, so the seed also
    // shows a reader two sections that differ only in letter case, with an empty section between
    // them.
    CRegWriter w;
    w.Section("Unit")
        .Int("Speed", 7)
        .Float("Scale", 1.5f)
        .String("Name", "Ogre")
        .IntArray("Rect", {0, 0, 8, 8})
        .FloatArray("Curve", {0.5f, -1.0f, 2.0f})
        .StringArray("Tags", {"big", "", "green"});
    w.Section("Empty");
    w.Section("unit").Int("speed", -3).String("Point", "1,2");
    Put("fuzz_reg_file", "sections.reg", w.Bytes());
    CRegWriter raw;
    // Raw takes the value's number and bytes as given instead of deriving them from a typed value,
    // so the file can hold values that the typed calls above would not write.
    raw.Section("Raw").Raw("Odd", 0x42, "xyz").Raw("Short", 0, "\x01");
    Put("fuzz_reg_file", "raw.reg", raw.Bytes());
}

// ---- chunk archives ----

class CSeedRecord : public CRefObject {
public:
    // Writes the four members under ids 1 to 4 inside the object's own record. The reference under
    // id 3 is what leads the archive from one record to the next, so the object graph built in
    // ChunkArchives is reached through this method.
    void Serialize(CChunkArchive& archive) override {
        archive.Serialize(1, m_value);
        archive.SerializeStdString(2, m_name);
        archive.WriteObjectRef(3, m_other);
        // The stream is a local built afresh on each call, from the six letters without the
        // literal's closing zero.
        CMemoryStream stream(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("stream"), 6));
        archive.SerializeMemoryStream(4, stream);
    }
    int32_t m_value = 0;
    std::string m_name;
    // A plain pointer that holds no reference: the record neither retains nor releases it, so
    // whoever sets it must keep the other record alive until the archive has been closed.
    CRefObject* m_other = nullptr;
};

// Builds one archive with the structures its reader has to cope with: objects that refer to each
// other, repeated and nested chunks, a raw stream and a longer string. A second archive is opened
// and closed with nothing written between.
void ChunkArchives() {
    CChunkArchive::RegisterClass(1, []() -> CRefObject* { return new CSeedRecord; });
    CSeedRecord first, second;
    // The records live on the stack, so each takes a reference of its own that is not given back.
    // A matched retain and release by the archive then cannot bring a count to zero and delete an
    // object that was not allocated with new.
    first.AddRef();
    second.AddRef();
    first.m_value = 11;
    first.m_name = "first";
    first.m_other = &second;
    second.m_value = 22;
    second.m_name = "second";
    // Closes a ring: first refers to second and second back to first. Following references without
    // remembering the objects already met would not end, so this seed carries the case of a
    // reference to an object that has been seen before.
    second.m_other = &first;

    CChunkArchive archive;
    CMemoryStream stream;
    archive.Open(stream, false, 3);
    int32_t value = 5;
    archive.Serialize(1, value);
    std::string text = "top level text";
    archive.SerializeCString(2, text);
    archive.WriteObjectRef(3, &first);
    for (int i = 0; i < 3; ++i) {
        // The three turns write sibling chunks with the same id 4, told apart by the number and
        // name inside. Each holds a nested chunk 5 that refers to the one shared record, so the
        // same object is referenced from several depths.
        archive.EnterChunk(4);
        archive.Serialize(1, i);
        std::string name = "child " + std::to_string(i);
        archive.SerializeCString(2, name);
        archive.EnterChunk(5);
        archive.WriteObjectRef(3, &second);
        // The first call ends chunk 5, the second chunk 4. The calls must match EnterChunk one for
        // one, or the following siblings would end up nested inside this one.
        archive.LeaveChunk();
        archive.LeaveChunk();
    }
    CMemoryStream blob(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("blob bytes"), 10));
    archive.SerializeMemoryStream(9, blob);
    std::string big(200, 'x');
    // Id 6 is written after id 9, so the ids at the top level do not rise in file order.
    archive.SerializeCString(6, big);
    // The stream is read only after Close has been given it, here and for the empty archive below.
    // Taking the bytes earlier would risk an archive that is not finished.
    archive.Close(stream);
    Put("fuzz_chunk_archive", "objects.chk", stream.ToVector());

    CChunkArchive empty;
    CMemoryStream emptyStream;
    empty.Open(emptyStream, false, 1);
    empty.Close(emptyStream);
    Put("fuzz_chunk_archive", "empty.chk", emptyStream.ToVector());
}

// ---- tagged-block files ----

void TaggedBlocks() {
    // The block writer works on a named file, so the seed is made on disk and read back. The file
    // lies directly in the root folder, which nothing here creates: it is there because main has
    // already run functions whose Put made their target folders under it.
    const fs::path path = g_root / "blocks.tmp";
    {
        // The inner scope closes and destroys the writer before the file is opened again below, so
        // the bytes read back are complete.
        CTaggedBlockFile file;
        file.Open(path.string(), "w+b");
        file.BeginBlock(0x31415926);
        // The walker reads a field by its id modulo 14; 12 and 13 are child blocks.
        file.WriteByteField(0, 200);
        file.WriteShortField(1, 0xBEEF);
        file.WriteIntField(2, -123456);
        file.WriteFloatField(3, 2.5f);
        file.WriteVectorField(4, {1.0f, -2.0f, 3.5f});
        file.WriteQuaternionField(5, {0.5f, -0.5f, 0.25f, 0.75f});
        file.WriteReorderedQuaternionField(6, {0.5f, -0.5f, 0.25f, 0.75f});
        file.WriteStringField(7, "Lantern");
        file.WriteScrambledStringField(8, "secret name");
        file.WriteStringArrayField(9, {"north", "", "gate"});
        file.WriteBytesField(10, std::vector<uint8_t>{0, 1, 2, 250});
        file.WriteIntField(11, 5);
        // Child blocks are built on their parent: the file holds the child, the child the
        // grandchild. They must be ended from the inside out, as below, before the outer block
        // ends.
        CTaggedBlock child(&file);
        child.BeginBlock(12);
        // By the modulo rule above, 21 % 14 is 7, so this is read as a string just like field 7.
        // In the grandchild 16 % 14 is 2, an integer like field 2. The ids above 13 thus still
        // have to match the type that is written.
        child.WriteStringField(21, "nested");
        CTaggedBlock grandchild(&child);
        grandchild.BeginBlock(13);
        grandchild.WriteIntField(16, 9);
        grandchild.EndBlock();
        child.EndBlock();
        file.EndBlock();
        file.Close();
    }
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so the whole file is taken byte for byte,
    // zeros included.
    Put("fuzz_tagged_block", "fields.mob", std::string(std::istreambuf_iterator<char>(in), {}));
    fs::remove(path);
}

// ---- LZ blocks ----

// Bolt profile tables: a whole one, and one cut inside its third record.
void LightningProfiles() {
    Bytes table = CLightningManager::GenerateProfileTable();
    Put("fuzz_lightning_profiles", "whole.dat", table);
    // Keeps 3323 bytes: two records of 1600 and the first 123 bytes of the third, which then lacks
    // 1477. The whole table was written before this line, since resize discards the rest.
    table.resize(1600 * 2 + 123);
    Put("fuzz_lightning_profiles", "short.dat", table);
}

// Gives the target both directions, picked by the leading byte: 1 comes before data that is
// already compressed, 6 before plain text.
void LzBlocks() {
    const std::string text = "units moved units moved units moved; the gate opens, the gate opens.";
    CLzCodec codec;
    Bytes blocks;
    for (int i = 0; i < 3; ++i) {
        Bytes block;
        // Each turn starts five characters later, so the three blocks are made from 68, 63 and 58
        // bytes. One codec object compresses them in turn, and the blocks are joined with nothing
        // between them, so their order in the seed must stay the order in which they were made.
        codec.Compress(Bytes(text.begin() + i * 5, text.end()), block);
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    Put("fuzz_lz", "blocks.lz", Prefixed(1, blocks));
    Put("fuzz_lz", "round.txt", Prefixed(6, Bytes(text.begin(), text.end())));
}

// ---- core records ----

void CoreRecords() {
    // Four kinds of small record share one target, and the leading byte picks the reader. When a
    // record is added, its byte has to agree with the target's own numbering.
    CVariableTable table;
    table.Set("door_open", 1.0f);
    table.Set("guards", 4.0f);
    table.Set("o#12", 2.5f);
    CMemoryStream variables;
    table.Save(variables);
    Put("fuzz_core_records", "variables.bin", Prefixed(0, variables.ToVector()));

    CWaypointRecord record;
    CWaypoint waypoint;
    waypoint.position = {1.0f, 2.0f, 3.0f};
    // Two items, of which the first keeps its default bytes and the second is filled with sevens.
    // Together with the default waypoint in the record below, the seed holds both filled and
    // untouched entries.
    waypoint.items.resize(2);
    waypoint.items[1].bytes.fill(7);
    record.waypoints = {waypoint, CWaypoint{}};
    record.flags = 0x2;
    CMemoryStream records;
    record.Save(records);
    Put("fuzz_core_records", "waypoints.bin", Prefixed(1, records.ToVector()));
    // The same bytes as the seed above, only with selector 6 in place of 1, so one saved record is
    // offered to the target in two ways.
    Put("fuzz_core_records", "waypoints-old.bin", Prefixed(6, records.ToVector()));
    CMemoryStream single;
    waypoint.Save(single);
    Put("fuzz_core_records", "waypoint.bin", Prefixed(2, single.ToVector()));

    CValueFader fader;
    fader.SetTarget(3, 1.0f, 4);
    fader.SetTarget(5, 0.0f, 1);
    fader.SetTarget(9, -2.0f, 2);
    // Three entries are given different last arguments (4, 1 and 2) and then one Tick runs before
    // the state is written, so the seed holds fades that have been stepped and not just set.
    fader.Tick();
    CMemoryStream fades;
    fader.Write(fades);
    Put("fuzz_core_records", "fades-apply.bin", Prefixed(3, fades.ToVector()));
    // 4 + 32 is 36, that is selector 4 with bit 32 set as well. The payload is the same as for
    // selector 3 above.
    Put("fuzz_core_records", "fades.bin", Prefixed(4 + 32, fades.ToVector()));
}

// ---- typed text, UTF-8 and system descriptions ----

void InputTexts() {
    // Punctuation the code page has above 0x7F, as UTF-8.
    Put("fuzz_input_text", "quotes.txt", "\u201Cquoted\u201D \u2018single\u2019 \u201Alow\u201E");
    Put("fuzz_input_text", "dashes.txt", "a\u2013b\u2014c \u2026 \u2022 \u2020\u2021 \u2030 \u2039x\u203A");
    Put("fuzz_input_text", "letters.txt",
        "\u20AC5 \u0160\u0161 \u017D\u017E \u0152\u0153 \u0178 \u0192 \u02C6\u02DC \u2122");
    Put("fuzz_input_text", "latin.txt", "caf\u00E9 \u00BFqu\u00E9? \u00AB\u00BB \u00A9\u00AE \u00B0");
    // A Chinese character, an emoji beyond the 16-bit range and a Latin letter with a macron:
    // valid UTF-8, in contrast to the malformed text that follows.
    Put("fuzz_input_text", "outside.txt", "\u4E2D \U0001F600 \u0100");
    // Each group breaks UTF-8 in another way: C0 AF and E0 80 AF are overlong forms of "/", ED A0
    // 80 encodes the surrogate U+D800, F4 90 80 80 lies just above the last code point U+10FFFF,
    // and the final C3 lacks its second byte.
    Put("fuzz_input_text", "malformed.txt", "\xC0\xAF \xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xC3");
    // This text and the two after it follow the layout of Linux's /proc/cpuinfo and /proc/meminfo:
    // a name, tabs or spaces around a colon, then the value.
    Put("fuzz_input_text", "cpuinfo.txt",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nflags\t\t: fpu vme mmx fxsr sse sse2\n");
    Put("fuzz_input_text", "meminfo.txt", "MemTotal:       16314204 kB\nMemAvailable:   12000000 kB\n");
    Put("fuzz_input_text", "features.txt", "Features\t: half thumb fastmult vfp edsp neon\n");
}

// ---- INI files ----

void IniFiles() {
    // Windows line ends, a comment, blanks around "=", both kinds of quotes, a number with an
    // exponent, a list with a word among its numbers, and a line with no "=" at all.
    Put("fuzz_ini_file", "settings.ini",
        "; settings\r\n[General Settings]\r\nWidth = 640\r\nHeight=480\r\nName=\"Zembrith\"\r\n"
        "Scale=1.5e2\r\nList=1, 2 ,-3,x\r\n\r\n[movies]\r\nStart='intro.bik'\r\nflag\r\n");
    // Plain line feeds this time. The section "a" comes back as " A " with the key b given again,
    // "[x" lacks its closing bracket, and the last line has a value but no key.
    Put("fuzz_ini_file", "unix.ini", "[a]\nb=c\n[ A ]\nb = d\n[empty]\n\n[x\nk=v\n;c=d\n=novalue\n");
}

// ---- traffic recordings ----

std::string Recording(const std::vector<std::string>& plains, bool cut) {
    // Compresses each text on its own and stores it as a sized record, using one codec for the
    // whole file in order. With cut set the last three bytes go: the final record's length then
    // promises more than the file holds, while the earlier records remain whole.
    CLzCodec codec;
    CMemoryStream file;
    for (const std::string& plain : plains) {
        Bytes block;
        codec.Compress(Bytes(plain.begin(), plain.end()), block);
        CMemoryStream record(block);
        file.WriteSizedStream(record);
    }
    Bytes bytes = file.ToVector();
    if (cut) bytes.resize(bytes.size() - 3);
    return std::string(bytes.begin(), bytes.end());
}

void Recordings() {
    Put("fuzz_playback_pipe", "three.apl",
        Recording({"update 0 units moved", "update 1 units moved units moved", "update 2 units moved"},
                  false));
    Put("fuzz_playback_pipe", "cut.apl", Recording({"first message", "second message is cut"}, true));
    std::string junk = "\x0A";
    // The length 6 is passed because the bytes begin with a zero, at which a plain literal would
    // end. Together with the 0x0A before it, seven stray bytes stand in front of a well-formed
    // record.
    junk += std::string("\x00\xFF\xFF\xFF\x7F\x01", 6);
    Put("fuzz_playback_pipe", "junk.apl", junk + Recording({"after junk"}, false));
    // A record above 30000 bytes has the four-byte size form; this one is cut short.
    CMemoryStream longForm;
    // Writes just the length, 30001, and the ten bytes below are all that follows it.
    longForm.WriteSize(30001);
    longForm.WriteBytes(Bytes(10, 0x55));
    Put("fuzz_playback_pipe", "long-size.apl", longForm.ToVector());
}

// ---- byte coder ----

void ByteCoder() {
    // The seed repeats the coder's input and its output: a byte with the symbol count, two more
    // bytes, the counted symbols and then the encoded words. For this text the count is 35. It has
    // to fit in one byte, so the text must stay below 256 characters.
    const std::string counted = "aaaaaaaabbbbccd the quick brown fox";
    CByteCoder coder;
    coder.AddSymbols(Bytes(counted.begin(), counted.end()));
    // The order is fixed: the symbols must be counted before the codes are built from them, and
    // the codes built before anything can be encoded.
    coder.BuildCodes();
    std::vector<uint32_t> words;
    coder.Encode(Bytes(counted.begin(), counted.end()), words);
    std::string seed;
    seed += static_cast<char>(counted.size());
    seed += static_cast<char>(64);
    seed += static_cast<char>(3);
    seed += counted;
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i) seed += static_cast<char>(word >> (8 * i));
    Put("fuzz_byte_coder", "coded.bin", seed);
    // The first byte is 0, so by the layout above no counted symbols follow, and the coder has no
    // counts to build on. The explicit length 7 keeps the zero bytes.
    Put("fuzz_byte_coder", "flat.bin", std::string("\x00\x08\x80\xFF\x00\x12\x34", 7));
}

// ---- zone lists ----

void MapLists() {
    // One zone carries the whole range of sections, with "#exit" given twice. The last zone is
    // named "Village" and repeats "village" with another capital, so the list also has two entries
    // that match when letter case is ignored.
    const std::string map =
        "## zone list\r\n#ostrel north\r\nNorth Lands\r\ndesc1\r\ndesc2\r\ndesc3\r\npic\r\n\r\n"
        "#zone village north game\r\n#res\r\nvillage.mpr village\r\n#maps\r\n3 7\r\n"
        "village.mp village.sec\r\n#camera\r\n## comment\r\ncam1\r\n#figure\r\nfig\r\n"
        "#weather\r\nsnow\r\n#sky\r\ncave\r\n#restrict\r\n1.5\t2.5 3.5\r\n#cage\r\n"
        "#exit\r\nforest 1\r\n#deploy\r\n1 2 3 4 90\r\n#passtime\r\n12.5\r\n#view\r\n\r\n"
        "#deployangle\r\n45\r\n#exit\r\ncave 3\r\n#remove\r\n5 6 7 8\r\n\r\n"
        "#zone forest unknown edge\r\n#weather\r\nrain\r\n#res\r\nonly-one\r\n"
        "#zone Village north brief\r\n";
    const std::string lmp = "#weather\ntornado\n#exit\nvillage\n#view\n90\n#zone arena north pvp\n"
                            "#ostrel south\nonly\ntwo";
    Put("fuzz_map_list", "map.txt", map);
    // A single zero byte parts the two texts. It is built as a one-character string because a
    // literal "\0" would add nothing when appended.
    Put("fuzz_map_list", "map-and-lmp.txt", map + std::string(1, '\0') + lmp);
    // Sections that stop short: a zone with a name and nothing else, "#ostrel" without its word,
    // "#deploy" with three numbers where the full text has five, and a last "#deploy" at the very
    // end of the file.
    Put("fuzz_map_list", "cut.txt",
        "#zone onlyname\n#ostrel\n#res\nA B\n#exit\n#deploy\n1 2 3\n#zone z o game\n#ostrel x\n#deploy\n");
}

// Text-store entries: a code-page byte, then the entry text.
void TextEntries() {
    const std::string body = "## notes\r\n#quest alpha more\r\nTitle line\r\n## c\r\nword  two\tthree\r\n"
                             "#position\r\n1 2 3\r\nbody text # tail\r\n";
    Put("fuzz_text_entry", "sections.txt", std::string(1, '\0') + body);
    // Text full of printf-style conversions, with widths, a precision, a "*" and a doubled "%", to
    // be read as an entry like the others.
    Put("fuzz_text_entry", "formats.txt", std::string(1, '\0') + "[%s] %-8s x%03d %.2f %*d %%\r\nrest#");
    // 0x81 starts a two-byte character in Shift-JIS. Here it is followed by "A", by "#", by a line
    // end and finally by nothing, so a reader that looks for "#" or line ends byte by byte meets
    // them in the place of a second byte.
    Put("fuzz_text_entry", "japanese.txt", std::string(1, '\1') + "#quest \x81\x41 \x81\x23\n\x81\nA\nab\x81");
    // The same idea with the lead byte 0xB0, placed before "#", a tab, a blank and "A".
    Put("fuzz_text_entry", "chinese.txt", std::string(1, '\2') + "\xB0\x23 \xB0\t\xB0 word\r\n#zone \xB0\x41\n");
}

// The global map's positions in "map.txt": a code-page byte, then the entry text.
void GlobalMapPositions() {
    // The exit names "gz2g" while the zone itself is written "GZ2G", so matching the two depends
    // on ignoring letter case. That zone also has no "#position", and the last quest has no lines
    // at all.
    const std::string map = "gz1g Wolves\r\n#ostrel rovire\r\nmarker\r\nring\r\nquest\r\nmap\r\nspare\r\n"
                            "#zone gz1g rovire game\r\n#figure\r\nwest\r\n#exit\r\ngz2g 1\r\n#position\r\n"
                            "-1.5 0.25 0\r\n#zone GZ2G rovire game\r\n#zone Fort rovire brief\r\n#position\r\n"
                            "3\t4\r\n#quest wolves\r\n1 2 3\r\n8 16\r\n#quest Bears\r\n";
    Put("fuzz_global_map_positions", "map.txt", std::string(1, '\0') + map);
    // Numbers a careless parser trips over: a word, 1e999, which is beyond the range of a double,
    // "nan", -1e40, which is beyond the range of a float, a leading plus sign and a hexadecimal
    // form.
    Put("fuzz_global_map_positions", "odd-numbers.txt",
        std::string(1, '\0') + "odd\n#zone odd r game\n#position\nabc 1e999 nan\n#quest odd\n-1e40 +7 0x10\n");
    // Here 0x41 and 0x5A, the codes of "A" and "Z", stand as the second bytes of two-byte
    // characters, where folding their case would make another character. The zone name differs
    // from the first line only in the case of the real letter after it.
    Put("fuzz_global_map_positions", "japanese.txt",
        std::string(1, '\1') + "\x81\x41Z\n#zone \x81\x41z r game\n#position\n1 2 3\n#quest \x81\x5A\n4 5");
}

// ---- zone maps and sectors ----

void TerrainMaps() {
    CTerrainMapWriter plain;
    Put("fuzz_terrain_map", "header-only.mp", plain.Bytes());
    Put("fuzz_terrain_map", "sample.mp", SampleZoneMap().Bytes());
    CTerrainMapWriter odd = SampleZoneMap();
    // The odd map starts from the sample and replaces single fields: kinds that include -1 and
    // values above 15, an animated entry with a zero, another tile size and a layer count of 0.
    // The sample's remaining parts stay, so the file is otherwise well formed.
    odd.tileKinds = {0, 16, -1, 0x23, 15};
    odd.animatedTiles = {{1, 2}, {9, 3}, {4, 0}};
    odd.tileSize = 24;
    odd.layerCount = 0;
    Put("fuzz_terrain_map", "odd-kinds.mp", odd.Bytes());
}

void TerrainSectors() {
    Put("fuzz_terrain_sector", "flat.sec", CTerrainSectorWriter().Heights(0, 1000).LowerTiles(2, 1).Bytes());
    Put("fuzz_terrain_sector", "lake.sec", SampleZoneSector(1, 1).Bytes());
    CTerrainSectorWriter tiles(2);
    tiles.UpperTile(3, 1, 0).LowerTileWord(7, 0xFFFF).LowerTile(9, 4 + 9, 3);
    Put("fuzz_terrain_sector", "upper-tiles-only.sec", tiles.Bytes());
    CTerrainSectorWriter mixed(3);
    // For columns and rows up to 32 the largest height is 97 * 32 + 389 * 32 = 15552, so the cast
    // to 16 bits loses nothing. The two factors make neighbouring heights differ in both
    // directions.
    mixed.Heights(0, [](int c, int r) { return static_cast<uint16_t>(97 * c + 389 * r); }).Heights(1, 20000);
    for (int i = 0; i < 33; ++i)
        mixed.Displace(i, 32 - i, static_cast<int8_t>(126 - 7 * i), static_cast<int8_t>(5 * i - 80));
    for (int t = 0; t < 256; t += 3)
        mixed.UpperTile(t, t % 6, static_cast<uint16_t>(t % 4 == 3 ? 0xFFFF : t % 4));
    mixed.LowerTile(0, 1).LowerTile(255, 9, 2);
    Put("fuzz_terrain_sector", "mixed.sec", mixed.Bytes());
}

// ---- camera paths and saved camera states ----

void AIMaps() {
    const std::string sector = SampleZoneSector(1, 1).Bytes();
    // The single character is prepended, zero included, and picks the reader: 0 for a map, 1 for a
    // sector, 2 for tile descriptions. It has to stay a character constant, since a string literal
    // "\0" would add nothing.
    Put("fuzz_ai_map", "map.bin", '\0' + AITestMap(1, 1).Bytes());
    Put("fuzz_ai_map", "large-map.bin", '\0' + AITestMap(2, 2).Bytes());
    Put("fuzz_ai_map", "lake-sector.bin", '\1' + sector);
    CTerrainSectorWriter tiles(2);
    tiles.Heights(0, 9000).LowerTiles(40).UpperTile(7, 3, 0xFFFF);
    Put("fuzz_ai_map", "upper-tiles.bin", '\1' + tiles.Bytes());
    Put("fuzz_ai_map", "tile-desc.bin", '\2' + SampleAIInfo().TileDescBytes());
    CAIInfoWriter odd;
    // Departs from the sample with a zero step value and a section "99" that holds a setting
    // without the tile's other entries.
    odd.Tile(3, "Bog", 40, 300).Int("StepLook", 0);
    odd.Section("99").Int("CostMul", 5);
    Put("fuzz_ai_map", "odd-tile-desc.bin", '\2' + odd.TileDescBytes());
}

void AIGraphs() {
    CAIMap map;
    // The vector has to hold width times height cells: 128 * 64 is 8192, each with the same value
    // 100.
    map.SetCells(128, 64, std::vector<uint16_t>(128 * 64, 100), 10.0f);
    CMemoryByteStream empty;
    // Saved before Build runs, which gives the image of a search with no graph yet. Moving this
    // below the call to Build would make both seeds alike.
    map.GetPathSearch().Save(empty);
    const auto text = [](const CMemoryByteStream& stream) {
        const std::span<const uint8_t> data = stream.GetData();
        return std::string(data.begin(), data.end());
    };
    Put("fuzz_ai_graph", "unbuilt.grp", text(empty));
    map.GetPathSearch().Build();
    CMemoryByteStream built;
    map.GetPathSearch().Save(built);
    Put("fuzz_ai_graph", "built.grp", text(built));
}

void CameraFiles() {
    std::string path;
    // Used by the middle two records, so the path goes from the default orientation to a turned
    // one and back.
    const CQuaternion turned = CQuaternion::AxisAngle({0, 0, 1}, 1.5f);
    const CCameraPathRecord records[] = {{5000, 0, {10, 20, 30}, {}},
                                         {5010, 0, {12, 22, 31}, turned},
                                         {5010, 0, {14, 20, 32}, turned},
                                         {5030, 0, {0, 0, 5}, {}}};
    for (const CCameraPathRecord& record : records) {
        uint8_t bytes[CCameraPathRecord::kSize];
        // Each record goes through the project's own writer into kSize bytes, so the file does not
        // depend on how the compiler lays out the structure in memory.
        WriteCameraPathRecord(record, bytes);
        path.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    Put("fuzz_camera_files", "four-keys.cam", path);
    Put("fuzz_camera_files", "two-keys-and-tail.cam", path.substr(0, 100));

    CCamera camera;
    camera.SetCarrierKey(42);
    camera.SetDirectionAngle(0.6f);
    camera.SetFlags(CCamera::kFlagFirstPerson | CCamera::kFlagBriefing);
    CMemoryStream state;
    camera.Save(state);
    const Bytes saved = state.ToVector();
    Put("fuzz_camera_files", "state.bin", saved);
    // The older form: all eight shortcut slots.
    Bytes older(saved.begin(), saved.begin() + 112);
    // The part from byte 112 on is appended twice after the common start, which doubles the slots
    // in the file. The offset 112 has to follow the camera's saved layout: were a field added
    // before the slots, this would repeat the wrong bytes.
    older.insert(older.end(), saved.begin() + 112, saved.end());
    older.insert(older.end(), saved.begin() + 112, saved.end());
    Put("fuzz_camera_files", "state-eight-slots.bin", older);
}

// ---- link datagrams: records {selector, length, bytes} (see fuzz_link.cpp) ----

std::string LinkRecord(uint8_t selector, const Bytes& datagram) {
    // Gives one record: the selector, the datagram's length and its bytes. The length takes a
    // single byte, so a datagram must not be longer than 255 bytes; a longer one would be
    // announced too short and its tail read as further records.
    std::string out{static_cast<char>(selector), static_cast<char>(datagram.size())};
    out.append(datagram.begin(), datagram.end());
    return out;
}

// Makes the five-byte start shared by several datagrams: the kind, then the value from its low
// byte up. LinkU32(kind, 77) is the kind followed by 4D 00 00 00.
Bytes LinkU32(uint8_t kind, uint32_t value) {
    Bytes bytes{kind};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

void LinkDatagrams() {
    // Sequences near the ones the connected peers use (they start at the tick count 1000).
    const Bytes toServer = MakeUpdate(1100, 0, "abc", 1, [](CByteCursor& c) {
        PutEntry(c, true, kTestKind, 5);
        PutTestBody(c, 42, "five");
    });
    Put("fuzz_link", "update-to-server.bin", LinkRecord(0, toServer));
    const Bytes toClient = MakeUpdate(1100, 0, "", 3, [](CByteCursor& c) {
        PutEntry(c, true, kRefKind, 1);
        PutEntry(c, false, kTestKind, 9);
        PutEntry(c, true, kTestKind, 9);
        PutTestBody(c, 9, "nine");
        PutEntry(c, false, kTestKind, 2);
    });
    Put("fuzz_link", "update-to-client.bin",
        LinkRecord(1, toClient) + LinkRecord(1, MakeUpdate(1090, 0, "", 1, [](CByteCursor& c) {
                                                 PutEntry(c, true, kTestKind, 9);
                                                 PutTestBody(c, 1, "old");
                                             })));
    Bytes login = LinkU32(kLinkLogin, 0);
    // Adds nine bytes to the five of LinkU32, fourteen in all. Read from the low byte up, the
    // first two groups are 0x11223344 and 0x30D4, and a single "p" ends the login.
    for (uint8_t b : Bytes{0x44, 0x33, 0x22, 0x11, 0xD4, 0x30, 0x00, 0x00, 'p'}) login.push_back(b);
    Put("fuzz_link", "stranger-login.bin",
        LinkRecord(2, login) + LinkRecord(2, login) + LinkRecord(2, MakeUpdate(5, 0, "hello", 0)));
    // A run through the kinds of datagram the link knows, in both directions. Among them are a
    // rejection with an extra byte after its number, a datagram of the single byte 2 and one with
    // no bytes at all.
    Put("fuzz_link", "kinds.bin",
        LinkRecord(0, LinkU32(kLinkGetInfo, 0)) + LinkRecord(1, LinkU32(kLinkAccepted, 0)) +
            LinkRecord(1,
                       [] {
                           Bytes b = LinkU32(kLinkRejected, 0);
                           b.push_back(3);
                           return b;
                       }()) +
            LinkRecord(0, {kLinkMaster, 1, 2}) + LinkRecord(1, LinkU32(kLinkInfo, 0)) + LinkRecord(0, {2}) +
            LinkRecord(0, {}) + LinkRecord(0, LinkU32(kLinkDisconnect, 77)));
    // Four bytes in all: selector 3 twice, each with 250 after it. No 250 bytes follow, so with
    // this selector the second byte is not the length of a datagram. The cast is needed because
    // 250 may not fit a plain char inside braces.
    Put("fuzz_link", "silence.bin", std::string{3, static_cast<char>(250), 3, static_cast<char>(250)});
}

// ---- game link datagrams (see fuzz_game_link.cpp) ----

// Plays the fuzz target's session and records what the links send each other after
// its opening: an input alternates datagrams to the server and to the client, cut at
// 0xFE bytes, so datagrams holding that byte are left out.
void GameLinkDatagrams() {
    const CNetAddress server = CNetAddress::FromOctets(127, 0, 0, 1, 8888);
    const CNetAddress client = CNetAddress::FromOctets(10, 0, 0, 2, 5000);
    platform::CManualClock clock(1000);
    // The links read their time from the clock installed here, and CrtSrand below fixes the random
    // numbers, so a rerun plays the same session. The clock is declared first and so outlives the
    // links and the network.
    platform::CScopedClock installed(clock);
    CrtSrand(1);
    CLinkNetwork network(5);
    CCountedPtr<CGameServerLink> serverLink(new CGameServerLink(0, network.CreateEndpoint(server)));
    CCountedPtr<CGameClientLink> clientLink(new CGameClientLink(network.CreateEndpoint(client)));
    clientLink->GetJoinPacket()->name = "Guest";
    clientLink->Connect(server, std::span<const uint8_t>{});
    // One step of the session: 0.05 seconds pass on the network, then the server handles what has
    // arrived, then the client. The forty steps that follow make up two seconds in which the
    // connection can be set up.
    auto step = [&] {
        network.Advance(0.05);
        serverLink->Poll(0.05f);
        clientLink->Poll(0.05f);
    };
    for (int i = 0; i < 40; ++i) step();
    clientLink->SendChat("hi");
    network.SetLogging(true);
    // What was sent so far lies below these two indices and is left out of the seed, since the
    // target goes through that opening itself. The indices must be taken before the next steps
    // run.
    const size_t toServerStart = network.SentTo(server).size();
    const size_t toClientStart = network.SentTo(client).size();
    serverLink->SetZone("z01", "First zone");
    serverLink->AddPlayer("Host", 7, true);
    serverLink->SetVariable("q.door", 2);
    clientLink->SendPlayerCommand(CGameServerLink::kCommandKickName, "Gu");
    clientLink->GetJoinPacket()->state = CJoinPacket::kJoinInZone;
    clientLink->GetJoinPacket()->heroKey = 7;
    // The packet's fields were changed directly just above, which the link cannot notice by
    // itself. Raising the version marks the packet as changed, so it has to come after the
    // assignments.
    clientLink->GetJoinPacket()->RaiseVersion();
    for (int i = 0; i < 10; ++i) step();
    // A datagram that holds 0xFE would be cut in two by the target, and from there on the pieces
    // would go to the wrong sides. Such datagrams are dropped whole, as the input has no way to
    // escape the byte.
    auto usable = [](const Bytes& datagram) {
        return std::find(datagram.begin(), datagram.end(), uint8_t{0xFE}) == datagram.end();
    };
    std::vector<Bytes> toServer;
    std::vector<Bytes> toClient;
    for (size_t i = toServerStart; i < network.SentTo(server).size(); ++i)
        if (usable(network.SentTo(server)[i])) toServer.push_back(network.SentTo(server)[i]);
    for (size_t i = toClientStart; i < network.SentTo(client).size(); ++i)
        if (usable(network.SentTo(client)[i])) toClient.push_back(network.SentTo(client)[i]);
    std::string session;
    // Joins up to six rounds as server piece, FE, client piece, FE, next server piece and so on.
    // When one side has run out, its piece is empty but the separators stay, so the other side's
    // datagrams keep their places.
    for (size_t i = 0; i < std::max(toServer.size(), toClient.size()) && i < 6; ++i) {
        if (i > 0) session += '\xFE';
        if (i < toServer.size()) session.append(toServer[i].begin(), toServer[i].end());
        session += '\xFE';
        if (i < toClient.size()) session.append(toClient[i].begin(), toClient[i].end());
    }
    Put("fuzz_game_link", "session.bin", session);
    // The largest single datagrams each way carry the most packets.
    auto largest = [](const std::vector<Bytes>& list) {
        // Finds the longest datagram, the first one if several are equally long. The test for an
        // empty list is needed because max_element then returns the end, which must not be
        // dereferenced.
        return list.empty() ? Bytes{} : *std::ranges::max_element(list, {}, &Bytes::size);
    };
    const Bytes serverBound = largest(toServer);
    const Bytes clientBound = largest(toClient);
    Put("fuzz_game_link", "to-server.bin", serverBound);
    // The leading FE ends an empty first piece, which would have gone to the server, so the
    // datagram itself goes to the client.
    Put("fuzz_game_link", "to-client.bin", "\xFE" + std::string(clientBound.begin(), clientBound.end()));
}

// ---- net driver input: frames of a u32 length and the body ----

Bytes DriverFrame(const std::string& body) {
    // Writes the body's length as four bytes from the low one up, then the body: 300 bytes are
    // announced as 2C 01 00 00.
    Bytes frame;
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

void NetDriverInputs() {
    Put("fuzz_net_driver", "one.bin", DriverFrame("hello"));
    Bytes two = DriverFrame("a");
    const Bytes second = DriverFrame(std::string(300, 'b'));
    two.insert(two.end(), second.begin(), second.end());
    Put("fuzz_net_driver", "two.bin", two);
    // A body of exactly the driver's limit. With too-long.bin below it holds both sides of that
    // border, and it follows the constant should the limit change.
    Put("fuzz_net_driver", "largest.bin", DriverFrame(std::string(CNetDriver::kMaxFrameBody, 'c')));
    Bytes cut = DriverFrame("whole");
    const Bytes partial = DriverFrame("partial frame");
    // Eight bytes of the second frame are kept: its four length bytes and "part". The length says
    // 13, so nine bytes are missing after a first frame that is whole.
    cut.insert(cut.end(), partial.begin(), partial.begin() + 8);
    Put("fuzz_net_driver", "cut.bin", cut);
    Put("fuzz_net_driver", "empty-frame.bin", DriverFrame(""));
    Bytes over = DriverFrame(std::string(4, 'd'));
    // Turns the length bytes 04 00 00 00 into FD 7F 00 00 while the body stays four bytes long.
    over[0] = 0xFD;
    over[1] = 0x7F; // 32765
    Put("fuzz_net_driver", "too-long.bin", over);
}

// ---- Master server list answers ----

Bytes MasterListAnswer(const std::vector<SMasterGameRecord>& games, size_t keep = ~size_t(0)) {
    CMemoryByteStream entries;
    uint8_t octet = 1;
    for (const SMasterGameRecord& game : games) {
        const CNetAddress address = CNetAddress::FromOctets(80, 0, 0, octet++, 8888);
        entries.Write(address.bytes.data(), address.bytes.size());
        game.Write(entries);
    }
    // The cut is made before the compression, so the block itself still unpacks and it is the list
    // inside that ends in the middle of an entry. The default of keep is the largest size_t, for
    // which min takes the whole list.
    const std::span<const uint8_t> raw = entries.GetData().first(std::min(keep, entries.GetData().size()));
    Bytes block;
    CLzCodec().Compress(raw, block);
    Bytes answer(4);
    // The total counts its own four bytes as well as the block.
    const auto total = static_cast<uint32_t>(4 + block.size());
    std::memcpy(answer.data(), &total, 4);
    answer.insert(answer.end(), block.begin(), block.end());
    return answer;
}

void MasterLists() {
    SMasterGameRecord game;
    game.masterTag = 1;
    game.masterId = 7;
    game.serverName = "Keep";
    game.questTitle = "The Quest";
    game.playerCount = 2;
    game.playerLimit = 8;
    game.passwordFlag = 1;
    game.mapGroup = 3;
    game.gameId = 0x5A425201;
    SMasterGameRecord odd = game;
    odd.serverName = "Tab\there";
    SMasterGameRecord longName = game;
    longName.serverName.assign(300, 'x');
    Put("fuzz_master_list", "two.bin", MasterListAnswer({game, odd}));
    Put("fuzz_master_list", "long-name.bin", MasterListAnswer({game, longName, game}));
    Put("fuzz_master_list", "cut-entry.bin", MasterListAnswer({game, game}, 50));
    Put("fuzz_master_list", "empty.bin", MasterListAnswer({}));
}

// The connect screen's address book: empty, with entries with and without stored
// server information, and one whose stored length runs past its bytes.
void AddressBooks() {
    CNetAddressBook book;
    book.masterTag = 0x1234ABCDu;
    Put("fuzz_addrbook", "empty.bin", addressbook::WriteBytes(book));
    CServerInfo info;
    info.serverName = "Keep";
    info.questTitle = "Quest";
    CMemoryByteStream stream;
    CByteCursor cursor;
    // The server information is written through a cursor limited to 2048 bytes. EndWrite has to
    // come before the stream's data is taken for the entry below.
    cursor.BeginWrite(stream, 2048);
    info.Write(cursor);
    cursor.EndWrite();
    const auto stored = stream.GetData();
    book.entries.push_back({CNetAddress::FromOctets(192, 168, 100, 200, 8888), {stored.begin(), stored.end()}});
    book.entries.push_back({CNetAddress::FromOctets(80, 1, 2, 3, 7000), {}});
    Bytes bytes = addressbook::WriteBytes(book);
    Put("fuzz_addrbook", "two-entries.bin", bytes);
    bytes.resize(bytes.size() - 6);
    Put("fuzz_addrbook", "cut.bin", bytes);
}

// ---- Saves: a party file, a party record and a campaign block ----

// The save screen's "info.sav" at each version the reader takes, and a wrong signature.
void SaveSlotInfos() {
    CSaveSlotRecord record;
    record.gameTime = 30.5f;
    record.ostrelKey = "rovire";
    record.zoneKey = "sample";
    record.savedAt = 1700000000u;
    record.description = "By the lake";
    const std::string newest = record.WriteInfo();
    Put("fuzz_save_info", "version-3", newest);
    // Makes an older file out of the newest one: it keeps the start and changes byte 4, the low
    // byte of the version that follows the four-byte signature. This works because the fields of
    // the older forms are the first fields of the newer.
    const auto version = [&newest](int32_t number, size_t keep) {
        std::string bytes = newest.substr(0, keep);
        bytes[4] = static_cast<char>(number);
        return bytes;
    };
    // Version 2 ends after the saved time, version 1 after the zone key.
    const size_t zoneEnd = 12 + record.ostrelKey.size() + 1 + record.zoneKey.size() + 1;
    Put("fuzz_save_info", "version-2", version(2, zoneEnd + 4));
    Put("fuzz_save_info", "version-1", version(1, zoneEnd));
    std::string wrong = newest;
    wrong[0] = 0x12;
    Put("fuzz_save_info", "wrong-signature", wrong);
}

// Makes one party and packs its record in many ways. The input of the target is a selector byte, a
// version byte and then the data, hence the repeated insert at index 1.
void SaveFiles() {
    // The shared databases must be filled before the party creates items by name, and the two
    // classes registered before records that hold them are handled.
    FillSampleSpells(GetSpellDatabase());
    FillSampleItems(GetItemDatabase());
    GetClassFactoryMap().Register(CCampTrader::kClassId, &CCampTrader::Create);
    GetClassFactoryMap().Register(CPlayerRecord::kClassId, &CPlayerRecord::Create);
    // The version byte is the distance from the oldest version, not the version itself. It is kept
    // as a string of one character so that it can be passed to insert.
    const std::string newest(1, static_cast<char>(SaveChunk::kNewestVersion - SaveChunk::kOldestVersion));
    CParty party;
    CHeroRecord* hero = party.AddHero("Hero", "Human Hero", "");
    for (const char* name : {"sword.steel [fireball{a}]", "helmet.iron"}) {
        // The reference keeps the item alive while it is handed on: the same object goes both to
        // the hero as a weapon and to the party's own list, so the record refers to one item from
        // two places.
        CObjectRef item(party.GetItemManager()->CreateItemByName(name));
        hero->AddWeapon(static_cast<CItem*>(item.Get()));
        party.AddItem(static_cast<CItem*>(item.Get()), true, true);
    }
    party.money = 300;
    party.variables.Set("gtime", 6.0f);
    CMemoryStream record;
    record.SetVersion(SaveChunk::kNewestVersion);
    party.Write(record, true);
    Put("fuzz_saves", "party-record", Prefixed(1, record.ToVector()).insert(1, newest));
    CMemoryStream file;
    WriteSaveChunkFile(file, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion, record);
    Put("fuzz_saves", "party-file", Prefixed(0, file.ToVector()).insert(1, newest));
    CMemoryStream raw;
    // An older header version followed by the record as it is, with no compression, checksum or
    // flag in between.
    raw.WriteHeader(SaveChunk::kPartyFileSignature, 100);
    raw.WriteBytes(record.Bytes());
    Put("fuzz_saves", "raw-file", Prefixed(0, raw.ToVector()).insert(1, newest));
    // The other header forms: compressed without a checksum (104), with a checksum but
    // no flag (110), stored uncompressed (flag 0), a checksum that does not match, and
    // the newest file read from a file (an odd second byte).
    std::vector<uint8_t> packed;
    CSaveCodec::Default().Compress(record.Bytes(), packed);
    const uint32_t checksum = ComputeSaveChecksum(record.Bytes());
    // Builds a file from its parts. A negative flag means that the flag byte is left out, which is
    // not the same as writing a flag of 0. The checksum is that of the uncompressed record in each
    // case, also when the body is packed.
    auto headed = [&](int32_t version, bool withChecksum, int flag, std::span<const uint8_t> body) {
        CMemoryStream out;
        out.WriteHeader(SaveChunk::kPartyFileSignature, version);
        if (withChecksum) out.WriteUInt32(checksum);
        if (flag >= 0) out.WriteUInt8(static_cast<uint8_t>(flag));
        out.WriteBytes(body);
        return Prefixed(0, out.ToVector()).insert(1, newest);
    };
    Put("fuzz_saves", "file-104", headed(104, false, -1, packed));
    Put("fuzz_saves", "file-110", headed(110, true, -1, packed));
    Put("fuzz_saves", "file-stored", headed(SaveChunk::kNewestVersion, true, 0, record.Bytes()));
    std::string damaged = Prefixed(0, file.ToVector()).insert(1, newest);
    // Two selector bytes and the eight bytes of signature and version come first, so index 10 is
    // the first byte of the checksum. Flipping one bit there leaves the packed data itself intact.
    damaged[2 + 8] ^= 0x40;
    Put("fuzz_saves", "file-bad-checksum", damaged);
    Put("fuzz_saves", "file-from-disk", Prefixed(0, file.ToVector()).insert(1, 1, '\x33'));
    CCampaignState state;
    state.ResetSinglePlayer();
    state.StorePartyById(3, party);
    state.reservedRecords.push_back({"kept", "record", {1, 2, 3}});
    // A record with empty names and no bytes, next to a filled one, so that the writer and the
    // reader both meet the shortest possible entry.
    state.reservedRecords.push_back({"", "", {}});
    CMemoryStream block;
    block.SetVersion(SaveChunk::kNewestVersion);
    state.Save(block);
    Put("fuzz_saves", "campaign-block", Prefixed(2, block.ToVector()).insert(1, newest));
}

// ---- "scenario.sav" payloads: the version byte, then the payload ----

void ScenarioPayloads() {
    CCampaignState state;
    state.ResetSinglePlayer();
    // A joined player's party and the records kept for other builds.
    CParty joined;
    joined.money = 75;
    state.StorePartyById(9, joined);
    state.reservedRecords.push_back({"kept", "record", {4, 5}});
    CCamera camera;
    camera.SetCarrierKey(12);
    // Version 70 holds the campaign state alone, 81 adds the interface's record by hand, and the
    // newest goes through the game's own payload writer. The version is set on the stream first,
    // as the writers take it from there.
    for (const int32_t version : {70, 81, SaveChunk::kNewestVersion}) {
        CMemoryStream payload;
        payload.SetVersion(version);
        if (version == SaveChunk::kNewestVersion) {
            WriteScenarioPayload(payload, state, GetInterface3D(), camera);
        } else {
            state.Save(payload);
            if (version > 70) {
                // The interface's record of versions 71 to 85: panels open, three values.
                for (uint8_t open : {1, 0, 1}) payload.WriteUInt8(open);
                for (int32_t value : {2, 0, 1}) payload.WriteInt32(value);
                CMemoryStream screens;
                screens.WriteUInt32(7);
                payload.WriteSizedStream(screens);
            }
        }
        const Bytes body = payload.ToVector();
        // The prefix is the version less the oldest one, so it has to fit in a byte and cannot go
        // below the oldest version.
        Put("fuzz_scenario", "version-" + std::to_string(version),
            Prefixed(static_cast<uint8_t>(version - SaveChunk::kOldestVersion), body));
    }
}

// ---- the interface: "config\tutorial.ini" and its record in a saved game ----

void TutorialLists() {
    Put("fuzz_tutorial_ini", "list", CInterface3D::FormatTutorialPages({{"Battle", 2}, {"Camp", -1}}));
    // Tests the line reader's tolerance: a leading tab, letters stuck to a number, a name without
    // a page, a blank line, "Camp" three times in two spellings and a last line without an end.
    Put("fuzz_tutorial_ini", "odd-lines",
        std::string("Camp 3\r\n\tMap   12x extra\nalone\n\ncamp -7\nCamp 5"));
}

// ---- the interface: formatted text (a width byte, then texts split at zero bytes) ----

void FormattedTexts() {
    // The literal is split after \x07 because C is a hexadecimal digit: written together, \x07C
    // would be read as one escape and not as the byte 07 followed by the letter. The same holds
    // for the F escapes below, whereas Q needs no split.
    const std::string colour = "\x07" "C\x40\xA0\xFF";
    // The first byte is the width, here 201. The zero byte between the two texts is added as a
    // string of one character, since a zero inside the literal would end it.
    Put("fuzz_scroll_text", "message-area", std::string(1, '\xC9') + colour + "Guard" + "\x07" "C\xE4\xD7\xA7" +
                                                " hits Bran\n" + std::string(1, '\0') + "Bran dies.\n");
    Put("fuzz_scroll_text", "briefing", std::string(1, '\xC8') + "\x07" "F2Title\n\n\x07" "F1A long road "
                                            "winds\tnorth through the pass, cut off\r by snow.\n \n" + colour +
                                            "Find the way.");
    // Unknown letters after the escape byte, a font number beyond those used above, and a colour
    // escape that breaks off after one of its three bytes.
    Put("fuzz_scroll_text", "odd-escapes", std::string(1, '\x20') + "a\x07Qb \x07" "F9c \x07" "C\x01");
}

// ---- the interface: rich text (a width byte, then the RTF) ----

void RichTexts() {
    // Raw literals are used so that the backslashes of the RTF words stand as they are. The page
    // goes through fonts, a colour table, the three alignments, a hexadecimal character, a skipped
    // group and a Unicode character with its fallback.
    Put("fuzz_rtf", "credits-page",
        std::string(1, '\xC3') +
            R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Times New Roman;}{\f1\fswiss Arial;}})"
            R"({\colortbl;\red200\green180\blue120;}\pard\qc\b\f1\fs32\cf1 Credits\b0\par)"
            R"(\pard\qr\f0\fs24 Caf\'e9\tab \i name\i0\line \ul next\ulnone\par\ql{\*\x skipped}\u8212?end})");
    Put("fuzz_rtf", "odd-words",
        std::string(1, '\x10') + R"({\rtf1\fs99999999999\zork-12 a\'z\bin4 {}}\uc3\u-3 xyz{\info b}\fs2 c)");
    Put("fuzz_rtf", "plain", std::string(1, '\x40') + "not rtf\r\nsecond line\twith a tab");
}

// ---- the interface: "config\keyboard.ini" ----

void KeyboardInis() {
    CKeyBindingArray bindings{};
    // The slots 0x148 and 0x48 hold the same value 5, so one action has two keys, and the
    // formatter has to write a line for each. The other slots start at zero through the empty
    // braces.
    bindings[0x148] = 5;
    bindings[0x48] = 5;
    bindings[0x3B] = 53;
    bindings[0x2B] = 4;
    bindings[0x153] = 58;
    Put("fuzz_keyboard_ini", "bindings", FormatKeyBindings(bindings));
    // Key names and actions in mixed case, a key with no action, extra blanks and an extra word,
    // "Q" given twice, an unknown key, a tab as separator and no line end at the close.
    Put("fuzz_keyboard_ini", "odd-lines",
        std::string(
            "f1 QUICKSAVE\r\nSPACE\n  Q   run  extra\nQ walk\nnokey pause\nA\tfollow\n\nDEL select_all"));
}

void InterfaceStates() {
    CInterface3D ui;
    ui.panelOpen = {true, false, true};
    ui.panelValue = {3, -4, 5};
    ui.currentTutorial = "Camp";
    ui.tutorialPage = 2;
    ui.lastQuestName = "bridge";
    CMemoryStream record;
    ui.SaveState(record);
    const Bytes whole = record.ToVector();
    // The record as versions 70, 85, 92, 94 and 95 hold it.
    const std::pair<int32_t, size_t> forms[] = {{70, 11}, {85, 15}, {92, 24}, {94, 28}, {95, whole.size()}};
    for (const auto& [version, length] : forms)
        Put("fuzz_interface_state", "version-" + std::to_string(version),
            Prefixed(static_cast<uint8_t>(version - SaveChunk::kOldestVersion),
                     Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))));
    // An old tutorial list of two entries, which the reader drops.
    CMemoryStream old;
    // Laid out by hand, as the present writer no longer makes this form: the panel bytes and
    // values, the count 2, a name and a number for each entry, and an empty string at the end.
    for (int i = 0; i < 3; ++i) old.WriteUInt8(0);
    for (int i = 0; i < 3; ++i) old.WriteInt32(0);
    old.WriteInt32(2);
    old.WriteCString("Map");
    old.WriteInt32(1);
    old.WriteCString("Camp");
    old.WriteInt32(4);
    old.WriteCString("");
    Put("fuzz_interface_state", "old-list",
        Prefixed(static_cast<uint8_t>(90 - SaveChunk::kOldestVersion), old.ToVector()));
}

// ---- saved script engines ----
void ScriptStates() {
    // Writes several kinds of saved engine: scripts that have already started, scripts saved
    // before their first run, and scripts that apply the language's words one by one or together
    // to objects of the target's world.
    const char* texts[] = {
        "WorldScript(Sleep(5) ConsoleString(\"x\"))",
        "GlobalVars(n:float, g:group, o:object, s:string)\n"
        "Script S(x:float, t:string)( if(IsLess(x, n)) then( n = Add(n, x) ConsoleString(t) Sleep(2) ) )\n"
        "WorldScript(n = 3 S(1, \"a\") For(o, g)( ConsoleFloat(GetObjectID(o)) ) AddRoundToArea(2, 0, 0, 5)"
        " AddRectToArea(3, 0, 0, 1, 1) s = \"t\" Sleep(4))",
        "GlobalVars(o:object, g:group)\nDeclareScript T(u:object, h:group)\n"
        "Script T( if(Any(o, h, IsAlive(o))) then( KillScript() ) if(IsInArea(1, GetX(u), 0)) then( T(u, h) "
        ") )\n"
        "WorldScript(T(GetObject(5), GroupAdd(g, UnitSee(o))) WaitSegment(3) SleepUntil(IsNight()))",
    };
    int n = 0;
    for (const char* text : texts) {
        CScript engine;
        engine.CompileText(std::string_view(text), 1);
        // These engines run before they are saved, so their state includes scripts under way, for
        // example one waiting in Sleep. The engines further down are saved straight after
        // compiling.
        engine.Run();
        CMemoryStream stream;
        engine.Save(stream);
        Put("fuzz_script_state", "engine" + std::to_string(n++), stream.ToVector());
    }

    // Every command and function of the language once, saved before it first runs, so
    // that the loaded engine's first ticks run them all. Words that wait or stop the
    // script are left out (the rest must run on within the target's few ticks), and so
    // are the loops, which take a body.
    const auto argument = [](char kind) -> std::string_view {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "F" and "f" choose the
        // same argument. A letter other than f, s or o gets the group variable.
        switch (kind | 0x20) {
        case 'f':
            return "1";
        case 's':
            return "\"a\"";
        case 'o':
            return "o";
        default:
            return "g";
        }
    };
    // Picks the variable that takes a function's result. Unlike argument it looks at capitals
    // only, since the first letter of a function signature is the kind it returns.
    const auto variable = [](char kind) -> std::string_view {
        switch (kind) {
        case 'F':
            return "n";
        case 'S':
            return "s";
        case 'O':
            return "o";
        default:
            return "g";
        }
    };
    // Writes one call as script text, one argument for each letter of the signature: a word X with
    // the letters "fo" becomes X(1, o), and with no letters X().
    const auto call = [&](std::string_view name, std::string_view kinds) {
        std::string text(name);
        text += '(';
        for (size_t i = 0; i < kinds.size(); ++i) {
            if (i) text += ", ";
            text += argument(kinds[i]);
        }
        return text + ')';
    };
    // These words would halt the script or need a body, so both passes over the keyword table skip
    // them. A new keyword that waits or ends a script belongs in this list, or the words after it
    // would not be reached.
    constexpr std::string_view kWaiting[] = {"Sleep", "SleepUntil", "WaitSegment", "KillScript", "For", "ForIf"};
    std::string every = "GlobalVars(n:float, s:string, o:object, g:group)\nWorldScript(";
    for (const CScriptKeyword& word : GetScriptKeywords()) {
        const std::string_view name = word.name;
        if (std::find(std::begin(kWaiting), std::end(kWaiting), name) != std::end(kWaiting)) continue;
        if (word.commandSignature) every += ' ' + call(name, word.commandSignature);
        // The first letter is the result's kind and the remaining letters are the arguments, hence
        // the + 1 below. A signature "Ffo" of a word X gives n = X(1, o). A word with both
        // signatures appears in both forms, and an empty signature is passed over.
        if (word.functionSignature && *word.functionSignature)
            every += std::string(" ") + std::string(variable(word.functionSignature[0])) + " = " +
                     call(name, word.functionSignature + 1);
    }
    every += ')';
    CScript engine;
    // The text is assembled from the keyword table, so a failure here means that the table and the
    // fixed variables or arguments no longer fit together.
    if (!engine.CompileText(every, 1))
        std::fprintf(stderr, "The every-word script does not compile: %s, line %d\n", engine.Error.Text.c_str(),
                     engine.Error.Line);
    CMemoryStream stream;
    engine.Save(stream);
    Put("fuzz_script_state", "every-word", stream.ToVector());

    // The words left out above, in a script of their own.
    CScript control;
    control.CompileText(
        "GlobalVars(n:float, s:string, o:object, g:group)\n"
        "Script S(x:float)( if(IsLess(x, 2)) then( For(o, g)( ConsoleFloat(1) )"
        " ForIf(o, g, IsLess(n, 1))( ConsoleFloat(2) ) s = \"c\" KillScript() ) )\n"
        "WorldScript(s = \"b\" S(1) Sleep(0) WaitSegment(0) SleepUntil(1) ConsoleString(s) KillScript())",
        1);
    CMemoryStream controlStream;
    control.Save(controlStream);
    Put("fuzz_script_state", "control-words", controlStream.ToVector());

    // The same words acting on the target's world (units 1 to 4 of sides 1 and 0,
    // lever 5, tree 6, players 0 and 1): o and g are bound first, and results go to
    // variables of their own so that later words still act on them. Each word alone
    // with o the living unit 1, then the whole list once with o each other object.
    const auto result = [](char kind) -> std::string_view {
        // Separate names for results keep o and g as they were bound. With the variables used
        // before, the first function to return an object would replace o for the words that follow
        // it.
        switch (kind) {
        case 'F':
            return "rn";
        case 'S':
            return "rs";
        case 'O':
            return "ro";
        default:
            return "rg";
        }
    };
    // Returns empty text for a word that has neither signature, which the loop below uses to skip
    // it.
    const auto wordCalls = [&](const CScriptKeyword& word) {
        std::string text;
        if (word.commandSignature) text += ' ' + call(word.name, word.commandSignature);
        if (word.functionSignature && *word.functionSignature)
            text += std::string(" ") + std::string(result(word.functionSignature[0])) + " = " +
                    call(word.name, word.functionSignature + 1);
        return text;
    };
    // Puts the same opening before each body: o becomes the object with the given key and g the
    // units of both players together. If the text does not compile, the error is printed under the
    // seed's name and no seed is written.
    const auto saveBound = [](const std::string& name, int objectKey, const std::string& body) {
        const std::string text =
            "GlobalVars(n:float, s:string, o:object, g:group, rn:float, rs:string, ro:object, rg:group)\n"
            "WorldScript(o = GetObject(" +
            std::to_string(objectKey) + ") g = GroupAdd(GetPlayerUnits(1), GetPlayerUnits(0))" + body + ")";
        CScript bound;
        if (!bound.CompileText(text, 1)) {
            std::fprintf(stderr, "The %s script does not compile: %s, line %d\n", name.c_str(),
                         bound.Error.Text.c_str(), bound.Error.Line);
            return;
        }
        CMemoryStream saved;
        bound.Save(saved);
        Put("fuzz_script_state", name, saved.ToVector());
    };
    std::string all;
    for (const CScriptKeyword& word : GetScriptKeywords()) {
        const std::string_view name = word.name;
        if (std::find(std::begin(kWaiting), std::end(kWaiting), name) != std::end(kWaiting)) continue;
        const std::string calls = wordCalls(word);
        if (calls.empty()) continue;
        // The calls are also collected, so after the loop all holds each accepted word once, in
        // table order, for the seeds that run the list on another object.
        all += calls;
        saveBound("on-unit-" + std::string(name), 1, calls);
    }
    for (const auto& [label, key] : {std::pair{"dead-unit", 2}, {"other-side", 3}, {"lever", 5}, {"tree", 6}})
        saveBound(std::string("every-word-on-") + label, key, all);
    // Loops over a group that has members, a loop that waits in its body, and a
    // running list that sleeps past the target's ticks.
    saveBound("loops-on-units", 1,
              " For(ro, g)( rn = Add(rn, HP(ro)) AttachParticleSource(1, 1) )"
              " ForIf(ro, g, IsAlive(ro))( KillUnit(ro) Sleep(1) )"
              " CreateParticleSource(1, 1, 1, 1, 1, \"Fire\")"
              " CreateRandomizedFXSource(Sub(0, 1), 1, 1, 1, 1, 1, 0, 2, 3, \"a\")"
              " CreatePointLight(1, 1, 1, 1, 5, 255, 255, 255) MovePointLight(1, 2, 2, 2, 2, 1)"
              " MoveParticleSource(1, 2, 2, 2, 1, 1) Sleep(100)");
}

// A plain game message as it travels: compressed by a fresh coder.
std::vector<uint8_t> PackGameMessage(const CMemoryStream& plain) {
    // A new codec for each call means that nothing from an earlier message influences the bytes,
    // so a message can be unpacked on its own.
    CLzCodec codec;
    CMessageStream packed;
    CompressGameMessage(codec, plain, packed);
    return packed.ToVector();
}

// Compressed game messages of both directions; the state blocks are real coder output.
void GameMessages() {
    using namespace SubPackets;
    const auto pack = PackGameMessage;
    CReplicationState state(14);
    const uint32_t record[6] = {1, 2, 3, 4, 5, 6};
    // Writes two of the fourteen slots. SelectSlot may return null when a slot is not to be
    // written in the current pass, so its answer is tested before use, and each slot that was
    // opened is closed with EndUpdate.
    auto encode = [&](float x) {
        if (CDeltaSlot* slot = state.SelectSlot(0)) {
            slot->WriteBytes(record, sizeof record);
            slot->EndUpdate();
        }
        if (CDeltaSlot* slot = state.SelectSlot(1)) {
            slot->WritePosition({x, 20, 1});
            slot->WriteHalfVector({0, 1, 0});
            slot->EndUpdate();
        }
    };
    state.BeginPack(false);
    encode(10);
    state.BuildUpdate();
    // The second pass follows the first with slot 1 marked and a new position, 11 in place of 10.
    // The two outputs taken below therefore come from real coding and not from invented bytes.
    state.MarkChanged(1);
    state.BeginPack(true);
    encode(11);
    state.BuildUpdate();

    CMemoryStream toClient;
    WritePacket(toClient, ToClient::SLoginAccepted{77});
    ToClient::SObjectCreated created;
    created.key = 5;
    created.modelName = "orc";
    created.partNames.names = {"head", "body"};
    // The creation packet takes the first output and the change and movement packets the second,
    // so each gets the state bytes of its own form.
    created.state.bytes = state.GetOutput1().ToVector();
    WritePacket(toClient, created);
    WritePacket(toClient, ToClient::SObjectChanged{5, {state.GetOutput2().ToVector()}});
    WritePacket(toClient, ToClient::SSideStatus{0, -1, {{5, 6}}, 1, {}});
    WritePacket(toClient, ToClient::SItemsGiven{10, 1, {{3, 4}}});
    WritePacket(toClient, ToClient::SWorldInfo{{std::vector<uint8_t>(130, 2)}});
    WritePacket(toClient, ToClient::SValueFades{{{{}}}});
    WritePacket(toClient, ToClient::SUnitMovement{1, 0, 1, 2, 5, 3, {state.GetOutput2().ToVector()}});
    Put("fuzz_game_message", "to-client.msg", pack(toClient));

    CMemoryStream toServer;
    WritePacket(toServer, ToServer::SLogin{{100, "Tango", "Plain blue kite", 0}});
    WritePacket(toServer, ToServer::SMoveOrder{{{5, -1}}, 1, {1, 2, 3}});
    WritePacket(toServer, ToServer::SCastOnObject{0x80000002u, 5, 6, 1});
    WritePacket(toServer, ToServer::SGoToZone{"z02", 1});
    WritePacket(toServer, ToServer::SPartyUpload{{{1, 2, 3}}});
    WritePacket(toServer, ToServer::SViewPosition{10, 20});
    Put("fuzz_game_message", "to-server.msg", pack(toServer));
    // The same packets without compression, so that mutations reach the packet fields directly and
    // are not lost in a damaged block.
    Put("fuzz_game_message", "plain-to-server.msg", toServer.ToVector());
}

void ServerLoopMessages() {
    using namespace SubPackets;
    // Unlike the messages above, these are stored uncompressed. Several packets share one stream
    // and are read one after another, so each must be written whole for the next to be found. The
    // unit keys 5, 6 and 7 have to match the objects of the target's world.
    CMemoryStream orders;
    WritePacket(orders, ToServer::SMoveOrder{{{5, 6, 7}}, 1, {10, 10, 0}});
    WritePacket(orders, ToServer::SAltMoveOrder{{{5}}, 0, {1, 2, 0}});
    WritePacket(orders, ToServer::STargetOrder{{{5, 6}}, 0, 2, 8});
    WritePacket(orders, ToServer::SCastAtPoint{1, 5, {1, 1, 0}, 0});
    WritePacket(orders, ToServer::SCastOnObject{1, 6, 7, 0});
    WritePacket(orders, ToServer::SWeaponChoice{5, 1});
    WritePacket(orders, ToServer::SGait{6, 2});
    WritePacket(orders, ToServer::SActionOnTarget{{{5, 6}}, 0, 1, 0, 7});
    WritePacket(orders, ToServer::SFollow{6, 5});
    WritePacket(orders, ToServer::SAIMode{5, 1});
    WritePacket(orders, ToServer::SViewPosition{10, 20});
    WritePacket(orders, ToServer::SPause{1});
    WritePacket(orders, ToServer::SObjectValue{5, 1});
    Put("fuzz_server_loop", "orders.msg", orders.ToVector());
    CMemoryStream states;
    WritePacket(states, ToServer::SWithdrawParty{2});
    WritePacket(states, ToServer::SPartyUpload{{{1, 2, 3}}});
    WritePacket(states, ToServer::SRedeploy{});
    WritePacket(states, ToServer::SResendAll{});
    WritePacket(states, ToServer::SBriefingDone{"done"});
    WritePacket(states, ToServer::SUseExit{0});
    Put("fuzz_server_loop", "states.msg", states.ToVector());
    // First messages of a client: a login that is accepted and then orders, one of a
    // wrong protocol version, one with an empty name, and a login sent twice.
    SLoginRecord record;
    record.name = "Ann";
    record.password = "pw";
    CMemoryStream accepted;
    WritePacket(accepted, ToServer::SLogin{record});
    // The order travels in the same message as the login, so it is handled right after the client
    // has been accepted.
    WritePacket(accepted, ToServer::SMoveOrder{{{5}}, 0, {3, 3, 0}});
    Put("fuzz_server_loop", "login.msg", accepted.ToVector());
    CMemoryStream twice;
    WritePacket(twice, ToServer::SLogin{record});
    WritePacket(twice, ToServer::SLogin{record});
    Put("fuzz_server_loop", "login-twice.msg", twice.ToVector());
    SLoginRecord old = record;
    old.version = 99;
    CMemoryStream version;
    WritePacket(version, ToServer::SLogin{old});
    Put("fuzz_server_loop", "login-version.msg", version.ToVector());
    SLoginRecord nameless = record;
    nameless.name.clear();
    CMemoryStream unnamed;
    WritePacket(unnamed, ToServer::SLogin{nameless});
    Put("fuzz_server_loop", "login-nameless.msg", unnamed.ToVector());
}

// Skill actions of units 5 and 6 on a living unit (7), the tree (8) and a corpse (9).
void SkillActionMessages() {
    using namespace SubPackets;
    CMemoryStream actions;
    WritePacket(actions, ToServer::SActionOnTarget{{{5}}, 0, 0, 0, 8});
    WritePacket(actions, ToServer::SActionOnTarget{{{6}}, 1, 1, 0, 7});
    WritePacket(actions, ToServer::SActionOnTarget{{{5, 6}}, 0, 2, 0, 7});
    WritePacket(actions, ToServer::SActionOnTarget{{{6}}, 0, 101013, 0, 9});
    // The same action 101013 as in the line above, now aimed at the living unit and not at the
    // corpse.
    WritePacket(actions, ToServer::SActionOnTarget{{{5}}, 0, 101013, 0, 7});
    Put("fuzz_server_loop", "skills.msg", actions.ToVector());
}

// ---- figures read by the client's model loader: a morph byte, then the entry ----

void ModelLoaderFigures() {
    using Layout = SFigSource::Layout;
    Put("fuzz_model_loader", "fig8", "\x15" + WriteFig(MakeFigSource(Layout::kFig8, 2, 0.5f)));
    Put("fuzz_model_loader", "fig1", "\x2A" + WriteFig(MakeFigSource(Layout::kFigSingle, 1, 0)));
    Put("fuzz_model_loader", "old", "\x3F" + WriteFig(MakeFigSource(Layout::kOld, 2, 1.0f)));
    // The zero byte is made with the count form of the constructor. Written as a literal, as in
    // the three lines above, it would be an empty string and the entry would lose its first byte.
    Put("fuzz_model_loader", "box", std::string(1, '\0') + WriteFig(MakeBoxFigSource(1.0f)));
}

// ---- Map objects: state block updates and a saved object ----
void MapObjects() {
    CMapObjectManager objects;
    objects.Create();
    auto* tree = static_cast<CMapObject*>(objects.NewInstant(CMapObjectManager::kTree));
    // The full state is packed before anything is changed. The position and the effect come
    // afterwards, and their blocks are marked, so PackChangedState has changes to write.
    tree->PackFullState();
    CTimedEffect effect;
    effect.code = 29;
    effect.scale = 16;
    effect.duration = 300;
    effect.power = 2;
    tree->AddTimedEffect(effect);
    tree->SetPosition({3, 4, 1.5f});
    tree->MarkChanged(CMapObject::kPositionBlock);
    tree->MarkChanged(CMapObject::kParamsBlock);
    tree->PackChangedState();
    // The first byte picks the kind of object and the second whether the state is a creation (0)
    // or an update (1). The same pair comes before the unit's states further down, with 2 as the
    // first byte.
    Put("fuzz_map_object", "creation.bin",
        Prefixed(0, tree->GetReplication().GetOutput1().ToVector()).insert(1, 1, '\0'));
    Put("fuzz_map_object", "update.bin",
        Prefixed(0, tree->GetReplication().GetOutput2().ToVector()).insert(1, 1, '\1'));
    tree->SetScriptName("Mill");
    tree->SetModelName("house3");
    CMemoryStream saved;
    saved.SetVersion(CMapObject::kDefaultMorphVersion);
    tree->Save(saved);
    Put("fuzz_map_object", "saved.bin", Prefixed(1, saved.ToVector()).insert(1, 1, '\1'));

    auto* unit = static_cast<CUnit*>(objects.NewInstant(CMapObjectManager::kHuman));
    unit->PackFullState();
    unit->SetName("Bran");
    unit->SetGaits(1, 3);
    unit->SetAction(5, 254, 120, 1);
    unit->GetMoveCommand().points.Append(3, 4);
    unit->GetMoveCommand().points.Append(4, 5);
    unit->GetMoveCommand().SetPath(12, 14);
    unit->SetEnemySides(0x30);
    unit->SetAIMode(3);
    // Marks the whole range of unit blocks, so the pack that follows is not limited to those the
    // setters touched. The next round changes the action and the hold mode alone and gives a much
    // smaller update.
    for (int32_t block = 0; block < CUnit::kUnitStateBlocks; ++block) unit->MarkChanged(block);
    unit->PackChangedState();
    Put("fuzz_map_object", "unit_creation.bin",
        Prefixed(2, unit->GetReplication().GetOutput1().ToVector()).insert(1, 1, '\0'));
    unit->SetAction(6, 255, 130, 0);
    unit->SetMovementHoldMode(1);
    unit->PackChangedState();
    Put("fuzz_map_object", "unit_update.bin",
        Prefixed(2, unit->GetReplication().GetOutput2().ToVector()).insert(1, 1, '\1'));
    // The objects belong to the manager, so tree and unit must not be used after this.
    objects.Destroy();
}

// ---- Units with their server part: the RPG record, the controller with positional
// and reactive motivations, behaviour records and attack options, the alarm record ----
void UnitServerParts() {
    // The database is shared by the whole program, and Units clears it when it is done, so it is
    // filled again here before a unit is made.
    FillSampleUnits(GetUnitDatabase());
    CMapObjectManager objects;
    objects.Create();
    CObjectRef hold(objects.NewInstant(CMapObjectManager::kHuman));
    auto* unit = static_cast<CUnit*>(hold.Get());
    auto* part = new CUnitServer;
    part->Create();
    // Without a manager the part goes at its last release.
    part->Orphan();
    unit->SetSpecificPart(part);
    unit->SetSide(3);
    {
        // The edit ends (and tells the senses) while the part still lives.
        auto stats = part->EditStats();
        stats->experience = 120;
        stats->utilitySkills = {2, 1, 3};
    }
    part->GetAlarm().Raise(5);
    CUnitBehaviour records[3];
    records[0].kind = CUnitBehaviour::kPatrol;
    records[0].loop = 0;
    // Two route points: the first with one look, the second with none, so the saved route has both
    // a filled and an empty list.
    records[0].route = {{{1, 2, 0}, {{{4, 5, 0}, 0.5f, 30, CRouteLook::kHold}}}, {{6, 2, 0}, {}}};
    records[1].kind = CUnitBehaviour::kGuard;
    records[1].defined = 1;
    records[1].flags = CUnitBehaviour::kStayActive;
    records[2].kind = CUnitBehaviour::kSentry;
    records[2].reactionSet = 3;
    CUnitLogic& logic = part->GetLogic();
    logic.SetBehaviours(records, 3);
    logic.GetAttackOptions().EditEnemyOptions().push_back({});
    // The controller takes over the object created here: nothing in this function deletes it.
    logic.AddMotivation(new CSentryMotivation({3, 3, 0}));
    CMemoryStream saved;
    unit->Save(saved);
    // The first byte picks the version: 8 the newest, 19 version 104, 11 version 71.
    Put("fuzz_unit_save", "server_part.bin", Prefixed(8, saved.ToVector()));
    CMemoryStream partBytes;
    part->Save(partBytes);
    Put("fuzz_unit_save", "server_part_only.bin", Prefixed(8, partBytes.ToVector()));
    // The last reference to the unit is dropped while the manager still exists. After Destroy the
    // release would reach for a manager that has already let go of its objects.
    hold.Release();
    objects.Destroy();
}

// ---- Combat: a controller holding every kind of motivation, each motivation's own
// record and attack options of every kind, for the unit-save target ----
void CombatMotivations() {
    CUnitLogic logic;
    logic.AddMotivation(new CGuardMotivation({4, 5, 0}, 3, 20));
    auto* patrol = new CPatrolMotivation;
    for (float x : {2.0f, 6.0f, 9.0f}) patrol->AddPoint({x, 3, 0});
    // GetLastPoint is the point with x = 9, the last of the three added above, so one point of the
    // patrol has a look and the others have none.
    patrol->GetLastPoint()->looks.push_back({1.5f, 0.2f, 30, 1});
    logic.AddMotivation(patrol);
    logic.AddMotivation(new CSuspectionMotivation);
    logic.AddMotivation(new CAggressionMotivation(1));
    logic.AddMotivation(new CCorpseWatcherMotivation);
    logic.AddMotivation(new CFearMotivation(true));
    CAttackOptions& options = logic.GetAttackOptions();
    CAttackOption weapon;
    weapon.value = 1.7f;
    weapon.damage = {0, 0, 6, 0, 0, 0, 0, 0};
    options.EditEnemyOptions().push_back(weapon);
    // Together the enemy and ally lists hold five options: a default kind with changed values, the
    // two area kinds, a heal and a boost. The lists of numbers at the end differ in length, and
    // what is left out is zero.
    options.EditEnemyOptions().push_back({CAttackOption::kArea, 1, 12.0f, 0, 3.0f, 2, {32767, 0, 0, 0, 20}});
    options.EditEnemyOptions().push_back({CAttackOption::kAreaOverTime, 2, 8.0f, 1, 2.0f, 3, {32767, 5}});
    options.EditAllyOptions().push_back({CAttackOption::kHeal, 3, 6.0f, 0, 0, 0, {32767}});
    options.EditAllyOptions().push_back({CAttackOption::kBoost, 4, 6.0f, 0, 0, 4, {32767}});
    CMemoryStream logicBytes;
    logic.Save(logicBytes);
    // The first byte picks the version: 8 the newest, 0 version 72.
    Put("fuzz_unit_save", "combat_controller.bin", Prefixed(8, logicBytes.ToVector()));
    CMemoryStream optionBytes;
    options.Save(optionBytes);
    Put("fuzz_unit_save", "combat_options.bin", Prefixed(8, optionBytes.ToVector()));
    const struct {
        const char* name;
        CMotivation* motivation;
    } records[] = {{"guard.bin", new CGuardMotivation({4, 5, 0}, 3, 20)},
                   {"suspection.bin", new CSuspectionMotivation},
                   {"aggression.bin", new CAggressionMotivation(1)},
                   {"fear.bin", new CFearMotivation(true)}};
    for (const auto& record : records) {
        // The reference takes the object over, so it is freed at the end of the turn. One
        // motivation is saved twice, once for each version.
        const CMotivationRef held(record.motivation);
        // Picked by the first byte: 8 the newest version, 0 version 72.
        for (auto [pick, version] : {std::pair<uint8_t, int32_t>{8, CStream::kNewestVersion}, {0, 72}}) {
            CMemoryStream bytes;
            bytes.SetVersion(version);
            held->Save(bytes);
            // A pick of 0 adds "v72_" to the name; without it the second seed would replace the
            // first.
            Put("fuzz_unit_save", std::string(pick ? "" : "v72_") + record.name, Prefixed(pick, bytes.ToVector()));
        }
    }
}

// ---- Units: the databases' images and saved units ----
void Units() {
    CUnitDatabase units;
    FillSampleUnits(units);
    Put("fuzz_unit_databases", "units.udb", units.WriteImage());
    CPerkDatabase perks;
    FillSamplePerks(perks);
    Put("fuzz_unit_databases", "perks.pdb", perks.WriteImage());

    FillSampleUnits(GetUnitDatabase());
    CMapObjectManager objects;
    objects.Create();
    auto* unit = static_cast<CUnit*>(objects.NewInstant(CMapObjectManager::kHuman));
    unit->SetName("Bram");
    unit->SetSide(4);
    unit->SetEnemySides(0x30);
    // The index is looked up in the shared database, which therefore has to be filled before this
    // line.
    unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex("Guard"));
    unit->SetVoicePrototypeByName("Hero");
    unit->GetMover().entrySpeeds = {512};
    unit->GetMover().segmentPoints.resize(2);
    CMemoryStream saved;
    unit->Save(saved);
    // The first byte picks the version: 8 the newest, 2 version 76.
    Put("fuzz_unit_save", "newest.bin", Prefixed(8, saved.ToVector()));

    // A unit's AI records: an alarm, a perception with notices and a controller.
    CAlarmState alarm;
    alarm.Raise(6);
    CMemoryStream alarmBytes;
    alarm.Save(alarmBytes);
    Put("fuzz_unit_save", "alarm.bin", Prefixed(8, alarmBytes.ToVector()));
    CUnitLogic logic;
    logic.AddMotivation(new CPlayerMotivation);
    logic.GetPerception().HearEnemyClaim(4, 30, "Unit 1 claims that player 2 are enemies! ");
    logic.GetPerception().HearCall({1, 2, 0}, 26, "");
    logic.SetAlarmDelay(75);
    CUnitBehaviour behaviour;
    behaviour.kind = CUnitBehaviour::kPlayer;
    behaviour.route.push_back({{1, 2, 0}, {CRouteLook{}}});
    logic.SetBehaviours(&behaviour, 1);
    CMemoryStream perceptionBytes;
    logic.GetPerception().Save(perceptionBytes);
    Put("fuzz_unit_save", "perception.bin", Prefixed(8, perceptionBytes.ToVector()));
    CMemoryStream logicBytes;
    logic.Save(logicBytes);
    Put("fuzz_unit_save", "controller.bin", Prefixed(8, logicBytes.ToVector()));
    CPatrolMotivation patrol;
    patrol.AddPoint({3, 4, 0});
    patrol.GetLastPoint()->looks.push_back({0.5f, 0.1f, 20, 1});
    CMemoryStream patrolBytes;
    patrol.Save(patrolBytes);
    Put("fuzz_unit_save", "patrol.bin", Prefixed(8, patrolBytes.ToVector()));
    CAttackOptions options;
    options.EditEnemyOptions().push_back({});
    options.EditAllyOptions().push_back({CAttackOption::kHeal, 2, 5.0f, 0, 1.0f, 0, {}});
    CMemoryStream optionBytes;
    options.Save(optionBytes);
    Put("fuzz_unit_save", "options.bin", Prefixed(8, optionBytes.ToVector()));
    CVisibilityMask mask;
    mask.IncludeSquare(10, 12, 2);
    // The square is included first because a mark has to lie inside the mask. The cell (11, 12) is
    // next to the centre given above.
    mask.Mark(11, 12);
    CMemoryStream maskBytes;
    mask.Save(maskBytes);
    Put("fuzz_visibility_mask", "mask.bin", maskBytes.ToVector());
    // The units go before the database that their prototype index refers to is cleared.
    objects.Destroy();
    GetUnitDatabase().Clear();
}

// ---- Zone content: the levers table, and saved levers, traps and magic traps ----
void ZoneContentKinds() {
    std::vector<CLeverRecord> levers = SampleLevers();
    // Adds a copy of the first lever and then changes its name and its count, so the record
    // differs from a sample in these two fields alone.
    levers.push_back(levers.front());
    levers.back().name = "odd";
    levers.back().count = 7;
    Put("fuzz_levers_table", "levers.ldb", BuildLeversImage(levers));

    CMapObjectManager objects;
    objects.Create();
    // Saves an object at the map's default version and puts the byte for its kind in front. The
    // version must be set before Save, which writes in the form the stream asks for.
    const auto saved = [](CMapObject& object, uint8_t kind) {
        CMemoryStream stream;
        stream.SetVersion(CMapObject::kDefaultMorphVersion);
        object.Save(stream);
        return Prefixed(kind, stream.ToVector());
    };
    auto* lever = static_cast<CLeverObject*>(objects.NewInstant(CMapObjectManager::kLever));
    CLeverSetup setup;
    setup.stateCount = 3;
    setup.state = 1;
    setup.cyclic = 1;
    lever->Setup(setup);
    lever->SetLock({8, 77, 2});
    Put("fuzz_map_object_kinds", "lever.bin", saved(*lever, 0));
    lever->PackFullState();
    lever->SetLocked(false);
    lever->PackChangedState();
    Put("fuzz_map_object_kinds", "lever-update.bin",
        Prefixed(3, lever->GetReplication().GetOutput2().ToVector()));
    auto* trap = static_cast<CTrapObject*>(objects.NewInstant(CMapObjectManager::kTrap));
    trap->Arm();
    Put("fuzz_map_object_kinds", "trap.bin", saved(*trap, 1));
    auto* magic = static_cast<CMagicTrapObject*>(objects.NewInstant(CMapObjectManager::kMagicTrap));
    CMobMagicTrapRecord record;
    record.zones = {{1, 2, 3}, {4, 5, 6}};
    record.points = {{7, 8}};
    record.interval = 0;
    magic->Setup(record);
    Put("fuzz_map_object_kinds", "magic-trap.bin", saved(*magic, 2));
    // A torch with its settings part: saved (0xF0), then its state blocks (0xF1).
    CTorchObjectSpecific part;
    auto* torch = static_cast<CTorchObject*>(objects.NewInstant(CMapObjectManager::kTorch));
    // The part lives on the stack and the torch only points to it. objects.Destroy at the end of
    // the function therefore has to run while the part still exists.
    torch->SetSpecificPart(&part);
    part.SetFlame(CTorchObjectSpecific::kMapTorchFlame, {0, 0, 1.5f}, 0.7f);
    part.SetLight({0, 0, 1.5f}, 7, {0.8f, 0.8f, 0.8f, 1});
    part.SetSound("nature\\fire\\small.wav");
    Put("fuzz_map_object_kinds", "torch.bin", saved(*torch, 0xF0));
    torch->MarkChanged(CTorchObject::kTorchBlock);
    torch->PackChangedState();
    Put("fuzz_map_object_kinds", "torch-update.bin",
        Prefixed(0xF1, torch->GetReplication().GetOutput1().ToVector()));
    objects.Destroy();
}

// ---- Zones: graph files, map-object files and a saved zone state ----
void Zones() {
    // Besides the zone files this also runs ZoneContentKinds, which main does not call itself. The
    // zone state comes last because it alone needs a running server world and files on disk.
    Put("fuzz_zone_graph", "small.grp", MakeGraphBytes(2, 3, 7));
    Put("fuzz_zone_graph", "one.grp", MakeGraphBytes(1, 1));
    CMobFileWriter mob;
    mob.script = std::string(SampleMobScript());
    mob.graph = MakeGraphBytes(1, 2, 5);
    Put("fuzz_mob_file", "plain.mob", mob.Bytes());
    // The writer is used again, so this file keeps the script set above, gains a first script and
    // scrambling and loses its graph.
    mob.firstScript = "GlobalVars(a:float)\n";
    mob.scrambled = true;
    mob.graph.clear();
    Put("fuzz_mob_file", "scrambled.mob", mob.Bytes());
    CMobFileWriter content;
    content.content = SampleMobContent();
    content.script = std::string(SampleMobScript());
    Put("fuzz_mob_file", "content.mob", content.Bytes());
    // Every record kind the object list holds besides the sample content's.
    CMobFileWriter kinds;
    CMobLightRecord lamp;
    lamp.key = 30;
    lamp.position = {4, 5, 2};
    lamp.values = {0.5f, 0.25f, 1, 6};
    lamp.enabled = 0;
    kinds.Add(lamp);
    CMobSoundRecord sound;
    sound.key = 31;
    sound.waveNames = {"nature\\wind.wav", "nature\\owl.wav"};
    sound.distances = {4, 9};
    sound.intervals = {100, 900};
    sound.ambient = 1;
    sound.keptFlag = 1;
    kinds.Add(sound);
    CMobParticleSourceRecord source;
    source.key = 32;
    source.particleKind = 3;
    source.scale = 2;
    kinds.Add(source);
    CMobTorchRecord torch;
    torch.key = 33;
    torch.creationKey = CMapObjectManager::kTorch;
    torch.modelName = "torch1";
    torch.flameSize = 0.4f;
    torch.flameOffset = {0, 0, 1.5f};
    torch.sound = "loop.wav";
    kinds.Add(torch);
    Put("fuzz_mob_file", "record-kinds.mob", kinds.Bytes());
    ZoneContentKinds();

    const fs::path folder = fs::temp_directory_path() / "zembrith_seed_zone_state";
    PrepareServerFolder(folder);
    WriteSampleServerZone(folder);
    CWorldServer world;
    // Without the sample zone there is no state to save, so the function ends here; the seeds
    // above have been written by then. The target accepts only streams that begin with
    // "sample.mob", so the save has to come from this very zone.
    if (!world.Create() || !world.NewZone("sample.mpr", "sample.mob", "sample")) return;
    CMobUnitRecord unit;
    unit.creationKey = CMapObjectManager::kMonster;
    unit.key = 20;
    unit.position = {30, 40, 0};
    world.CreateMapObject(unit);
    CMobLeverRecord lever;
    lever.creationKey = CMapObjectManager::kLever;
    lever.scriptName = "gate";
    world.CreateMapObject(lever);
    CMobLightRecord light;
    light.key = 40;
    world.CreateMapObject(light);
    world.AddValueFade(5, 1.0f, 40);
    world.SetGlobalAlarm(1, {3, 4, 0}, true);
    world.GetLootRecords().emplace_back().money = 12;
    CMemoryStream saved;
    if (world.WriteSave(saved)) Put("fuzz_zone_state", "zone.sav", saved.ToVector());
    // The world is taken down before its folder is removed, since it was loaded from the files in
    // there.
    world.Destroy();
    fs::remove_all(folder);
}

// ---- Unit rules: animation databases, RPG records and map-object server parts ----
void UnitRules() {
    Put("fuzz_animation_database", "human.adb", CAdbWriter::Human().Build());
    Put("fuzz_animation_database", "empty.adb", CAdbWriter().Sizes(0.8f, 0, 1.2f).Build());

    CUnitDatabase units;
    FillSampleUnits(units);
    CUnitStats stats;
    units.BuildHeroStats(stats, "Hero");
    CMemoryStream image;
    stats.WriteRaw(image);
    CHitInfo hit;
    hit.location = 2;
    hit.totalDamage = 40;
    Bytes record = image.ToVector();
    const auto hitBytes = hit.ToBytes();
    // The hit record follows the raw record directly, as the target takes it from the bytes after
    // the record's length. The first byte is 6: even, so a record, and 6 >> 1 is 3, the index of
    // the newest version.
    record.insert(record.end(), hitBytes.begin(), hitBytes.end());
    // Even first bytes read a record: 6 the newest version, 0 version 68.
    Put("fuzz_unit_rules", "stats.bin", Prefixed(6, record));
    CMapObjectServer part;
    part.Create();
    part.objectParams.life = part.objectParams.maxLife = 25;
    part.firstText = "lever";
    part.textList = {"one", "two"};
    CMemoryStream saved;
    part.Save(saved);
    // 7 is odd, which picks the server part, and 7 >> 1 is again 3, the newest version.
    Put("fuzz_unit_rules", "server_part.bin", Prefixed(7, saved.ToVector()));
}

// ---- replicated effects ----

void Effects() {
    CEffectManager effects;
    // The classes in the order the target picks them by its first byte.
    const int classes[] = {CEffectSound::kClassId,    CEffectAmbientSound::kClassId,
                           CEffectParticle::kClassId, CEffectPointLight::kClassId,
                           CEffectWall::kClassId,     CEffectSoundSeq::kClassId};
    for (uint8_t index = 0; index < 6; ++index) {
        // The instance belongs to the caller here, so the unique_ptr deletes it at the end of each
        // turn, before the manager itself goes.
        std::unique_ptr<CEffect> effect(static_cast<CEffect*>(effects.CreateInstant(classes[index])));
        effect->Create();
        effect->SetPosition({5, 6, 1});
        // The general steps are the same for each class, and the casts add what a class needs
        // beyond them. A cast that does not fit gives null, and its block is passed over.
        if (auto* sound = dynamic_cast<CEffectSound*>(effect.get())) {
            sound->SetSampleName("fire.wav");
            sound->m_farDistance = 30;
        }
        if (auto* sound = dynamic_cast<CEffectAmbientSound*>(effect.get()))
            sound->m_sampleNames = {"a.wav", "b.wav"};
        if (auto* sound = dynamic_cast<CEffectSoundSeq*>(effect.get())) {
            sound->m_openingName = "horn.wav";
            sound->m_sampleNames = {"drum.wav"};
        }
        if (auto* light = dynamic_cast<CEffectPointLight*>(effect.get())) light->m_radius = -8;
        if (auto* source = dynamic_cast<CEffectParticle*>(effect.get())) {
            source->m_kind = 8208;
            source->SetTarget({9, 9, 0});
        }
        if (auto* wall = dynamic_cast<CEffectWall*>(effect.get())) wall->SetWallVector({3, -1, 0});
        // Encode fills the slot whose bits are taken below, so it must follow the last change to
        // the effect.
        effect->Encode();
        const std::string name = effect->GetClassName();
        Put("fuzz_effects", name + "-update.bin",
            Prefixed(index, effect->GetDeltaSlot().GetBitsA().ToVector()).insert(1, 1, '\0'));
        CMemoryStream saved;
        effect->Save(saved);
        // Bits 1..3 as 7: the newest version.
        Put("fuzz_effects", name + "-saved.bin", Prefixed(index, saved.ToVector()).insert(1, 1, '\x0F'));
    }
}

// Missiles, lightning, the sight reveal, the tornado and the flock, at the indices the
// effects target gives them after the first six classes.
void MissileAndSightEffects() {
    CEffectManager effects;
    const int classes[] = {CEffectLightning::kClassId,   CEffectArrow::kClassId,
                           CEffectArrowFigure::kClassId, CEffectShowVisibility::kClassId,
                           CEffectTornado::kClassId,     CEffectMoshka::kClassId};
    for (uint8_t index = 0; index < 6; ++index) {
        std::unique_ptr<CEffect> effect(static_cast<CEffect*>(effects.CreateInstant(classes[index])));
        effect->Create();
        effect->SetPosition({5, 6, 1});
        if (auto* bolt = dynamic_cast<CEffectLightning*>(effect.get())) {
            bolt->SetEndpoints({5, 6, 20}, {7, 6, 0}, -2);
            bolt->SetObjects(3, 4);
            bolt->SetDemon(true);
        }
        if (auto* arrow = dynamic_cast<CEffectArrow*>(effect.get())) {
            arrow->SetTargetId(9);
            arrow->m_soundName = "fly.wav";
            arrow->m_trailKind = 8209;
            arrow->m_launcherKey = 8;
            arrow->m_fromLauncher = 1;
        }
        if (auto* figure = dynamic_cast<CEffectArrowFigure*>(effect.get())) figure->Launch(9, 8, CHitInfo{});
        if (auto* reveal = dynamic_cast<CEffectShowVisibility*>(effect.get())) {
            reveal->SetUnits(3, 4);
            // As with the visibility mask in Units, the square is included before a cell in it is
            // marked.
            reveal->EditCells().IncludeSquare(10, 10, 2);
            reveal->EditCells().Mark(10, 10);
        }
        if (auto* tornado = dynamic_cast<CEffectTornado*>(effect.get())) tornado->LaunchAt({5, 6, 0}, {17, 6, 0}, 0.12f);
        effect->Encode();
        const std::string name = effect->GetClassName();
        // Continues the numbering of Effects, giving 6 to 11. The order of the array above is part
        // of the input format: moving a class would hand its bytes to the reader of another.
        const auto pick = static_cast<uint8_t>(6 + index);
        Put("fuzz_effects", name + "-update.bin",
            Prefixed(pick, effect->GetDeltaSlot().GetBitsA().ToVector()).insert(1, 1, '\0'));
        CMemoryStream saved;
        effect->Save(saved);
        Put("fuzz_effects", name + "-saved.bin", Prefixed(pick, saved.ToVector()).insert(1, 1, '\x0F'));
    }
}

// The prints database and a save record of each print class.
void Prints() {
    const std::vector<uint8_t> image = SamplePrintsImage();
    Put("fuzz_prints", "prints-db.bin", Prefixed(0, image));
    CBloodPrint blood(4, 5, 0.5f, 1.5f, 0.9f, 600, 200, 0x10002u, 0xFF808080u, 0, 255);
    CFootPrint foot(4, 5, 0.2f, 0.4f, 1.0f, 0.6f, 300, 100, 0x1000Bu, 0.75f, 1, 2, 255);
    CFirePrint fire(4, 5, 1.5f, 1.0f, 0.5f, 1.0f, 900, 300, 255);
    const CTerrainPrint* prints[] = {&blood, &foot, &fire};
    // Index 0 was used for the database, so the prints start at 1 and the array is read at index -
    // 1.
    for (uint8_t index = 1; index <= 3; ++index) {
        CMemoryStream saved;
        prints[index - 1]->Save(saved);
        Put("fuzz_prints", "print" + std::to_string(index) + ".bin", Prefixed(index, saved.ToVector()));
    }
}

} // namespace

// ---- server messages read by a client world standing in the sample zone ----

void ClientLoopMessages() {
    using namespace SubPackets;
    CMemoryStream zone;
    CMemoryStream block;
    // The body of the zone message is laid out field by field: a number, the names of the map and
    // object files, a count of one exit with that exit, and three empty counts. The names have to
    // be those of the sample zone the client stands in.
    block.WriteInt32(12);
    block.WriteCString("sample.mpr");
    block.WriteCString("sample.mob");
    block.WriteInt32(1);
    CZoneExit exit;
    exit.x2 = exit.y2 = 8;
    exit.target = "forest";
    exit.Save(block);
    block.WriteInt32(0);
    block.WriteInt32(0);
    block.WriteInt32(0);
    zone.WriteUInt8(ToClient::SWorldInfo::kId);
    // The block is written with its length after the packet's id, by hand, because its contents
    // were not built from a payload structure.
    WriteMessageBlock(zone, block);
    Put("fuzz_client_loop", "zone.msg", zone.ToVector());

    CMemoryStream objects;
    objects.WriteUInt8(ToClient::SObjectCreated::kId);
    ToClient::SObjectCreated created;
    created.key = 900;
    created.creationKey = CMapObjectManager::kTree;
    created.modelName = "natree";
    Detail::SWriter writer{objects};
    created.VisitHead(writer);
    // The head is written without the state, and a 16-bit zero stands in the place of the state.
    // The same zero follows the other packets here whose state is empty; left out, the next
    // packet's first bytes would be taken for it.
    objects.WriteUInt16(0);
    WritePacket(objects, ToClient::SObjectChanged{702, {}});
    objects.WriteUInt16(0);
    WritePacket(objects, ToClient::SObjectRemoved{701});
    // Effect 50 is created, changed and then removed within one message, so the later packets find
    // the effect they name.
    WritePacket(objects, ToClient::SEffectCreated{50, 74, {}});
    objects.WriteUInt16(0);
    WritePacket(objects, ToClient::SEffectChanged{50, {}});
    objects.WriteUInt16(0);
    WritePacket(objects, ToClient::SEffectRemoved{50});
    Put("fuzz_client_loop", "objects.msg", objects.ToVector());

    CMemoryStream status;
    WritePacket(status, ToClient::SSideStatus{1, -1, {{701, 702}}, 2, {{700}}});
    WritePacket(status, ToClient::SWeather{1, 40});
    WritePacket(status, ToClient::SMusicTheme{"battle"});
    WritePacket(status, ToClient::SSetPartyVariable{"q..guard", 2});
    WritePacket(status, ToClient::SParty{{}});
    CMemoryStream records;
    records.WriteUInt8(0);
    records.WriteUInt8(0);
    status.WriteUInt8(ToClient::SItemSpells::kId);
    WriteMessageBlock(status, records);
    Put("fuzz_client_loop", "status.msg", status.ToVector());
}

// ---- Movement: a path command on the wire and saved, a plan and a controller ----
void Movement() {
    CMoveCommand command;
    command.SetStand({20, 20, 0}, {0, 1, 0}, 120);
    for (int16_t i = 0; i < 40; ++i)
        command.points.Append({int16_t(40 + i), int16_t(i % 9 ? 40 : 90), 512, 0});
    // Half a cell is added to the last point, (79, 40), so the end of the path lies in that cell.
    command.SetPath(79.5f, 40.5f);

    CDeltaSlot slot;
    slot.BeginUpdate(false);
    command.Write(slot);
    slot.EndUpdate();
    const auto bits = slot.GetBitsA().Bytes();
    // Copies GetSize bytes and not the whole buffer, which may be larger than what was written.
    const Bytes coded(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(slot.GetBitsA().GetSize()));
    // First byte 0: the slot reader; the second's low bit: against a baseline image.
    Put("fuzz_move_command", "slot.bin", std::string(1, '\0') + Prefixed(0, coded));
    Put("fuzz_move_command", "slot_baseline.bin", std::string(1, '\0') + Prefixed(1, coded));

    CMemoryStream savedCommand;
    command.Save(savedCommand);
    Put("fuzz_move_command", "command.sav", Prefixed(3, savedCommand.ToVector()));

    CMovePlan plan;
    plan.command = command;
    // The plan goes on where the command ends: the pending point (80, 41) follows (79, 40), and
    // the goal (81, 42) lies one cell further.
    plan.pending.Append({80, 41, 512, 0});
    plan.goalX = 81;
    plan.goalY = 42;
    plan.excludedSectors = {{3, 4}, {5, 6}};
    CMemoryStream savedPlan;
    plan.Save(savedPlan);
    Put("fuzz_move_command", "plan.sav", Prefixed(1, savedPlan.ToVector()));

    CUnitMover mover;
    mover.Begin(command);
    CMemoryStream savedMover;
    mover.Save(savedMover);
    Put("fuzz_move_command", "mover.sav", Prefixed(2, savedMover.ToVector()));
}

// Saved blocks of spells being cast: several kinds in each live phase, cast by the
// fuzz world's unit 5 at its unit 6.
void SpellCasts() {
    for (uint32_t kind : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 18u, 20u, 24u, 28u, 39u}) {
        for (int32_t phase : {0, 1, 2}) {
            CSpell spell;
            // The kind sits in the upper 16 bits of the id and the lower half is zero: kind 3
            // gives 0x30000. Twelve kinds in three phases make 36 seeds.
            spell.SetId(kind << 16);
            spell.effect.power = 20;
            spell.effect.radius = 4;
            spell.effect.duration = 12;
            spell.speed = 15;
            CObjectRef held(CSpellCast::New());
            auto* cast = static_cast<CSpellCast*>(held.Get());
            // No objects exist here, so the caster and target are null. Their keys and the phase
            // are written into the saved bytes afterwards, which ties the seed to the block's
            // layout: should its fields move, the offsets below must move too.
            cast->Start(nullptr, &spell, nullptr, {20, 20, 0}, nullptr, {26, 20, 0.3f}, 0);
            std::array<uint8_t, CSpellCast::kSavedSize> block = cast->ToBytes();
            // Caster key 5, target key 6 and the phase, little-endian.
            for (auto [offset, value] : {std::pair<size_t, int32_t>{12, 5}, {16, 6}, {32, phase}})
                for (size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(uint32_t(value) >> (8 * i));
            Put("fuzz_spell_cast", "kind" + std::to_string(kind) + "_phase" + std::to_string(phase) + ".bin",
                Bytes(block.begin(), block.end()));
        }
    }
}

// The unit looks of a zone message: none, and shared and single looks with names.
void UnitLooks() {
    // Eight zero bytes are the whole message when there is nothing to list.
    Put("fuzz_unit_looks", "none.bin", Bytes(8, 0));
    CUnitLookRegistry registry;
    CUnitLookRecord guard;
    guard.prototype = 2;
    guard.armourIds = {0x10001, -1, -1, -1, -1, -1, -1};
    guard.weaponIds = {0x20000, -1, -1, -1};
    guard.weaponSlot = 0;
    guard.morph[0] = guard.morph[1] = guard.morph[2] = 0.5f;
    registry.AddLook(guard, 10);
    // The same look is added for a second owner, which gives the shared case. The wolf below has
    // other values and names and stands alone.
    registry.AddLook(guard, 11);
    CUnitLookRecord wolf;
    wolf.prototype = 7;
    wolf.morph[2] = 0.25f;
    wolf.names = {"body", "tail"};
    registry.AddLook(wolf, 12);
    CMemoryStream stream;
    registry.Write(stream);
    Put("fuzz_unit_looks", "looks.bin", stream.ToVector());
}

// Scenes with and without the scale tag: a mesh in two groups with a child, morph keys
// and a dummy object, and the same cut short.
void Scenes() {
    for (bool tagged : {true, false}) {
        CAmfWriter writer;
        writer.scaleTag = tagged;
        writer.frameCount = 2;
        SAmfObject body = SAmfObject::Still("Body", "", 2);
        body.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        body.textures = {{0, 0}, {1, 0}, {1, 1}};
        // The first three numbers of a face index the four positions, the second three index the
        // three texture points, so the latter must stay below 3.
        body.faces = {SAmfObject::SFace{{0, 1, 2}, {0, 1, 2}}, SAmfObject::SFace{{0, 2, 3}, {1, 2, 1}}};
        body.groups = {{"skin.tm.sk", {0}}, {"cloth.um.cl", {1}}};
        // A morph key has one position for each vertex of the mesh, four here. The dummy below has
        // a single position, and so its key has one as well.
        body.morphKeys = {{1, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}};
        // A copy of the body, so the arm has the same mesh and groups. Only then are its name and
        // parent set and its morph keys removed, which gives a mesh that does not move.
        SAmfObject arm = body;
        arm.name = "Arm";
        arm.parent = "Body";
        arm.morphKeys.clear();
        SAmfObject helper = SAmfObject::Still("Helper", "Body", 2);
        helper.dummyPositions = 1;
        helper.morphKeys = {{1, {{5, 5, 5}}}};
        writer.meshes = {body, arm};
        writer.dummies = {helper};
        SAmfMaterial material;
        material.name = "skin.tm.sk";
        material.texture = "skin.bmp";
        writer.materials = {material};
        const std::string bytes = writer.Bytes();
        const std::string name = tagged ? "tagged" : "plain";
        Put("fuzz_scene_file", name + ".amf", bytes);
        // Half the file, so the end falls inside the data whatever the writer's output is.
        Put("fuzz_scene_file", name + "-cut.amf", bytes.substr(0, bytes.size() / 2));
    }
}

// Sound files: PCM and ADPCM WAV images and a short MP3; an acks.db with each kind of set.
void SoundFiles() {
    const std::vector<int16_t> tone = ToneSamples(22050, 440, 8000, 600);
    // Prefixed with no bytes gives just the selector, here a zero that survives the joining. 0
    // comes before the WAV images, 1 before the MP3.
    Put("fuzz_sound_samples", "pcm8.wav", Prefixed(0, Bytes()) + MakePcmWave(11025, 1, 8, tone));
    Put("fuzz_sound_samples", "pcm16.wav", Prefixed(0, Bytes()) + MakePcmWave(22050, 2, 16, tone));
    Put("fuzz_sound_samples", "adpcm.wav", Prefixed(0, Bytes()) + MakeImaAdpcmWave(22050, 1, 64, tone));
    Put("fuzz_sound_samples", "adpcm2.wav", Prefixed(0, Bytes()) + MakeImaAdpcmWave(22050, 2, 128, tone));
    Put("fuzz_sound_samples", "short.mp3", Prefixed(1, Bytes()) + MakeSilentMp3(3));

    CAcksDatabase acks;
    CUnitAckSet unit;
    unit.name = "Guard";
    unit.lists[3] = {CAckEntry{100, "guard\\a.wav", "Halt", "halt"}};
    unit.lists[42] = {CAckEntry{50, "guard\\b.wav", "Hello", "hello"}};
    CMaskedAckEntry masked;
    masked.sound = "guard\\c.wav";
    masked.situationMask = 0x2282;
    unit.masked = {masked};
    CAlertAckSet alert;
    alert.name = "hero";
    alert.lists[2] = {CAckEntry{100, "hero\\alert.wav", "", ""}};
    CEventAckSet event;
    event.name = "Guard";
    event.lists[0] = {CAckEntry{100, "guard\\event.wav", "", ""}};
    // The unit set is entered twice under one name, so a look-up by name meets a duplicate.
    acks.m_unitSets = {unit, unit};
    acks.m_alertSets = {alert};
    acks.m_eventSets = {event};
    Put("fuzz_acks_database", "acks.db", acks.WriteImage());
}

// A "quests.qdb" with quests (one name twice) and outcomes, and quest files with
// places, single strings and a missing section.
void Quests() {
    CQuestDatabase database;
    CQuestRecord quest;
    quest.name = "bridge";
    quest.exp = 50;
    quest.places = {1, 2, 3, 4};
    database.AddQuest(quest);
    // The same record object is changed and added again, so "well" has the experience and the
    // places of "bridge".
    quest.name = "well";
    database.AddQuest(quest);
    CBriefingRecord outcome;
    outcome.name = "bridge_1";
    outcome.giveItems = {"rope"};
    outcome.availableZones = {"zone2", "zone3"};
    database.AddBriefing(outcome);
    Put("fuzz_quests", "quests.qdb", database.WriteImage());

    CRegWriter file;
    file.Section("quest")
        .String("name", "bridge")
        .Int("exp", 150)
        .Float("zone index", 2.9f)
        .StringArray("questplaces", {"{1;2}", "3;4", "{5;6;7}"});
    file.Section("briefing receive").String("name", "bridge_1").String("give items", "rope");
    file.Section("briefing complete")
        .String("name", "bridge_3")
        .StringArray("complete quests", {"bridge", ""})
        .Float("money", 20);
    Put("fuzz_quests", "quest.reg", file.Bytes());
    const std::string bytes = file.Bytes();
    // Seven bytes are cut from the end, so the file breaks off within its last part while the
    // sections before it are whole.
    Put("fuzz_quests", "quest-cut.reg", bytes.substr(0, bytes.size() - 7));
}

void MusicStreams() {
    Put("fuzz_music_stream", "mono.mp2", MakeMp2(22050, 1, MakeTone(22050, 1, 441, 8000, 3000)));
    Put("fuzz_music_stream", "stereo.mp2", MakeMp2(44100, 2, MakeTone(44100, 2, 330, 8000, 3000)));
    Put("fuzz_music_stream", "mp3.mp3", MakeSilentMp3(3));
    CTempDir dir;
    // The movie writer takes a path, so the film is made in a temporary folder and read back. The
    // function gives each frame its colour: 0x102030 for frame 0, 0x204060 for frame 1.
    WriteMovieFile((dir / "clip.nut").string(), 16, 12, 3, 15, [](int frame) { return 0x102030u * (frame + 1); });
    Put("fuzz_movie_file", "clip.nut", ReadFileBytes(dir / "clip.nut"));
    SMovieSound sound;
    // A fifth of the rate is 0.2 seconds of sound, whatever rate the structure starts with.
    sound.samples = MakeTone(sound.rate, 1, 440, 6000, sound.rate / 5);
    WriteMovieFile((dir / "talk.nut").string(), 16, 12, 3, 15, [](int frame) { return 0x302010u * (frame + 1); },
                   &sound);
    Put("fuzz_movie_file", "talk.nut", ReadFileBytes(dir / "talk.nut"));
}

// ---- Announced files and their chunks (records of fuzz_file_chunks) ----

void FileChunkSets() {
    // An announcement record: the byte 0, a 16-bit chunk count, a 32-bit size, the name's length
    // in one byte and the name. The numbers are copied as they lie in memory, so the seeds follow
    // the byte order of the machine that writes them.
    const auto file = [](int16_t chunks, int32_t size, const std::string& name) {
        std::string out(1, '\0');
        out.append(reinterpret_cast<const char*>(&chunks), 2);
        out.append(reinterpret_cast<const char*>(&size), 4);
        out.push_back(static_cast<char>(name.size()));
        return out + name;
    };
    // A chunk record: the byte 1, the file it belongs to, a 16-bit index and 64 bytes of one
    // letter. The data always has the full 64 bytes, also where the file needs fewer in its last
    // chunk.
    const auto chunk = [](uint8_t which, int16_t index, char fill) {
        std::string out(1, '\1');
        out.push_back(static_cast<char>(which));
        out.append(reinterpret_cast<const char*>(&index), 2);
        return out + std::string(64, fill);
    };
    // 130 bytes take three chunks of 64, the last one holding just 2. They arrive as 2, 0, 0, 1,
    // and the second chunk 0 has other contents than the first, so order and repetition are both
    // covered.
    Put("fuzz_file_chunks", "out_of_order", file(3, 130, "a.mq") + chunk(0, 2, 'c') + chunk(0, 0, 'a') +
                                                chunk(0, 0, 'x') + chunk(0, 1, 'b'));
    // The first name leads out of the folder with "../". The last announcement gives one chunk for
    // 65 bytes, one byte more than a chunk holds.
    Put("fuzz_file_chunks", "refused", file(1, 10, "../a.mq") + chunk(0, 0, 'a') + file(1, 65, "b.mq"));
    Put("fuzz_file_chunks", "withdrawn", file(2, 100, "c.mq") + chunk(0, 0, 'a') + std::string("\2\0") +
                                             chunk(0, 1, 'b') + std::string("\3\0"));
}

// Money, then item packets of an exchange offer, each a u16 length and the bytes.
void ExchangeItems() {
    FillSampleDatabasesOnce();
    CParty party;
    party.Create();
    for (const char* name : {"Sword . STEEL [fireball{a}]", "scroll", "helmet.steel", "gold ring"}) {
        CItem* item = party.GetItemManager()->CreateItemByName(name);
        // A name the databases do not know gives no item and is skipped, so the number of seeds
        // follows what could be made.
        if (!item) continue;
        CObjectRef hold(item);
        party.AddItem(item, true, true);
    }
    // The amount of money, 40, as four bytes from the low one up. The seeds of single items begin
    // with four zeros, no money, and the offer collects the items behind this amount.
    std::string all = {40, 0, 0, 0};
    for (size_t i = 0; i < party.GetItemCount(); ++i) {
        CMemoryStream stream;
        WriteExchangeItem(stream, *party.GetItem(i));
        const Bytes bytes = stream.ToVector();
        // The length is split into its low and high byte, so an item packet must stay below 65536
        // bytes.
        std::string one = {static_cast<char>(bytes.size() & 0xFF), static_cast<char>(bytes.size() >> 8)};
        one.append(bytes.begin(), bytes.end());
        Put("fuzz_exchange_items", "item" + std::to_string(i), std::string(4, '\0') + one);
        all += one;
    }
    Put("fuzz_exchange_items", "offer", all);
}

// ---- one seed per client message handler, each naming the sample zone's objects ----

void ClientHandlerMessages() {
    using namespace SubPackets;
    // Keys of objects in the sample zone. The messages below also use 9999, which is none of
    // these, so handlers meet a key from this list and an unknown one, at times in the same
    // message.
    constexpr int32_t kTree = 700, kUnit = 701, kLever = 702;
    int count = 0;
    // The seeds are numbered in the order of the calls. A message added in the middle shifts the
    // names of those after it, so a run into an old folder would mix the two numberings.
    auto put = [&count](const CMemoryStream& message) {
        Put("fuzz_client_loop", "handler" + std::to_string(count++) + ".msg", message.ToVector());
    };
    auto one = [&](const auto& payload) {
        CMemoryStream message;
        WritePacket(message, payload);
        put(message);
    };
    one(ToClient::SCameraPlacement{{12, 14, 2}, 1.5f, 3});
    one(ToClient::SCameraPlacement{{4, 4, 0}, 0, 1});
    one(ToClient::SItemsGiven{25, 1, {{kTree, 9999}}});
    one(ToClient::SScreenMode{3, 40});
    one(ToClient::SScreenMode{1, 41});
    one(ToClient::SChangeZone{"forest", 1});
    one(ToClient::SGameEnded{});
    one(ToClient::SItemTaken{9999});
    one(ToClient::SObjectNotice{kUnit, 4});
    one(ToClient::SFieldValues{{{{kTree, 0.5f}, {9999, 1}}}});
    one(ToClient::SMusicTheme{"calm"});
    one(ToClient::SUnitMovement{ToClient::SUnitMovement::kNoPath, 0, 3, 4, kUnit, 1, {}});
    one(ToClient::SCameraFlight{{0, 0, 10}, {12, 14, 0}, 1});
    one(ToClient::SVersionRejected{"Another version"});
    one(ToClient::SScriptValue{0, 17});
    one(ToClient::SInterfaceCommand{"map"});
    one(ToClient::SWatchedItemValue{9999, 0.25f});
    one(ToClient::SSharedExperience{40});
    one(ToClient::SWeaponRemoved{kUnit, 0});
    one(ToClient::SAllItemsTaken{});
    one(ToClient::SUnitExperience{kUnit, 12});
    for (uint8_t kind = 0; kind <= ToClient::SHighlight::kClearAll; ++kind)
        one(ToClient::SHighlight{kind, kUnit});
    one(ToClient::SUnitEvent{kUnit});
    one(ToClient::SObjectRemoved{kLever});
    one(ToClient::SEffectRemoved{9999});
    one(ToClient::SSideStatus{1, 0, {{kUnit, kLever}}, 3, {{kTree}}});
    one(ToClient::SSideStatus{0, -1, {}, 0, {}});
    one(ToClient::SWeather{2, 300});
    one(ToClient::STimeOfDay{13.5f, 600});
    one(ToClient::SWind{{1, 0, 0}, 2});
    one(ToClient::SSetPartyVariable{"gtime", 6});
    one(ToClient::SRemovePartyVariable{"gtime"});
    one(ToClient::SCloseConnection{});
    ToClient::SValueFades fades;
    fades.fades.records.resize(2);
    for (auto& record : fades.fades.records)
        for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7);
    one(fades);

    FillSampleDatabasesOnce();
    CParty party;
    party.Create();
    party.money = 120;
    party.variables.Set("q.door", 1.0f);
    for (const char* name : {"sword.steel", "helmet.iron"}) {
        CObjectRef item(party.GetItemManager()->CreateItemByName(name));
        if (item) party.AddItem(static_cast<CItem*>(item.Get()), true, true);
    }
    for (const bool withVariables : {true, false}) {
        CMemoryStream record;
        party.Write(record, withVariables);
        const Bytes bytes = record.ToVector();
        if (withVariables)
            one(ToClient::SParty{{bytes}});
        else
            one(ToClient::SPlainParty{{bytes}});
    }
}

// ---- every sub-packet of both directions, default and filled, for the readers ----

template <class... Payloads> void WriteDefaultPayloads(CMemoryStream& stream) {
    (SubPackets::WritePacket(stream, Payloads{}), ...);
}

void AllSubPackets() {
    using namespace SubPackets;
    // The same messages are stored packed and plain: the packed form goes through the decompressor
    // first, the plain one reaches the packet readers at once.
    const auto pack = PackGameMessage;
    using namespace ToClient;
    CMemoryStream toClient;
    WriteDefaultPayloads<SLoginAccepted, SCameraPlacement, SItemsGiven, SScreenMode, SChangeZone, SGameEnded,
                         SItemTaken, SObjectNotice, SFieldValues, SMusicTheme, SCameraFlight, SVersionRejected,
                         SScriptValue, SInterfaceCommand, SWatchedItemValue, SSharedExperience, SWeaponRemoved,
                         SAllItemsTaken, SUnitExperience, SHighlight, SObjectRemoved, SUnitEvent,
                         SEffectRemoved, SSideStatus, SWeather, STimeOfDay, SWind, SValueFades, SParty,
                         SSetPartyVariable, SRemovePartyVariable, SPlainParty, SManagerInstances, SItemSpells,
                         SCloseConnection>(toClient);
    Put("fuzz_game_message", "defaults-to-client.msg", pack(toClient));
    Put("fuzz_game_message", "plain-defaults-to-client.msg", toClient.ToVector());
    CMemoryStream filled;
    WritePacket(filled, SFieldValues{{{{1, 0.5f}, {2, -1}}}});
    WritePacket(filled, SItemsGiven{5, 0, {{1, 2, 3}}});
    // Three records of sixteen zero bytes. The blocks above and below have lengths of 40 and 300,
    // on both sides of what one byte can count.
    WritePacket(filled, SValueFades{{std::vector<std::array<uint8_t, 16>>(3)}});
    WritePacket(filled, SParty{{std::vector<uint8_t>(40, 3)}});
    WritePacket(filled, SManagerInstances{{std::vector<uint8_t>(300, 1)}});
    SObjectCreated created;
    created.key = 8;
    created.partNames.names = {"a", "bb", ""};
    created.scriptName = "Mill";
    WritePacket(filled, created);
    WritePacket(filled, SEffectCreated{9, 74, {}});
    WritePacket(filled, SEffectChanged{9, {}});
    WritePacket(filled, SUnitMovement{1, 1, 2, 3, 4, 5, {}});
    Put("fuzz_game_message", "filled-to-client.msg", pack(filled));

    using namespace ToServer;
    CMemoryStream toServer;
    WriteDefaultPayloads<SLogin, SResendAll, SUseExit, SWithdrawParty, SRedeploy, SGoToZone, SBriefingDone,
                         SReady, SPause, SMoveOrder, STargetOrder, SCastAtPoint, SCastOnObject, SWeaponChoice,
                         SGait, SActionOnTarget, SRejected, SObjectValue, SFollow, SAltMoveOrder, SAIMode,
                         SViewPosition, SPartyUpload, ToServer::SCloseConnection>(toServer);
    Put("fuzz_game_message", "defaults-to-server.msg", pack(toServer));
    Put("fuzz_game_message", "plain-defaults-to-server.msg", toServer.ToVector());
}

// ---- game packet bodies: the class byte, then the body as a link writes it ----

void GamePacketBodies() {
    // Writes a packet as a link does, through a cursor limited to 4096 bytes, and puts the class
    // number in front. The number is also the seed's name, so two packets under one number would
    // overwrite each other.
    auto put = [](uint8_t kind, const CGameLinkPacket& object) {
        CMemoryByteStream stream;
        CByteCursor cursor;
        cursor.BeginWrite(stream, 4096);
        object.Write(cursor);
        cursor.EndWrite();
        const std::span<const uint8_t> body = stream.GetData();
        Put("fuzz_game_packets", "kind" + std::to_string(kind), Prefixed(kind, Bytes(body.begin(), body.end())));
    };
    CPlayerInfoPacket player;
    player.name = "Host";
    player.character = "Human Hero";
    player.heroKey = 7;
    put(1, player);
    CLogLinePacket log;
    log.number = 3;
    log.line = "Guest joined";
    put(2, log);
    CZoneInfoPacket zone;
    zone.zone = "z01";
    zone.title = "First zone";
    put(3, zone);
    // A default packet with nothing set, as for the file request below.
    put(4, COwnPlayerPacket{});
    CJoinPacket join;
    join.name = "Guest";
    join.character = "Elf";
    put(5, join);
    CChatPacket chat;
    chat.line = "hi";
    put(6, chat);
    CCommandPacket command;
    command.code = 2;
    command.text = "Gu";
    put(7, command);
    CQuestOptionPacket option;
    option.option = "bridge";
    put(8, option);
    CQuestPacket quest;
    quest.quest = "well";
    put(9, quest);
    CVariablePacket variable;
    variable.name = "q.door";
    variable.value = 2;
    variable.serial = 5;
    put(10, variable);
    CFileInfoPacket file;
    file.chunkCount = 3;
    file.size = 150;
    file.name = "z01.mp";
    put(11, file);
    CFileChunkPacket chunk;
    chunk.index = 2;
    chunk.data.fill(0x5A);
    put(12, chunk);
    put(13, CFileRequestPacket{});
    CPartyOrderPacket order;
    order.code = 1;
    order.value = 0x3F800000;
    order.item = "sword.steel";
    put(14, order);
    CExchangeOfferPacket offer;
    offer.items.resize(2);
    offer.money = 40;
    offer.accepted = 1;
    offer.offerVersion = 3;
    put(15, offer);
    CStreamPacket stream;
    stream.data.Adopt(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    put(16, stream);
    CExchangePacket exchange;
    exchange.done = 1;
    exchange.firstOfferVersion = 2;
    put(17, exchange);
    CServerInfo info;
    info.serverName = "Keep";
    info.questTitle = "The Quest";
    info.playerCount = 2;
    info.playerLimit = 8;
    // The server information is kind 0, though it is written last; the order of the calls has no
    // effect on the seeds.
    put(0, info);
}

// ---- sequenced datagrams (see fuzz_sequenced_channel.cpp) ----

void SequencedDatagrams() {
    // Builds one record: the kind, a length byte that counts the four sequence bytes and the
    // payload, the sequence from its low byte up, and the payload. With no payload it is a bare
    // sequence of length 4. The payload must not exceed 251 bytes, or the length would not fit.
    auto datagram = [](uint8_t kind, uint32_t sequence, const std::string& payload) {
        std::string record(1, static_cast<char>(kind));
        record += static_cast<char>(4 + payload.size());
        for (int i = 0; i < 4; ++i) record += static_cast<char>(sequence >> (8 * i));
        return record + payload;
    };
    // A framed message: its u32 length, then the body.
    auto frame = [](const std::string& body) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(body.size() >> (8 * i));
        return bytes + body;
    };
    const std::string wait = {2, 4, 0};
    Put("fuzz_sequenced_channel", "in-order",
        datagram(0, 0, frame("hello")) + datagram(0, 1, frame("again")) + wait);
    Put("fuzz_sequenced_channel", "out-of-order",
        datagram(0, 2, "orld") + datagram(0, 1, frame("world").substr(0, 5)) + datagram(0, 0, frame("he")) +
            datagram(0, 0, frame("he")) + datagram(1, 0, frame("x")));
    // Sends acknowledged (a bare sequence is an acknowledgement), then time enough to give up.
    Put("fuzz_sequenced_channel", "sends",
        std::string{3, 1, 3, static_cast<char>(200)} + datagram(0, 0, "") + wait + datagram(0, 1, "") +
            std::string{2, 0, 8});
    // The first number is far beyond the start, and the second comes later although it is lower.
    Put("fuzz_sequenced_channel", "far-ahead", datagram(0, 5000, "far") + datagram(0, 4000, "near"));
}

// ---- the settings store's text (see fuzz_settings.cpp) ----

void SettingsTexts() {
    size_t skipped = 0;
    // Loads an empty text first, so that the seed holds only what is set below and nothing from
    // the registry of whoever runs the tool.
    platform::RegLoadFromText("", &skipped);
    CSettings settings;
    settings.defaultMapName = "z02";
    settings.heroLightRadius = 12;
    settings.difficultyLevel = 2;
    settings.masterServerName = "master.example";
    SaveSettings(kSettingsRegistryKey, settings);
    CWinRegistry registry;
    registry.Create(kSettingsRegistryKey);
    // The calls below add one value of each stored type: points, sizes, rectangles, a double, a
    // byte and a text.
    registry.SetBinInt("Extra", "Point", CRegistryPoint{3, 4});
    registry.SetBinInt("Extra", "Size", CRegistrySize{640, 480});
    registry.SetBinInt("Extra", "Rect", CRegistryRect{1, 2, 3, 4});
    registry.SetBinInt("Extra", "Double", 0.125);
    registry.SetDWordInt("Extra", "Byte", uint8_t{200});
    registry.SetStringInt("Extra", "Text", "words");
    // The key is closed before the registry is turned into text.
    registry.Close();
    std::string text;
    platform::RegSaveToText(&text);
    Put("fuzz_settings", "saved.txt", text);
    platform::RegAttachFile();
}

// ---- the game rules file "config\ai.reg" ----

void GameRulesFiles() {
    CRegWriter rules;
    rules.Section("Logic").Float("GuardStayTime", 12).Float("SwarmRadius", 8);
    rules.Section("RPG")
        .Float("BackstabAdd", 4)
        .Float("HP Val 1", 20)
        .Float("MP Val 5", 1.5f)
        .Float("Skill Val 2", 6)
        .Float("Item Durability Critical", 0.25f);
    rules.Section("Scenario").Int("QuestsToRespawn", 2);
    rules.Section("LMP").Float("Lost Money", 0.2f).Float("Lost XP", 0.05f);
    rules.Section("DifficultyLevels")
        .FloatArray("Absorption", {0.5f, 1, 1.5f})
        .FloatArray("Attack", {0.75f})
        .FloatArray("Defence", {1, 1, 1, 2});
    Put("fuzz_game_rules", "ai.reg", rules.Bytes());
}

// Needs exactly one argument, the folder, and returns 2 without writing anything otherwise. Then
// the seed functions run in turn within one process and share its databases, registry and class
// factories, so a function must fill or reset the shared state it depends on.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Has to come before the first call below. ResArchives then creates the root along with its
    // target folder, which TaggedBlocks relies on for its temporary file.
    g_root = argv[1];
    ResArchives();
    Quests();
    RegFiles();
    ChunkArchives();
    TaggedBlocks();
    LzBlocks();
    LightningProfiles();
    CoreRecords();
    InputTexts();
    IniFiles();
    Recordings();
    ByteCoder();
    MapLists();
    TextEntries();
    GlobalMapPositions();
    TerrainMaps();
    TerrainSectors();
    AIMaps();
    AIGraphs();
    CameraFiles();
    LinkDatagrams();
    GameLinkDatagrams();
    NetDriverInputs();
    MasterLists();
    AddressBooks();
    SaveFiles();
    SaveSlotInfos();
    ScenarioPayloads();
    TutorialLists();
    FormattedTexts();
    RichTexts();
    KeyboardInis();
    InterfaceStates();
    ScriptStates();
    GameMessages();
    ModelLoaderFigures();
    MapObjects();
    Zones();
    ServerLoopMessages();
    SkillActionMessages();
    Units();
    UnitServerParts();
    CombatMotivations();
    ClientLoopMessages();
    UnitRules();
    Movement();
    UnitLooks();
    Scenes();
    SpellCasts();
    SoundFiles();
    MusicStreams();
    Effects();
    MissileAndSightEffects();
    Prints();
    FileChunkSets();
    ExchangeItems();
    ClientHandlerMessages();
    AllSubPackets();
    GamePacketBodies();
    SequencedDatagrams();
    SettingsTexts();
    GameRulesFiles();
    return 0;
}
