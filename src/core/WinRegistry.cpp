/*
 * Reads and writes typed values in subkeys of one held registry key. Create must succeed first:
 * while no key is held, setters return 0 and getters give back the default. Each value call opens
 * its subkey in a CScopedKey, which closes it on return. The integer, float and geometry overloads
 * turn their value into 32-bit words and pass them on to one DWORD or one binary function.
 * PackWords and UnpackWords fix the byte order, so the stored bytes do not depend on the host.
 */
#include "core/WinRegistry.h"

#include <algorithm>
#include <array>
#include <bit>

#include "core/RefCounting.h"

using namespace platform;

namespace {

// Opens a subkey for one call and closes it on every path.
class CScopedKey {
public:
    CScopedKey() = default;
    // A copy would close the same handle a second time.
    CScopedKey(const CScopedKey&) = delete;
    CScopedKey& operator=(const CScopedKey&) = delete;
    ~CScopedKey() {
        if (m_key) RegCloseKey(m_key);
    }
    // A null parent counts as failure, which is how callers without a held key end up with their
    // default or 0. Open or create only once per object, since a second call would overwrite the
    // first handle without closing it.
    bool Open(HKEY parent, std::string_view subKey) {
        return parent && RegOpenKeyEx(parent, subKey, &m_key) == ERROR_SUCCESS;
    }
    bool Create(HKEY parent, std::string_view subKey) {
        return parent && RegCreateKeyEx(parent, subKey, &m_key) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = 0;
};

// Lays out each word with its low byte first: 0x01020304 becomes 04 03 02 01.
template <size_t N> std::array<uint8_t, N * 4> PackWords(const std::array<uint32_t, N>& words) {
    std::array<uint8_t, N * 4> bytes{};
    for (size_t i = 0; i < N; ++i) {
        for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
    return bytes;
}

// The inverse of PackWords. The words must start at zero because the bytes are merged in with OR.
template <size_t N> std::array<uint32_t, N> UnpackWords(const std::array<uint8_t, N * 4>& bytes) {
    std::array<uint32_t, N> words{};
    for (size_t i = 0; i < N; ++i) {
        for (size_t b = 0; b < 4; ++b) words[i] |= static_cast<uint32_t>(bytes[i * 4 + b]) << (8 * b);
    }
    return words;
}

// U32 and S32 keep the bit pattern, so -1 becomes 0xFFFFFFFF and comes back as -1.
uint32_t U32(int32_t value) {
    return static_cast<uint32_t>(value);
}
int32_t S32(uint32_t value) {
    return static_cast<int32_t>(value);
}

// Reads a binary value of N words, starting from the default's words.
template <size_t N>
std::array<uint32_t, N> GetWords(CWinRegistry& registry, std::string_view subKey, std::string_view valueName,
                                 const std::array<uint32_t, N>& defaultWords) {
    std::array<uint8_t, N* 4> defaultBytes = PackWords(defaultWords);
    // The buffer starts out as the default, so bytes that a short stored value does not reach keep
    // sensible contents. The separate defaultBytes remains as the source to restore from when the
    // read fails.
    std::array<uint8_t, N* 4> bytes = defaultBytes;
    registry.GetBinInt(subKey, valueName, defaultBytes, bytes);
    return UnpackWords<N>(bytes);
}

} // namespace

int CWinRegistry::Create(std::string_view subKey, HKEY parent) {
    // The old key is given up before the new one is tried, so after a failure no key is held.
    Close();
    HKEY key = 0;
    if (RegCreateKeyEx(parent, subKey, &key) != ERROR_SUCCESS) return 0;
    m_key = key;
    return 1;
}

long CWinRegistry::Close() {
    if (!m_key) return 0;
    long result = RegCloseKey(m_key);
    // Cleared even when closing failed, so that a later Close or the destructor does not close the
    // handle again.
    m_key = 0;
    return result;
}

// The handle goes to the caller, who has to close it; this class keeps no record of it. The same
// holds for OpenSubKey.
int CWinRegistry::CreateSubKey(HKEY parent, std::string_view subKey, HKEY* result) {
    return RegCreateKeyEx(parent, subKey, result) == ERROR_SUCCESS ? 1 : 0;
}

int CWinRegistry::OpenSubKey(HKEY parent, std::string_view subKey, HKEY* result) {
    return RegOpenKeyEx(parent, subKey, result) == ERROR_SUCCESS ? 1 : 0;
}

int CWinRegistry::GetSubKeys(std::vector<std::string>& names) {
    names.clear();
    if (!m_key) return 0;
    std::string name;
    // The index grows until the call fails, normally at the end of the list. A key without subkeys
    // therefore returns 1 with an empty list, while 0 means that no key is held.
    for (uint32_t i = 0; RegEnumKeyEx(m_key, i, &name) == ERROR_SUCCESS; ++i) {
        names.push_back(name.substr(0, kMaxRegistryNameLength));
    }
    return 1;
}

// Works like GetSubKeys but on a subkey of the held key. It returns 0 with an empty list when that
// subkey cannot be opened.
int CWinRegistry::GetValueNames(std::string_view subKey, std::vector<std::string>& names) {
    names.clear();
    CScopedKey key;
    if (!m_key || !key.Open(m_key, subKey)) return 0;
    std::string name;
    for (uint32_t i = 0; RegEnumValue(key.Get(), i, &name, nullptr) == ERROR_SUCCESS; ++i) {
        names.push_back(name.substr(0, kMaxRegistryNameLength));
    }
    return 1;
}

int CWinRegistry::DeleteSubKey(std::string_view subKey) {
    return m_key && RegDeleteKey(m_key, subKey) == ERROR_SUCCESS ? 1 : 0;
}

int CWinRegistry::DeleteValue(std::string_view subKey, std::string_view valueName) {
    CScopedKey key;
    // Opened, not created, so deleting from a missing subkey does not leave an empty one behind.
    if (!m_key || !key.Open(m_key, subKey)) return 0;
    return RegDeleteValue(key.Get(), valueName) == ERROR_SUCCESS ? 1 : 0;
}

// All the integer and flag setters end here. A missing subkey is created on the way, and the value
// is stored as 4 bytes.
int CWinRegistry::SetDWordInt(std::string_view subKey, std::string_view valueName, uint32_t value) {
    CScopedKey key;
    if (!key.Create(m_key, subKey)) {
        DebugPrint("CWinRegistry::SetDWordInt().\nUnable to open key.\n");
        return 0;
    }
    if (RegSetValueEx(key.Get(), valueName, REG_DWORD, PackWords<1>({value})) != ERROR_SUCCESS) {
        WarningPrint("CWinRegistry::SetDWordInt().\nUnable to access registry.\n");
        return 0;
    }
    return 1;
}

int CWinRegistry::SetDWordInt(std::string_view subKey, std::string_view valueName, int32_t value) {
    // The cast to unsigned selects the uint32_t overload; passing the int32_t on unchanged would
    // call this method again without end.
    return SetDWordInt(subKey, valueName, U32(value));
}
int CWinRegistry::SetDWordInt(std::string_view subKey, std::string_view valueName, int16_t value) {
    // The value is widened with its sign first, so -2 is stored as 0xFFFFFFFE.
    return SetDWordInt(subKey, valueName, U32(value));
}
int CWinRegistry::SetDWordInt(std::string_view subKey, std::string_view valueName, uint16_t value) {
    return SetDWordInt(subKey, valueName, static_cast<uint32_t>(value));
}
int CWinRegistry::SetDWordInt(std::string_view subKey, std::string_view valueName, int8_t value) {
    return SetDWordInt(subKey, valueName, U32(value));
}
int CWinRegistry::SetDWordInt(std::string_view subKey, std::string_view valueName, uint8_t value) {
    return SetDWordInt(subKey, valueName, static_cast<uint32_t>(value));
}
// With just one parameter type, arguments such as a long or a double convert here, where the
// overloaded name would be ambiguous.
int CWinRegistry::SetDWordIntNumber(std::string_view subKey, std::string_view valueName, int32_t value) {
    return SetDWordInt(subKey, valueName, U32(value));
}
int CWinRegistry::SetDWordIntFlag(std::string_view subKey, std::string_view valueName, bool value) {
    return SetDWordInt(subKey, valueName, value ? 1u : 0u);
}

uint32_t CWinRegistry::GetDWordInt(std::string_view subKey, std::string_view valueName,
                                   uint32_t defaultValue) {
    CScopedKey key;
    if (!key.Open(m_key, subKey)) return defaultValue;
    uint32_t type = REG_NONE, size = 0;
    // The first query passes no buffer and asks only for type and size, so a value of another type
    // is turned down before its data is read.
    if (RegQueryValueEx(key.Get(), valueName, &type, {}, &size) != ERROR_SUCCESS) return defaultValue;
    if (type != REG_DWORD) {
        DebugPrint("CWinRegistry::GetDWordInt().\nRegistry data type is not DWORD.\n");
        return defaultValue;
    }
    std::array<uint8_t, 4> bytes{};
    // The size is checked after the read as well, so a DWORD value that does not hold exactly 4
    // bytes gives the default.
    if (RegQueryValueEx(key.Get(), valueName, &type, bytes, &size) != ERROR_SUCCESS || size != 4)
        return defaultValue;
    return UnpackWords<1>(bytes)[0];
}

int32_t CWinRegistry::GetDWordInt(std::string_view subKey, std::string_view valueName, int32_t defaultValue) {
    return S32(GetDWordInt(subKey, valueName, U32(defaultValue)));
}
int16_t CWinRegistry::GetDWordInt(std::string_view subKey, std::string_view valueName, int16_t defaultValue) {
    // A stored 70000 comes back as 70000 - 65536 = 4464. A default of -5 survives the trip,
    // because widening and then cutting to 16 bits gives -5 again.
    return static_cast<int16_t>(GetDWordInt(subKey, valueName, U32(defaultValue)));
}
uint16_t CWinRegistry::GetDWordInt(std::string_view subKey, std::string_view valueName,
                                   uint16_t defaultValue) {
    return static_cast<uint16_t>(GetDWordInt(subKey, valueName, static_cast<uint32_t>(defaultValue)));
}
int8_t CWinRegistry::GetDWordInt(std::string_view subKey, std::string_view valueName, int8_t defaultValue) {
    // Keeps the low 8 bits: a stored 300 comes back as 44.
    return static_cast<int8_t>(GetDWordInt(subKey, valueName, U32(defaultValue)));
}
uint8_t CWinRegistry::GetDWordInt(std::string_view subKey, std::string_view valueName, uint8_t defaultValue) {
    return static_cast<uint8_t>(GetDWordInt(subKey, valueName, static_cast<uint32_t>(defaultValue)));
}
int32_t CWinRegistry::GetDWordIntNumber(std::string_view subKey, std::string_view valueName,
                                        int32_t defaultValue) {
    return GetDWordInt(subKey, valueName, defaultValue);
}
bool CWinRegistry::GetDWordIntFlag(std::string_view subKey, std::string_view valueName, bool defaultValue) {
    // Any nonzero stored value reads as true, not just the 1 that SetDWordIntFlag writes.
    return GetDWordInt(subKey, valueName, defaultValue ? 1u : 0u) != 0;
}

int CWinRegistry::SetStringInt(std::string_view subKey, std::string_view valueName, std::string_view text) {
    CScopedKey key;
    if (!key.Create(m_key, subKey)) {
        DebugPrint("CWinRegistry::SetStringInt().\nUnable to open key.\n");
        return 0;
    }
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // "abc" is stored as 4 bytes. A zero byte inside the text is stored too, but GetStringInt
    // stops at the first one.
    bytes.push_back(0);
    if (RegSetValueEx(key.Get(), valueName, REG_SZ, bytes) != ERROR_SUCCESS) {
        WarningPrint("CWinRegistry::SetStringInt().\nUnable to access registry.\n");
        return 0;
    }
    return 1;
}

// Asks for type and size first, then reads into a buffer of that size. An existing value of size 0
// gives an empty string, not the default.
std::string CWinRegistry::GetStringInt(std::string_view subKey, std::string_view valueName,
                                       std::string_view defaultText) {
    CScopedKey key;
    if (!key.Open(m_key, subKey)) return std::string(defaultText);
    uint32_t type = REG_NONE, size = 0;
    if (RegQueryValueEx(key.Get(), valueName, &type, {}, &size) != ERROR_SUCCESS)
        return std::string(defaultText);
    if (type != REG_SZ) {
        DebugPrint("CWinRegistry::GetStringInt().\nRegistry data type is not SZ.\n");
        return std::string(defaultText);
    }
    std::vector<uint8_t> bytes(size);
    // The value may have changed since its size was asked for; if this second read fails, the
    // default is used. On success, size limits the search for the terminator.
    if (RegQueryValueEx(key.Get(), valueName, &type, bytes, &size) != ERROR_SUCCESS)
        return std::string(defaultText);
    // The text ends at its terminator, or at the end of a value stored without one.
    auto end = std::find(bytes.begin(), bytes.begin() + size, 0);
    return std::string(bytes.begin(), end);
}

// Writes the bytes as they are. The typed binary setters pack their value and come here, so the
// registry keeps no trace of which type was written.
int CWinRegistry::SetBinInt(std::string_view subKey, std::string_view valueName,
                            std::span<const uint8_t> bytes) {
    CScopedKey key;
    if (!key.Create(m_key, subKey)) {
        DebugPrint("CWinRegistry::SetBinInt().\nUnable to open key.\n");
        return 0;
    }
    if (RegSetValueEx(key.Get(), valueName, REG_BINARY, bytes) != ERROR_SUCCESS) {
        WarningPrint("CWinRegistry::SetBinInt().\nUnable to access registry.\n");
        return 0;
    }
    return 1;
}

void CWinRegistry::GetBinInt(std::string_view subKey, std::string_view valueName,
                             std::span<const uint8_t> defaultBytes, std::span<uint8_t> destination) {
    auto useDefault = [&] {
        // Copies no more than the shorter of the two spans holds. If the default is shorter than
        // the destination, the remaining bytes stay as the caller left them.
        std::copy_n(defaultBytes.begin(), std::min(defaultBytes.size(), destination.size()),
                    destination.begin());
    };
    CScopedKey key;
    uint32_t type = REG_NONE, size = 0;
    // The order matters: the query needs the key that Open has just filled in.
    if (!key.Open(m_key, subKey) ||
        RegQueryValueEx(key.Get(), valueName, &type, {}, &size) != ERROR_SUCCESS) {
        useDefault();
        return;
    }
    if (type != REG_BINARY) {
        DebugPrint("CWinRegistry::GetBinInt().\nRegistry data type is not BINARY.\n");
        useDefault();
        return;
    }
    // A longer value does not fit and counts as unreadable; a shorter one fills only its bytes.
    if (RegQueryValueEx(key.Get(), valueName, &type, destination, &size) != ERROR_SUCCESS) useDefault();
}

int CWinRegistry::SetBinInt(std::string_view subKey, std::string_view valueName, float value) {
    // Stores the bits rather than a converted number, so the value comes back exactly. 1.0f is
    // 0x3F800000 and is stored as 00 00 80 3F.
    return SetBinInt(subKey, valueName, PackWords<1>({std::bit_cast<uint32_t>(value)}));
}

int CWinRegistry::SetBinInt(std::string_view subKey, std::string_view valueName, double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    // The low word goes first, which makes the 8 bytes one little-endian 64-bit number. For 1.0
    // the words are 0 and 0x3FF00000. The getter must join them in the same order.
    return SetBinInt(subKey, valueName,
                     PackWords<2>({static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)}));
}

int CWinRegistry::SetBinInt(std::string_view subKey, std::string_view valueName,
                            const CRegistryPoint& value) {
    return SetBinInt(subKey, valueName, PackWords<2>({U32(value.x), U32(value.y)}));
}

int CWinRegistry::SetBinInt(std::string_view subKey, std::string_view valueName, const CRegistrySize& value) {
    // The same 8-byte layout as a point, so a stored size can be read as a point, with cx as x and
    // cy as y.
    return SetBinInt(subKey, valueName, PackWords<2>({U32(value.cx), U32(value.cy)}));
}

int CWinRegistry::SetBinInt(std::string_view subKey, std::string_view valueName, const CRegistryRect& value) {
    // Takes 16 bytes in the order left, top, right, bottom, which the getter relies on.
    return SetBinInt(subKey, valueName,
                     PackWords<4>({U32(value.left), U32(value.top), U32(value.right), U32(value.bottom)}));
}

float CWinRegistry::GetBinInt(std::string_view subKey, std::string_view valueName, float defaultValue) {
    // The default travels as bits too, so without a stored value it is returned unchanged.
    return std::bit_cast<float>(
        GetWords<1>(*this, subKey, valueName, {std::bit_cast<uint32_t>(defaultValue)})[0]);
}

double CWinRegistry::GetBinInt(std::string_view subKey, std::string_view valueName, double defaultValue) {
    uint64_t bits = std::bit_cast<uint64_t>(defaultValue);
    auto words = GetWords<2>(*this, subKey, valueName,
                             {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)});
    // Each word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return std::bit_cast<double>(static_cast<uint64_t>(words[0]) | static_cast<uint64_t>(words[1]) << 32);
}

CRegistryPoint CWinRegistry::GetBinInt(std::string_view subKey, std::string_view valueName,
                                       const CRegistryPoint& defaultValue) {
    // A stored value of only 4 bytes replaces x and leaves y at its default.
    auto words = GetWords<2>(*this, subKey, valueName, {U32(defaultValue.x), U32(defaultValue.y)});
    return {S32(words[0]), S32(words[1])};
}

CRegistrySize CWinRegistry::GetBinInt(std::string_view subKey, std::string_view valueName,
                                      const CRegistrySize& defaultValue) {
    auto words = GetWords<2>(*this, subKey, valueName, {U32(defaultValue.cx), U32(defaultValue.cy)});
    return {S32(words[0]), S32(words[1])};
}

CRegistryRect CWinRegistry::GetBinInt(std::string_view subKey, std::string_view valueName,
                                      const CRegistryRect& defaultValue) {
    // A stored point or size fills only left and top here; right and bottom come from the default.
    auto words = GetWords<4>(
        *this, subKey, valueName,
        {U32(defaultValue.left), U32(defaultValue.top), U32(defaultValue.right), U32(defaultValue.bottom)});
    return {S32(words[0]), S32(words[1]), S32(words[2]), S32(words[3])};
}
