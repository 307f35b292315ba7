#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/Party.h"

// A multiplayer character: a party and the bare name of its file ("%d.mp").
class CSavedParty {
public:
    CSavedParty() = default;
    CSavedParty(const CSavedParty& other) : party(other.party), fileName(other.fileName) {}
    CSavedParty& operator=(const CSavedParty& other);

    // Writes the party file into the folder (a path ending in a backslash). A name
    // that is not digits before its first '.' is deleted instead. The file is
    // replaced whole or not at all; false (told on standard error) when it was not.
    [[nodiscard]] bool SaveToFile(std::string_view folder) const;
    // Reads folder + file name; false for a file that is not a valid party file or
    // whose record did not read whole.
    [[nodiscard]] bool LoadFromFile(std::string_view folder);

    CParty party;
    std::string fileName;
};

// The saved multiplayer characters of one folder and the one in use.
class CSavedPartyList {
public:
    // Rebuilds the entries from the folder's ".mp" files, in ascending name order:
    // files that do not read, or hold other than one hero, are told on standard error
    // and kept aside as unlisted; the entries keep no variables.
    void Refresh();
    // Writes every entry, then deletes the folder's other ".mp" files but the unlisted
    // ones, which may still hold a character; after any failed write nothing is
    // deleted. False when an entry was not written.
    [[nodiscard]] bool SaveAll();
    // The current entry becomes a copy of the entry.
    void SelectEntry(const CSavedParty& entry);

    std::string folder;
    std::vector<CSavedParty> entries;
    CSavedParty current;
    // Names of the ".mp" files the last Refresh could not list.
    std::set<std::string> unlisted;
};

// The one saved-party list of the process.
CSavedPartyList& GetSavedPartyList();
