#include "ui/TextManager.h"

#include <algorithm>

#include "core/ResourceArchive.h"
#include "platform/Files.h"

CTextManager::CTextManager() = default;

CTextManager::~CTextManager() {
    Destroy();
}

int CTextManager::Create() {
    return 1;
}

void CTextManager::Destroy() {
    CloseEntry();
    for (SArchive& entry : m_archives) entry.archive->CloseResource();
    m_archives.clear();
}

bool CTextManager::AddArchive(std::string_view path) {
    for (const SArchive& entry : m_archives) {
        if (entry.name == path) return true;
    }
    m_archives.push_back({std::string(path), std::make_unique<CMappedResource>()});
    // Opening a missing archive file would be fatal; for the text store it only means
    // that the archive has no entries.
    if (!platform::FileExists(path)) return false;
    std::string name(path);
    return m_archives.back().archive->OpenResource(name.c_str(), false) == 1;
}

void CTextManager::RemoveArchive(std::string_view path) {
    auto it = std::find_if(m_archives.begin(), m_archives.end(),
                           [&](const SArchive& entry) { return entry.name == path; });
    if (it == m_archives.end()) return;
    // The current entry may lie in this archive's blocks.
    CloseEntry();
    it->archive->CloseResource();
    m_archives.erase(it);
}

bool CTextManager::HasEntry(std::string_view name) {
    for (const SArchive& entry : m_archives) {
        if (entry.archive->FindEntry(name) >= 0) return true;
    }
    return false;
}

bool CTextManager::OpenEntry(std::string_view name) {
    CloseEntry();
    for (SArchive& entry : m_archives) {
        uint32_t size = 0;
        const uint8_t* data = entry.archive->GetResource(name, &size);
        if (!data) continue;
        m_start = reinterpret_cast<const char*>(data);
        m_position = 0;
        m_size = size;
        return size != 0;
    }
    return false;
}

bool CTextManager::CloseEntry() {
    m_start = nullptr;
    m_position = 0;
    m_size = 0;
    return true;
}

bool CTextManager::PeekWord(std::string& word) const {
    word.clear();
    if (AtEnd()) return false;
    for (size_t i = m_position; i < m_size; ++i) {
        char c = m_start[i];
        if (c == '\r' || c == '\t') break;
        if (c == ' ' || c == '\n') {
            if (word.empty()) continue;
            break;
        }
        word += c;
    }
    return true;
}

bool CTextManager::SkipLine() {
    if (AtEnd()) return false;
    const char* end = m_start + m_size;
    const char* feed = std::find(m_start + m_position, end, '\n');
    if (feed == end) {
        m_position = m_size;
        return false;
    }
    m_position = static_cast<size_t>(feed - m_start) + 1;
    return true;
}

bool CTextManager::SkipToNextLine() {
    if (!AtEnd()) SkipLine();
    std::string word;
    while (PeekWord(word) && word.starts_with("##")) SkipLine();
    return !AtEnd();
}

bool CTextManager::ReadWords(CStringArray& words, bool advance) {
    words.clear();
    if (AtEnd()) return false;
    std::string word;
    for (size_t i = m_position; i < m_size; ++i) {
        char c = m_start[i];
        if (c == '\r' || c == '\n') break;
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (advance) SkipToNextLine();
    return true;
}

bool CTextManager::FindSection() {
    std::string word;
    while (PeekWord(word)) {
        if (word.starts_with('#') && !word.starts_with("##")) return true;
        SkipLine();
    }
    return false;
}
