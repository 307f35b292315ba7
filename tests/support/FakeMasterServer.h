#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/MasterServer.h"
#include "platform/Socket.h"

// A master server inside the test process, on one ephemeral loopback port for both
// UDP and TCP. Registrations are kept and answered with the host's tag and an id;
// list requests are answered with a length field and the LZ-compressed entries, then
// the connection is closed. Switches bend both answers the ways a faulty or hostile
// master server could. Nothing runs on its own: the test polls it.
class CFakeMasterServer {
public:
    struct SSwitches {
        // Registration answers.
        bool wrongTag = false;      // the tag answered is not the host's
        bool foreignSender = false; // the answer leaves from another port
        bool shortAnswer = false;   // the id is missing
        bool longAnswer = false;    // bytes follow the id
        uint32_t assignedId = 4242;
        // List answers.
        int lengthSkew = 0;             // added to the length field
        bool cutBlock = false;          // the LZ block loses its last bytes (length field kept true)
        bool hugeBlock = false;         // the block announces 2 MiB of entries
        bool truncateLast = false;      // the last entry stops in the middle of its record
        int longNameAt = -1;            // the entry at this index gets a 300-byte name
        bool controlCharacters = false; // names get a tab and a byte 1 after their first letter
    };

    CFakeMasterServer();
    ~CFakeMasterServer();
    CFakeMasterServer(const CFakeMasterServer&) = delete;
    CFakeMasterServer& operator=(const CFakeMasterServer&) = delete;

    bool IsOpen() const { return m_udp >= 0 && m_listener >= 0; }
    uint16_t Port() const { return m_port; }
    // "127.0.0.1:port", the value for the "Master Server Name" setting.
    std::string Name() const;
    CNetAddress Address() const;

    // Takes every waiting registration, keeps it and answers it; returns how many came.
    size_t PollRegistrations();
    const std::vector<std::vector<uint8_t>>& Registrations() const { return m_registrations; }

    // Adds a game to the list answer; its record is written with the project's writer.
    void AddListed(const CNetAddress& address, const SMasterGameRecord& record);
    // The answer the list request gets under the current switches.
    std::vector<uint8_t> BuildListAnswer() const;
    // Accepts a waiting connection, reads its request, answers and closes; true once
    // an answer went out.
    bool PollList();
    // Polls the query and the server until the query settles (bounded in count);
    // returns the query's state.
    int RunListQuery(CMasterServerQuery& query);
    uint32_t LastRequestTag() const { return m_requestTag; }
    size_t ListRequestCount() const { return m_listRequests; }

    SSwitches switches;

private:
    void Answer(const CNetAddress& to, uint32_t tag);

    int m_udp = -1;
    int m_foreign = -1;
    int m_listener = -1;
    int m_connection = -1;
    uint16_t m_port = 0;
    std::vector<uint8_t> m_request;
    uint32_t m_requestTag = 0;
    size_t m_listRequests = 0;
    std::vector<std::vector<uint8_t>> m_registrations;
    struct SListed {
        CNetAddress address;
        SMasterGameRecord record;
    };
    std::vector<SListed> m_listed;
};
