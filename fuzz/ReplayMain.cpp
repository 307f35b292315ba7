// Runs fuzz targets once over every input of their committed corpora, in place of
// libFuzzer's main: the test build links every target into this one program, so that
// each test run compiles all of them and replays their corpora under the sanitizers.
//   fuzz_replay <corpus folder> [-j jobs] [-v] [target ...]
// Each target runs in a child process of its own, as under libFuzzer, since targets keep
// process-wide state; the child works in a scratch folder and its own output is dropped
// (-v keeps it), while sanitizer reports still reach standard error. A target that
// fails, or runs past its time limit, is named with the input it was running. Exit
// status 0 when every target passed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ReplayTargets.h"

// Sanitizer reports go to this descriptor once set; absent without the sanitizers.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace fs = std::filesystem;

namespace {

// The most processor time a target may take over its whole corpus; the longest takes
// a few seconds.
constexpr rlim_t kTargetSeconds = 120;

// The input a child is running, written where its parent can read it after a crash.
struct SSharedNote {
    char input[1024];
};

struct SOptions {
    fs::path corpus;
    unsigned jobs = 1;
    bool verbose = false;
    std::vector<std::string> only;
};

std::vector<fs::path> CorpusInputs(const fs::path& folder) {
    std::vector<fs::path> inputs;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

bool ReadInput(const fs::path& path, std::vector<char>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The child's whole run: the empty input first, as libFuzzer does, then every input of
// the corpus, each in a heap block of exactly its size so that reads past it are caught.
[[noreturn]] void RunTarget(const SFuzzTarget& target, const SOptions& options, const fs::path& scratch,
                            SSharedNote* note, char* program) {
    const int report = ::dup(STDERR_FILENO);
    if (!options.verbose) {
        if (__sanitizer_set_report_fd)
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report)));
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    const fs::path folder = scratch / target.name;
    fs::create_directories(folder / "config");
    fs::current_path(folder);
    // Settings a target writes stay in its scratch folder, away from the user's.
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    // A target caught in a loop ends when its processor time runs out, named with its
    // input; processor time, not the clock's, so that a busy machine fails nothing.
    const rlimit limit{kTargetSeconds, kTargetSeconds};
    ::setrlimit(RLIMIT_CPU, &limit);
    if (target.initialize) {
        int argc = 1;
        char* arguments[] = {program, nullptr};
        char** argv = arguments;
        target.initialize(&argc, &argv);
    }
    std::vector<fs::path> inputs = CorpusInputs(options.corpus / target.name);
    inputs.insert(inputs.begin(), fs::path());
    std::vector<char> bytes;
    for (const fs::path& input : inputs) {
        bytes.clear();
        if (!input.empty() && !ReadInput(input, bytes)) {
            const std::string text = "cannot read " + input.string() + "\n";
            [[maybe_unused]] const ssize_t written = ::write(report, text.data(), text.size());
            std::exit(2);
        }
        const std::string shown = input.empty() ? std::string("(empty input)") : input.filename().string();
        std::snprintf(note->input, sizeof note->input, "%s", shown.c_str());
        const auto block = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), block.get());
        target.testOneInput(block.get(), bytes.size());
    }
    note->input[0] = '\0';
    // A normal exit: the leak check and the targets' own clean-up run.
    std::exit(0);
}

std::string DescribeEnd(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool ParseOptions(int argc, char** argv, SOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-v") {
            options.verbose = true;
        } else if (argument == "-j" && i + 1 < argc) {
            options.jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (options.corpus.empty()) {
            options.corpus = argument;
        } else {
            options.only.push_back(argument);
        }
    }
    return !options.corpus.empty();
}

} // namespace

int main(int argc, char** argv) {
    SOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s <corpus folder> [-j jobs] [-v] [target ...]\n", argv[0]);
        return 2;
    }
    if (!fs::is_directory(options.corpus)) {
        std::fprintf(stderr, "%s: the corpus folder \"%s\" is missing.\n", argv[0], options.corpus.c_str());
        return 2;
    }
    std::vector<const SFuzzTarget*> targets;
    for (const SFuzzTarget& target : kFuzzTargets)
        if (options.only.empty() ||
            std::find(options.only.begin(), options.only.end(), target.name) != options.only.end())
            targets.push_back(&target);
    if (targets.size() != (options.only.empty() ? kFuzzTargets.size() : options.only.size())) {
        std::fprintf(stderr, "%s: a target named on the command line does not exist.\n", argv[0]);
        return 2;
    }
    char scratchName[] = "/tmp/zembrith-fuzz-replay-XXXXXX";
    if (!::mkdtemp(scratchName)) {
        std::fprintf(stderr, "%s: cannot make a scratch folder: %s.\n", argv[0], std::strerror(errno));
        return 2;
    }
    const fs::path scratch = scratchName;
    void* shared = ::mmap(nullptr, sizeof(SSharedNote) * targets.size(), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot map the children's notes: %s.\n", argv[0], std::strerror(errno));
        return 2;
    }
    auto* notes = static_cast<SSharedNote*>(shared);
    std::fflush(nullptr);

    std::map<pid_t, size_t> running;
    size_t next = 0;
    int failed = 0;
    while (next < targets.size() || !running.empty()) {
        while (next < targets.size() && running.size() < options.jobs) {
            notes[next].input[0] = '\0';
            const pid_t child = ::fork();
            if (child == 0) RunTarget(*targets[next], options, scratch, &notes[next], argv[0]);
            if (child < 0) {
                std::fprintf(stderr, "%s: cannot start %s: %s.\n", argv[0], targets[next]->name,
                             std::strerror(errno));
                ++failed;
            } else {
                running[child] = next;
            }
            ++next;
        }
        if (running.empty()) continue;
        int status = 0;
        const pid_t ended = ::wait(&status);
        if (ended < 0) break;
        const auto found = running.find(ended);
        if (found == running.end()) continue;
        const size_t index = found->second;
        running.erase(found);
        const size_t inputs = CorpusInputs(options.corpus / targets[index]->name).size();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::printf("%-28s %5zu inputs passed\n", targets[index]->name, inputs);
        } else {
            ++failed;
            const char* input = notes[index].input;
            std::printf("%-28s FAILED (%s)%s%s\n", targets[index]->name, DescribeEnd(status).c_str(),
                        input[0] ? " on input " : "", input[0] ? input : " after its last input");
        }
        std::fflush(stdout);
    }
    std::error_code error;
    fs::remove_all(scratch, error);
    std::printf("%zu fuzz targets replayed, %d failed\n", targets.size(), failed);
    return failed == 0 ? 0 : 1;
}
