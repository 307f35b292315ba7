// Rich text against the 55 ms tick: a 5 KB page of credits read, laid out and drawn
// into its window (what a load costs), and one scroll step of it (what every frame of
// a scrolling page costs), each against 4% of the tick. The floor is the same words
// wrapped and drawn as plain interface text on a surface of the same size. The ratios
// are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchRenderer.h"
#include "FastestRuns.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/RichEditWindow.h"
#include "ui/RtfReader.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr double kShare = 0.04;

// Titles centred in bold, names in a second font and colour, a few plain paragraphs:
// about 5 KB of RTF.
std::string CreditsPage() {
    std::string page = R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Times New Roman;}{\f1\fswiss Arial;}})"
                       R"({\colortbl;\red200\green180\blue120;\red40\green60\blue90;}\fs24 )";
    int section = 0;
    while (page.size() < 5 * 1024 - 200) {
        page += R"(\pard\qc\b\f1\fs32\cf1 Section )" + std::to_string(++section) + R"(\b0\par )";
        for (int name = 0; name < 6; ++name)
            page += R"(\pard\qc\f0\fs24\cf2 Caf\'e9 worker )" + std::to_string(name) +
                    R"( \i of the northern pass\i0\par )";
        page += R"(\pard\ql\fs20\cf0 The road to the pass is closed by snow until the thaw, and the guards)"
                R"( at the gate take no bribes.\par\par )";
    }
    return page + "}";
}

struct SRichWindow {
    SBenchRenderer bench;
    CInterface3D manager;
    std::unique_ptr<CRichEditWindow> window;
    float ticks = 0;

    SRichWindow() {
        manager.Create(bench.renderer.GetDevice());
        window = std::make_unique<CRichEditWindow>(manager, platform::SRect{10, 150, 790, 450});
        window->SetTimeSource([this] { return ticks; });
    }
    ~SRichWindow() {
        window.reset();
        manager.Destroy();
    }
};

const std::string kPage = CreditsPage();

void BM_LoadLayOutAndDraw5KB(benchmark::State& state) {
    SRichWindow rich;
    for (auto _ : state) {
        rich.window->LoadFromMemory(kPage);
        benchmark::DoNotOptimize(rich.window->GetFirstUnfit());
    }
}

// The page scrolling up through the window: one step of a tick, the whole window drawn.
void BM_ScrollStep5KB(benchmark::State& state) {
    SRichWindow rich;
    rich.window->LoadFromMemory(kPage);
    rich.window->StartScroll(40.0f, false);
    for (auto _ : state) {
        rich.ticks += 1.0f;
        rich.window->AdvanceScroll();
        if (!rich.window->IsScrolling()) {
            state.PauseTiming();
            rich.window->StartScroll(40.0f, false);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(rich.window->GetVerticalOffset());
    }
}

// The floor: the page's words as one plain text, wrapped and drawn on a surface of the
// window's size by the interface's own word wrap.
void BM_PlainWrapOfTheSameWords(benchmark::State& state) {
    SBenchRenderer bench;
    CInterface3D manager;
    manager.Create(bench.renderer.GetDevice());
    {
        CInterfaceSurface surface(manager, 10, 150, 790, 450, CInterfaceSurface::kVisible, true);
        std::string text = ReadRtf(kPage).PlainText();
        for (char& c : text)
            if (c == '\n') c = ' ';
        for (auto _ : state) {
            surface.Clear();
            benchmark::DoNotOptimize(surface.WrapText(text, {0, 0, 780, 16}, 19, 1, 0xA7D7E4, 0, false));
        }
    }
    manager.Destroy();
}

} // namespace

FASTEST_OF_SEVEN_US(BM_LoadLayOutAndDraw5KB);
FASTEST_OF_SEVEN_US(BM_ScrollStep5KB);
FASTEST_OF_SEVEN_US(BM_PlainWrapOfTheSameWords);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double budgetUs = kTickMs * 1000 * kShare;
    std::printf("RTF page of %zu bytes\n", kPage.size());
    const double floor = reporter.Time("BM_PlainWrapOfTheSameWords");
    for (const char* name : {"BM_LoadLayOutAndDraw5KB", "BM_ScrollStep5KB"}) {
        const double us = reporter.Time(name);
        if (us <= 0) continue;
        std::printf("%s: %.1f us = %.3f of 4%% of the %.0f ms tick (goal <= 1)\n", name, us, us / budgetUs,
                    kTickMs);
        if (floor > 0)
            std::printf("  against plain wrapped text of the same words: %.2f times as long\n", us / floor);
    }
    return 0;
}
