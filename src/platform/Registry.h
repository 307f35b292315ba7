#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// A registry of keys and typed values kept in one text file,
// "$XDG_CONFIG_HOME/zembrith/registry.txt" (~/.config when the variable is unset).
// The file is read when the first key handle opens and written, through a temporary
// file that is then renamed, when the last handle closes after a change, so a crash
// never leaves a half-written file behind. Key and value names ignore case.
namespace platform {

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;

enum : uint32_t { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4 };

enum : long {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_WRITE_FAULT = 29,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_KEY_DELETED = 1018,
};

// Limits of the store, checked both when the file is read and when keys and values are
// made, so that whatever the store holds it can write and read back: the longest key or
// value name, how deep keys nest below HKEY_CURRENT_USER (the game's own keys go four
// levels deep), the largest value, the number of keys and values together, and the
// largest file the reader takes and the writer produces.
inline constexpr size_t kMaxRegistryNameLength = 255;
inline constexpr size_t kMaxRegistryKeyDepth = 32;
inline constexpr size_t kMaxRegistryValueSize = 1024 * 1024;
inline constexpr size_t kMaxRegistryEntries = 100000;
inline constexpr size_t kMaxRegistryFileSize = 16 * 1024 * 1024;

// Creates (with every missing level) or opens the key under the parent; subkey
// paths use backslashes. An empty subkey opens the parent again.
long RegCreateKeyEx(HKEY parent, std::string_view subKey, HKEY* result);
long RegOpenKeyEx(HKEY parent, std::string_view subKey, HKEY* result);
// Closes a handle; the last handle to close writes pending changes to the file,
// and its result reports a failed write.
long RegCloseKey(HKEY key);

// Copies the value's bytes into the buffer. *size receives the stored size. A buffer
// without data (nullptr) only asks for type and size; a buffer that is too small gets
// ERROR_MORE_DATA and no bytes.
long RegQueryValueEx(HKEY key, std::string_view valueName, uint32_t* type, std::span<uint8_t> buffer,
                     uint32_t* size);
long RegSetValueEx(HKEY key, std::string_view valueName, uint32_t type, std::span<const uint8_t> data);
// Subkeys and values in the order they were created; ERROR_NO_MORE_ITEMS past the last.
long RegEnumKeyEx(HKEY key, uint32_t index, std::string* name);
long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type);
// Deletes a subkey that has no subkeys of its own (ERROR_ACCESS_DENIED otherwise).
long RegDeleteKey(HKEY parent, std::string_view subKey);
long RegDeleteValue(HKEY key, std::string_view valueName);

// The file that backs the store for the current environment.
std::filesystem::path RegistryFilePath();

// Reads a store's text form and writes it out again as the store would save it;
// *skippedLines receives the number of lines the reader could not take. The result is
// empty when it would be larger than kMaxRegistryFileSize. For tests and fuzzing of the reader.
std::string NormaliseRegistryText(std::string_view text, size_t* skippedLines);

// Replaces the store's contents with the keys and values read from the text and detaches
// the store from its file: until RegAttachFile nothing is read from or written to disk,
// and a save only checks that the text would fit the file. *skippedLines receives the
// number of lines the reader could not take. ERROR_ACCESS_DENIED while a key is open.
long RegLoadFromText(std::string_view text, size_t* skippedLines);
// The store's text as a save would write it; ERROR_WRITE_FAULT, and no text, when it
// would be larger than kMaxRegistryFileSize.
long RegSaveToText(std::string* text);
// Returns the store to its file, which the next access reads. ERROR_ACCESS_DENIED while
// a key is open.
long RegAttachFile();

} // namespace platform
