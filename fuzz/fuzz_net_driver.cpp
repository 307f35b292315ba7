// Arbitrary bytes as the input of a link net driver: every whole frame is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/NetDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CCountedPtr<CNetPeer> peer(new CNetPeer(1));
    CCountedPtr<CLinkNetDriver> driver(new CLinkNetDriver(peer.Get()));
    // Fed in two parts, so frames also arrive split.
    const size_t half = size / 2;
    peer->PutBackIncoming({data, half});
    driver->Pump();
    CMessageStream message;
    const int counted = driver->MessageCount();
    int taken = 0;
    while (driver->Receive(message)) {
        if (message.GetSize() < 1 || message.GetSize() > CNetDriver::kMaxFrameBody) std::abort();
        ++taken;
    }
    if (driver->IsOpen() && taken != counted) std::abort();
    peer->PutBackIncoming({data + half, size - half});
    driver->Pump();
    while (driver->Receive(message)) {
    }
    driver->Close();
    return 0;
}
