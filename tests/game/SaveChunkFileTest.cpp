/*
 * Checks that save files survive a round trip, that older layouts still read and that damaged or
 * foreign ones are refused with a reason. Files come from two sources: HandFile lays out the bytes
 * itself, independently of the writer, and WriteFile goes through the real writer; ReadFile hands
 * either to the reader. A codec that spoils its own expansion forces the branch that stores the
 * payload raw. The last tests use real paths and the debug messages, and one of them lowers a
 * limit of the whole process, which it has to restore before it goes on.
 */
#include "game/SaveChunkFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/LzCodec.h"
#include "core/Stream.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

using namespace SaveChunk;

// A payload that compresses well and one that covers every byte value.
std::vector<uint8_t> SamplePayload() {
    std::vector<uint8_t> payload;
    // Each seventh byte is i itself cut to 8 bits. As 7 and 256 share no factor, the multiples up
    // to 1785 already give all 256 values. The bytes between them run through 'a' to 'e', which is
    // what compresses.
    for (int i = 0; i < 3000; ++i) payload.push_back(static_cast<uint8_t>(i % 7 == 0 ? i : 'a' + i % 5));
    return payload;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& raw) {
    CLzCodec codec;
    std::vector<uint8_t> block;
    codec.Compress(raw, block);
    return block;
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    // Lowest byte first, whatever the machine's own order: 116 becomes 116, 0, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A file laid out by hand: header, checksum and flag when asked, then the body.
std::vector<uint8_t> HandFile(uint32_t signature, int32_t version, const std::vector<uint8_t>* checksumOf,
                              int flag, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> file;
    Put32(file, signature);
    Put32(file, static_cast<uint32_t>(version));
    // The checksum is taken from the raw payload, even when the body that follows is the
    // compressed block. A null pointer leaves the word out, and a negative flag leaves out the
    // flag byte.
    if (checksumOf) Put32(file, ComputeSaveChecksum(*checksumOf));
    if (flag >= 0) file.push_back(static_cast<uint8_t>(flag));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

bool ReadFile(const std::vector<uint8_t>& file, CMemoryStream& target, std::string* reason = nullptr) {
    CMemoryStream source(file);
    return ReadSaveChunkFile(target, kPartyFileSignature, kNewestVersion, kOldestVersion, source, reason);
}

std::vector<uint8_t> WriteFile(const std::vector<uint8_t>& payload,
                               const CSaveCodec& codec = CSaveCodec::Default()) {
    CMemoryStream source(payload);
    CMemoryStream target;
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and this
    // function returns a vector.
    EXPECT_TRUE(WriteSaveChunkFile(target, kPartyFileSignature, kNewestVersion, source, codec));
    return target.ToVector();
}

// Compresses like the real codec, but its expansion drops the last byte.
class CLossyCodec : public CSaveCodec {
public:
    bool Decompress(std::span<const uint8_t> block, std::vector<uint8_t>& raw,
                    size_t maxRawLength) const override {
        if (!CSaveCodec::Decompress(block, raw, maxRawLength)) return false;
        // The length stays right and only the last byte's value changes, so the writer can notice
        // it only by comparing contents. An empty result has no last byte to change.
        if (!raw.empty()) raw.back() ^= 0x5A;
        return true;
    }
};

} // namespace

// Each word is XORed into the running value, and the result t is multiplied by (t & 0xFC) | 3. A
// word of 4 gives 4 * 7 = 28. Bytes after the last whole word do not count, so "abc" gives 0.
TEST(SaveChunkFileTest, ChecksumCoversWholeWordsOnly) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t checksum;
    };
    const Case cases[] = {
        {{}, 0},
        {TextBytes("abc"), 0},
        {{1, 0, 0, 0}, 3},
        {{1, 0, 0, 0, 9, 9}, 3},       // the tail is not covered
        {{1, 0, 0, 0, 2, 0, 0, 0}, 3}, // t = 3 ^ 2 = 1, c = 1 * 3
        {{4, 0, 0, 0}, 28},            // (4 & 0xFC) | 3 = 7
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeSaveChecksum(c.bytes), c.checksum) << c.bytes.size();
}

// The layout depends on the version: 100 is raw, 105 holds a compressed block, 110 puts a checksum
// before it and 116 adds a flag byte that says raw or compressed. Versions 66 and 116 are the ends
// of the accepted range, with 65 and 117 just outside.
TEST(SaveChunkFileTest, HandBuiltFilesOfEveryLayoutRead) {
    const std::vector<uint8_t> payload = SamplePayload();
    const std::vector<uint8_t> block = Compressed(payload);
    struct Case {
        const char* what;
        int32_t version;
        std::vector<uint8_t> file;
        bool reads;
    };
    const Case cases[] = {
        {"oldest raw", 66, HandFile(kPartyFileSignature, 66, nullptr, -1, payload), true},
        {"too old", 65, HandFile(kPartyFileSignature, 65, nullptr, -1, payload), false},
        {"raw", 100, HandFile(kPartyFileSignature, 100, nullptr, -1, payload), true},
        {"compressed, no checksum", 105, HandFile(kPartyFileSignature, 105, nullptr, -1, block), true},
        {"checksum, no flag", 110, HandFile(kPartyFileSignature, 110, &payload, -1, block), true},
        {"newest compressed", 116, HandFile(kPartyFileSignature, 116, &payload, 1, block), true},
        {"newest raw", 116, HandFile(kPartyFileSignature, 116, &payload, 0, payload), true},
        {"too new", 117, HandFile(kPartyFileSignature, 117, &payload, 0, payload), false},
        {"other kind", 116, HandFile(kZoneSaveSignature, 116, &payload, 0, payload), false},
        {"header cut", 116, {0x14, 0x01, 0, 0, 116}, false},
        {"flag missing", 116, HandFile(kPartyFileSignature, 116, &payload, -1, {}), false},
    };
    for (const Case& c : cases) {
        CMemoryStream target;
        std::string reason;
        ASSERT_EQ(ReadFile(c.file, target, &reason), c.reads) << c.what << ": " << reason;
        // A refused file must give a reason; its target is not looked at.
        if (!c.reads) {
            EXPECT_FALSE(reason.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(target.ToVector(), payload) << c.what;
        EXPECT_EQ(target.GetVersion(), c.version) << c.what;
        // The target is left at its start, so a caller can read from it straight away, with the
        // file's version already set on it.
        EXPECT_EQ(target.GetPosition(), 0u) << c.what;
    }
}

TEST(SaveChunkFileTest, WrittenFilesCompressWhenThatReadsBackAndReadBack) {
    for (const std::vector<uint8_t>& payload : {SamplePayload(), std::vector<uint8_t>{}, TextBytes("xyz")}) {
        const std::vector<uint8_t> file = WriteFile(payload);
        // Signature, version and checksum take 4 bytes each and the flag 1, so 13 is the size of
        // an empty payload's header. The check also keeps the access to byte 12 in range.
        ASSERT_GE(file.size(), 13u);
        EXPECT_EQ(file[12], 1) << "an honest codec always stores compressed";
        CMemoryStream target;
        ASSERT_TRUE(ReadFile(file, target));
        EXPECT_EQ(target.ToVector(), payload);
        EXPECT_EQ(target.GetVersion(), kNewestVersion);
    }
    EXPECT_LT(WriteFile(SamplePayload()).size(), SamplePayload().size());
}

TEST(SaveChunkFileTest, PayloadThatDoesNotRoundTripIsStoredRaw) {
    const std::vector<uint8_t> payload = SamplePayload();
    const std::vector<uint8_t> file = WriteFile(payload, CLossyCodec());
    // The exact size shows that the payload follows the 13 header bytes uncompressed.
    ASSERT_EQ(file.size(), 13 + payload.size());
    EXPECT_EQ(file[12], 0);
    CMemoryStream target;
    ASSERT_TRUE(ReadFile(file, target));
    EXPECT_EQ(target.ToVector(), payload);
}

TEST(SaveChunkFileTest, AlteredPayloadByteFailsRawAndCompressed) {
    const std::vector<uint8_t> payload = SamplePayload();
    // The first file is compressed and the second raw, so the same damage is tried on both ways of
    // storing.
    for (const std::vector<uint8_t>& good : {WriteFile(payload), WriteFile(payload, CLossyCodec())}) {
        // The raw length, a word of the body, and a byte in its middle (the last byte
        // of an LZ block may hold only unused control bits).
        for (size_t at : {size_t{13}, size_t{21}, good.size() / 2}) {
            std::vector<uint8_t> bad = good;
            bad[at] ^= 0x10;
            CMemoryStream target;
            std::string reason;
            EXPECT_FALSE(ReadFile(bad, target, &reason)) << "byte " << at << " of " << good.size();
        }
    }
}

TEST(SaveChunkFileTest, ExpansionClaimBeyondTheBlockIsRefusedUnread) {
    // A 105 file whose block claims a gigabyte: refused without allocating it.
    std::vector<uint8_t> block;
    // The block is 5 bytes long in all but states a raw length of 1073741823. Version 105 has no
    // checksum or flag, so the reason can only come from the block itself.
    Put32(block, 0x3FFFFFFF);
    block.push_back(0);
    CMemoryStream target;
    std::string reason;
    EXPECT_FALSE(ReadFile(HandFile(kPartyFileSignature, 105, nullptr, -1, block), target, &reason));
    EXPECT_EQ(reason, "the compressed payload is damaged");
}

TEST(SaveChunkFileTest, TargetThatRunsOutAnswersFalse) {
    // A target that takes the first 20 bytes only, as a full volume would.
    class CFullStream : public CMemoryStream {
    public:
        void Write(const void* source, size_t n) override {
            // A write that would pass 20 bytes is dropped whole. Write returns nothing, so the
            // cleared ok state is the only sign the writer gets.
            if (GetSize() + n > 20) {
                SetOk(false);
                return;
            }
            CMemoryStream::Write(source, n);
        }
    };
    CFullStream full;
    CMemoryStream payload(SamplePayload());
    EXPECT_FALSE(WriteSaveChunkFile(full, kPartyFileSignature, kNewestVersion, payload));
}

TEST(SaveChunkFileTest, FailedWriteKeepsTheEarlierFileAndSaysWhy) {
    CTempDir dir;
    const std::string path = (dir / "1.mp").string();
    CMemoryStream first(TextBytes("the first party"));
    ASSERT_TRUE(WriteSaveChunkFileToPath(path, kPartyFileSignature, first));

    // A volume that takes no more bytes: files may not grow past a few bytes.
    std::vector<uint8_t> big(100000, 7);
    // Scattered values replace the constant fill, which would compress very well; the file has to
    // stay above the 64 byte limit set below.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    CMemoryStream second(big);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a file grows past the limit. With the signal
    // ignored, the write call fails with an error instead, and that is the path under test.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CDebugCapture capture;
    const bool written = WriteSaveChunkFileToPath(path, kPartyFileSignature, second);
    // The limit holds for the whole process, so it is lifted before the checks, which may write
    // output of their own.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_TRUE(capture.Saw("Can't write save file \"" + path + "\"")) << capture.Text();

    // A folder that does not exist is refused the same way.
    EXPECT_FALSE(WriteSaveChunkFileToPath((dir / "none" / "2.mp").string(), kPartyFileSignature, second));

    CMemoryStream back;
    ASSERT_TRUE(ReadSaveChunkFileFromPath(path, kPartyFileSignature, back));
    EXPECT_EQ(back.ToVector(), TextBytes("the first party"));
    // The read above has shown that the file exists, so the iterator has an entry to point at.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "1.mp");
}

TEST(SaveChunkFileTest, RefusedFileNamesItselfAndTheReason) {
    CTempDir dir;
    const std::string path = (dir / "3.mp").string();
    std::vector<uint8_t> file = WriteFile(SamplePayload());
    file.back() ^= 1;
    WriteFileBytes(path, std::string(file.begin(), file.end()));
    // Capturing starts before both reads. A file that opens but fails its checks is told as
    // refused, while a path that cannot be opened gets a message of its own; both name the full
    // path.
    CDebugCapture capture;
    CMemoryStream target;
    EXPECT_FALSE(ReadSaveChunkFileFromPath(path, kPartyFileSignature, target));
    EXPECT_FALSE(ReadSaveChunkFileFromPath((dir / "missing.mp").string(), kPartyFileSignature, target));
    EXPECT_TRUE(capture.Saw("Save file \"" + path + "\" refused: ")) << capture.Text();
    EXPECT_TRUE(capture.Saw("Can't open save file \"" + (dir / "missing.mp").string() + "\""))
        << capture.Text();
}
