// Reads arbitrary text as the zone list: the bytes before the first zero byte are the
// entry "map.txt", those after it "map-LMP.txt"; then looks every name up again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QuietOutput.h"
#include "ScratchFile.h"
#include "platform/CodePage.h"
#include "support/ResWriter.h"
#include "ui/TextManager.h"
#include "world/MapList.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFile("maplist.res");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t zero = text.find('\0');
    CResWriter writer;
    writer.Add("map.txt", std::string(text.substr(0, zero)));
    if (zero != std::string_view::npos) writer.Add("map-LMP.txt", std::string(text.substr(zero + 1)));
    writer.WriteTo(ScratchPath());

    CTextManager texts;
    Check(texts.AddArchive(ScratchPath()));
    CMapList list;
    Check(list.LoadAll(texts) == (zero != std::string_view::npos && zero + 1 < size));
    Check(!list.Load(texts, "absent.txt"));

    const auto& zones = list.GetZones();
    const auto& ostrels = list.GetOstrels();
    for (const COstrelInfo& ostrel : ostrels) {
        for (int32_t index : ostrel.zones) {
            Check(index >= 0 && static_cast<size_t>(index) < zones.size());
            Check(platform::EqualsNoCaseAZ(zones[static_cast<size_t>(index)].ostrelName, ostrel.name));
        }
        const COstrelInfo* found = list.FindOstrel(ostrel.name);
        Check(found && platform::EqualsNoCaseAZ(found->name, ostrel.name));
    }
    for (const CZoneInfo& zone : zones) {
        const CZoneInfo* byName = list.FindByName(zone.name);
        Check(byName && platform::EqualsNoCaseAZ(byName->name, zone.name));
        const CZoneInfo* byRes = list.FindByResName(zone.resFirst);
        Check(byRes && platform::EqualsNoCaseAZ(byRes->resFirst, zone.resFirst));
        (void)list.FindOstrelOfZone(zone.resSecond); // the fuzzer looks for faults only: any answer will do
        for (const CZoneExitInfo& exit : zone.exits)
            (void)list.FindByName(exit.targetZone); // the fuzzer looks for faults only: any answer will do
    }
    (void)list.FindByName("");       // the fuzzer looks for faults only: any answer will do
    (void)list.FindOstrelOfZone(""); // the fuzzer looks for faults only: any answer will do
    list.Clear();
    texts.Destroy();
    std::remove(ScratchPath().c_str());
    return 0;
}
