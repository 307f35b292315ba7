// The built game on its sample data, headless: what the null device mixed is captured
// into a WAV file and told apart by its tones.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/SampleDataCopy.h"
#include "support/TempDir.h"

namespace {

constexpr int kRate = 44100;

// The left channel of a 16-bit stereo WAV file as the null device writes it.
std::vector<int16_t> LeftChannel(const std::string& wave) {
    std::vector<int16_t> left;
    for (size_t at = 44; at + 4 <= wave.size(); at += 4) {
        int16_t value = 0;
        std::memcpy(&value, wave.data() + at, 2);
        left.push_back(value);
    }
    return left;
}

// The amplitude of one frequency over a window (Goertzel's filter).
double ToneLevel(const std::vector<int16_t>& samples, size_t from, size_t count, double frequency) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / kRate);
    double previous = 0, before = 0;
    for (size_t i = from; i < from + count && i < samples.size(); ++i) {
        const double next = samples[i] + coefficient * previous - before;
        before = previous;
        previous = next;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

// The script behind `make run` on a build folder of the test's own, whose game is this
// build's, the settings in a folder of the test's own. Its sample data tool copies in the
// set this build's tool wrote for the tests (the same bytes every time), into the folder
// the script names: the sanitized tool takes seconds, once for all the tests.
class GameSoundRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path built = BuildProgram("zembrith").parent_path();
        if (!std::filesystem::exists(built / "zembrith") ||
            !std::filesystem::exists(built / "make_sample_data"))
            GTEST_SKIP() << "the game and the sample data tool are not built";
        const std::filesystem::path made = m_dir / "made";
        const std::string error = CopySampleData(built / "make_sample_data", made);
        ASSERT_TRUE(error.empty()) << error;
        m_build = m_dir / "build";
        std::filesystem::create_directories(m_build);
        std::filesystem::create_symlink(built / "zembrith", m_build / "zembrith");
        WriteFileBytes(m_build / "make_sample_data", "#!/bin/sh\ncp -R '" + made.string() + "/.' \"$1\"\n");
        std::filesystem::permissions(m_build / "make_sample_data", std::filesystem::perms::owner_all);
    }
    int Run(const std::string& arguments, const std::string& environment) {
        const std::string line =
            "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + (m_dir / "config").string() + " " +
            environment + " timeout 300 bash " + ZEMBRITH_RUN_SCRIPT + " " + m_build.string() + " " +
            arguments + " >" + (m_dir / "stdout.txt").string() + " 2>" + (m_dir / "stderr.txt").string();
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path Settings() const { return m_dir / "config" / "zembrith" / "registry.txt"; }
    std::string Output() { return ReadFileBytes(m_dir / "stdout.txt") + ReadFileBytes(m_dir / "stderr.txt"); }

    CTempDir m_dir;
    std::filesystem::path m_build;
};

} // namespace

// The start-up movie's 660 Hz tone comes first, then the entered zone's calm track,
// whose chord holds 220 Hz: movies are on for the sample run.
TEST_F(GameSoundRunTest, TheStartUpMovieSoundsThenTheZonesCalmTrack) {
    const std::filesystem::path capture = m_dir / "heard.wav";
    ASSERT_EQ(Run("-benchmark_1200", "ZEMBRITH_SOUND_CAPTURE=" + capture.string()), 0) << Output();
    const std::vector<int16_t> heard = LeftChannel(ReadFileBytes(capture));
    ASSERT_GT(heard.size(), static_cast<size_t>(2 * kRate)) << Output();

    // A stretch of a fifth of a second, from the given frame on, holding one tone and not the other.
    const size_t window = kRate / 5;
    auto findTone = [&](size_t from, size_t to, double tone, double other) {
        for (size_t at = from; at + window <= std::min(to, heard.size()); at += window / 2)
            if (ToneLevel(heard, at, window, tone) > 500.0 && ToneLevel(heard, at, window, other) < 100.0)
                return at;
        return heard.size();
    };
    const size_t movie = findTone(0, kRate * 2, 660, 220);
    EXPECT_LT(movie, heard.size()) << "no movie sound in the first moments";
    const size_t music = findTone(movie + kRate / 2, heard.size(), 220, 660);
    EXPECT_LT(music, heard.size()) << heard.size() << " frames captured";

    // The run above began without settings; a missing "Video" becomes 1 as well, and a
    // value the user chose stays.
    const std::string section =
        "[HKEY_CURRENT_USER\\Software\\Kestrane Interactive\\Zembrith\\General Settings]\n";
    struct SCase {
        const char* before;
        const char* after;
    };
    const SCase cases[] = {
        {"\"Video\"=dword:00000000\n", "\"Video\"=dword:00000000"},
        {"\"Video\"=dword:00000002\n", "\"Video\"=dword:00000002"},
        {"\"Audio\"=dword:00000001\n", "\"Video\"=dword:00000001"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.before);
        WriteFileBytes(Settings(), section + c.before);
        ASSERT_EQ(Run("-benchmark_1", ""), 0) << Output();
        const std::string settings = ReadFileBytes(Settings());
        EXPECT_NE(settings.find(c.after), std::string::npos) << settings;
    }
}
