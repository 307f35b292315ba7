// Plays arbitrary bytes back as a traffic recording until it ends, expands the records
// as a replay does, then passes the same messages through a recording pipe pair and
// checks that the new recording replays to the same messages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QuietOutput.h"
#include "ScratchFile.h"
#include "core/LzCodec.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"

namespace {

// The most records one input is played for.
constexpr int kMaxRecords = 256;

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string ScratchPath(const char* suffix) {
    return ScratchFile(std::string("playback") + suffix);
}

// Reads every record of the recording; stops at the first record cut short.
std::vector<std::vector<uint8_t>> PlayAll(const std::string& path) {
    CCountedPtr<CPlaybackPipe> pipe(CreatePlaybackPipe(path));
    std::vector<std::vector<uint8_t>> records;
    int played = 0;
    for (; played < kMaxRecords && pipe->HasMessage(); ++played) {
        Check(pipe->IsConnected() && !pipe->IsOpen());
        CMessageStream message;
        if (!pipe->Receive(message)) break;
        Check(message.GetPosition() == 0);
        records.push_back(message.ToVector());
    }
    if (played < kMaxRecords) {
        Check(!pipe->HasMessage() && !pipe->IsConnected());
        CMessageStream after;
        Check(!pipe->Receive(after));
    }
    CMessageStream ignored;
    Check(pipe->Send(ignored));
    CCountedPtr<CPlaybackPipe> clone(pipe->Clone());
    Check(!clone->HasMessage());
    pipe->Reset();
    Check(!pipe->HasMessage());
    return records;
}

// Expands the records through one expander, as a replay does, up to the first that is no block.
std::vector<std::vector<uint8_t>> Expand(const std::vector<std::vector<uint8_t>>& records) {
    CLzCodec expander;
    std::vector<std::vector<uint8_t>> plains;
    for (const std::vector<uint8_t>& record : records) {
        std::vector<uint8_t> plain;
        size_t consumed = 0;
        if (!expander.Decompress(record, plain, CNetPipe::kMaxMessageSize, &consumed) ||
            consumed != record.size())
            break;
        plains.push_back(std::move(plain));
    }
    return plains;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    const std::string input = ScratchPath(".apl");
    const std::string again = ScratchPath("-again.apl");
    std::FILE* file = std::fopen(input.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    const std::vector<std::vector<uint8_t>> records = PlayAll(input);
    const std::vector<std::vector<uint8_t>> plains = Expand(records);

    // A receiver that starts recording with the first message skips that one and
    // records the others for as long as they expand.
    COwningPtr<CLocalNetHost> host;
    host.Take(new CLocalNetHost);
    CCountedPtr<CQueuePipe> client(CLocalNetHost::CreatePipePair(host.Get()));
    CNetPipeList taken;
    host->TakeNewConnections(taken);
    CCountedPtr<CNetPipe> server(taken.front().Get());
    client->StartRecording(again);
    for (const std::vector<uint8_t>& record : records) {
        CMessageStream message(record);
        Check(server->Send(message));
        CMessageStream received;
        Check(client->Receive(received));
        Check(received.ToVector() == record);
    }
    client->StopRecording();
    client->Close();
    server->Close();

    const std::vector<std::vector<uint8_t>> replayed = Expand(PlayAll(again));
    if (plains.size() > 1)
        Check(replayed == std::vector<std::vector<uint8_t>>(plains.begin() + 1, plains.end()));
    else
        Check(replayed.empty());
    std::remove(input.c_str());
    std::remove(again.c_str());
    return 0;
}
