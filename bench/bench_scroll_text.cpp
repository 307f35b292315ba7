// Formatted interface text against the 55 ms tick: appending a line to a message area
// that already holds 2000 (the whole text is laid out again), with and without the
// redraw it causes, against 5% of the tick; and word-wrapping a 1 KB paragraph on a
// drawing surface against 1% of the tick. A plain split of the same bytes into words
// is the floor each stands on. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchRenderer.h"
#include "FastestRuns.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/ScrollText.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kLines = 2000;
// The area is reset to kLines − 1 lines after this many appends, so every timed append
// is one of the 2000th to 2063rd lines.
constexpr int kAppendsPerFill = 64;

// A battle message as the message area receives it: a coloured name and a plain rest.
std::string Message(int i) {
    return std::string("\x07"
                       "C\x40\xA0\xFF") +
           "Guard " + std::to_string(i % 17) +
           "\x07"
           "C\xE4\xD7\xA7" +
           " hits Bran with a rusty sword for " + std::to_string(i % 23 + 1) + " points of damage.\n";
}

std::string Paragraph() {
    std::string text;
    while (text.size() < 1024) text += "The road to the northern pass is closed by snow until the thaw; ";
    text.resize(1024);
    return text;
}

struct SMessageArea {
    SBenchRenderer bench;
    CInterface3D manager;
    std::unique_ptr<ScrollText> area;
    std::string filled;
    int appended = 0;

    SMessageArea() {
        manager.Create(bench.renderer.GetDevice());
        for (int i = 0; i < kLines - 1; ++i) filled += Message(i);
        area = std::make_unique<ScrollText>(&manager, "", 10, 440, 410, 600, 10.0f);
        area->SetAlignment(CScrollTextLayout::kLeftAligned);
        area->SetText(filled);
    }
    ~SMessageArea() {
        area.reset();
        manager.Destroy();
    }
    // Outside the timing: back to 1999 lines every kAppendsPerFill appends.
    void Refill(benchmark::State& state) {
        if (++appended < kAppendsPerFill) return;
        state.PauseTiming();
        area->SetText(filled);
        appended = 0;
        state.ResumeTiming();
    }
};

const std::string kLine = Message(kLines - 1);

void BM_AddTextTo2000Lines(benchmark::State& state) {
    SMessageArea messages;
    for (auto _ : state) {
        messages.area->AddText(kLine);
        benchmark::DoNotOptimize(messages.area->GetRange());
        messages.Refill(state);
    }
}

void BM_AddTextTo2000LinesAndRedraw(benchmark::State& state) {
    SMessageArea messages;
    for (auto _ : state) {
        messages.area->AddText(kLine);
        messages.area->Redraw(messages.area->GetPosition());
        benchmark::DoNotOptimize(messages.area->GetDrawnWords().size());
        messages.Refill(state);
    }
}

// The floor: the 2000 lines split into words by a plain scan of the bytes.
void BM_PlainSplitOf2000Lines(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < kLines; ++i) text += Message(i);
    for (auto _ : state) {
        size_t words = 0;
        bool inWord = false;
        for (char c : text) {
            const bool separator = c == ' ' || c == '\n' || c == '\x07';
            words += !separator && !inWord;
            inWord = !separator;
        }
        benchmark::DoNotOptimize(words);
    }
}

void BM_WrapText1KB(benchmark::State& state) {
    SBenchRenderer bench;
    CInterface3D manager;
    manager.Create(bench.renderer.GetDevice());
    {
        CInterfaceSurface surface(manager, 200, 50, 600, 500, CInterfaceSurface::kVisible, true);
        const std::string paragraph = Paragraph();
        for (auto _ : state) {
            surface.Clear();
            benchmark::DoNotOptimize(surface.WrapText(paragraph, {15, 0, 385, 16}, 40, 1, 0xA7D7E4, 0, true));
        }
    }
    manager.Destroy();
}

// The floor: the same paragraph split into words by a plain scan.
void BM_PlainSplitOf1KB(benchmark::State& state) {
    const std::string paragraph = Paragraph();
    for (auto _ : state) {
        size_t words = 0;
        for (size_t i = 0; i < paragraph.size(); ++i) words += paragraph[i] == ' ';
        benchmark::DoNotOptimize(words);
    }
}

} // namespace

FASTEST_OF_SEVEN_US(BM_AddTextTo2000Lines);
FASTEST_OF_SEVEN_US(BM_AddTextTo2000LinesAndRedraw);
FASTEST_OF_SEVEN_US(BM_PlainSplitOf2000Lines);
FASTEST_OF_SEVEN_US(BM_WrapText1KB);
FASTEST_OF_SEVEN_US(BM_PlainSplitOf1KB);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double tickUs = kTickMs * 1000;
    if (const double us = reporter.Time("BM_AddTextTo2000Lines"); us > 0) {
        std::printf("AddText of the 2000th line: %.1f us = %.3f of 5%% of the %.0f ms tick (goal <= 1)\n", us,
                    us / (tickUs * 0.05), kTickMs);
        const double redraw = reporter.Time("BM_AddTextTo2000LinesAndRedraw");
        std::printf("  with the redraw it causes: %.1f us = %.3f of 5%% of the tick\n", redraw,
                    redraw / (tickUs * 0.05));
        if (const double floor = reporter.Time("BM_PlainSplitOf2000Lines"); floor > 0)
            std::printf("  against a plain split of the 2000 lines into words: %.1f times as long\n",
                        us / floor);
    }
    if (const double us = reporter.Time("BM_WrapText1KB"); us > 0) {
        std::printf("WrapText of a 1 KB paragraph: %.1f us = %.3f of 1%% of the %.0f ms tick (goal <= 1)\n",
                    us, us / (tickUs * 0.01), kTickMs);
        if (const double floor = reporter.Time("BM_PlainSplitOf1KB"); floor > 0)
            std::printf("  against a plain split of the paragraph into words: %.1f times as long\n",
                        us / floor);
    }
    return 0;
}
