// Script compiler speed on a generated zone script (5,000 lines, 50 defines, 200
// globals, 300 scripts; goal: at most 50 ms per compile), and keyword classification
// through the indexed lookup against the literal scan of the 225 rows in the same run
// (goal: at least 10 times faster). Every benchmark first checks its result. The
// summary at the end gives the compile median and the classification speed ratio
// (pass --benchmark_repetitions=5 or so on a shared machine).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "script/Script.h"
#include "script/ScriptKeyword.h"

namespace {

// Names avoid every keyword prefix: "gf", "go", "gg" and "Sc" start no row name.
std::string MakeZoneScript() {
    // A fixed seed makes repeated runs of one build compile the same text, so their times can be
    // compared.
    std::mt19937 rng(7);
    std::string text;
    int lines = 0;
    // Adds one line and counts it. The content must hold no newline of its own, because the
    // WorldScript loop pads the script by this count.
    auto line = [&](const std::string& content) {
        text += content;
        text += '\n';
        ++lines;
    };
    // Values cycle from 1.5 to 7.5: @D10 is 1.5, @D16 is 7.5 and @D17 is 1.5 again. With two
    // digits in every name, no define is the beginning of another.
    for (int d = 0; d < 50; ++d)
        line("#define @D" + std::to_string(10 + d) + " " + std::to_string(d % 7 + 1) + ".5");
    auto define = [&] { return "@D" + std::to_string(10 + rng() % 50); };
    // Numbers run on across the sections, so sections 0 and 1 declare floats (0 to 99), section 2
    // objects (100 to 149) and section 3 groups (150 to 199).
    for (int section = 0; section < 4; ++section) {
        line("GlobalVars(");
        for (int i = 0; i < 50; ++i) {
            const int n = section * 50 + i;
            const char* type = n < 100 ? "float" : n < 150 ? "object" : "group";
            const char* prefix = n < 100 ? "gf" : n < 150 ? "go" : "gg";
            line("  " + std::string(prefix) + std::to_string(n) + " : " + type + (i < 49 ? "," : ""));
        }
        line(")");
    }
    // These pickers repeat the number ranges of the declarations above. A range changed in one
    // place only would make scripts use undeclared names.
    auto gf = [&] { return "gf" + std::to_string(rng() % 100); };
    auto go = [&] { return "go" + std::to_string(100 + rng() % 50); };
    auto gg = [&] { return "gg" + std::to_string(150 + rng() % 50); };
    // Each script takes 13 lines, 3,900 in all. With 50 lines of defines and 208 of globals, 4,158
    // lines stand before the WorldScript.
    for (int s = 0; s < 300; ++s) {
        line("// script " + std::to_string(s));
        line("Script Sc" + std::to_string(s) + "(u : object, n : float, t : string)");
        line("(");
        line("  if(IsAlive(u) IsLess(HP(u), " + define() + ") IsGreater(n, " + gf() + "))");
        line("  then(");
        line("    UMGuard(u, GetX(u), GetY(u), " + define() + ")");
        line("    " + gf() + " = Add(" + gf() + ", Mul(n, " + define() + "))");
        line("    ForIf(" + go() + ", " + gg() + ", IsEnemy(" + go() + ", GetPlayer(u)))(Attack(" + go() +
             ", " + go() + "))");
        line("    " + gg() + " = GroupAdd(" + gg() + ", UnitSee(u))");
        line("    ConsoleString(t) Sleep(" + define() + ")");
        line("  )");
        line("  if(Not(IsAlive(u))) then( KillScript() )");
        line(")");
    }
    line("WorldScript(");
    while (lines < 4999)
        line("  Sc" + std::to_string(rng() % 300) + "(" + go() + ", " + define() + ", \"zone text\")");
    line(")");
    return text;
}

const std::string& ZoneScript() {
    static const std::string text = MakeZoneScript();
    return text;
}

void CompileZone(benchmark::State& state) {
    for (auto _ : state) {
        CScript engine;
        // This copy is part of the timed work, as are the construction and destruction of the
        // engine in each iteration.
        std::string text = ZoneScript();
        // The expected counts follow from MakeZoneScript and must change with it. A failed check
        // reports the engine's own error text and leaves the loop at once.
        if (!engine.CompileText(text, 1) || engine.Scripts.size() != 300 ||
            engine.Globals.GetCount(1) != 100) {
            state.SkipWithError(engine.GetLastError().Text.c_str());
            return;
        }
        benchmark::DoNotOptimize(engine.ScriptLists.size());
    }
    // Set by hand, not counted: it has to follow the line limit in MakeZoneScript.
    state.counters["lines"] = 5000;
}
BENCHMARK(CompileZone)->Unit(benchmark::kMillisecond);

// Lexemes as a script holds them: keywords in mixed case, names, numbers, delimiters.
std::vector<std::string> MakeLexemes() {
    std::mt19937 rng(11);
    std::vector<std::string> lexemes;
    const auto rows = GetScriptKeywords();
    for (int i = 0; i < 4096; ++i) {
        // Two of the four cases draw a row name, so about half the lexemes are keywords, a quarter
        // are names and a quarter are delimiters.
        switch (rng() % 4) {
        case 0:
        case 1:
            lexemes.push_back(rows[rng() % rows.size()].name);
            break;
        case 2:
            lexemes.push_back("gf" + std::to_string(rng() % 100));
            break;
        default:
            // The index stays within 0 to 4, so the literal's terminating null is never drawn.
            lexemes.push_back(std::string(1, "(),:="[rng() % 5]));
            break;
        }
    }
    return lexemes;
}

// The matcher is a template argument, so both benchmarks run the same loop. Each instantiation has
// its own static list, equal to the other's because the seed is fixed.
template <const CScriptKeyword* (*Match)(std::string_view)> void Classify(benchmark::State& state) {
    static const std::vector<std::string> lexemes = MakeLexemes();
    // Runs before the timed loop and compares pointers, so the lookup must answer the very row the
    // scan finds, not just one with the same name.
    for (const std::string& lexeme : lexemes)
        if (Match(lexeme) != MatchKeywordByScan(lexeme)) {
            state.SkipWithError("lookup differs from the scan");
            return;
        }
    for (auto _ : state)
        for (const std::string& lexeme : lexemes) benchmark::DoNotOptimize(Match(lexeme));
    // One iteration classifies the whole list, hence 4,096 items per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lexemes.size()));
}
// Finalize looks the times up under these names, so a renaming must be made there too.
BENCHMARK_TEMPLATE(Classify, MatchKeyword)->Name("ClassifyIndexed");
BENCHMARK_TEMPLATE(Classify, MatchKeywordByScan)->Name("ClassifyScan");

// Prints the usual console report, gathers times in seconds by benchmark name as the runs come in,
// and turns them into the two summary lines once all runs are done.
class CSummaryReporter : public benchmark::ConsoleReporter {
public:
    CSummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run leaves no time behind, so its summary line is left out instead of
            // showing a false figure.
            if (run.error_occurred) continue;
            // The adjusted time is per iteration in the benchmark's own unit. Dividing by the
            // multiplier gives seconds: 12 ms / 1000 = 0.012 s.
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string& name = run.run_name.function_name;
            if (run.run_type != Run::RT_Aggregate)
                m_times[name].push_back(seconds);
            else if (run.aggregate_name == "median")
                m_medians[name] = seconds;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Prefers the library's median, which exists only with repetitions. Otherwise it takes the
        // middle of the sorted single times, the upper one for an even count (the third of four),
        // or 0 when there are none.
        auto median = [this](const std::string& name) {
            if (m_medians.count(name)) return m_medians[name];
            std::vector<double> v = m_times[name];
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        const double compile = median("CompileZone");
        const double indexed = median("ClassifyIndexed");
        const double scan = median("ClassifyScan");
        if (compile > 0) std::printf("zone compile: %.2f ms (goal: at most 50 ms)\n", compile * 1e3);
        // Both times are needed: either benchmark may have been filtered out, and the indexed time
        // is the divisor.
        if (indexed > 0 && scan > 0)
            std::printf("classification: indexed %.1fx faster than the scan (goal: at least 10x)\n",
                        scan / indexed);
    }

private:
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

} // namespace

int main(int argc, char** argv) {
    // Initialize takes the flags it knows out of argv, so whatever is left is reported as
    // unrecognized and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
