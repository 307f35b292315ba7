// Arbitrary bytes as the payload of a saved game's "scenario.sav": the first byte
// picks the payload's version (66..116), the rest is read as the campaign state,
// the interface's state and the camera. A payload that reads whole is written
// again and must read back: the same players and traders (items take new keys on
// the way, so the campaign's bytes may differ) and the same camera.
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

std::vector<uint8_t> CameraBytes(CCamera& camera) {
    CMemoryStream bytes;
    camera.Save(bytes);
    return bytes.ToVector();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = [] {
        FillSampleDatabasesOnce();
        RegisterCampaignClasses();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const int32_t version = SaveChunk::kOldestVersion + bytes[0] % (SaveChunk::kNewestVersion - 65);
    CMemoryStream payload(std::span<const uint8_t>(bytes + 1, size - 1));
    payload.SetVersion(version);
    CInterface3D& ui = GetInterface3D();
    CCampaignState campaign;
    CCamera camera;
    if (!ReadScenarioPayload(payload, campaign, ui, camera)) return 0;

    CMemoryStream written;
    written.SetVersion(SaveChunk::kNewestVersion);
    WriteScenarioPayload(written, campaign, ui, camera);
    written.Seek(0);
    CCampaignState campaignAgain;
    CCamera cameraAgain;
    Check(ReadScenarioPayload(written, campaignAgain, ui, cameraAgain));
    Check(campaignAgain.GetPlayers().size() == campaign.GetPlayers().size());
    Check(campaignAgain.GetTraders().size() == campaign.GetTraders().size());
    Check(CameraBytes(cameraAgain) == CameraBytes(camera));
    return 0;
}
