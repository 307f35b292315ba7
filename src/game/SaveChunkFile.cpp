/*
 * Packs a payload held in memory into a complete save file and unpacks it again. Writing
 * compresses the payload, expands the result as a trial and falls back to the raw bytes when the
 * two differ. Reading checks the header, picks the layout from the stored version, expands the
 * payload and compares the checksum before it touches the target. The path functions put file
 * access and warnings around the stream functions, so the format itself lives in one pair of
 * routines that must change together.
 */
#include "game/SaveChunkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/LzCodec.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "net/FileStream.h"
#include "platform/Files.h"

using namespace SaveChunk;

void CSaveCodec::Compress(std::span<const uint8_t> raw, std::vector<uint8_t>& block) const {
    // A fresh codec per file: the window must not carry over from other data.
    auto codec = std::make_unique<CLzCodec>();
    codec->Compress(raw, block);
}

// Starts from the same fresh codec state as Compress, which a block needs to expand correctly.
bool CSaveCodec::Decompress(std::span<const uint8_t> block, std::vector<uint8_t>& raw,
                            size_t maxRawLength) const {
    auto codec = std::make_unique<CLzCodec>();
    return codec->Decompress(block, raw, maxRawLength);
}

// The local static is built on first use and lives until the program ends, so the reference stays
// valid as a default argument.
const CSaveCodec& CSaveCodec::Default() {
    static const CSaveCodec codec;
    return codec;
}

uint32_t ComputeSaveChecksum(std::span<const uint8_t> payload) {
    uint32_t c = 0;
    // Stops at the last whole word: 7 bytes give one word, and fewer than 4 give a checksum of 0.
    for (size_t i = 0; i + 4 <= payload.size(); i += 4) {
        // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more would
        // otherwise reach the sign bit of an int.
        const uint32_t w = payload[i] | payload[i + 1] << 8 | payload[i + 2] << 16 |
                           static_cast<uint32_t>(payload[i + 3]) << 24;
        const uint32_t t = c ^ w;
        // Unsigned arithmetic wraps by design. Words 1 and 5 give t = 1, c = 1 * 3 = 3, then t = 3
        // ^ 5 = 6, c = 6 * 7 = 42.
        c = t * ((t & 0xFC) | 3);
    }
    return c;
}

bool WriteSaveChunkFile(CStream& target, uint32_t signature, int32_t version, const CMemoryStream& source,
                        const CSaveCodec& codec) {
    const std::span<const uint8_t> payload = source.Bytes();
    std::vector<uint8_t> compressed;
    codec.Compress(payload, compressed);
    target.WriteHeader(signature, version);
    // Taken over the uncompressed payload, so a reader can check it only after expanding.
    if (version >= kFirstChecksumVersion) target.WriteUInt32(ComputeSaveChecksum(payload));
    // Only a payload that expands back to itself is stored compressed.
    std::vector<uint8_t> check;
    // The sizes must match before std::equal runs, because it reads as many payload bytes as check
    // holds.
    const bool same = codec.Decompress(compressed, check, payload.size()) && check.size() == payload.size() &&
                      std::equal(check.begin(), check.end(), payload.begin());
    if (same) {
        target.WriteUInt8(1);
        target.WriteBytes(compressed);
    } else {
        target.WriteUInt8(0);
        target.WriteBytes(payload);
    }
    return target.IsOk();
}

namespace {

// Returns false so that a caller can set the reason and leave in one statement; a null reason is
// ignored.
bool Refuse(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

} // namespace

bool ReadSaveChunkFile(CMemoryStream& target, uint32_t signature, int32_t newest, int32_t oldest,
                       CStream& source, std::string* reason) {
    const uint32_t foundSignature = source.ReadUInt32();
    const int32_t version = source.ReadInt32();
    // Tested before the values are judged, so that a cut-off file is reported as short and not as
    // one of another kind.
    if (!source.IsOk()) return Refuse(reason, "the file is too short for its header");
    if (foundSignature != signature) return Refuse(reason, "the file is of another kind (wrong signature)");
    if (version > newest || version < oldest)
        return Refuse(reason, "the file's format version is not supported");

    uint32_t storedChecksum = 0;
    bool compressed = false;
    // Versions up to 100 are raw with no further fields, 101 to 107 are compressed with none, 108
    // to 113 add the checksum, and 114 onward add the flag as well.
    if (version > kLastRawVersion) {
        compressed = true; // until the flag says otherwise
        if (version >= kFirstChecksumVersion) storedChecksum = source.ReadUInt32();
        if (version >= kFirstFlagVersion) compressed = source.ReadUInt8() != 0;
        if (!source.IsOk()) return Refuse(reason, "the file is too short for its header");
    }
    const size_t size = source.GetSize();
    const size_t position = source.GetPosition();
    // Guards the unsigned subtraction, which would wrap to a huge length if the position lay past
    // the end.
    const size_t stored = size > position ? size - position : 0;
    if (stored > kMaxPayload) return Refuse(reason, "the payload is too large");
    // A memory stream's bytes are read where they lie; any other source is copied once.
    std::vector<uint8_t> copied;
    std::span<const uint8_t> bytes;
    if (const auto* memory = dynamic_cast<const CMemoryStream*>(&source)) {
        bytes = memory->Bytes().subspan(std::min(position, size), stored);
    } else {
        copied.resize(stored);
        if (stored && source.Read(copied.data(), stored) != stored)
            return Refuse(reason, "the file could not be read whole");
        bytes = copied;
    }

    std::vector<uint8_t> payload;
    if (compressed) {
        // An LZ token yields at most a few hundred bytes, which bounds what an
        // honest block can expand to before anything is allocated for it.
        const size_t bound = std::min(kMaxPayload, stored * 256 + 64);
        // Ten stored bytes may expand to at most 10 * 256 + 64 = 2624; from 4 MiB stored, the 1
        // GiB limit takes over.
        if (!CSaveCodec::Default().Decompress(bytes, payload, bound))
            return Refuse(reason, "the compressed payload is damaged");
    } else if (copied.empty()) {
        payload.assign(bytes.begin(), bytes.end());
    } else {
        // The raw bytes are already in a buffer of our own, so they are moved; the view in bytes
        // is not used after this.
        payload = std::move(copied);
    }
    if (version >= kFirstChecksumVersion && ComputeSaveChecksum(payload) != storedChecksum)
        return Refuse(reason, "the checksum does not match (the file is damaged)");

    // This is the first change to the target, so every refusal above leaves it as it was.
    target.Adopt(std::move(payload));
    target.SetVersion(version);
    return true;
}

bool WriteSaveChunkFileToPath(std::string_view path, uint32_t signature, const CMemoryStream& payload,
                              std::string* reason, int* error) {
    CMemoryStream file;
    (void)WriteSaveChunkFile(file, signature, kNewestVersion, payload); // a memory stream takes every byte
    const std::span<const uint8_t> bytes = file.Bytes();
    const std::string native = platform::ResolvePath(path);
    if (!platform::ReplaceFileAtomically(native,
                                         {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
        // Saved at once, because the calls that follow may overwrite errno.
        const int code = errno;
        const std::string failure = platform::DescribeWriteError(code);
        WarningPrint("Can't write save file \"%s\": %s.\n", native.c_str(), failure.c_str());
        if (reason) *reason = failure;
        if (error) *error = code;
        return false;
    }
    return true;
}

bool ReadSaveChunkFileFromPath(std::string_view path, uint32_t signature, CMemoryStream& target,
                               std::string* reason) {
    const std::string native = platform::ResolvePath(path);
    CFileStream file;
    std::string failure;
    if (!file.OpenRead(path)) {
        failure = std::strerror(file.GetLastError());
        WarningPrint("Can't open save file \"%s\": %s.\n", native.c_str(), failure.c_str());
    } else if (!ReadSaveChunkFile(target, signature, kNewestVersion, kOldestVersion, file, &failure)) {
        WarningPrint("Save file \"%s\" refused: %s.\n", native.c_str(), failure.c_str());
    } else {
        return true;
    }
    // Both failing branches meet here with their text in failure; success has already returned.
    if (reason) *reason = failure;
    return false;
}
