/*
 * Records the eye to disk frame by frame and replays such files. StartRecording creates the file
 * and RecordFrame appends one 36-byte record per call, reopening it each time. LoadPath reads a
 * whole file into m_path; StartPlayback then ties its clock to the caller's, and PlayStep, called
 * with the current time, blends the eye between neighbouring records until the last one is
 * reached. The recording and playing flags decide whether RecordFrame and PlayStep do anything, so
 * the start calls must come first.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/Settings.h"
#include "core/BoundedReader.h"
#include "core/IniFile.h"
#include "core/RefCounting.h"
#include "platform/Files.h"
#include "render/Camera.h"

namespace {

constexpr std::string_view kRecordingFolder = ".\\camera\\";

void PutFloat(uint8_t* out, float value) {
    std::memcpy(out, &value, 4);
}

// A path name is a bare file name: scripts pass their own text here.
bool IsBareFileName(std::string_view name) {
    // Separators, a drive colon or two dots in a row would let the appended name leave the folder.
    // The dots are refused wherever they stand, so "a..b.cam" fails too.
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// Keeps an existing "camera.cam" as "camera%.4d.cam" with the next free number.
void ArchiveLastRecording() {
    const std::string last = platform::ResolvePath(std::string(kRecordingFolder) + "camera.cam");
    if (!platform::FileExists(last)) return;
    int32_t highest = 0;
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(kRecordingFolder)) {
        if (entry.isDirectory || !platform::MatchFileName("camera0*.cam", entry.name)) continue;
        // The four characters after "camera" are the number: with camera0003.cam and
        // camera0012.cam present the next is 0013. Gaps are not filled.
        highest = std::max(highest, ParseLeadingInt(std::string_view(entry.name).substr(6, 4)));
    }
    char number[16];
    std::snprintf(number, sizeof number, "%.4d", highest + 1);
    const std::string kept =
        platform::ResolvePath(std::string(kRecordingFolder) + "camera" + number + ".cam");
    std::error_code error;
    std::filesystem::rename(last, kept, error); // a failed rename is ignored
}

} // namespace

std::vector<CCameraPathRecord> ReadCameraPathRecords(std::span<const uint8_t> bytes) {
    std::vector<CCameraPathRecord> records(bytes.size() / CCameraPathRecord::kSize);
    CBoundedReader reader(bytes);
    for (CCameraPathRecord& record : records) {
        record.time = reader.F32();
        record.reserved = reader.U32();
        // Braces evaluate left to right, so x, y and z are read in file order; function arguments
        // would not promise that.
        record.position = {reader.F32(), reader.F32(), reader.F32()};
        record.orientation.w = reader.F32();
        record.orientation.x = reader.F32();
        record.orientation.y = reader.F32();
        record.orientation.z = reader.F32();
    }
    return records;
}

void WriteCameraPathRecord(const CCameraPathRecord& record,
                           std::span<uint8_t, CCameraPathRecord::kSize> out) {
    uint8_t* p = out.data();
    PutFloat(p, record.time);
    std::memset(p + 4, 0, 4);
    const float values[] = {record.position.x,    record.position.y,    record.position.z,
                            record.orientation.w, record.orientation.x, record.orientation.y,
                            record.orientation.z};
    for (size_t i = 0; i < std::size(values); ++i) PutFloat(p + 8 + 4 * i, values[i]);
}

std::string CCamera::CameraFolderPath(std::string_view name) const {
    return GetCameraSettings().workPath + "camera\\" + std::string(name);
}

bool CCamera::StartRecording(std::string_view name) {
    if (!IsBareFileName(name)) {
        WarningPrint("Camera path \"%.*s\" refused: the name must be a file name in the camera folder.\n",
                     static_cast<int>(name.size()), name.data());
        return false;
    }
    // Comes after the name check, so a refused name leaves camera.cam in place, and before Open,
    // which would otherwise find the old file still under that name.
    ArchiveLastRecording();
    if (m_world) m_world->SetPathRecording(true);
    const std::string path = std::string(kRecordingFolder) + std::string(name);
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Create)) {
        WarningPrint("Camera path \"%s\" cannot be created: %s.\n", path.c_str(),
                     std::strerror(file.LastError()));
        if (m_world) m_world->SetPathRecording(false);
        return false;
    }
    m_recordingPath = path;
    m_recordWarned = false;
    SetFlags(GetFlags() | kFlagRecording);
    return true;
}

int CCamera::RecordFrame(float time) {
    if (!IsRecordingPath()) return 0;
    platform::CFile file;
    std::array<uint8_t, CCameraPathRecord::kSize> bytes;
    WriteCameraPathRecord({time, 0, m_localPosition, m_localOrientation}, bytes);
    // A short write counts as a failure. Recording stays on after one, so the next frame tries
    // again.
    if (!file.Open(m_recordingPath, platform::EFileMode::ReadWrite) ||
        file.Seek(0, platform::ESeekOrigin::End) < 0 ||
        file.Write(bytes) != static_cast<int64_t>(bytes.size())) {
        // Told once per recording, not once per frame.
        if (!m_recordWarned)
            WarningPrint("Camera path \"%s\": a frame cannot be written; frames are skipped.\n",
                         m_recordingPath.c_str());
        m_recordWarned = true;
        return 0;
    }
    return 1;
}

void CCamera::StopRecording() {
    SetFlags(GetFlags() & ~kFlagRecording);
    // Recorded frames live in the file alone, so playing them needs LoadPath first.
    m_path.clear();
}

bool CCamera::LoadPath(std::string_view name) {
    if (!IsBareFileName(name)) {
        WarningPrint("Camera path \"%.*s\" refused: the name must be a file name in the camera folder.\n",
                     static_cast<int>(name.size()), name.data());
        return false;
    }
    const std::string path = CameraFolderPath(name);
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Read)) {
        WarningPrint("Camera path \"%s\" cannot be opened: %s.\n", path.c_str(),
                     std::strerror(file.LastError()));
        return false;
    }
    const uint64_t size = file.Size().value_or(0);
    // Rounded down to whole records: a 100-byte file is read as 72 bytes, two records. A size that
    // cannot be had counts as 0.
    std::vector<uint8_t> bytes(static_cast<size_t>(size - size % CCameraPathRecord::kSize));
    if (file.Read(bytes) != static_cast<int64_t>(bytes.size())) {
        WarningPrint("Camera path \"%s\" cannot be read whole.\n", path.c_str());
        return false;
    }
    // Reached only after a full read, so a failed load keeps the previous path.
    SetPath(ReadCameraPathRecords(bytes));
    return true;
}

void CCamera::StartPlayback(float now) {
    SetFlags(GetFlags() | kFlagPlaying);
    m_playbackIndex = 0;
    // With the first record at time 20 and now at 500 the offset is 480, so a record at 35 is due
    // at 515.
    m_playbackOffset = m_path.empty() ? 0 : now - m_path.front().time;
}

int CCamera::PlayStep(float now) {
    const int32_t n = static_cast<int32_t>(m_path.size());
    if (!IsPlayingPath() || n == 0) return 0;
    auto end = [this] {
        m_localPosition = m_path.back().position;
        m_localOrientation = m_path.back().orientation;
        SetFlags(GetFlags() & ~kFlagPlaying);
        return 0;
    };
    if (m_playbackIndex < 0) m_playbackIndex = 0;
    // A segment needs a record after it, so a path of one record ends at once. The same test
    // catches an index left too high when a shorter path is set during playback.
    if (m_playbackIndex >= n - 1) return end();
    auto timeOf = [this](int32_t i) { return m_path[static_cast<size_t>(i)].time + m_playbackOffset; };
    // Skips the segments whose end has passed, so a long gap between calls may cross several
    // records in one step.
    while (now > timeOf(m_playbackIndex + 1)) {
        if (++m_playbackIndex >= n - 1) return end();
    }
    const CCameraPathRecord& from = m_path[static_cast<size_t>(m_playbackIndex)];
    const CCameraPathRecord& to = m_path[static_cast<size_t>(m_playbackIndex) + 1];
    const float t0 = timeOf(m_playbackIndex);
    const float t1 = timeOf(m_playbackIndex + 1);
    // Records due at 100 and 110 with now at 104 give 0.4. Two records with equal times would
    // divide by zero, so the earlier one is shown.
    const float f = t1 == t0 ? 0.0f : (now - t0) / (t1 - t0);
    m_localPosition = from.position + (to.position - from.position) * f;
    m_localOrientation.Slerp(f, from.orientation, to.orientation);
    return 1;
}

bool CCamera::ShowFirstPathFrame() {
    if (m_path.empty()) return false;
    // No flag is set, so an orbiting Update would replace this view on its next step.
    m_localPosition = m_path.front().position;
    m_localOrientation = m_path.front().orientation;
    return true;
}
