#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"

// A world object stand-in owned by the test: no manager, so its count is only watched.
class CTestObject : public CBaseObject {
public:
    explicit CTestObject(int32_t key = -1) { SetKey(key); }
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CTestObject"; }
    int GetClassId() const override { return 0; }
    void MarkRemoved() { SetFlags(GetFlags() | 1u); }
};

// Little-endian bytes built by hand from the stream tables.
class CBytes {
public:
    CBytes& I32(int32_t value) {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
        return *this;
    }
    CBytes& F32(float value) {
        int32_t bits;
        std::memcpy(&bits, &value, 4);
        return I32(bits);
    }
    CBytes& U8(uint8_t value) {
        m_bytes.push_back(value);
        return *this;
    }
    CBytes& Str(std::string_view text) {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
