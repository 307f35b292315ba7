// Arbitrary datagrams at a sequenced net driver, between its own sends and the passing
// of time. The input is a run of records, the first byte's low two bits the kind:
//   0 {u8 n, n bytes}  a datagram from the driver's remote address
//   1 {u8 n, n bytes}  a datagram from another address
//   2 {u16 ms}         time passes (by 16 × ms, so that the give-up time is reached)
//   3 {u8 n}           the driver sends a message of 7 × n bytes (several datagrams)
// After each record the driver pumps and every whole message is taken; a copy made by
// Clone goes on over the same channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "net/SequencedDriver.h"
#include "platform/Clock.h"

namespace {

const CNetAddress kRemote = CNetAddress::FromOctets(10, 0, 0, 2, 4000);
const CNetAddress kStranger = CNetAddress::FromOctets(10, 0, 0, 3, 4000);

// Hands out the datagrams queued by the input and keeps what the channel sends.
class CScriptedTransport : public IDatagramTransport {
public:
    explicit CScriptedTransport(std::deque<std::pair<CNetAddress, std::vector<uint8_t>>>& queue)
        : m_queue(queue) {}
    bool SendTo(const CNetAddress&, std::span<const uint8_t> bytes) override {
        if (bytes.size() > kMaxDatagram) std::abort();
        return true;
    }
    bool ReceiveFrom(CNetAddress& address, std::vector<uint8_t>& datagram) override {
        if (m_queue.empty()) return false;
        address = m_queue.front().first;
        datagram = std::move(m_queue.front().second);
        m_queue.pop_front();
        return true;
    }

private:
    std::deque<std::pair<CNetAddress, std::vector<uint8_t>>>& m_queue;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::CManualClock clock(1000);
    std::deque<std::pair<CNetAddress, std::vector<uint8_t>>> queue;
    CCountedPtr<CSequencedNetDriver> driver(
        new CSequencedNetDriver(std::make_unique<CScriptedTransport>(queue), kRemote, &clock));
    CCountedPtr<CSequencedNetDriver> copy;
    size_t at = 0;
    auto take = [&](size_t n) -> const uint8_t* {
        if (size - at < n) {
            at = size;
            return nullptr;
        }
        const uint8_t* bytes = data + at;
        at += n;
        return bytes;
    };
    CMessageStream message;
    while (at < size) {
        const uint8_t kind = data[at++] & 3;
        if (kind <= 1) {
            const uint8_t* length = take(1);
            if (!length) break;
            const uint8_t* bytes = take(*length);
            if (!bytes) break;
            queue.emplace_back(kind == 0 ? kRemote : kStranger, std::vector<uint8_t>(bytes, bytes + *length));
        } else if (kind == 2) {
            const uint8_t* ms = take(2);
            if (!ms) break;
            clock.Advance(16u * static_cast<uint32_t>(ms[0] | ms[1] << 8));
        } else {
            const uint8_t* length = take(1);
            if (!length) break;
            std::vector<uint8_t> body(7u * *length + 1, static_cast<uint8_t>(*length));
            message.Adopt(std::move(body));
            (void)driver->Send(message); // the fuzzer looks for faults only: any answer will do
        }
        driver->Pump();
        while (driver->Receive(message)) {
        }
        CSequencedChannel* channel = driver->GetChannel();
        if (channel && channel->GetHeldCount() > CSequencedChannel::kMaxHeldAhead) std::abort();
        if (!copy && at > size / 2) copy.Assign(driver->Clone());
    }
    if (copy) {
        copy->Pump();
        while (copy->Receive(message)) {
        }
    }
    driver->Close();
    return 0;
}
