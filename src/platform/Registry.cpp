#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

namespace platform {
namespace {

constexpr std::string_view kRootName = "HKEY_CURRENT_USER";
constexpr std::string_view kFileHeader =
    "; Zembrith settings store. Saved by the game; edit while it is not running.";
// The reader takes at most this much of a file; settings are a few kilobytes.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

struct CRegistryValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

struct CRegistryNode {
    std::string name;
    std::vector<CRegistryValue> values;
    std::vector<std::shared_ptr<CRegistryNode>> children;
    bool deleted = false;
};
using NodePtr = std::shared_ptr<CRegistryNode>;

bool IsValidKeyName(std::string_view name) {
    if (name.empty() || name.size() > kMaxRegistryNameLength) return false;
    for (char c : name) {
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// Splits "a\b\c" into its parts; fails on empty or invalid parts.
bool SplitKeyPath(std::string_view path, std::vector<std::string_view>& parts) {
    parts.clear();
    if (path.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (!IsValidKeyName(part)) return false;
        parts.push_back(part);
        if (end == std::string_view::npos) return true;
        start = end + 1;
        // A single trailing backslash is tolerated, as the system's own functions do.
        if (start == path.size()) return true;
    }
}

CRegistryNode* FindChild(const CRegistryNode& node, std::string_view name) {
    for (const NodePtr& child : node.children) {
        if (EqualsNoCaseAZ(child->name, name)) return child.get();
    }
    return nullptr;
}

NodePtr FindChildPtr(const CRegistryNode& node, std::string_view name) {
    for (const NodePtr& child : node.children) {
        if (EqualsNoCaseAZ(child->name, name)) return child;
    }
    return nullptr;
}

CRegistryValue* FindValue(CRegistryNode& node, std::string_view name) {
    for (CRegistryValue& value : node.values) {
        if (EqualsNoCaseAZ(value.name, name)) return &value;
    }
    return nullptr;
}

void SetValue(CRegistryNode& node, std::string_view name, uint32_t type, std::span<const uint8_t> data) {
    CRegistryValue* value = FindValue(node, name);
    if (!value) {
        node.values.push_back({std::string(name), type, {}});
        value = &node.values.back();
    }
    value->type = type;
    value->data.assign(data.begin(), data.end());
}

NodePtr CreatePath(const NodePtr& from, const std::vector<std::string_view>& parts) {
    NodePtr node = from;
    for (std::string_view part : parts) {
        NodePtr child = FindChildPtr(*node, part);
        if (!child) {
            child = std::make_shared<CRegistryNode>();
            child->name = std::string(part);
            node->children.push_back(child);
        }
        node = child;
    }
    return node;
}

NodePtr OpenPath(const NodePtr& from, const std::vector<std::string_view>& parts) {
    NodePtr node = from;
    for (std::string_view part : parts) {
        node = FindChildPtr(*node, part);
        if (!node) return nullptr;
    }
    return node;
}

// Text form ------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u > 0x7E) {
                out += "\\x";
                out += kHexDigits[u >> 4];
                out += kHexDigits[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void AppendHexBytes(std::string& out, std::span<const uint8_t> data) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 15];
    }
}

// A string value is shown as text when it is text followed by one terminating zero.
bool IsPlainString(const CRegistryValue& value) {
    if (value.type != REG_SZ || value.data.empty() || value.data.back() != 0) return false;
    return std::find(value.data.begin(), value.data.end() - 1, 0) == value.data.end() - 1;
}

void AppendValue(std::string& out, const CRegistryValue& value) {
    if (value.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, value.name);
    }
    out += '=';
    if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t v = static_cast<uint32_t>(value.data[0]) | static_cast<uint32_t>(value.data[1]) << 8 |
                     static_cast<uint32_t>(value.data[2]) << 16 | static_cast<uint32_t>(value.data[3]) << 24;
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(v >> shift) & 15];
    } else if (IsPlainString(value)) {
        AppendQuoted(
            out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
    } else if (value.type == REG_BINARY) {
        out += "hex:";
        AppendHexBytes(out, value.data);
    } else {
        out += "hex(";
        bool started = false;
        for (int shift = 28; shift >= 0; shift -= 4) {
            unsigned digit = (value.type >> shift) & 15;
            if (digit || started || shift == 0) {
                out += kHexDigits[digit];
                started = true;
            }
        }
        out += "):";
        AppendHexBytes(out, value.data);
    }
    out += '\n';
}

void AppendNode(std::string& out, const CRegistryNode& node, const std::string& path) {
    out += '[';
    out += path;
    out += "]\n";
    for (const CRegistryValue& value : node.values) AppendValue(out, value);
    out += '\n';
    for (const NodePtr& child : node.children) AppendNode(out, *child, path + '\\' + child->name);
}

std::string FormatTree(const CRegistryNode& root) {
    std::string out;
    out += kFileHeader;
    out += "\n\n";
    AppendNode(out, root, std::string(kRootName));
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at the start of `rest`; moves `rest` past it.
bool ParseQuoted(std::string_view& rest, std::string& out) {
    out.clear();
    if (rest.empty() || rest[0] != '"') return false;
    size_t i = 1;
    while (i < rest.size()) {
        char c = rest[i++];
        if (c == '"') {
            rest.remove_prefix(i);
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= rest.size()) return false;
        char e = rest[i++];
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            if (i + 2 > rest.size()) return false;
            int hi = HexDigitValue(rest[i]), lo = HexDigitValue(rest[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool ParseHexNumber(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int digit = HexDigitValue(c);
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& data) {
    data.clear();
    if (text.empty()) return true;
    size_t i = 0;
    while (true) {
        if (i + 2 > text.size()) return false;
        int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data.push_back(static_cast<uint8_t>(hi * 16 + lo));
        if (data.size() > kMaxRegistryValueSize) return false;
        i += 2;
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
}

bool ParseValueLine(std::string_view line, CRegistryValue& value) {
    std::string_view rest = line;
    if (!rest.empty() && rest[0] == '@') {
        value.name.clear();
        rest.remove_prefix(1);
    } else if (!ParseQuoted(rest, value.name) || value.name.empty() ||
               value.name.size() > kMaxRegistryNameLength) {
        return false;
    }
    if (rest.empty() || rest[0] != '=') return false;
    rest.remove_prefix(1);
    if (!rest.empty() && rest[0] == '"') {
        std::string text;
        if (!ParseQuoted(rest, text) || !rest.empty() || text.size() >= kMaxRegistryValueSize) return false;
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (rest.starts_with("dword:")) {
        uint32_t v = 0;
        if (!ParseHexNumber(rest.substr(6), v)) return false;
        value.type = REG_DWORD;
        value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
        return true;
    }
    if (rest.starts_with("hex:")) {
        value.type = REG_BINARY;
        return ParseHexBytes(rest.substr(4), value.data);
    }
    if (rest.starts_with("hex(")) {
        size_t close = rest.find("):");
        if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), value.type))
            return false;
        return ParseHexBytes(rest.substr(close + 2), value.data);
    }
    return false;
}

// Reads the text form into `root`; lines it cannot take are counted and skipped, and
// so are the values under a key header it cannot take.
size_t ParseTree(std::string_view text, const NodePtr& root) {
    size_t skipped = 0;
    NodePtr current;
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            current = nullptr;
            if (line.back() != ']') {
                ++skipped;
                continue;
            }
            std::string_view path = line.substr(1, line.size() - 2);
            if (!path.starts_with(kRootName)) {
                ++skipped;
                continue;
            }
            path.remove_prefix(kRootName.size());
            if (!path.empty()) {
                if (path[0] != '\\' || path.size() == 1 || !SplitKeyPath(path.substr(1), parts)) {
                    ++skipped;
                    continue;
                }
            } else {
                parts.clear();
            }
            current = CreatePath(root, parts);
            continue;
        }
        CRegistryValue value;
        if (!current || !ParseValueLine(line, value)) {
            ++skipped;
            continue;
        }
        SetValue(*current, value.name, value.type, value.data);
    }
    return skipped;
}

// File access -----------------------------------------------------------------

bool ReadWholeFile(const std::filesystem::path& path, std::string& text, bool& exists) {
    text.clear();
    exists = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    exists = true;
    char buffer[65536];
    bool ok = true;
    while (text.size() < kMaxFileSize) {
        ssize_t got = ::read(fd, buffer, std::min(sizeof(buffer), kMaxFileSize - text.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    // A file larger than the cap is not read in part: saving it back would cut it.
    if (ok && text.size() >= kMaxFileSize) {
        char extra;
        if (::read(fd, &extra, 1) != 0) ok = false;
    }
    ::close(fd);
    return ok;
}

// The store ---------------------------------------------------------------------

class CRegistryStore {
public:
    static CRegistryStore& Instance() {
        static CRegistryStore store;
        return store;
    }

    std::mutex m_lock;

    // Resolves a handle; the predefined root is always valid.
    NodePtr Resolve(HKEY key) {
        if (key == HKEY_CURRENT_USER) {
            Prepare();
            return m_root;
        }
        auto it = m_handles.find(key);
        return it == m_handles.end() ? nullptr : it->second;
    }

    HKEY AddHandle(NodePtr node) {
        do {
            ++m_nextHandle;
        } while (m_nextHandle == 0 || m_nextHandle == HKEY_CURRENT_USER || m_handles.count(m_nextHandle));
        m_handles.emplace(m_nextHandle, std::move(node));
        return m_nextHandle;
    }

    long CloseHandle(HKEY key) {
        if (m_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
        if (m_handles.empty() && m_dirty) return Save();
        return ERROR_SUCCESS;
    }

    // A change made with no handle open (directly on the root) is written at once.
    long Changed() {
        m_dirty = true;
        if (m_handles.empty()) return Save();
        return ERROR_SUCCESS;
    }

    long Save() {
        if (!m_dirty) return ERROR_SUCCESS;
        if (m_unreadable) {
            // Writing now would replace a file whose contents were never read.
            WriteWarningText("Registry: not writing " + m_path.string() + ", it could not be read\n");
            return ERROR_WRITE_FAULT;
        }
        if (m_keepBackup) {
            std::error_code error;
            std::filesystem::copy_file(m_path, m_path.string() + ".bak",
                                       std::filesystem::copy_options::overwrite_existing, error);
            if (error) {
                WriteWarningText("Registry: cannot keep a copy of " + m_path.string() + "\n");
                return ERROR_WRITE_FAULT;
            }
            m_keepBackup = false;
        }
        std::error_code error;
        std::filesystem::create_directories(m_path.parent_path(), error);
        if (!ReplaceFileAtomically(m_path.string(), FormatTree(*m_root))) {
            WriteWarningText("Registry: cannot write " + m_path.string() + ": " + std::strerror(errno) +
                             "\n");
            return ERROR_WRITE_FAULT;
        }
        m_dirty = false;
        return ERROR_SUCCESS;
    }

private:
    // While no handle is open the store follows the file (and the environment), so
    // that other writers' changes and a new XDG_CONFIG_HOME are seen.
    void Prepare() {
        if (!m_handles.empty() && m_root) return;
        std::filesystem::path path = RegistryFilePath();
        if (m_root && m_dirty && path == m_path) return;
        m_path = path;
        m_root = std::make_shared<CRegistryNode>();
        m_root->name = std::string(kRootName);
        m_dirty = false;
        m_keepBackup = false;
        std::string text;
        bool exists = false;
        m_unreadable = !ReadWholeFile(m_path, text, exists);
        if (m_unreadable) WriteWarningText("Registry: cannot read " + m_path.string() + "\n");
        size_t skipped = ParseTree(text, m_root);
        if (skipped) {
            WriteWarningText("Registry: skipped " + std::to_string(skipped) + " malformed lines of " +
                             m_path.string() + "\n");
            // Keep the file as it was next to the first save, so nothing the user wrote is lost.
            m_keepBackup = true;
        }
    }

    NodePtr m_root;
    std::map<HKEY, NodePtr> m_handles;
    HKEY m_nextHandle = 0;
    bool m_dirty = false;
    bool m_keepBackup = false;
    bool m_unreadable = false; // the file exists but could not be read whole
    std::filesystem::path m_path;
};

long OpenOrCreate(HKEY parent, std::string_view subKey, HKEY* result, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(parent);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    std::vector<std::string_view> parts;
    if (!SplitKeyPath(subKey, parts)) return ERROR_INVALID_PARAMETER;
    NodePtr target = OpenPath(node, parts);
    bool created = false;
    if (!target) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        target = CreatePath(node, parts);
        created = true;
    }
    *result = store.AddHandle(target);
    if (created) store.Changed();
    return ERROR_SUCCESS;
}

} // namespace

std::filesystem::path RegistryFilePath() {
    return std::filesystem::path(UserConfigDirectory()) / "registry.txt";
}

long RegCreateKeyEx(HKEY parent, std::string_view subKey, HKEY* result) {
    return OpenOrCreate(parent, subKey, result, true);
}

long RegOpenKeyEx(HKEY parent, std::string_view subKey, HKEY* result) {
    return OpenOrCreate(parent, subKey, result, false);
}

long RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    return store.CloseHandle(key);
}

long RegFlushKey(HKEY key) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    if (!store.Resolve(key)) return ERROR_INVALID_HANDLE;
    return store.Save();
}

long RegQueryValueEx(HKEY key, std::string_view valueName, uint32_t* type, std::span<uint8_t> buffer,
                     uint32_t* size) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    const CRegistryValue* value = FindValue(*node, valueName);
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    if (size) *size = static_cast<uint32_t>(value->data.size());
    if (buffer.data() == nullptr) return ERROR_SUCCESS;
    if (buffer.size() < value->data.size()) return ERROR_MORE_DATA;
    std::copy(value->data.begin(), value->data.end(), buffer.begin());
    return ERROR_SUCCESS;
}

long RegSetValueEx(HKEY key, std::string_view valueName, uint32_t type, std::span<const uint8_t> data) {
    if (valueName.size() > kMaxRegistryNameLength || data.size() > kMaxRegistryValueSize)
        return ERROR_INVALID_PARAMETER;
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    SetValue(*node, valueName, type, data);
    return store.Changed();
}

long RegEnumKeyEx(HKEY key, uint32_t index, std::string* name) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    if (index >= node->children.size()) return ERROR_NO_MORE_ITEMS;
    if (name) *name = node->children[index]->name;
    return ERROR_SUCCESS;
}

long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
    if (name) *name = node->values[index].name;
    if (type) *type = node->values[index].type;
    return ERROR_SUCCESS;
}

long RegDeleteKey(HKEY parent, std::string_view subKey) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(parent);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    std::vector<std::string_view> parts;
    if (!SplitKeyPath(subKey, parts) || parts.empty()) return ERROR_INVALID_PARAMETER;
    std::string_view last = parts.back();
    parts.pop_back();
    NodePtr owner = OpenPath(node, parts);
    if (!owner || !FindChild(*owner, last)) return ERROR_FILE_NOT_FOUND;
    auto it = std::find_if(owner->children.begin(), owner->children.end(),
                           [&](const NodePtr& child) { return EqualsNoCaseAZ(child->name, last); });
    if (!(*it)->children.empty()) return ERROR_ACCESS_DENIED;
    (*it)->deleted = true;
    owner->children.erase(it);
    return store.Changed();
}

long RegDeleteValue(HKEY key, std::string_view valueName) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    auto it = std::find_if(node->values.begin(), node->values.end(), [&](const CRegistryValue& value) {
        return EqualsNoCaseAZ(value.name, valueName);
    });
    if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
    node->values.erase(it);
    return store.Changed();
}

std::string NormaliseRegistryText(std::string_view text, size_t* skippedLines) {
    NodePtr root = std::make_shared<CRegistryNode>();
    root->name = std::string(kRootName);
    size_t skipped = ParseTree(text.substr(0, kMaxFileSize), root);
    if (skippedLines) *skippedLines = skipped;
    return FormatTree(*root);
}

} // namespace platform
