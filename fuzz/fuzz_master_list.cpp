// Arbitrary bytes as a master server's list answer, as they came and with the length
// field made to match, so that the entries behind it are reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/GameClientLink.h"
#include "net/MasterServer.h"
#include "support/LinkNetwork.h"

// Feeds one answer to the client's list reader twice, first as it came and then with its first
// four bytes overwritten by its size. Each pass builds a new client, so the servers counted come
// from that pass alone. The progress test is negated so that NaN aborts too. The client may hold
// fewer servers than the reader reports, never more.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CLinkNetwork network;
    std::vector<uint8_t> answer(data, data + size);
    for (int pass = 0; pass < 2; ++pass) {
        CCountedPtr<CGameClientLink> client(
            new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 1, 5000))));
        const float progress = client->GetMasterListProgress(answer);
        if (!(progress >= 0)) std::abort();
        const size_t listed = client->ReadMasterList(answer);
        if (client->GetServerCount() > listed) std::abort();
        for (size_t i = 0; i < client->GetServerCount(); ++i) {
            const auto* info = static_cast<const CServerInfo*>(client->GetServerInfo(i));
            for (const std::string* text : {&info->serverName, &info->questTitle}) {
                if (text->size() > kMaxMasterListString) std::abort();
                // The cast keeps bytes from 128 up from counting as negative where char is signed.
                for (const char c : *text)
                    if (static_cast<unsigned char>(c) < 32) std::abort();
            }
        }
        if (answer.size() < 4) break;
        const auto total = static_cast<uint32_t>(answer.size());
        std::memcpy(answer.data(), &total, 4);
    }
    return 0;
}
