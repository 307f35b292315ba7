/*
 * Stores multiplayer characters as one save file apiece and keeps a folder of them in step with a
 * list in memory. Refresh rebuilds the entries from the folder; SaveAll writes them back and then
 * removes the ".mp" files that neither the entries nor the unlisted names account for. Refresh
 * must therefore have run on the same folder before SaveAll, or files it would have found count as
 * leftovers.
 */
#include "game/SavedParty.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/RefCounting.h"
#include "core/Stream.h"
#include "game/SaveChunkFile.h"
#include "platform/Files.h"

namespace {

// Digits before the first '.': the names the multiplayer screens give ("%d.mp").
bool IsNumberedName(std::string_view name) {
    const size_t dot = name.find('.');
    // The test for 0 is needed because all_of accepts an empty range. "12.mp" passes; ".mp",
    // "a1.mp" and "12" do not.
    if (dot == std::string_view::npos || dot == 0) return false;
    return std::all_of(name.begin(), name.begin() + static_cast<ptrdiff_t>(dot),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// A bare file name: one that cannot lead out of the folder.
bool IsBareName(const std::string& name, std::string_view folder) {
    // The name is appended straight to the folder, so either kind of slash could point elsewhere.
    if (!name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." && name != "..")
        return true;
    WarningPrint("Party file name \"%s\" in \"%s\" refused: not a bare file name.\n", name.c_str(),
                 platform::ToNativePath(folder).c_str());
    return false;
}

// A missing file counts as done. A failed deletion is only reported, so callers carry on.
void DeleteWithNotice(const std::string& path) {
    if (!platform::PathExists(path)) return;
    if (!platform::DeleteFile(path))
        WarningPrint("Can't delete party file \"%s\": %s.\n", platform::ToNativePath(path).c_str(),
                     std::strerror(errno));
}

} // namespace

CSavedParty& CSavedParty::operator=(const CSavedParty& other) {
    if (this != &other) {
        // The guard above keeps the party from being copied onto itself.
        party.CopyFrom(other.party);
        fileName = other.fileName;
    }
    return *this;
}

bool CSavedParty::SaveToFile(std::string_view folder) const {
    if (!IsBareName(fileName, folder)) return false;
    // Plain concatenation: the folder must already end in its separator.
    const std::string path = std::string(folder) + fileName;
    if (!IsNumberedName(fileName)) {
        // Party files are named by number; anything else is purged, not written.
        DeleteWithNotice(path);
        // Counts as success even if the deletion failed, so such an entry does not hold up
        // SaveAll.
        return true;
    }
    CMemoryStream payload;
    // The same version goes into the file's header, so the party is read back under the version it
    // was written with.
    payload.SetVersion(SaveChunk::kNewestVersion);
    party.Write(payload, true);
    return WriteSaveChunkFileToPath(path, SaveChunk::kPartyFileSignature, payload);
}

// The caller sets fileName first; it selects the file to read.
bool CSavedParty::LoadFromFile(std::string_view folder) {
    if (!IsBareName(fileName, folder)) return false;
    const std::string path = std::string(folder) + fileName;
    CMemoryStream payload;
    if (!ReadSaveChunkFileFromPath(path, SaveChunk::kPartyFileSignature, payload)) return false;
    if (!party.Read(payload, true)) {
        WarningPrint("Party file \"%s\" refused: its party record is damaged or cut short.\n",
                     platform::ToNativePath(path).c_str());
        return false;
    }
    return true;
}

void CSavedPartyList::Refresh() {
    entries.clear();
    unlisted.clear();
    for (const platform::SDirectoryEntry& file : platform::ListDirectory(folder)) {
        if (file.isDirectory || !platform::MatchFileName("*.mp", file.name)) continue;
        CSavedParty loaded;
        loaded.fileName = file.name;
        // The loader tells why a file does not load; either way the file stays.
        const bool loads = loaded.LoadFromFile(folder);
        // The hero count is looked at only after a successful load, when the party holds what the
        // file contained.
        if (!loads || loaded.party.GetHeroCount() != 1) {
            const std::string path = platform::ToNativePath(folder + file.name);
            if (loads)
                WarningPrint("Character file \"%s\" not listed: its party holds %zu heroes, not one; the "
                             "file is kept.\n",
                             path.c_str(), loaded.party.GetHeroCount());
            else
                WarningPrint("Character file \"%s\" not listed; the file is kept.\n", path.c_str());
            // Remembered so that the clean-up in SaveAll spares this file.
            unlisted.insert(file.name);
            continue;
        }
        // Clears only the copy in memory; the file on disk is not touched here.
        loaded.party.variables.RemoveAll();
        entries.push_back(loaded);
    }
}

bool CSavedPartyList::SaveAll() {
    // Without a folder there is nowhere to write, which is not treated as a failure.
    if (folder.empty()) return true;
    if (!platform::DirectoryExists(folder) && !platform::CreateDirectory(folder)) {
        WarningPrint("Can't create the party folder \"%s\": %s.\n", platform::ToNativePath(folder).c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = true;
    std::set<std::string> kept;
    for (const CSavedParty& entry : entries) {
        // The save stands before ok in the expression, so the remaining entries are still tried
        // after one has failed.
        ok = entry.SaveToFile(folder) && ok;
        kept.insert(entry.fileName);
    }
    if (!ok) return false;
    // Only with every entry on disk do the files of parties no longer listed go.
    for (const platform::SDirectoryEntry& file : platform::ListDirectory(folder)) {
        if (file.isDirectory || !platform::MatchFileName("*.mp", file.name)) continue;
        if (kept.count(file.name) || unlisted.count(file.name)) continue;
        // A failed deletion here does not change the result, which speaks only of the writes.
        DeleteWithNotice(folder + file.name);
    }
    return true;
}

// A copy, so a later Refresh can clear the entries without disturbing the character in use.
void CSavedPartyList::SelectEntry(const CSavedParty& entry) {
    current = entry;
}

CSavedPartyList& GetSavedPartyList() {
    static CSavedPartyList list;
    return list;
}
