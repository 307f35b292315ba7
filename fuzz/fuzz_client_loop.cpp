// Arbitrary bytes as one plain message of server sub-packets, parsed by the
// protocol half of a logged-in client world standing in the sample zone, then one
// client tick runs. Zone messages are taken as a network host's, so a zone that
// does not load ends the connection instead of the program; the next input
// starts from a fresh login.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "net/PlayerClient.h"
#include "platform/DebugOutput.h"
#include "support/ClientZone.h"

namespace {

CClientZone& MakeZone() {
    platform::SetDebugSink([](std::string_view) {});
    static CClientZone zone(std::filesystem::temp_directory_path() / "zembrith_fuzz_client");
    zone.Client().SetZoneNamesFromNetwork(true);
    return zone;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CClientZone& zone = MakeZone();
    if (!zone.EnsureRunning()) std::abort();
    CPlayerClient* half = zone.Client().GetPlayerClient();
    CMessageStream message;
    message.Adopt(std::vector<uint8_t>(data, data + size));
    if (half->ParseLocalMessage(message))
        zone.Client().Segment();
    else
        zone.Client().CloseConnection();
    return 0;
}
