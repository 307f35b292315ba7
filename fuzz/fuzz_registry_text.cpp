// Feeds arbitrary bytes to the settings store's text reader, in memory: the store is
// loaded from the text, every key and value is walked and queried through the key
// functions, a few changes are made, and the text the store would then save must read
// back whole and unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Registry.h"

using namespace platform;

namespace {

// Queries every value (size first, then a buffer one byte short, then a full one) and
// walks every subkey.
void Walk(HKEY key) {
    std::string name;
    uint32_t type = 0;
    for (uint32_t i = 0; RegEnumValue(key, i, &name, &type) == ERROR_SUCCESS; ++i) {
        uint32_t size = 0;
        if (RegQueryValueEx(key, name, &type, {}, &size) != ERROR_SUCCESS) __builtin_trap();
        std::vector<uint8_t> data(size);
        if (size > 0 &&
            RegQueryValueEx(key, name, nullptr, std::span(data).first(size - 1), &size) != ERROR_MORE_DATA)
            __builtin_trap();
        if (RegQueryValueEx(key, name, nullptr, data, &size) != ERROR_SUCCESS) __builtin_trap();
    }
    for (uint32_t i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i) {
        HKEY child = 0;
        if (RegOpenKeyEx(key, name, &child) != ERROR_SUCCESS) __builtin_trap();
        Walk(child);
        RegCloseKey(child);
    }
}

// Changes through the handles: a value replaced and added, the first value and the
// first leaf subkey deleted, a key made below the first subkey.
void Change(HKEY root) {
    HKEY key = 0;
    if (RegCreateKeyEx(root, "", &key) != ERROR_SUCCESS) __builtin_trap();
    std::string name;
    uint32_t type = 0;
    const uint8_t word[4] = {1, 2, 3, 4};
    if (RegEnumValue(key, 0, &name, &type) == ERROR_SUCCESS) {
        RegSetValueEx(key, name, REG_DWORD, word);
        RegDeleteValue(key, name);
    }
    RegSetValueEx(key, "Added", REG_BINARY, word);
    if (RegEnumKeyEx(key, 0, &name) == ERROR_SUCCESS) {
        RegDeleteKey(key, name);
        HKEY made = 0;
        if (RegCreateKeyEx(key, name + "\\Made", &made) == ERROR_SUCCESS) RegCloseKey(made);
    }
    RegCloseKey(key);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are expected here; their messages would only slow the run.
    SetDebugSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t skipped = 0;
    if (RegLoadFromText(text, &skipped) != ERROR_SUCCESS) __builtin_trap();
    Walk(HKEY_CURRENT_USER);
    Change(HKEY_CURRENT_USER);

    // What the store writes it must read back unchanged, with nothing skipped.
    std::string saved, again;
    if (RegSaveToText(&saved) != ERROR_SUCCESS) return 0;
    if (RegLoadFromText(saved, &skipped) != ERROR_SUCCESS || skipped != 0) __builtin_trap();
    if (RegSaveToText(&again) != ERROR_SUCCESS || again != saved) __builtin_trap();
    return 0;
}
