#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CStream;
class CMemoryStream;

// The container of every file that keeps game state between runs: signature,
// format version, from 108 a checksum of the payload, from 114 a flag telling
// whether the payload that runs to the end of the file is LZ-compressed.
namespace SaveChunk {
constexpr uint32_t kZoneSaveSignature = 258; // zone saves and "mission.sav"
constexpr uint32_t kScenarioSignature = 57005;
constexpr uint32_t kPartyFileSignature = 276;

constexpr int32_t kNewestVersion = 116;
constexpr int32_t kOldestVersion = 66;
constexpr int32_t kLastRawVersion = 100;
constexpr int32_t kFirstChecksumVersion = 108;
constexpr int32_t kFirstFlagVersion = 114;

// Payloads above this are refused before anything is allocated for them.
constexpr size_t kMaxPayload = size_t{1} << 30;
} // namespace SaveChunk

// The compressor a save file is written with. The default is a fresh LZ codec per
// call; tests give one that does not reproduce its input.
class CSaveCodec {
public:
    virtual ~CSaveCodec() = default;
    virtual void Compress(std::span<const uint8_t> raw, std::vector<uint8_t>& block) const;
    // False for a block that does not expand whole within maxRawLength bytes.
    virtual bool Decompress(std::span<const uint8_t> block, std::vector<uint8_t>& raw,
                            size_t maxRawLength) const;

    static const CSaveCodec& Default();
};

// Words of the payload taken little-endian from its first byte (a short tail is
// not covered): c = t * ((t & 0xFC) | 3) with t = c ^ w, from c = 0.
uint32_t ComputeSaveChecksum(std::span<const uint8_t> payload);

// Writes one whole file into the empty target. The payload goes compressed (flag 1)
// when it expands back to the same bytes, else raw (flag 0). False when the target
// did not take every byte.
[[nodiscard]] bool WriteSaveChunkFile(CStream& target, uint32_t signature, int32_t version,
                                      const CMemoryStream& source,
                                      const CSaveCodec& codec = CSaveCodec::Default());

// Reads one whole file from the source's position to its end into the target
// (rewound, its version the file's). False on a wrong signature, a version outside
// the bounds, a damaged compressed payload or a checksum mismatch; the reason goes
// to `reason` when given.
[[nodiscard]] bool ReadSaveChunkFile(CMemoryStream& target, uint32_t signature, int32_t newest,
                                     int32_t oldest, CStream& source, std::string* reason = nullptr);

// The file forms: the whole file is built in memory, then replaces the target
// through a flushed temporary file and a rename, so that a failed write leaves the
// old file whole. Both tell a failure on standard error with the file (as the file
// system names it) and the reason; the reason also goes to `reason` and a failed
// write's error number to `error` when given.
[[nodiscard]] bool WriteSaveChunkFileToPath(std::string_view path, uint32_t signature,
                                            const CMemoryStream& payload, std::string* reason = nullptr,
                                            int* error = nullptr);
[[nodiscard]] bool ReadSaveChunkFileFromPath(std::string_view path, uint32_t signature, CMemoryStream& target,
                                             std::string* reason = nullptr);
