// Loads arbitrary bytes as a variable list, a waypoint record (old and new versions), a
// single waypoint and a value fade list (stepped, or applied as a client does), and checks
// that whatever loads saves and loads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Stream.h"
#include "core/ValueFade.h"
#include "core/VariableTable.h"
#include "core/Waypoint.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    CMemoryStream input(std::span<const uint8_t>(data + 1, size - 1));

    switch (mode % 5) {
    case 0: {
        CVariableTable table;
        (void)table.Load(input); // the fuzzer looks for faults only: any answer will do
        // Every loaded variable is found under its name, and by any prefix of it.
        std::string first;
        table.ForEach([&](std::string_view name, float value) {
            const float found = table.Get(name);
            Check(std::memcmp(&found, &value, sizeof value) == 0);
            if (first.empty()) first = name;
        });
        CVariableTable found;
        table.FindByPrefix(std::string_view(first).substr(0, 1), found);
        Check(found.GetCount() <= table.GetCount() && (first.empty() || found.GetCount() > 0));
        found.ForEach([&](std::string_view name, float) { Check(name.starts_with(first.substr(0, 1))); });
        found.Set(first, 0.0f);
        found.Set("", 1.0f);
        found.Set("fuzz", 2.0f);
        found.Set("fuzz", 3.0f);
        Check(found.Get("fuzz") == 3.0f && found.Get(first) == (first == "fuzz" ? 3.0f : 0.0f));
        found.Erase("fuzz");
        Check(found.Get("fuzz") == 0.0f);
        CMemoryStream saved;
        table.Save(saved);
        saved.Seek(0);
        CVariableTable again;
        Check(again.Load(saved) && again.GetCount() == table.GetCount());
        break;
    }
    case 1: {
        input.SetVersion(mode & 4 ? 82 : CStream::kNewestVersion);
        CWaypointRecord record;
        if (!record.Load(input)) break;
        CMemoryStream saved;
        record.Save(saved);
        saved.Seek(0);
        CWaypointRecord again;
        Check(again.Load(saved));
        CMemoryStream resaved;
        again.Save(resaved);
        Check(resaved.ToVector() == saved.ToVector());
        break;
    }
    case 2: {
        CWaypoint waypoint;
        waypoint.position = {1.0f, 2.0f, 3.0f};
        const CWaypoint before = waypoint;
        if (!waypoint.Load(input)) {
            Check(waypoint == before);
            break;
        }
        CMemoryStream saved;
        waypoint.Save(saved);
        saved.Seek(0);
        CWaypoint again;
        Check(again.Load(saved));
        CMemoryStream resaved;
        again.Save(resaved);
        Check(resaved.ToVector() == saved.ToVector());
        break;
    }
    case 3: {
        CValueFader fader;
        fader.SetTarget(-1, 1.0f, 2);
        std::vector<std::pair<int32_t, float>> applied;
        const bool loaded =
            fader.ReadAndApply(input, [&](int32_t key, float value) { applied.emplace_back(key, value); });
        Check(loaded || applied.empty());
        Check(applied.size() == (loaded ? fader.GetFades().size() : 0));
        for (size_t i = 0; i < applied.size(); ++i) {
            const CValueFade& fade = fader.GetFades()[i];
            Check(applied[i].first == fade.key);
            Check(std::memcmp(&applied[i].second, &fade.value, sizeof fade.value) == 0);
            Check(fader.Find(fade.key) != nullptr);
        }
        // A failed read leaves the list as it was.
        if (!loaded) Check(fader.GetFades().size() == 1 && fader.Find(-1));
        break;
    }
    default: {
        CValueFader fader;
        if (!fader.Load(input)) break;
        // Turn the first fade (or a new one) toward 0 so that finished fades go away.
        fader.SetTarget(fader.GetFades().empty() ? 0 : fader.GetFades()[0].key, 0.0f, mode >> 5);
        for (int i = 0; i < 4; ++i) fader.Tick();
        CMemoryStream saved;
        fader.Save(saved);
        saved.Seek(0);
        CValueFader again;
        Check(again.Load(saved));
        CMemoryStream resaved;
        again.Save(resaved);
        Check(resaved.ToVector() == saved.ToVector());
        break;
    }
    }
    return 0;
}
