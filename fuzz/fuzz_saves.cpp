// Arbitrary bytes as the three readers of saved state: the first byte picks one,
// the second gives the stream version of the other two.
//   0: a save chunk file; what reads must write and read back to the same payload.
//      An odd second byte reads it from a file, as the game opens saves.
//   1: a party record with variables; whatever reads or fails, every object left in
//      the party's managers is held by something, and a record that read writes and
//      reads again.
//   2: a campaign block; a block that loads saves and loads again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Stream.h"
#include "game/Campaign.h"
#include "game/Party.h"
#include "game/SaveChunkFile.h"
#include "net/FileStream.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckHeld(CBaseManager* manager) {
    CInstantIterator walk;
    for (CBaseObject* object = walk.First(manager); object; object = walk.Next())
        Check(object->GetRefCount() > 0);
}

void SaveFile(std::span<const uint8_t> data, bool fromFile) {
    CMemoryStream payload;
    if (fromFile) {
        static CTempDir folder;
        const std::string path = (folder / "party.sav").string();
        WriteFileBytes(path, std::string(data.begin(), data.end()));
        CFileStream source;
        if (!source.OpenRead(path)) std::abort();
        if (!ReadSaveChunkFile(payload, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion,
                               SaveChunk::kOldestVersion, source))
            return;
    } else {
        CMemoryStream source(data);
        if (!ReadSaveChunkFile(payload, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion,
                               SaveChunk::kOldestVersion, source))
            return;
    }
    CMemoryStream file;
    Check(WriteSaveChunkFile(file, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion, payload));
    file.Seek(0);
    CMemoryStream again;
    Check(ReadSaveChunkFile(again, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion,
                            SaveChunk::kOldestVersion, file));
    Check(again.ToVector() == payload.ToVector());
}

void PartyRecord(std::span<const uint8_t> data, int32_t version) {
    CMemoryStream stream(data);
    stream.SetVersion(version);
    CParty party;
    const bool read = party.Read(stream, true);
    CheckHeld(party.GetItemManager());
    CheckHeld(party.GetSpellManager());
    if (!read) return;
    CMemoryStream written;
    written.SetVersion(SaveChunk::kNewestVersion);
    party.Write(written, true);
    written.Seek(0);
    CParty copy;
    Check(copy.Read(written, true));
    Check(copy.GetHeroCount() == party.GetHeroCount());
    Check(copy.GetItemCount() == party.GetItemCount());
    Check(copy.money == party.money);
}

void CampaignBlock(std::span<const uint8_t> data, int32_t version) {
    CMemoryStream stream(data);
    stream.SetVersion(version);
    CCampaignState state;
    if (!state.Load(stream)) return;
    CMemoryStream written;
    written.SetVersion(SaveChunk::kNewestVersion);
    state.Save(written);
    written.Seek(0);
    CCampaignState again;
    Check(again.Load(written));
    Check(again.GetPlayers().size() == state.GetPlayers().size());
    Check(again.GetTraders().size() == state.GetTraders().size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = [] {
        FillSampleDatabasesOnce();
        RegisterCampaignClasses();
        return true;
    }();
    (void)ready;
    if (size < 2) return 0;
    const int32_t version = SaveChunk::kOldestVersion + bytes[1] % (SaveChunk::kNewestVersion - 65);
    const std::span<const uint8_t> data(bytes + 2, size - 2);
    switch (bytes[0] % 3) {
    case 0:
        SaveFile(data, (bytes[1] & 1) != 0);
        break;
    case 1:
        PartyRecord(data, version);
        break;
    default:
        CampaignBlock(data, version);
        break;
    }
    return 0;
}
