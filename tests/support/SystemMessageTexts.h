#pragma once

#include <string>

#include "support/TempDir.h"

class CResWriter;

// The texts of the network game's system messages ("lmp_player_connected" and the
// rest) as "<key> %s", so that a log line names its key and its argument
// ("lmp_trade_requested Bob").
void AddSystemMessageTexts(CResWriter& archive);

// Puts an archive of those texts into the client world's text store while it lives.
class CScopedSystemMessageTexts {
public:
    CScopedSystemMessageTexts();
    ~CScopedSystemMessageTexts();
    CScopedSystemMessageTexts(const CScopedSystemMessageTexts&) = delete;
    CScopedSystemMessageTexts& operator=(const CScopedSystemMessageTexts&) = delete;

private:
    CTempDir m_dir;
    std::string m_path;
};
