/*
 * Checks camera paths, which are files of 36-byte records, from single bytes to a full recording
 * and replay. RecordBytes makes the bytes that WritePath puts in the camera folder. LoadPath reads
 * them, StartPlayback ties the first record to the caller's clock, and PlayStep sets the pose for
 * a given time and returns 0 once playback is over. The fixture changes the current folder of the
 * whole process, so its tests cannot run side by side in one process.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "CameraTestSupport.h"
#include "support/TempDir.h"

namespace {

std::string RecordBytes(float time, const CVector& position, const CQuaternion& orientation) {
    std::array<uint8_t, CCameraPathRecord::kSize> bytes;
    // The reserved word goes in as 0xDEADBEEF, so a writer that copied it would show up where
    // zeros are expected.
    WriteCameraPathRecord({time, 0xDEADBEEF, position, orientation}, bytes);
    return {bytes.begin(), bytes.end()};
}

// Runs in a fresh folder that is both the current folder and the work path.
class CameraPathTest : public ::testing::Test {
protected:
    CameraPathTest() : m_previous(std::filesystem::current_path()) {
        // The work path set below is relative, so the camera finds its files here just as long as
        // this stays the current folder.
        std::filesystem::current_path(m_dir.Path());
        std::filesystem::create_directory(m_dir / "camera");
        f.settings.workPath = ".\\";
    }
    // Runs before m_dir is destroyed, so the process has left the folder by then; Windows does not
    // remove a folder that is current.
    ~CameraPathTest() override { std::filesystem::current_path(m_previous); }

    void WritePath(const std::string& name, const std::string& bytes) {
        WriteFileBytes(m_dir / "camera" / name, bytes);
    }

    CTempDir m_dir;
    std::filesystem::path m_previous;
    CCameraFixture f;
};

TEST(CameraPathRecords, WholeRecordsOnlyAndZeroReservedBytes) {
    std::string bytes = RecordBytes(1, {2, 3, 4}, CQuaternion::AxisAngle({0, 0, 1}, 0.5f)) +
                        RecordBytes(5, {6, 7, 8}, CQuaternion{}) + std::string(28, '\x7F');
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "the reserved word is written as 0";
    // 100 bytes hold two records of 36, and the 28 left over are dropped.
    const std::vector<CCameraPathRecord> records =
        ReadCameraPathRecords({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].time, 1);
    ExpectVectorNear(records[0].position, {2, 3, 4}, 0);
    EXPECT_EQ(records[0].orientation, CQuaternion::AxisAngle({0, 0, 1}, 0.5f));
    EXPECT_EQ(records[1].time, 5);
    EXPECT_TRUE(ReadCameraPathRecords({reinterpret_cast<const uint8_t*>(bytes.data()), 35}).empty());
}

TEST_F(CameraPathTest, LoadPathReadsTheCameraFolderOfTheWorkPath) {
    WritePath("two.cam",
              RecordBytes(1, {2, 3, 4}, {}) + RecordBytes(5, {6, 7, 8}, {}) + std::string(28, 'x'));
    ASSERT_TRUE(f.camera.LoadPath("two.cam"));
    EXPECT_EQ(f.camera.GetPath().size(), 2u);
    ASSERT_TRUE(f.camera.ShowFirstPathFrame());
    ExpectVectorNear(f.camera.GetEye(), {2, 3, 4}, 0);

    WritePath("empty.cam", "");
    // An empty file is no error: it replaces the two records loaded before with none, and there is
    // then no first frame to show.
    ASSERT_TRUE(f.camera.LoadPath("empty.cam"));
    EXPECT_TRUE(f.camera.GetPath().empty());
    EXPECT_FALSE(f.camera.ShowFirstPathFrame());

    // Missing files and names that leave the folder are refused.
    for (const char* name : {"missing.cam", "..\\two.cam", "../camera/two.cam", "sub\\two.cam", ""})
        EXPECT_FALSE(f.camera.LoadPath(name)) << name;
}

TEST_F(CameraPathTest, OneRecordEndsPlaybackAtOnce) {
    WritePath("one.cam", RecordBytes(10, {1, 2, 3}, CQuaternion::AxisAngle({1, 0, 0}, 1)));
    ASSERT_TRUE(f.camera.LoadPath("one.cam"));
    f.camera.StartPlayback(200);
    // With no second record to move to, the first step sets the pose and ends playback in one go.
    EXPECT_EQ(f.camera.PlayStep(200), 0);
    EXPECT_FALSE(f.camera.IsPlayingPath());
    ExpectVectorNear(f.camera.GetEye(), {1, 2, 3}, 0);
    EXPECT_EQ(f.camera.GetOrientation(), CQuaternion::AxisAngle({1, 0, 0}, 1));
    EXPECT_EQ(f.camera.PlayStep(201), 0) << "nothing plays any more";
}

TEST_F(CameraPathTest, PlaybackStartsAtItsFirstRecordAndInterpolates) {
    const CQuaternion turned = CQuaternion::AxisAngle({0, 0, 1}, 1.0f);
    WritePath("path.cam", RecordBytes(5000, {0, 0, 0}, {}) + RecordBytes(5010, {10, 20, 0}, turned) +
                              RecordBytes(5010, {50, 50, 50}, {}) + RecordBytes(5030, {70, 50, 50}, {}));
    ASSERT_TRUE(f.camera.LoadPath("path.cam"));
    f.camera.StartPlayback(200);
    // The offset is the start time less the time of the first record, 200 − 5000, so a step at
    // time t stands for t + 4800 on the path.
    EXPECT_EQ(f.camera.GetPlaybackOffset(), -4800);
    EXPECT_TRUE(f.camera.IsPlayingPath());
    EXPECT_EQ(f.camera.GetPlaybackIndex(), 0);

    // 202.5 stands for 5002.5, a quarter of the way from 5000 to 5010, so the eye has a quarter of
    // (10, 20, 0) and the view a quarter of the turn.
    EXPECT_EQ(f.camera.PlayStep(202.5f), 1);
    ExpectVectorNear(f.camera.GetEye(), {2.5f, 5, 0}, 1e-4f);
    const CQuaternion quarter = CQuaternion::AxisAngle({0, 0, 1}, 0.25f);
    EXPECT_NEAR(f.camera.GetOrientation().w, quarter.w, 1e-5f);
    EXPECT_NEAR(f.camera.GetOrientation().z, quarter.z, 1e-5f);

    // Equal times step with f = 0: the pose is the first of the two.
    EXPECT_EQ(f.camera.PlayStep(210), 1);
    EXPECT_EQ(f.camera.PlayStep(210.0001f), 1);
    // The two records at 5010 make a jump from (10, 20, 0) to (50, 50, 50). Just past it, playback
    // stands at the later of the two.
    EXPECT_EQ(f.camera.GetPlaybackIndex(), 2);
    ExpectVectorNear(f.camera.GetEye(), {50, 50, 50}, 1e-2f);

    EXPECT_EQ(f.camera.PlayStep(220), 1);
    ExpectVectorNear(f.camera.GetEye(), {60, 50, 50}, 1e-4f);
    EXPECT_EQ(f.camera.PlayStep(231), 0);
    EXPECT_FALSE(f.camera.IsPlayingPath());
    ExpectVectorNear(f.camera.GetEye(), {70, 50, 50}, 0);
}

TEST_F(CameraPathTest, EqualTimesGiveTheFirstPose) {
    WritePath("same.cam",
              RecordBytes(7, {1, 1, 1}, {}) + RecordBytes(7, {9, 9, 9}, {}) + RecordBytes(8, {9, 9, 9}, {}));
    ASSERT_TRUE(f.camera.LoadPath("same.cam"));
    f.camera.StartPlayback(7);
    // The first two records are no time apart, so a fraction of the way between them would mean
    // dividing by zero; the first pose is taken instead. The record at 8 keeps playback going,
    // hence the 1.
    EXPECT_EQ(f.camera.PlayStep(7), 1);
    ExpectVectorNear(f.camera.GetEye(), {1, 1, 1}, 0);
}

TEST_F(CameraPathTest, RecordingKeepsTheLastRecordingUnderTheNextNumber) {
    WritePath("camera.cam", "last");
    WritePath("camera0007.cam", "older");
    WritePath("camera0003.cam", "oldest");
    // The old camera.cam is kept before the new file is begun. Its number is one above the highest
    // found, 7 + 1 = 8; gaps such as 4 are not filled.
    ASSERT_TRUE(f.camera.StartRecording("camera.cam"));
    EXPECT_TRUE(f.camera.IsRecordingPath());
    EXPECT_TRUE(f.world.recording);
    EXPECT_EQ(ReadFileBytes(m_dir / "camera" / "camera0008.cam"), "last");
    EXPECT_EQ(ReadFileBytes(m_dir / "camera" / "camera.cam"), "") << "the new recording starts empty";
    f.camera.StopRecording();

    // Without a numbered file the first number is 1.
    std::filesystem::remove(m_dir / "camera" / "camera0007.cam");
    std::filesystem::remove(m_dir / "camera" / "camera0008.cam");
    std::filesystem::remove(m_dir / "camera" / "camera0003.cam");
    // camera.cam is the one file left to keep, so it gets the number although the new recording
    // has another name.
    ASSERT_TRUE(f.camera.StartRecording("autoplay.cam"));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "camera" / "camera0001.cam"));
}

TEST_F(CameraPathTest, RecordingThatCannotBeCreatedLeavesTheCameraIdle) {
    std::filesystem::create_directory(m_dir / "camera" / "taken.cam");
    EXPECT_FALSE(f.camera.StartRecording("taken.cam"));
    EXPECT_FALSE(f.camera.IsRecordingPath());
    EXPECT_FALSE(f.world.recording);
    EXPECT_EQ(f.camera.RecordFrame(1), 0);
}

TEST_F(CameraPathTest, ARecordedPathReplaysThroughTheFrameCalls) {
    ASSERT_TRUE(f.camera.StartRecording("flight.cam"));
    const CQuaternion start = CQuaternion::AxisAngle({0, 0, 1}, 0.2f);
    const CQuaternion end = CQuaternion::AxisAngle({1, 0, 0}, -1.0f);
    f.camera.LookFromTo({0, 0, 10}, {0, 10, 0});
    // Set after LookFromTo, which writes the orientation too. LookFromTo also turns on free view,
    // so Update does not place the camera anew during the replay.
    f.camera.m_localOrientation = start;
    EXPECT_EQ(f.camera.RecordFrame(100), 1);
    f.camera.SetEye({30, 0, 10});
    f.camera.m_localOrientation = end;
    EXPECT_EQ(f.camera.RecordFrame(104), 1);
    f.camera.StopRecording();
    EXPECT_EQ(f.camera.RecordFrame(105), 0) << "no longer recording";
    EXPECT_EQ(std::filesystem::file_size(m_dir / "camera" / "flight.cam"), 72u);

    // The main loop: control first (free view: no control), then the path at client time.
    ASSERT_TRUE(f.camera.LoadPath("flight.cam"));
    f.camera.StartPlayback(1000);
    float time = 1000;
    // The steps run at 1000, 1001 and 1002. The first record's time of 100 is tied to 1000, so the
    // last step stands for 102, half way from 100 to 104.
    for (int frame = 0; frame < 3; ++frame, time += 1) {
        f.camera.Update(1);
        if (f.camera.IsPlayingPath()) f.camera.PlayStep(time);
    }
    // Two of four ticks along: half way, slerped.
    ExpectVectorNear(f.camera.GetEye(), {15, 0, 10}, 1e-4f);
    CQuaternion half;
    half.Slerp(0.5f, start, end);
    EXPECT_NEAR(f.camera.GetOrientation().w, half.w, 1e-5f);
    EXPECT_NEAR(f.camera.GetOrientation().x, half.x, 1e-5f);
    EXPECT_NEAR(f.camera.GetOrientation().z, half.z, 1e-5f);
    ExpectVectorNear(*f.camera.GetViewPosition(), f.camera.GetEye(), 0, "the eye is the view position");
}

} // namespace
