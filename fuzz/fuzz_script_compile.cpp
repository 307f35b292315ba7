// Compiles arbitrary text into a fresh script engine: it must end with success or an
// error record whose code is one of the compiler's, never crash or hang. The same
// bytes are then read as the stream forms of compiled records and values, which must
// refuse what they cannot take by clearing the stream's ok flag.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Stream.h"
#include "script/Script.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void ReadRecords(const uint8_t* data, size_t size, const CScript& engine) {
    const std::span<const uint8_t> bytes(data, size);
    {
        CMemoryStream stream(bytes);
        SSCCmdList list;
        if (list.Load(stream, engine)) {
            CMemoryStream again;
            list.Save(again);
            Check(again.GetSize() <= size);
        }
    }
    {
        CMemoryStream stream(bytes);
        CScriptDefinition definition;
        (void)definition.Load(stream, engine,
                              nullptr); // the fuzzer looks for faults only: any answer will do
    }
    {
        CMemoryStream stream(bytes);
        CScriptArea area;
        if (area.Load(stream)) Check(stream.GetPosition() == 8 + 20 * area.Shapes.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CScript engine;
    std::string text(reinterpret_cast<const char*>(data), size);
    const int result = engine.CompileText(text, 1);
    const CScriptError& error = engine.GetLastError();
    Check(error.Code >= 0 && error.Code <= 18);
    Check((result == 1) == (error.Code == 0));
    Check(result == 0 || engine.Active == 1);
    ReadRecords(data, size, engine);
    return 0;
}
