// Arbitrary bytes as the payload of a saved game's "scenario.sav": the first byte
// picks the payload's version (66..116), the rest is read as the campaign state,
// the interface's state and the camera. A payload that reads whole is written
// again and must read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/Stream.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/SaveChunkFile.h"
#include "render/Camera.h"
#include "support/SampleDatabases.h"
#include "ui/Interface3D.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<uint8_t> Written(CCampaignState& campaign, CCamera& camera) {
    CMemoryStream payload;
    payload.SetVersion(SaveChunk::kNewestVersion);
    WriteScenarioPayload(payload, campaign, GetInterface3D(), camera);
    return payload.ToVector();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = [] {
        FillSampleDatabasesOnce();
        GetClassFactoryMap().Register(CCampTrader::kClassId, &CCampTrader::Create);
        GetClassFactoryMap().Register(CPlayerRecord::kClassId, &CPlayerRecord::Create);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const int32_t version = SaveChunk::kOldestVersion + bytes[0] % (SaveChunk::kNewestVersion - 65);
    CMemoryStream payload(std::span<const uint8_t>(bytes + 1, size - 1));
    payload.SetVersion(version);
    CCampaignState campaign;
    CCamera camera;
    if (!ReadScenarioPayload(payload, campaign, GetInterface3D(), camera)) return 0;

    const std::vector<uint8_t> first = Written(campaign, camera);
    CMemoryStream again(first);
    again.SetVersion(SaveChunk::kNewestVersion);
    CCampaignState campaignAgain;
    CCamera cameraAgain;
    Check(ReadScenarioPayload(again, campaignAgain, GetInterface3D(), cameraAgain));
    Check(Written(campaignAgain, cameraAgain) == first);
    return 0;
}
