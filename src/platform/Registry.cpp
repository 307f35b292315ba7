/*
 * Keeps a tree of keys and typed values in memory and mirrors it in a text file. A call that reads
 * or changes a key locks the single store, resolves the handle to a node, turns down a node
 * deleted meanwhile, and then works on the tree. While no handle is open, using the root may read
 * the file again; from the first open handle on, the tree stays put and changes gather until the
 * last handle closes. Parser and writer share one text form, and the limits on names, depth,
 * entries and size hold in both directions.
 */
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
#include <set>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

namespace platform {
namespace {

// Key headers in the file must start with exactly this text; unlike the names below it, it is
// compared with its case.
constexpr std::string_view kRootName = "HKEY_CURRENT_USER";
constexpr std::string_view kFileHeader =
    "; Zembrith settings store. Saved by the game; edit while it is not running.";
// How many reasons for skipped lines a read reports in detail; the rest are only counted.
constexpr size_t kMaxReportedFaults = 5;

// The data is kept as raw bytes: a text value includes its terminating zero and a dword is stored
// low byte first. An empty name is the key's unnamed value, written as '@'.
struct CRegistryValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// Names compare ignoring the case of A..Z; the indexes below are keyed by this form.
std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = ToLowerAZ(c);
    return folded;
}

// Shared ownership lets a node outlive its place in the tree: a handle still open on a deleted key
// keeps the node alive.
struct CRegistryNode {
    std::string name;
    size_t depth = 0; // levels below HKEY_CURRENT_USER
    // This order and that of the children is the order of creation; enumeration indexes and the
    // saved text both follow it.
    std::vector<CRegistryValue> values;
    std::vector<std::shared_ptr<CRegistryNode>> children;
    // Folded names to subkeys and to value positions, so that a large file reads in
    // linear time.
    std::unordered_map<std::string, std::shared_ptr<CRegistryNode>> childIndex;
    // Holds positions, not pointers, because the vector moves its elements as it grows. An erase
    // must rebuild it.
    std::unordered_map<std::string, size_t> valueIndex;
    // Set when the key is removed from its parent; calls through handles still open on it then
    // answer ERROR_KEY_DELETED.
    bool deleted = false;
};
using NodePtr = std::shared_ptr<CRegistryNode>;

// A key tree with the count of keys and values it holds, kept within kMaxRegistryEntries.
struct CRegistryTree {
    NodePtr root;
    // The root itself is not counted. Each creation and deletion below must keep this in step, or
    // the budget checks drift.
    size_t entries = 0;

    CRegistryTree() : root(std::make_shared<CRegistryNode>()) { root->name = std::string(kRootName); }
};

// The messages below name the limits in words.
static_assert(kMaxRegistryNameLength == 255 && kMaxRegistryKeyDepth == 32 && kMaxRegistryEntries == 100000 &&
              kMaxRegistryValueSize == 1024 * 1024);

enum class EKeyPath { Ok, Malformed, NameTooLong, TooDeep };

const char* DescribeKeyPath(EKeyPath result) {
    switch (result) {
    case EKeyPath::Ok:
        break;
    case EKeyPath::Malformed:
        return "an empty key name or a control character in one";
    case EKeyPath::NameTooLong:
        return "a key name longer than 255 bytes";
    case EKeyPath::TooDeep:
        return "keys nested deeper than 32 levels";
    }
    return "";
}

// Splits "a\b\c" into its parts, at most maxDepth of them.
EKeyPath SplitKeyPath(std::string_view path, size_t maxDepth, std::vector<std::string_view>& parts) {
    // The parts are views into the path given, so that text must outlive them.
    parts.clear();
    // No parts at all means the starting key itself, which lets an open with an empty name give a
    // second handle to the same key.
    if (path.empty()) return EKeyPath::Ok;
    // A single trailing backslash is tolerated, as the system's own functions do.
    if (path.back() == '\\') path.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        // Catches a doubled backslash, as in "a\\b", a leading one, and a path that was nothing
        // but a backslash, since the trimming above leaves that empty.
        if (part.empty()) return EKeyPath::Malformed;
        if (part.size() > kMaxRegistryNameLength) return EKeyPath::NameTooLong;
        for (char c : part) {
            // The cast keeps bytes from 0x80 up out of this test; as signed characters they would
            // be negative and count as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return EKeyPath::Malformed;
        }
        // Tested before the part is added, so exactly maxDepth parts pass. With maxDepth 0, as for
        // a key at the deepest level, even one part is too many.
        if (parts.size() >= maxDepth) return EKeyPath::TooDeep;
        parts.push_back(part);
        if (end == std::string_view::npos) return EKeyPath::Ok;
        start = end + 1;
    }
}

NodePtr FindChild(const CRegistryNode& node, std::string_view name) {
    auto it = node.childIndex.find(FoldName(name));
    return it == node.childIndex.end() ? nullptr : it->second;
}

CRegistryValue* FindValue(CRegistryNode& node, std::string_view name) {
    auto it = node.valueIndex.find(FoldName(name));
    // The pointer holds until the node's next value is added or erased.
    return it == node.valueIndex.end() ? nullptr : &node.values[it->second];
}

// False when a new value would pass the tree's entry budget.
bool SetValue(CRegistryTree& tree, CRegistryNode& node, std::string_view name, uint32_t type,
              std::span<const uint8_t> data) {
    // Setting an existing value costs no entry, so it works even in a full tree. It also keeps the
    // spelling the name was first given.
    CRegistryValue* value = FindValue(node, name);
    if (!value) {
        if (tree.entries >= kMaxRegistryEntries) return false;
        // The size before the push is the position the new value is about to take.
        node.valueIndex.emplace(FoldName(name), node.values.size());
        node.values.push_back({std::string(name), type, {}});
        ++tree.entries;
        value = &node.values.back();
    }
    value->type = type;
    value->data.assign(data.begin(), data.end());
    return true;
}

// Erasing moves the later values down, so with three values, removing position 0 turns positions 1
// and 2 into 0 and 1. The index is therefore built anew rather than patched.
void DeleteValue(CRegistryTree& tree, CRegistryNode& node, size_t position) {
    node.values.erase(node.values.begin() + static_cast<ptrdiff_t>(position));
    node.valueIndex.clear();
    for (size_t i = 0; i < node.values.size(); ++i) node.valueIndex.emplace(FoldName(node.values[i].name), i);
    --tree.entries;
}

// With no parts this answers the starting node.
NodePtr OpenPath(const NodePtr& from, const std::vector<std::string_view>& parts) {
    NodePtr node = from;
    for (std::string_view part : parts) {
        node = FindChild(*node, part);
        if (!node) return nullptr;
    }
    return node;
}

// Opens the path, creating the missing levels; nullptr, with nothing created, when they
// would pass the tree's entry budget.
NodePtr CreatePath(CRegistryTree& tree, const NodePtr& from, const std::vector<std::string_view>& parts) {
    NodePtr node = from;
    size_t found = 0;
    // Walks down the levels that exist already; the rest are new from the first missing one on,
    // since a missing key has no subkeys.
    for (; found < parts.size(); ++found) {
        NodePtr child = FindChild(*node, parts[found]);
        if (!child) break;
        node = child;
    }
    // The whole need is checked before the first node is made. With 99998 entries used, two
    // missing levels still fit and three do not. The subtraction cannot wrap, because no insertion
    // takes the count past the limit.
    if (parts.size() - found > kMaxRegistryEntries - tree.entries) return nullptr;
    for (size_t i = found; i < parts.size(); ++i) {
        NodePtr child = std::make_shared<CRegistryNode>();
        child->name = std::string(parts[i]);
        // The depth is stored so that a later call starting from this node knows how many levels
        // are left below it.
        child->depth = node->depth + 1;
        node->childIndex.emplace(FoldName(parts[i]), child);
        // List and index must both get the child: lookups use the index, while saving and
        // enumeration use the list.
        node->children.push_back(child);
        ++tree.entries;
        node = child;
    }
    return node;
}

// Text form ------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes what ParseQuoted reads back byte for byte.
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
            // Bytes outside printable ASCII are escaped, so quoted text stays ASCII whatever its
            // code page: byte 0xE9 becomes \xe9.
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

// Two digits a byte with commas between and none at the end, so bytes 10 and 255 give "0a,ff"; no
// bytes give no text.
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
    // The first zero has to be the last byte. "ab" and its zero pass; text with a zero in the
    // middle does not and is written as hex bytes, because the quoted form would give no sign of
    // how it was ended.
    return std::find(value.data.begin(), value.data.end() - 1, 0) == value.data.end() - 1;
}

void AppendValue(std::string& out, const CRegistryValue& value) {
    if (value.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, value.name);
    }
    out += '=';
    // A REG_DWORD of another length falls through to the typed hex form below, which keeps its
    // exact bytes.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        // The bytes are stored low first: 01 02 00 00 is 0x00000201 and is written as
        // dword:00000201. Building the number by shifts keeps this the same on any processor.
        uint32_t v = static_cast<uint32_t>(value.data[0]) | static_cast<uint32_t>(value.data[1]) << 8 |
                     static_cast<uint32_t>(value.data[2]) << 16 | static_cast<uint32_t>(value.data[3]) << 24;
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(v >> shift) & 15];
    } else if (IsPlainString(value)) {
        // The terminating zero is left off here and put back by ParseValueLine.
        AppendQuoted(
            out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
    } else if (value.type == REG_BINARY) {
        out += "hex:";
        AppendHexBytes(out, value.data);
    } else {
        // Any other type carries its number in hex, so that unknown types survive a save.
        out += "hex(";
        bool started = false;
        for (int shift = 28; shift >= 0; shift -= 4) {
            unsigned digit = (value.type >> shift) & 15;
            // Leading zeros are dropped, so type 16 is written as "10"; the test on shift still
            // writes one digit for type 0.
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

// Appends the node and its subkeys; false as soon as the text passes the limit.
bool AppendNode(std::string& out, const CRegistryNode& node, std::string& path, size_t limit) {
    // The path goes in unescaped. That works because SplitKeyPath lets no control character or
    // backslash into a key name, and the reader strips just the last bracket, so a name may
    // contain ']' too.
    out += '[';
    out += path;
    out += "]\n";
    for (const CRegistryValue& value : node.values) {
        AppendValue(out, value);
        // Checked after each value, so that a tree far too large stops the walk early instead of
        // being formatted whole.
        if (out.size() > limit) return false;
    }
    out += '\n';
    for (const NodePtr& child : node.children) {
        // One path buffer serves the whole recursion: each child's name is added for its subtree,
        // then cut off again, also when the subtree did not fit.
        const size_t length = path.size();
        path += '\\';
        path += child->name;
        const bool fits = AppendNode(out, *child, path, limit);
        path.resize(length);
        if (!fits) return false;
    }
    return out.size() <= limit;
}

// The text a save writes; false, with `out` cleared, when it would be larger than the
// reader takes.
bool FormatTree(const CRegistryNode& root, std::string& out) {
    out.clear();
    out += kFileHeader;
    out += "\n\n";
    std::string path(kRootName);
    if (AppendNode(out, root, path, kMaxRegistryFileSize)) return true;
    out.clear();
    return false;
}

// Takes capitals too, though the writer uses small letters, since the file may be edited by hand.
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
            // Leaves `rest` just after the closing quote, where the caller expects '=' or the end
            // of the line.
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
            // Exactly two digits belong to the escape, so \x414 reads as the byte 0x41 followed by
            // the character 4.
            if (i + 2 > rest.size()) return false;
            int hi = HexDigitValue(rest[i]), lo = HexDigitValue(rest[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            // An unknown escape fails the whole text rather than being guessed at.
            return false;
        }
    }
    // The text ended before its closing quote.
    return false;
}

bool ParseHexNumber(std::string_view text, uint32_t& value) {
    // Eight digits fill 32 bits, so the shift below loses nothing. Fewer are accepted: "1f" is 31.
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
    // Nothing after the colon is a value of no bytes, which is also how AppendHexBytes writes one.
    if (text.empty()) return true;
    size_t i = 0;
    while (true) {
        // Also refuses a comma at the end: after "0a," the loop comes back here with no digits
        // left.
        if (i + 2 > text.size()) return false;
        int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data.push_back(static_cast<uint8_t>(hi * 16 + lo));
        // Tested on each byte, so an overlong line is given up at the first byte past the limit.
        if (data.size() > kMaxRegistryValueSize) return false;
        i += 2;
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
}

// Reads one value line; the reason it cannot be taken otherwise.
const char* ParseValueLine(std::string_view line, CRegistryValue& value) {
    constexpr const char* kMalformed = "a malformed value";
    std::string_view rest = line;
    if (!rest.empty() && rest[0] == '@') {
        value.name.clear();
        rest.remove_prefix(1);
    } else if (!ParseQuoted(rest, value.name) || value.name.empty()) {
        // A quoted empty name is refused too; the unnamed value has '@' as its one spelling.
        return kMalformed;
    } else if (value.name.size() > kMaxRegistryNameLength) {
        return "a value name longer than 255 bytes";
    }
    // No blanks are allowed around the equals sign; the caller trims just the ends of the line.
    if (rest.empty() || rest[0] != '=') return kMalformed;
    rest.remove_prefix(1);
    if (!rest.empty() && rest[0] == '"') {
        std::string text;
        if (!ParseQuoted(rest, text) || !rest.empty()) return kMalformed;
        // Equal is already too much, because the terminating zero added below needs a byte:
        // 1048575 bytes of text make a value of exactly 1048576.
        if (text.size() >= kMaxRegistryValueSize) return "a value larger than 1 MB";
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return nullptr;
    }
    if (rest.starts_with("dword:")) {
        uint32_t v = 0;
        if (!ParseHexNumber(rest.substr(6), v)) return kMalformed;
        // Stored low byte first, the order AppendValue reads.
        value.type = REG_DWORD;
        value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
        return nullptr;
    }
    if (rest.starts_with("hex:")) {
        value.type = REG_BINARY;
        return ParseHexBytes(rest.substr(4), value.data) ? nullptr : kMalformed;
    }
    if (rest.starts_with("hex(")) {
        // In "hex(7):61,00" the close is at 5, so the type is the one character at 4 and the bytes
        // start at 7. An empty pair of brackets fails in ParseHexNumber.
        size_t close = rest.find("):");
        if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), value.type))
            return kMalformed;
        return ParseHexBytes(rest.substr(close + 2), value.data) ? nullptr : kMalformed;
    }
    return kMalformed;
}

// Reads the text form into the tree; lines it cannot take are counted and skipped, and
// so are the values under a key header it cannot take. The first few reasons, with
// their line numbers, go to `faults`.
size_t ParseTree(std::string_view text, CRegistryTree& tree, std::vector<std::string>* faults) {
    size_t skipped = 0;
    // Counts each fault but words just the first few; a null `faults` asks for the count alone.
    auto skip = [&](size_t lineNumber, std::string_view reason) {
        ++skipped;
        if (faults && faults->size() < kMaxReportedFaults)
            faults->push_back("line " + std::to_string(lineNumber) + ": " + std::string(reason));
    };
    // Null until a header is accepted, so values placed before the first header are skipped.
    NodePtr current;
    std::vector<std::string_view> parts;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Files edited with CR LF line ends read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Cleared before the header is examined: if it is refused, the values after it must
            // not land in the key before it.
            current = nullptr;
            if (line.back() != ']') {
                skip(lineNumber, "a key header without its closing bracket");
                continue;
            }
            std::string_view path = line.substr(1, line.size() - 2);
            if (!path.starts_with(kRootName)) {
                skip(lineNumber, "a key outside HKEY_CURRENT_USER");
                continue;
            }
            path.remove_prefix(kRootName.size());
            parts.clear();
            if (!path.empty()) {
                // What follows the root's name must be a backslash and a key. "HKEY_CURRENT_USERS"
                // leaves "S" and "HKEY_CURRENT_USER\" leaves a lone backslash; both are refused.
                if (path[0] != '\\' || path.size() == 1) {
                    skip(lineNumber, "a key outside HKEY_CURRENT_USER");
                    continue;
                }
                EKeyPath split = SplitKeyPath(path.substr(1), kMaxRegistryKeyDepth, parts);
                if (split != EKeyPath::Ok) {
                    skip(lineNumber, DescribeKeyPath(split));
                    continue;
                }
            }
            // The root's own header has no parts and gives the root. A header that appears twice
            // finds the existing key, so both groups of values end up in it.
            current = CreatePath(tree, tree.root, parts);
            if (!current) skip(lineNumber, "more than 100000 keys and values");
            continue;
        }
        if (!current) {
            skip(lineNumber, "a value under no key, or under a key that was skipped");
            continue;
        }
        CRegistryValue value;
        if (const char* fault = ParseValueLine(line, value)) {
            skip(lineNumber, fault);
            continue;
        }
        // A name repeated under one key overwrites the earlier value, so the last line wins.
        if (!SetValue(tree, *current, value.name, value.type, value.data))
            skip(lineNumber, "more than 100000 keys and values");
    }
    return skipped;
}

// File access -----------------------------------------------------------------

// Reads the whole file; a missing file reads as empty. False, with the reason, when the
// file exists but cannot be read whole.
bool ReadWholeFile(const std::filesystem::path& path, std::string& text, std::string& why) {
    text.clear();
    // Through the file layer: a pipe or device in the file's place is refused, not waited on.
    CFile file;
    if (!file.OpenSystemPath(path.string(), EFileMode::Read)) {
        // No file yet is the normal first start, and an empty text parses to an empty tree.
        if (file.LastError() == ENOENT) return true;
        why = std::strerror(file.LastError());
        return false;
    }
    std::string buffer(65536, '\0');
    bool ok = true;
    while (text.size() < kMaxRegistryFileSize) {
        // The last request is cut so that the text cannot pass the limit.
        const size_t want = std::min(buffer.size(), kMaxRegistryFileSize - text.size());
        const int64_t got = file.Read({reinterpret_cast<uint8_t*>(buffer.data()), want});
        if (got < 0) {
            why = std::strerror(file.LastError());
            ok = false;
            break;
        }
        text.append(buffer.data(), static_cast<size_t>(got));
        // A read shorter than asked is taken as the end of the file.
        if (static_cast<size_t>(got) < want) break;
    }
    // A file larger than the cap is not read in part: saving it back would cut it.
    if (ok && text.size() >= kMaxRegistryFileSize) {
        // With exactly the limit read, one more byte tells a file that ends there, which is
        // accepted, from a longer one.
        uint8_t extra;
        if (file.Read({&extra, 1}) != 0) {
            why = "larger than " + std::to_string(kMaxRegistryFileSize) + " bytes";
            ok = false;
        }
    }
    return ok;
}

// mkstemp's names for the temporary files of a save: the file's name, a dot and six
// letters or digits.
bool IsSaveTempName(std::string_view name, std::string_view fileName) {
    // Seven is the dot and the six characters. "registry.txt.Ab3xY9" matches, while
    // "registry.txt.bak" is too short, so the kept copy is not swept away.
    if (name.size() != fileName.size() + 7 || !name.starts_with(fileName) || name[fileName.size()] != '.')
        return false;
    for (char c : name.substr(fileName.size() + 1)) {
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
    }
    return true;
}

// Removes the temporary files that saves killed before their rename left beside the file.
void RemoveStaleTempFiles(const std::filesystem::path& file) {
    const std::string fileName = file.filename().string();
    std::error_code error;
    // A folder that does not exist sets the error at once and the loop does not run.
    for (std::filesystem::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        // is_regular_file follows links, so links are excluded separately; directories and devices
        // with a matching name stay as well.
        if (!IsSaveTempName(name, fileName) || !it->is_regular_file(statusError) ||
            it->is_symlink(statusError))
            continue;
        std::error_code removeError;
        // False without an error means that the file was already gone, which needs no message.
        if (std::filesystem::remove(it->path(), removeError)) {
            WriteDebugText("Registry: removed " + it->path().string() +
                           ", left by a save that did not finish\n");
        } else if (removeError) {
            WriteWarningText("Registry: cannot remove " + it->path().string() +
                             ", left by a save that did not "
                             "finish: " +
                             removeError.message() + "\n");
        }
    }
}

// A name for messages: quoted, escaped and cut short.
std::string QuoteForMessage(std::string_view name) {
    constexpr size_t kShown = 64;
    std::string out;
    // Cut before escaping: 64 bytes of input can take up to 256 characters when each needs a \x
    // escape.
    AppendQuoted(out, name.substr(0, kShown));
    if (name.size() > kShown) out += "...";
    return out;
}

// The store ---------------------------------------------------------------------

class CRegistryStore {
public:
    static CRegistryStore& Instance() {
        static CRegistryStore store;
        return store;
    }

    // The callers hold this for a whole operation. The methods do not lock it themselves, and must
    // not, since the mutex is not recursive.
    std::mutex m_lock;

    // Resolves a handle; the predefined root is always valid.
    NodePtr Resolve(HKEY key) {
        // The root is not in the handle table. Asking for it is what loads or refreshes the tree,
        // so callers must take their node from here before they touch Tree().
        if (key == HKEY_CURRENT_USER) {
            Prepare();
            return m_tree.root;
        }
        auto it = m_handles.find(key);
        return it == m_handles.end() ? nullptr : it->second;
    }

    CRegistryTree& Tree() { return m_tree; }
    bool HasOpenKeys() const { return !m_handles.empty(); }

    HKEY AddHandle(NodePtr node) {
        // The counter may wrap around, so 0, the root's own value and numbers still in use are
        // passed over. OpenOrCreate leaves 0 in its result for a failed call.
        do {
            ++m_nextHandle;
        } while (m_nextHandle == 0 || m_nextHandle == HKEY_CURRENT_USER || m_handles.count(m_nextHandle));
        m_handles.emplace(m_nextHandle, std::move(node));
        return m_nextHandle;
    }

    // The handle is gone even when the answer is a write error; that error speaks of the save
    // which the last close sets off.
    long CloseHandle(HKEY key) {
        if (m_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
        if (m_handles.empty() && m_dirty) return Save();
        return ERROR_SUCCESS;
    }

    // A change made with no handle open (directly on the root) is written at once.
    long Changed() {
        // Marked first, since Save does nothing for an unchanged tree. With handles open the write
        // waits for the last close, so a series of settings costs one write.
        m_dirty = true;
        if (m_handles.empty()) return Save();
        return ERROR_SUCCESS;
    }

    long Save() {
        if (!m_dirty) return ERROR_SUCCESS;
        if (!m_memory && m_unreadable) {
            // Writing now would replace a file whose contents were never read.
            WriteWarningText("Registry: not writing " + m_path.string() + ", it could not be read\n");
            return ERROR_WRITE_FAULT;
        }
        std::string text;
        // The text is made before the disk is touched, so a tree too large to be read back leaves
        // the old file as it is.
        if (!FormatTree(*m_tree.root, text)) {
            WriteWarningText("Registry: not writing " + Where() + ": its text would be larger than the " +
                             std::to_string(kMaxRegistryFileSize) + " bytes the store reads back\n");
            return ERROR_WRITE_FAULT;
        }
        // The size check above applies to the store in memory too; past it there is nothing to
        // write.
        if (m_memory) {
            m_dirty = false;
            return ERROR_SUCCESS;
        }
        if (m_keepBackup) {
            std::error_code error;
            std::filesystem::copy_file(m_path, m_path.string() + ".bak",
                                       std::filesystem::copy_options::overwrite_existing, error);
            if (error) {
                WriteWarningText("Registry: not writing " + m_path.string() +
                                 ": cannot keep a copy of it: " + error.message() + "\n");
                return ERROR_WRITE_FAULT;
            }
            // Cleared once the copy exists. If the write below then fails, a retry need not copy
            // again: the file has not changed.
            m_keepBackup = false;
        }
        std::error_code error;
        // The error is not looked at here; the result of the write below decides.
        std::filesystem::create_directories(m_path.parent_path(), error);
        // On failure the tree stays marked as changed, which keeps Prepare from replacing it with
        // the old file and lets a later save try again.
        if (!ReplaceFileAtomically(m_path.string(), text)) {
            WriteWarningText("Registry: cannot write " + m_path.string() + ": " + std::strerror(errno) +
                             "; it keeps its previous contents\n");
            return ERROR_WRITE_FAULT;
        }
        m_dirty = false;
        return ERROR_SUCCESS;
    }

    // Drops the current tree along with its unsaved changes. The caller has made sure that no
    // handle points into it.
    void LoadText(std::string_view text, size_t* skippedLines) {
        m_memory = true;
        m_loaded = true;
        m_tree = CRegistryTree();
        m_dirty = false;
        size_t skipped = ParseTree(text.substr(0, kMaxRegistryFileSize), m_tree, nullptr);
        if (skippedLines) *skippedLines = skipped;
    }

    // Reads nothing yet: clearing m_loaded makes the next use of the root read the file. Changes
    // made in memory are dropped.
    void AttachFile() {
        m_memory = false;
        m_loaded = false;
        m_dirty = false;
    }

    // Refuses a key or value with a message naming the file.
    void Refuse(std::string_view what, std::string_view name, std::string_view reason) {
        WriteWarningText("Registry: refused " + std::string(what) + " " + QuoteForMessage(name) + " in " +
                         Where() + ": " + std::string(reason) + "\n");
    }

private:
    std::string Where() const { return m_memory ? std::string("the store in memory") : m_path.string(); }

    // While no handle is open the store follows the file (and the environment), so
    // that other writers' changes and a new XDG_CONFIG_HOME are seen.
    void Prepare() {
        if (m_memory) return;
        // Open handles own nodes of the present tree. Reading again would cut them off from it,
        // and what they changed would not be saved.
        if (!m_handles.empty() && m_loaded) return;
        std::filesystem::path path = RegistryFilePath();
        // Changes that a failed save left behind are kept for the same file; if the path has moved
        // elsewhere they are dropped.
        if (m_loaded && m_dirty && path == m_path) return;
        m_path = path;
        m_tree = CRegistryTree();
        m_loaded = true;
        m_dirty = false;
        m_keepBackup = false;
        // Once per file and process, before the first read: a save killed between writing
        // and renaming its temporary file leaves that file behind.
        if (m_swept.insert(m_path).second) RemoveStaleTempFiles(m_path);
        std::string text, why;
        // Whatever was read before a failure is still parsed and can be queried, but Save refuses
        // to write while this flag is set.
        m_unreadable = !ReadWholeFile(m_path, text, why);
        if (m_unreadable) WriteWarningText("Registry: cannot read " + m_path.string() + ": " + why + "\n");
        std::vector<std::string> faults;
        size_t skipped = ParseTree(text, m_tree, &faults);
        if (skipped) {
            std::string message = "Registry: skipped " + std::to_string(skipped) +
                                  (skipped == 1 ? " line of " : " lines of ") + m_path.string() +
                                  "; the file is kept as " + m_path.string() + ".bak at the next save\n";
            for (const std::string& fault : faults) message += "  " + fault + "\n";
            WriteWarningText(message);
            // Keep the file as it was next to the first save, so nothing the user wrote is lost.
            m_keepBackup = true;
        }
    }

    CRegistryTree m_tree;
    // Whether this is empty decides both when the file is read again and when changes are written.
    std::map<HKEY, NodePtr> m_handles;
    // The number last given out; AddHandle advances it before use.
    HKEY m_nextHandle = 0;
    bool m_loaded = false; // m_tree holds the file's or the text's contents
    bool m_memory = false; // loaded from text: no file is read or written
    // The tree holds changes that no save has taken yet.
    bool m_dirty = false;
    // The file had lines the parser skipped, which the next save would lose; it is copied first.
    bool m_keepBackup = false;
    bool m_unreadable = false; // the file exists but could not be read whole
    std::filesystem::path m_path;
    std::set<std::filesystem::path> m_swept; // files whose folders were cleared of stale temporary files
};

// Creates the missing levels when `create` is set, and otherwise answers ERROR_FILE_NOT_FOUND for
// them. On failure the result is 0, once the pointer itself has been found valid.
long OpenOrCreate(HKEY parent, std::string_view subKey, HKEY* result, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(parent);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    std::vector<std::string_view> parts;
    // The limit counts from the root, so a parent at level 30 leaves room for two more. No node
    // lies deeper than the limit, so the difference cannot wrap.
    EKeyPath split = SplitKeyPath(subKey, kMaxRegistryKeyDepth - node->depth, parts);
    if (split != EKeyPath::Ok) {
        // A warning is given just for a creation stopped by a limit; a malformed path or a plain
        // open gets the error code alone.
        if (create && split != EKeyPath::Malformed) store.Refuse("key", subKey, DescribeKeyPath(split));
        return ERROR_INVALID_PARAMETER;
    }
    NodePtr target = OpenPath(node, parts);
    bool created = false;
    if (!target) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        target = CreatePath(store.Tree(), node, parts);
        if (!target) {
            store.Refuse("key", subKey, "the store holds at most 100000 keys and values");
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        created = true;
    }
    *result = store.AddHandle(target);
    // Comes after AddHandle on purpose: with the new handle open this just marks the tree, and the
    // write waits for the close. That is also why its answer can be ignored.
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
    // The root has no entry in the handle table, so closing it does nothing and sets off no save.
    if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    return store.CloseHandle(key);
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
    // Type and size are filled in before the buffer is looked at. A call with a null buffer thus
    // asks for the size, and one whose buffer is too small learns what it needs along with
    // ERROR_MORE_DATA.
    if (type) *type = value->type;
    if (size) *size = static_cast<uint32_t>(value->data.size());
    if (buffer.data() == nullptr) return ERROR_SUCCESS;
    if (buffer.size() < value->data.size()) return ERROR_MORE_DATA;
    std::copy(value->data.begin(), value->data.end(), buffer.begin());
    return ERROR_SUCCESS;
}

long RegSetValueEx(HKEY key, std::string_view valueName, uint32_t type, std::span<const uint8_t> data) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    // The limits are the ones the parser applies; a longer name or larger value would be skipped
    // when the file is read back. They are tested before the handle, so they answer first when
    // both are wrong.
    if (valueName.size() > kMaxRegistryNameLength) {
        store.Refuse("value", valueName, "a value name longer than 255 bytes");
        return ERROR_INVALID_PARAMETER;
    }
    if (data.size() > kMaxRegistryValueSize) {
        store.Refuse("value", valueName, "a value larger than 1 MB");
        return ERROR_INVALID_PARAMETER;
    }
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    if (!SetValue(store.Tree(), *node, valueName, type, data)) {
        store.Refuse("value", valueName, "the store holds at most 100000 keys and values");
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // A write error here does not undo the change: the value is already set in memory.
    return store.Changed();
}

long RegEnumKeyEx(HKEY key, uint32_t index, std::string* name) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    // Indexes are positions in the present list. Deleting key 0 turns key 1 into key 0, so a loop
    // that deletes as it counts upwards passes over keys.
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
    // The same shifting applies here after RegDeleteValue.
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
    // An empty path is refused, so a key cannot be deleted through its own handle, and the root
    // not at all.
    if (SplitKeyPath(subKey, kMaxRegistryKeyDepth - node->depth, parts) != EKeyPath::Ok || parts.empty())
        return ERROR_INVALID_PARAMETER;
    std::string_view last = parts.back();
    parts.pop_back();
    NodePtr owner = OpenPath(node, parts);
    NodePtr victim = owner ? FindChild(*owner, last) : nullptr;
    if (!victim) return ERROR_FILE_NOT_FOUND;
    // A key with subkeys must be emptied from the bottom up; its values go with it.
    if (!victim->children.empty()) return ERROR_ACCESS_DENIED;
    // Handles still open on the key keep the node, and this flag is how they learn that it has
    // left the tree.
    victim->deleted = true;
    owner->childIndex.erase(FoldName(last));
    owner->children.erase(std::find(owner->children.begin(), owner->children.end(), victim));
    // Gives back the key and its values, so a key with three values frees four entries.
    store.Tree().entries -= 1 + victim->values.size();
    return store.Changed();
}

long RegDeleteValue(HKEY key, std::string_view valueName) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    NodePtr node = store.Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (node->deleted) return ERROR_KEY_DELETED;
    auto it = node->valueIndex.find(FoldName(valueName));
    if (it == node->valueIndex.end()) return ERROR_FILE_NOT_FOUND;
    // The position is passed by value, which matters because DeleteValue clears the index that
    // `it` points into.
    DeleteValue(store.Tree(), *node, it->second);
    return store.Changed();
}

std::string NormaliseRegistryText(std::string_view text, size_t* skippedLines) {
    // Works on a tree of its own, so the store is neither read nor locked.
    CRegistryTree tree;
    size_t skipped = ParseTree(text.substr(0, kMaxRegistryFileSize), tree, nullptr);
    if (skippedLines) *skippedLines = skipped;
    std::string out;
    // When the text would be too large FormatTree clears it, and the answer is an empty string.
    FormatTree(*tree.root, out);
    return out;
}

long RegLoadFromText(std::string_view text, size_t* skippedLines) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    // Replacing the tree under open handles would leave them on nodes that belong to no tree.
    if (store.HasOpenKeys()) return ERROR_ACCESS_DENIED;
    store.LoadText(text, skippedLines);
    return ERROR_SUCCESS;
}

long RegSaveToText(std::string* text) {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    std::string out;
    // Resolving the root first brings in the file's present contents when no handle is open. With
    // a null `text` the call still reports whether the tree would fit.
    if (!FormatTree(*store.Resolve(HKEY_CURRENT_USER), out)) return ERROR_WRITE_FAULT;
    if (text) *text = std::move(out);
    return ERROR_SUCCESS;
}

long RegAttachFile() {
    CRegistryStore& store = CRegistryStore::Instance();
    std::lock_guard lock(store.m_lock);
    // Refused for the same reason as in RegLoadFromText: the next read builds a new tree.
    if (store.HasOpenKeys()) return ERROR_ACCESS_DENIED;
    store.AttachFile();
    return ERROR_SUCCESS;
}

} // namespace platform
