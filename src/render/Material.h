#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "core/ResourceArchiveManager.h"

// A colour of four floats: red, green, blue, alpha.
struct SColourValue {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const SColourValue&) const = default;
};

// The Direct3D material block: 17 floats, 68 bytes in the material entries.
struct SMaterialProperties {
    SColourValue diffuse;
    SColourValue ambient;
    SColourValue specular;
    SColourValue emissive;
    float power = 0;
    bool operator==(const SMaterialProperties&) const = default;
};
static_assert(sizeof(SMaterialProperties) == 68);

// One 16-byte entry of a material's queue, pushed by its users (saved colours).
struct SMaterialEntry {
    std::array<float, 4> values{};
};

// A drawn surface's colour response: a copy of its kind's property block plus what the
// figures and the terrain keep with it.
class CMaterial : public CBaseObject {
public:
    // Flag 0x10: the extra colour is on (a specular colour for figure lighting, which
    // the glow writes as its emission).
    static constexpr uint32_t kFlagExtraColour = 0x10;

    int Create() override;
    void Destroy() override { m_entries.clear(); }
    const char* GetName() const override { return m_name.c_str(); }
    const char* GetClassName() const override { return "CMaterial"; }
    int GetClassId() const override { return 5; }

    SMaterialProperties& Properties() { return m_properties; }
    const SMaterialProperties& Properties() const { return m_properties; }
    std::deque<SMaterialEntry>& Entries() { return m_entries; }
    void SetName(std::string name) { m_name = std::move(name); }
    // The texture names the figures keep with the material.
    const std::string& GetSecondName() const { return m_secondName; }
    void SetSecondName(std::string name, int32_t number) {
        m_secondName = std::move(name);
        m_secondNumber = number;
    }
    int32_t GetSecondNumber() const { return m_secondNumber; }
    const std::string& GetThirdName() const { return m_thirdName; }
    void SetThirdName(std::string name, int32_t number) {
        m_thirdName = std::move(name);
        m_thirdNumber = number;
    }
    int32_t GetThirdNumber() const { return m_thirdNumber; }

    float GetOpacity() const { return m_opacity; }
    void SetOpacity(float opacity) { m_opacity = opacity; }
    const std::array<float, 3>& GetLighting() const { return m_lighting; }
    void SetLighting(float a, float b, float c) { m_lighting = {a, b, c}; }
    void SetDiffuse(float r, float g, float b) { m_properties.diffuse = {r, g, b, m_properties.diffuse.a}; }
    void SetAmbient(float r, float g, float b) { m_properties.ambient = {r, g, b, m_properties.ambient.a}; }
    void SetSpecular(float r, float g, float b) {
        m_properties.specular = {r, g, b, m_properties.specular.a};
    }
    void SetEmissive(float r, float g, float b) {
        m_properties.emissive = {r, g, b, m_properties.emissive.a};
    }
    // Sets the extra colour and flag 0x10.
    void SetExtraColour(float r, float g, float b) {
        m_extraColour = {r, g, b};
        SetFlags(GetFlags() | kFlagExtraColour);
    }
    void ClearExtraColour() { SetFlags(GetFlags() & ~kFlagExtraColour); }
    bool HasExtraColour() const { return (GetFlags() & kFlagExtraColour) != 0; }
    const std::array<float, 3>& GetExtraColour() const { return m_extraColour; }

private:
    std::string m_name = "none";
    SMaterialProperties m_properties;
    std::deque<SMaterialEntry> m_entries;
    std::string m_secondName = "none";
    int32_t m_secondNumber = 0;
    std::string m_thirdName = "none";
    int32_t m_thirdNumber = 0;
    float m_opacity = 1.0f;
    // Scales of the directional and point lighting a figure of this material takes.
    std::array<float, 3> m_lighting{1, 1, 1};
    std::array<float, 3> m_extraColour{};
};

// Hands out materials carrying a copy of their kind's block, read once from
// "materials.res".
class CMaterialManager : public CArchiveManager {
public:
    int Create() override;
    void Destroy() override { CloseArchives(); }
    const char* GetClassName() const override { return "CMaterialManager"; }
    int GetClassId() const override { return 39; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t kind) override;
    const char* GetManagedName() const { return "materials"; }

    // A new material of the kind with flag 0x8 and its kind's block (all zero, and so
    // entered, for a kind without one).
    [[nodiscard]] CMaterial* CreateMaterial(int32_t kind);
    // Copies the kind's block into the material; 0 without a material.
    int ApplyMaterial(CMaterial* material, int32_t kind);
    // Reads one kind's block from its entry: the defaults when the entry is missing or
    // shorter than its name and 68 bytes.
    SMaterialProperties ReadBlock(int32_t kind, const char* entryName);
    // Reads the same from the bytes of an entry (null: missing).
    static SMaterialProperties ReadBlock(int32_t kind, const uint8_t* entry, uint32_t size);
    const SMaterialProperties& GetBlock(int32_t kind);

private:
    std::unordered_map<int32_t, SMaterialProperties> m_kinds;
};
