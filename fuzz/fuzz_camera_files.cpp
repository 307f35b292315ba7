// Reads arbitrary bytes as a ".cam" camera path and plays it through, and as a saved
// camera state at versions 110 and 111. A state that loads whole must save to 208
// bytes that load back into the same state.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/Stream.h"
#include "render/Camera.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void PlayPath(std::span<const uint8_t> bytes) {
    std::vector<CCameraPathRecord> records = ReadCameraPathRecords(bytes);
    Check(records.size() == bytes.size() / CCameraPathRecord::kSize);
    CCamera camera;
    camera.SetPath(std::move(records));
    if (!camera.ShowFirstPathFrame()) return;
    camera.StartPlayback(100);
    const float last = camera.GetPath().back().time + camera.GetPlaybackOffset();
    for (float now : {99.0f, 100.0f, 100.5f, (100 + last) / 2, last, last + 1}) {
        const int32_t before = camera.GetPlaybackIndex();
        const int playing = camera.PlayStep(now);
        Check(camera.GetPlaybackIndex() >= before);
        Check(camera.GetPlaybackIndex() < static_cast<int32_t>(camera.GetPath().size()));
        Check(playing == (camera.IsPlayingPath() ? 1 : 0));
    }
}

void LoadState(std::span<const uint8_t> bytes, int32_t version) {
    CMemoryStream stream(bytes);
    stream.SetVersion(version);
    CCamera camera;
    camera.Load(stream);
    if (!stream.IsOk()) return;
    CMemoryStream saved;
    camera.Save(saved);
    Check(saved.GetSize() == CCamera::kSavedStateSize);
    saved.Seek(0);
    CCamera back;
    back.Load(saved);
    Check(saved.IsOk() && saved.GetPosition() == saved.GetSize());
    CMemoryStream again;
    back.Save(again);
    Check(again.ToVector() == saved.ToVector());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    PlayPath(bytes);
    LoadState(bytes, 110);
    LoadState(bytes, 111);
    return 0;
}
