/*
 * Builds a text archive whose entries echo their keys, and lends it to the client world's text
 * manager.
 */
#include "support/SystemMessageTexts.h"

#include "support/ResWriter.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

void AddSystemMessageTexts(CResWriter& archive) {
    // The entry "string lmp_quest_taken", for one, holds "lmp_quest_taken %s".
    for (const char* key : {"lmp_player_connected", "lmp_player_disconnected", "lmp_player_kicked",
                            "lmp_player_banned", "lmp_player_lost_connection", "lmp_quest_taken",
                            "lmp_quest_canceled", "lmp_quest_completed", "lmp_zone_enabled",
                            "lmp_zone_disabled", "lmp_trade_requested", "lmp_trade_canceled", "reserved_02"})
        archive.Add(std::string("string ") + key, std::string(key) + " %s");
}

CScopedSystemMessageTexts::CScopedSystemMessageTexts() : m_path((m_dir / "lmp_texts.res").string()) {
    CResWriter archive;
    AddSystemMessageTexts(archive);
    // The manager is given a path, so the file is written first.
    archive.WriteTo(m_path);
    if (CTextManager* texts = GetWorldClient().GetTextManager()) texts->AddArchive(m_path);
}

CScopedSystemMessageTexts::~CScopedSystemMessageTexts() {
    // This runs before the members are destroyed, so the archive is withdrawn while its folder
    // still exists.
    if (CTextManager* texts = GetWorldClient().GetTextManager()) texts->RemoveArchive(m_path);
}
