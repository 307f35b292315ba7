/*
 * Tests the reading of resource archives from a file, from a mapped file and from memory, the
 * streaming of single entries, and the manager that asks several archives in turn. Most tests
 * build an archive with CResWriter, write it to a temporary folder, open it, and compare lookups,
 * block contents, cached counts and debug text. The directory is a hash table whose slots are
 * linked into chains, so some tests work out slots by hand or patch directory fields. Blocks
 * fetched by name are counted and must be closed as often as they were fetched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/ResourceArchive.h"
#include "core/ResourceArchiveManager.h"
#include "platform/DebugOutput.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// The bytes carry no terminator, so the length has to come from size.
std::string AsString(const uint8_t* bytes, uint32_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The bytes an archive or manager gives for a name; "<none>" when it has none.
template <class Source> std::string EntryText(Source& source, const char* name) {
    uint32_t size = 0;
    // No CloseFile follows, so the block stays open in the source after its text has been copied.
    const uint8_t* bytes = source.GetResource(name, &size);
    return bytes ? AsString(bytes, size) : "<none>";
}

// Runs a test inside a folder and returns to the previous one afterwards.
class CWorkingFolder {
public:
    // The old folder is stored in the initializer list, before the change, so that the destructor
    // can go back to it. The working folder belongs to the whole process, so one of these at a
    // time should decide what relative names mean.
    explicit CWorkingFolder(const std::filesystem::path& folder)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CWorkingFolder() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

class CTestArchiveManager : public CArchiveManager {
public:
    // Archives come in through AddArchive and not by creation key, so there is nothing to create
    // here.
    CBaseObject* CreateInstant(int32_t) override { return nullptr; }
    const char* GetClassName() const override { return "CTestArchiveManager"; }
    int GetClassId() const override { return 0; }
};

class ResourceArchiveTest : public testing::Test {
protected:
    std::string Write(const std::string& name, const CResWriter& writer) {
        const std::filesystem::path path = m_dir / name;
        writer.WriteTo(path);
        return path.string();
    }
    std::string WriteBytes(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = m_dir / name;
        WriteFileBytes(path, bytes);
        return path.string();
    }

    CTempDir m_dir;
};

// The names are easy to mix up: "a.mp" is the start of "a.mpr" and the end of "maps\\a.mp", and
// "ab" is the start of "abc.bin". A lookup that compares less than the whole name would give the
// wrong data. The seven entries also set the slot range, 0 to 6, that other tests count on.
CResWriter SampleArchive() {
    CResWriter writer;
    writer.Add("data\\x.mp", "map bytes")
        .Add("maps\\a.mp", "A")
        .Add("a.mp", "root a")
        .Add("a.mpr", "zone")
        .Add("abc.bin", "abc")
        .Add("ab", "two")
        .Add("C:\\units\\u.udb", "units");
    return writer;
}

TEST_F(ResourceArchiveTest, ReadsHandBuiltArchive) {
    // Two entries of equal hash ("ab" and "ba", 195 % 2 = 1): "ab" sits at home
    // slot 1, "ba" in slot 0 at the end of the chain from slot 1.
    std::string bytes;
    // The header is four 32-bit words: the magic value, the entry count, the file offset of the
    // directory and the size of the names block. The directory starts at 21, right behind the 16
    // header bytes and the 5 data bytes.
    AppendU32(bytes, 0x019CE23C);
    AppendU32(bytes, 2);
    AppendU32(bytes, 16 + 5);
    AppendU32(bytes, 4);
    bytes += "HELLO"; // "HEL" is entry "ab", "LO" is entry "ba"
    // One row for each slot, 22 bytes when written. Data positions count from the start of the
    // file, so "LO" is at 16 + 3 = 19, while name offsets count from the start of the names block.
    // A next of -1 ends the chain.
    for (auto [next, size, position, nameAt] : {std::tuple{-1, 2, 19, 2}, std::tuple{0, 3, 16, 0}}) {
        AppendU32(bytes, static_cast<uint32_t>(next));
        AppendU32(bytes, static_cast<uint32_t>(size));
        AppendU32(bytes, static_cast<uint32_t>(position));
        AppendU32(bytes, 0xDEADBEEF);
        AppendU16(bytes, 2);
        AppendU32(bytes, static_cast<uint32_t>(nameAt));
    }
    bytes += "abba";

    CMappedResource archive;
    ASSERT_EQ(archive.OpenFromMemory(AsSpan(bytes)), 1);
    EXPECT_EQ(archive.FindEntry("AB"), 1);
    // The lookup starts at home slot 1, finds "ab" there, follows its link to slot 0 and matches.
    // "AB" above is found at the home slot at once.
    EXPECT_EQ(archive.FindEntry("ba"), 0);
    EXPECT_EQ(EntryText(archive, "ab"), "HEL");
    EXPECT_EQ(EntryText(archive, "BA"), "LO");

    // The writer produces the same directory layout for the same names.
    CResWriter writer;
    writer.Add("ab", "HEL").Add("ba", "LO");
    EXPECT_EQ(writer.SlotOf("ab"), 1);
    EXPECT_EQ(writer.SlotOf("ba"), 0);
}

TEST_F(ResourceArchiveTest, NamesCompareIgnoringCaseOfAsciiLettersOnly) {
    CResWriter writer = SampleArchive();
    writer.Add("\xC4.bin", "upper umlaut");
    const std::string path = Write("sample.res", writer);
    CMappedResource archive;
    ASSERT_EQ(archive.OpenResource(path.c_str(), false), 1);

    // The misses are a name one letter short, a name one letter long, a slash in place of the
    // backslash, and the empty name. The last pair differs in case in Latin-1, which does not
    // count because letters outside ASCII are compared as they are.
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"data\\x.mp", true}, {"Data\\X.MP", true},   {"DATA\\X.MP", true},
        {"data\\x.m", false}, {"data\\x.mpr", false}, {"data/x.mp", false},
        {"\xC4.bin", true},   {"\xE4.bin", false},    {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archive.FindEntry(c.name) >= 0, c.found) << c.name;
        EXPECT_EQ(archive.GetResource(c.name) != nullptr, c.found) << c.name;
    }
    // Bytes above 127 must enter the hash as unsigned values: 0xE4 counts as 228, and 228 % 11 is
    // 8. As a signed char it would be -28.
    EXPECT_EQ(CResourceBase::HashName("\xE4", 11), 228u % 11);
}

TEST_F(ResourceArchiveTest, CollidingNamesAreFoundAlongTheirChains) {
    CResWriter writer;
    const std::vector<std::string> colliding = CResWriter::CollidingNames("maps\\", ".mp", 8);
    for (const std::string& name : colliding) writer.Add(name, "data of " + name);
    writer.Add("other.txt", "other").Add("x", "x");
    // The home slot depends on the number of entries, so the count is taken after the last Add.
    const uint32_t count = static_cast<uint32_t>(writer.Count());
    // The colliding names share one home slot, so all but one live elsewhere on its chain.
    int away = 0;
    for (const std::string& name : colliding)
        away += writer.SlotOf(name) != CResWriter::Hash(name, count) ? 1 : 0;
    EXPECT_EQ(away, 7);

    const std::string bytes = writer.Bytes();
    const std::string path = WriteBytes("chains.res", bytes);
    CMappedResource cached;
    CMappedFileResource mapped;
    CMappedResource inMemory;
    ASSERT_EQ(cached.OpenResource(path.c_str(), false), 1);
    ASSERT_EQ(mapped.OpenResource(path.c_str(), false), 1);
    ASSERT_EQ(inMemory.OpenFromMemory(AsSpan(bytes)), 1);
    // Puts the three ways of opening the same bytes through one loop. The cast brings &mapped to
    // the pointer type that the list elements share.
    for (CMappedResource* archive : {&cached, static_cast<CMappedResource*>(&mapped), &inMemory}) {
        for (const std::string& name : colliding) {
            uint32_t size = 0;
            const uint8_t* block = archive->GetResource(name, &size);
            ASSERT_NE(block, nullptr) << name;
            EXPECT_EQ(AsString(block, size), "data of " + name);
            EXPECT_TRUE(archive->CloseFile(block));
        }
        // The folder exists in the archive but the name does not, so the search has to run out and
        // report -1.
        EXPECT_EQ(archive->FindEntry("maps\\zz.mp"), -1);
    }
}

TEST_F(ResourceArchiveTest, CachedBlocksAreSharedAndFreedByTheLastClose) {
    const std::string path = Write("sample.res", SampleArchive());
    // Set up before the archive so that it catches the message printed by the refused closes
    // further down.
    CDebugCapture capture;
    CMappedResource archive;
    ASSERT_EQ(archive.OpenResource(path.c_str(), false), 1);

    uint32_t size = 0;
    const uint8_t* first = archive.GetResource("a.mp", &size);
    // The second fetch returns the same block and counts one more use, so the first CloseFile
    // leaves it cached and the second one frees it.
    const uint8_t* second = archive.GetResource("a.mp");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(AsString(first, size), "root a");
    EXPECT_EQ(archive.GetCachedCount(), 1u);

    EXPECT_TRUE(archive.CloseFile(first));
    EXPECT_EQ(archive.GetCachedCount(), 1u);
    EXPECT_TRUE(archive.CloseFile(first));
    EXPECT_EQ(archive.GetCachedCount(), 0u);

    // The address of a local cannot belong to a block of the archive, so closing it must be
    // refused, as closing null is.
    const uint8_t foreign = 0;
    EXPECT_FALSE(archive.CloseFile(&foreign));
    EXPECT_FALSE(archive.CloseFile(nullptr));
    EXPECT_NE(capture.Text().find("CMappedResource::CloseFile()\nFile already closed\n"), std::string::npos);

    archive.GetResource("abc.bin");
    archive.GetResource("ab");
    // Drops both blocks although neither has been closed; their pointers are dead from here on.
    archive.FreeAll();
    EXPECT_EQ(archive.GetCachedCount(), 0u);
}

TEST_F(ResourceArchiveTest, EmptyEntriesStillHaveTheirOwnBlocks) {
    CResWriter writer;
    writer.Add("empty1", "").Add("empty2", "").Add("full", "x");
    const std::string path = Write("empty.res", writer);
    CMappedResource archive;
    ASSERT_EQ(archive.OpenResource(path.c_str(), false), 1);
    // Starts at a value no empty entry has, so the check for 0 shows that GetResource wrote the
    // size.
    uint32_t size = 99;
    const uint8_t* one = archive.GetResource("empty1", &size);
    const uint8_t* two = archive.GetResource("empty2");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // CloseFile finds a block by its address. If two empty entries shared one, closing the first
    // could not be told from closing the second.
    EXPECT_NE(one, two);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(archive.CloseFile(one));
    EXPECT_TRUE(archive.CloseFile(two));
    EXPECT_EQ(archive.GetCachedCount(), 0u);
}

TEST_F(ResourceArchiveTest, ArchiveWithoutEntriesFindsAndListsNothing) {
    const std::string bytes = CResWriter().Bytes();
    // The header alone. With a count of zero, taking a hash modulo the count would divide by zero,
    // so a lookup has to give up before that.
    ASSERT_EQ(bytes.size(), 16u);
    const std::string path = WriteBytes("none.res", bytes);
    CMappedResource archive;
    CMappedFileResource mapped;
    ASSERT_EQ(archive.OpenResource(path.c_str(), false), 1);
    ASSERT_EQ(mapped.OpenResource(path.c_str(), false), 1);
    for (CMappedResource* a : {&archive, static_cast<CMappedResource*>(&mapped)}) {
        EXPECT_EQ(a->FindEntry("a"), -1);
        EXPECT_EQ(a->GetResource("a"), nullptr);
        // The old content shows that ListFiles clears the vector instead of appending to it.
        std::vector<std::string> names{"stale"};
        a->ListFiles(names, nullptr);
        EXPECT_TRUE(names.empty());
    }
}

TEST_F(ResourceArchiveTest, ListsByWildcardPerNameComponent) {
    CMappedResource archive;
    const std::string bytes = SampleArchive().Bytes();
    ASSERT_EQ(archive.OpenFromMemory(AsSpan(bytes)), 1);

    std::vector<std::string> all;
    archive.ListFiles(all, nullptr);
    ASSERT_EQ(all.size(), 7u);
    // Without a pattern the names come in slot order, the order that GetEntryName counts in.
    for (uint32_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], archive.GetEntryName(i));

    // The listing follows the slots and not the alphabet, so the result is sorted before it is
    // compared.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // A part that the pattern leaves out matches anything: "a*" names no folder and no extension
    // and so finds "maps\\a.mp" and "abc.bin". A question mark may also stand for no character at
    // the end of a part, which is why "ab?" finds "ab" and "*.MP?" finds "a.mp". A pattern of just
    // an extension, ".mp", finds nothing.
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.mp", {"a.mp", "data\\x.mp", "maps\\a.mp"}},
        {"a*", {"a.mp", "a.mpr", "ab", "abc.bin", "maps\\a.mp"}},
        {"ab?", {"ab", "abc.bin"}},
        {"maps\\*.*", {"maps\\a.mp"}},
        {"MAPS\\A.MP", {"maps\\a.mp"}},
        {"*.MP?", {"a.mp", "a.mpr", "data\\x.mp", "maps\\a.mp"}},
        {"c:\\*\\*.udb", {"C:\\units\\u.udb"}},
        {"d:*.udb", {}},
        {".mp", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        archive.ListFiles(names, c.pattern);
        EXPECT_EQ(sorted(names), c.expected) << c.pattern;
    }
}

TEST_F(ResourceArchiveTest, WrongMagicIsRefusedWithTheFileName) {
    CResWriter writer = SampleArchive();
    // One more than the right value, so a comparison of just the upper bytes would let it through.
    writer.SetMagic(0x019CE23D);
    const std::string bytes = writer.Bytes();
    const std::string path = WriteBytes("wrong.res", bytes);
    CDebugCapture capture;
    CMappedResource archive;
    EXPECT_EQ(archive.OpenResource(path.c_str(), false), 0);
    EXPECT_NE(capture.Text().find("Wrong format resource file \"" + path + "\""), std::string::npos);
    // A refused open leaves the archive without a directory, and lookups on it fail quietly
    // instead of reading the bad bytes.
    EXPECT_FALSE(archive.HasDirectory());
    EXPECT_EQ(archive.GetResource("a.mp"), nullptr);

    // An image in memory has no file name, so its message goes without one.
    EXPECT_EQ(archive.OpenFromMemory(AsSpan(bytes)), 0);
    EXPECT_NE(capture.Text().find("Wrong format resource\n"), std::string::npos);
    CMappedFileResource mapped;
    EXPECT_EQ(mapped.OpenResource(path.c_str(), false), 0);
    EXPECT_EQ(mapped.FindEntry("a.mp"), -1);
}

TEST_F(ResourceArchiveTest, DamagedArchivesAreRefused) {
    const CResWriter writer = SampleArchive();
    const std::string good = writer.Bytes();
    // The byte offset of the directory entry for "a.mp", which the patches below change one field
    // at a time.
    const size_t slot = writer.EntryOffset(static_cast<uint32_t>(writer.SlotOf("a.mp")));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"short header", good.substr(0, 10)},
        {"truncated names", good.substr(0, good.size() - 1)},
        {"huge entry count", good},
        {"directory beyond file", good},
        {"chain link beyond directory", good},
        {"negative chain link", good},
        {"data beyond file", good},
        {"data size overflows", good},
        {"name beyond names block", good},
    };
    // Far more entries than the file can hold; at 22 bytes each, the directory size no longer fits
    // in 32 bits.
    PatchU32(cases[2].bytes, 4, 0xFFFFFFFF);
    // The directory takes 7 * 22 = 154 bytes. Added to this offset in 32 bits, the end would wrap
    // round to 138 and seem to lie inside the file.
    PatchU32(cases[3].bytes, 8, 0xFFFFFFF0);
    // The slots run from 0 to 6, so 7 is the first link out of range.
    PatchU32(cases[4].bytes, slot + CResWriter::kNextField, 7);
    // As a signed number this is -2. Of the negative links, -1 alone is valid, as the end of a
    // chain.
    PatchU32(cases[5].bytes, slot + CResWriter::kNextField, 0xFFFFFFFE);
    // The entry holds the 6 bytes of "root a", so starting 2 bytes before the end it runs 4 bytes
    // too far.
    PatchU32(cases[6].bytes, slot + CResWriter::kPositionField, static_cast<uint32_t>(good.size() - 2));
    // In 32 bits, position plus this size wraps round to one less than the position, which a plain
    // check of the sum would accept.
    PatchU32(cases[7].bytes, slot + CResWriter::kSizeField, 0xFFFFFFFF);
    // The sample names come to 50 characters in all, so a name of 200 cannot fit in their block.
    PatchU16(cases[8].bytes, slot + CResWriter::kNameLengthField, 200);

    // Every kind of reader has to refuse every case. The readers are destroyed at the end of each
    // round, before the next case overwrites the same file.
    for (const Case& c : cases) {
        const std::string path = WriteBytes("damaged.res", c.bytes);
        CDebugCapture capture;
        CMappedResource archive;
        EXPECT_EQ(archive.OpenResource(path.c_str(), false), 0) << c.what;
        EXPECT_NE(capture.Text().find("Unable to read file \"" + path + "\""), std::string::npos) << c.what;
        EXPECT_EQ(archive.GetResource("a.mp"), nullptr) << c.what;
        CMappedFileResource mapped;
        EXPECT_EQ(mapped.OpenResource(path.c_str(), false), 0) << c.what;
        CMappedResource image;
        EXPECT_EQ(image.OpenFromMemory(AsSpan(c.bytes)), 0) << c.what;
        CMMIOResource streamed;
        EXPECT_EQ(streamed.OpenResource(path.c_str(), {}), 0) << c.what;
    }
}

TEST_F(ResourceArchiveTest, ChainCycleEndsTheLookup) {
    CResWriter writer;
    writer.Add("ab", "1").Add("ba", "2").Add("c", "3");
    std::string bytes = writer.Bytes();
    // Point the end of the "ab" chain back at its start.
    const uint32_t home = CResWriter::Hash("ab", 3);
    PatchU32(bytes, writer.EntryOffset(static_cast<uint32_t>(writer.SlotOf("ba"))) + CResWriter::kNextField,
             home);
    CMappedResource archive;
    // The open succeeds because each link taken by itself is in range. The cycle shows up when a
    // lookup walks the chain, where waiting for a -1 would not end.
    ASSERT_EQ(archive.OpenFromMemory(AsSpan(bytes)), 1);
    EXPECT_GE(archive.FindEntry("ba"), 0);
    EXPECT_EQ(archive.FindEntry("zx"), -1); // hashes like "ab" but is on no chain
}

TEST_F(ResourceArchiveTest, MissingArchiveIsFatal) {
    const std::string path = (m_dir / "missing.res").string();
    // The block runs in a child process, so ending the program there leaves the test run alive.
    // The last argument is a regular expression matched against the child's error output, hence
    // the escaped parentheses.
    EXPECT_EXIT(
        {
            CMappedResource archive;
            (void)archive.OpenResource(path.c_str(), false); // the open ends the program
        },
        testing::ExitedWithCode(255), "CMappedResource::OpenResource\\(\\)\nUnable to open file");
}

TEST_F(ResourceArchiveTest, NestedArchiveOpensFromAnEntry) {
    CResWriter inner;
    inner.Add("terrain.sec", "sector");
    CResWriter outer;
    outer.Add("maps\\zone.mpr", inner.Bytes()).Add("readme", "r");
    const std::string path = Write("outer.res", outer);
    CMappedFileResource archive;
    ASSERT_EQ(archive.OpenResource(path.c_str(), false), 1);
    uint32_t size = 0;
    const uint8_t* image = archive.GetResource("Maps\\Zone.mpr", &size);
    ASSERT_NE(image, nullptr);
    // The image stays open and the outer archive, declared earlier, outlives this one, so the
    // bytes remain in place for as long as the nested archive may read them.
    CMappedFileResource nested;
    ASSERT_EQ(nested.OpenFromMemory({image, size}), 1);
    const uint8_t* sector = nested.GetResource("TERRAIN.SEC", &size);
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(AsString(sector, size), "sector");
    EXPECT_TRUE(nested.CloseFile(sector));
}

TEST_F(ResourceArchiveTest, WritableArchiveWritesTheLastReleasedBlockBack) {
    const std::string path = Write("edit.res", SampleArchive());
    {
        // The inner scope destroys the writable archive before the file is opened again, so the
        // text checked below comes from the disk and not from a cached block.
        CMappedResource archive;
        ASSERT_EQ(archive.OpenResource(path.c_str(), true), 1);
        uint8_t* block = const_cast<uint8_t*>(archive.GetResource("abc.bin"));
        ASSERT_NE(block, nullptr);
        std::memcpy(block, "XYZ", 3);
        // The last close is what writes the block back. The new text has the 3 bytes of the old
        // one, so the entry keeps its size.
        EXPECT_TRUE(archive.CloseFile(block));
    }
    CMappedResource archive;
    ASSERT_EQ(archive.OpenResource(path.c_str(), false), 1);
    EXPECT_EQ(EntryText(archive, "abc.bin"), "XYZ");
}

TEST_F(ResourceArchiveTest, StreamedEntriesPreferLooseFiles) {
    CResWriter writer;
    writer.Add("sound\\step.wav", "archived step").Add("sound\\rain.wav", "archived rain").Add("z", "after");
    const std::string path = Write("sfx.res", writer);
    // Differs from the entry name in case and in the folder separator, so the search for a loose
    // file has to bridge both.
    WriteFileBytes(m_dir / "Sound" / "STEP.wav", "loose step!");
    // Entry names are looked up as loose files relative to the working folder. This local is
    // destroyed before the fixture's m_dir, so the process has left the folder by then.
    CWorkingFolder folder(m_dir.Path());

    CMMIOResource streamed;
    ASSERT_EQ(streamed.OpenResource("sfx.res", {}), 1);
    std::vector<uint8_t> buffer(64);
    // With the archive open but no entry chosen, reading and seeking both report -1.
    EXPECT_EQ(streamed.Read(buffer), -1);
    EXPECT_EQ(streamed.Seek(0), -1);

    uint32_t size = 0;
    ASSERT_EQ(streamed.OpenEntry("sound\\step.wav", &size), 1);
    EXPECT_TRUE(streamed.IsLooseFileOpen());
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(streamed.Read(buffer), 11);
    EXPECT_EQ(AsString(buffer.data(), 11), "loose step!");
    EXPECT_EQ(streamed.Seek(6), 6);
    // The loose file has 11 bytes, so after the seek to 6 the remaining 5 are read although the
    // buffer has room for 64.
    EXPECT_EQ(streamed.Read(buffer), 5);

    ASSERT_EQ(streamed.OpenEntry("SOUND\\RAIN.WAV", &size), 1);
    EXPECT_FALSE(streamed.IsLooseFileOpen());
    EXPECT_EQ(size, 13u);
    // A read stops at the end of the entry, not in the bytes of the next one.
    EXPECT_EQ(streamed.Read(buffer), 13);
    EXPECT_EQ(AsString(buffer.data(), 13), "archived rain");
    EXPECT_EQ(streamed.Read(buffer), 0);
    EXPECT_EQ(streamed.Seek(9), 9);
    // Offsets count from the start of the entry: 9 skips "archived " and two bytes give the "ra"
    // of "rain".
    EXPECT_EQ(streamed.Read(std::span(buffer).first(2)), 2);
    EXPECT_EQ(AsString(buffer.data(), 2), "ra");
    EXPECT_EQ(streamed.Seek(-1), -1);

    EXPECT_EQ(streamed.OpenEntry("sound\\none.wav", &size), 0);
    // A failed OpenEntry also closes the entry that was open before it.
    EXPECT_FALSE(streamed.IsEntryOpen());
}

TEST_F(ResourceArchiveTest, AcceleratorTableMapsIdsToEntries) {
    const std::string path = Write("sample.res", SampleArchive());
    CMMIOResource streamed;
    // Each record ties an entry name to an id. A name the archive lacks does not make the open
    // fail; its id is left without an entry.
    const CResourceBase::SAccelRecord records[] = {{"a.mp", 2}, {"missing", 0}, {"ABC.BIN", 5}};
    ASSERT_EQ(streamed.OpenResource(path.c_str(), records), 1);
    EXPECT_EQ(streamed.GetAccelIndex(2), streamed.FindEntry("a.mp"));
    EXPECT_EQ(streamed.GetAccelIndex(5), streamed.FindEntry("abc.bin"));
    // Id 0 belongs to the missing name, 1, 3 and 6 have no record, and -1 lies outside the table.
    // All of them answer alike.
    for (int32_t id : {0, 1, 3, 6, -1}) EXPECT_EQ(streamed.GetAccelIndex(id), -1) << id;

    uint32_t size = 0;
    ASSERT_EQ(streamed.OpenEntryById(5, &size), 1);
    std::vector<uint8_t> buffer(8);
    EXPECT_EQ(streamed.Read(buffer), 3);
    EXPECT_EQ(streamed.OpenEntryById(0, &size), 0);

    // Ids above the entry count and negative ids have no slot.
    const CResourceBase::SAccelRecord tooLarge[] = {{"a.mp", 8}};
    const CResourceBase::SAccelRecord negative[] = {{"a.mp", -2}};
    EXPECT_EQ(streamed.CreateAccelTable(tooLarge), 0);
    EXPECT_EQ(streamed.CreateAccelTable(negative), 0);
    // Id 2 was valid before, so a failed CreateAccelTable does not leave the earlier table in
    // force.
    EXPECT_EQ(streamed.GetAccelIndex(2), -1);
}

TEST_F(ResourceArchiveTest, EmptyFileMapsWithoutFailing) {
    const std::string path = WriteBytes("empty.bin", "");
    CMappedFile file;
    // The system refuses to map zero bytes, so an empty file needs handling of its own to count as
    // opened.
    ASSERT_EQ(file.Open(path.c_str(), false), 1);
    EXPECT_EQ(file.GetSize(), 0u);
    CMappedFileResource archive;
    // The archive on top of the mapping does fail, since there is no header to read.
    EXPECT_EQ(archive.OpenResource(path.c_str(), false), 0);
    // A missing file is an ordinary failure here, whereas CMappedResource::OpenResource ends the
    // program.
    EXPECT_EQ(file.Open((m_dir / "missing").c_str(), false), 0);
}

TEST_F(ResourceArchiveTest, TooLargeFileIsFatalNamingIt) {
    // A sparse file one byte past the limit: refused before anything is mapped.
    const std::filesystem::path huge = m_dir / "huge.res";
    WriteFileBytes(huge, "");
    // Sets the length without writing the data, so on file systems with sparse files this takes up
    // hardly any space. The limit is 2147483648 bytes, and a file of exactly that size would not
    // be over it.
    std::filesystem::resize_file(huge, CMappedFile::kMaxSize + 1);
    EXPECT_EXIT(
        {
            CMappedFile file;
            (void)file.Open(huge.c_str(), false); // the open ends the program
        },
        testing::ExitedWithCode(255),
        "CMappedFile::Open\\(\\)\\.\nToo large file to map\\.\nFile \"" + huge.string() +
            "\" holds more than 2147483648 bytes");
}

// Adds nothing of its own; it gives the manager tests their own suite name together with the
// temporary folder and the write helpers.
class ArchiveManagerTest : public ResourceArchiveTest {};

TEST_F(ArchiveManagerTest, AsksArchivesInTheOrderAdded) {
    CResWriter first, second;
    first.Add("shared.txt", "first").Add("only1", "1");
    second.Add("SHARED.TXT", "second").Add("only2", "2");
    const std::string path1 = Write("one.res", first);
    const std::string path2 = Write("two.res", second);

    CTestArchiveManager manager;
    manager.Create();
    EXPECT_EQ(manager.AddArchive(path1.c_str()), 1);
    EXPECT_EQ(manager.AddArchive(path2.c_str()), 1);
    // Adding a name that is already listed reports success without a second slot, so the count
    // stays at 2.
    EXPECT_EQ(manager.AddArchive(path1.c_str()), 1);
    EXPECT_EQ(manager.GetArchiveCount(), 2u);

    uint32_t size = 0;
    // Both archives have this name in different case, and the one added first wins.
    const uint8_t* shared = manager.GetResource("Shared.txt", &size);
    EXPECT_EQ(AsString(shared, size), "first");
    const uint8_t* only2 = manager.GetResource("ONLY2", &size);
    EXPECT_EQ(AsString(only2, size), "2");
    EXPECT_EQ(manager.GetResource("none", &size), nullptr);
    EXPECT_EQ(manager.HasResource("only1"), 1);
    EXPECT_EQ(manager.HasResource("none"), 0);

    // The block of the second archive is released by the second archive.
    EXPECT_TRUE(manager.CloseFile(const_cast<uint8_t*>(only2)));
    EXPECT_EQ(manager.GetArchive(1)->GetCachedCount(), 0u);
    const uint8_t foreign = 0;
    EXPECT_FALSE(manager.CloseFile(const_cast<uint8_t*>(&foreign)));

    manager.FreeCaches();
    // The block of "shared.txt" was not closed, so FreeCaches is what drops it.
    EXPECT_EQ(manager.GetArchive(0)->GetCachedCount(), 0u);

    EXPECT_EQ(manager.RemoveArchive(path1.c_str()), 1);
    EXPECT_EQ(manager.RemoveArchive(path1.c_str()), 0);
    // With the first archive gone, the entry it used to hide in the second one comes to light.
    EXPECT_EQ(EntryText(manager, "shared.txt"), "second");
    EXPECT_EQ(manager.CloseArchives(), 1);
    EXPECT_EQ(manager.GetArchiveCount(), 0u);
}

TEST_F(ArchiveManagerTest, ArchiveNamesCompareExactly) {
    const std::string path = Write("Data.res", SampleArchive());
    CWorkingFolder folder(m_dir.Path());
    CTestArchiveManager manager;
    manager.Create();
    EXPECT_EQ(manager.AddArchive("Data.res"), 1);
    EXPECT_EQ(manager.AddArchive("DATA.RES"), 1); // same file, second slot
    EXPECT_EQ(manager.GetArchiveCount(), 2u);
    // The list compares the spelling given to AddArchive, and neither "Data.res" nor "DATA.RES" is
    // spelled this way, so nothing is removed.
    EXPECT_EQ(manager.RemoveArchive("data.res"), 0);
    manager.Destroy();
    EXPECT_EQ(manager.GetArchiveCount(), 0u);
}

TEST_F(ArchiveManagerTest, DamagedArchiveIsNotListed) {
    std::string bytes = SampleArchive().Bytes();
    PatchU32(bytes, 0, 0x12345678);
    const std::string path = WriteBytes("bad.res", bytes);
    CTestArchiveManager manager;
    manager.Create();
    // The failed archive must not stay in the list. Its name would otherwise count as already
    // added, and the later attempt would report success without opening the repaired file.
    EXPECT_EQ(manager.AddArchive(path.c_str()), 0);
    EXPECT_EQ(manager.GetArchiveCount(), 0u);
    // Once repaired, the same name can be added.
    SampleArchive().WriteTo(path);
    EXPECT_EQ(manager.AddArchive(path.c_str()), 1);
    EXPECT_EQ(manager.HasResource("a.mp"), 1);
}

} // namespace
