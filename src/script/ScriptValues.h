#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/RefCounting.h"
#include "script/ScriptKeyword.h"

class CStream;
class CWorldServer;

// "f", "s", "o", "g" for kinds 1..4; 0 for any other kind.
char KindLetter(int32_t kind);
// "float", "string", "object", "group" for kinds 1..4; "" for any other kind.
const char* KindTypeName(int32_t kind);

// Clears the stream's ok flag and answers false, so a refused read reads as one step.
bool RefuseStream(CStream& stream, const char* what);

// Object values in streams: the key, -1 for null. Reading resolves the key among the
// server world's objects (null world or unknown key: null).
void SaveObjectValue(CStream& stream, const CObjectRef& value);
void LoadObjectValue(CStream& stream, CObjectRef& value, const CWorldServer* world);
// Releases the object when it is flagged removed (bit 0 of its flags).
void ForgetIfRemoved(CObjectRef& value);

// An ordered set of counted object pointers: ascending by full address, each member
// once, each holding one reference. Only a group read from a stream may hold null
// entries (unknown keys); they sort first and stay until DropRemoved.
class CObjectGroup {
public:
    CObjectGroup() = default;
    CObjectGroup(const CObjectGroup& other);
    CObjectGroup(CObjectGroup&& other) noexcept;
    CObjectGroup& operator=(const CObjectGroup& other);
    CObjectGroup& operator=(CObjectGroup&& other) noexcept;
    ~CObjectGroup() { Clear(); }

    void Add(CBaseObject* object);
    void AddList(const CObjectRefList& list);
    void ToList(CObjectRefList& list) const;
    int Contains(const CBaseObject* object) const { return IndexOf(object) >= 0 ? 1 : 0; }
    int IndexOf(const CBaseObject* object) const;
    void Remove(const CBaseObject* object);
    void DropRemoved();
    void Sort();
    // Set operations into this group, which must be neither input; they replace its contents.
    void Union(const CObjectGroup& a, const CObjectGroup& b);
    void Difference(const CObjectGroup& a, const CObjectGroup& b);
    void Intersection(const CObjectGroup& a, const CObjectGroup& b);
    // Releases every member.
    void Clear();

    // A refused read (count beyond the bytes left) leaves the group empty and clears
    // the stream's ok flag.
    [[nodiscard]] bool Load(CStream& stream, const CWorldServer* world);
    void Save(CStream& stream) const;

    size_t GetCount() const { return m_members.size(); }
    bool IsEmpty() const { return m_members.empty(); }
    CBaseObject* GetAt(size_t index) const { return m_members[index]; }
    auto begin() const { return m_members.begin(); }
    auto end() const { return m_members.end(); }

private:
    void Store(CBaseObject* object) {
        if (object) object->AddRef();
        m_members.push_back(object);
    }

    std::vector<CBaseObject*> m_members;
};

// Named variables of the four kinds; each table holds values and names of equal length.
class CScriptFrame {
public:
    std::vector<float> FloatValues;
    std::vector<std::string> FloatNames;
    std::vector<std::string> StringValues;
    std::vector<std::string> StringNames;
    std::vector<CObjectRef> ObjectValues;
    std::vector<std::string> ObjectNames;
    std::vector<CObjectGroup> GroupValues;
    std::vector<std::string> GroupNames;

    // Searches floats, strings, objects, groups in turn; the first exact match gives
    // its kind and index. Not found: false, index -1.
    [[nodiscard]] bool FindName(std::string_view name, int32_t& kind, int32_t& index) const;
    bool HasName(std::string_view name) const;
    [[nodiscard]] int32_t FindFloat(std::string_view name) const { return Find(FloatNames, name); }
    [[nodiscard]] int32_t FindString(std::string_view name) const { return Find(StringNames, name); }
    [[nodiscard]] int32_t FindObject(std::string_view name) const { return Find(ObjectNames, name); }
    [[nodiscard]] int32_t FindGroup(std::string_view name) const { return Find(GroupNames, name); }
    // The index of the name in the table of that kind, -1 when absent.
    [[nodiscard]] int32_t FindOfKind(int32_t kind, std::string_view name) const;
    // Number of variables of that kind.
    size_t GetCount(int32_t kind) const;

    // Adds a variable with its neutral value unless that kind's table holds the name.
    bool Declare(int32_t kind, std::string_view name);
    // Appends the other frame's variables after this frame's own, kind by kind.
    void Append(const CScriptFrame& other);
    void ClearValues();
    // Empties all four tables, values and names.
    void Clear();
    // Drops every variable after the first counts[kind - 1] of each kind.
    void KeepFirst(const std::array<size_t, 4>& counts);
    void ForgetRemovedObjects();

    [[nodiscard]] bool Load(CStream& stream, const CWorldServer* world);
    void Save(CStream& stream) const;

private:
    [[nodiscard]] static int32_t Find(const std::vector<std::string>& names, std::string_view name);
};

// One shape of a script area, 20 bytes in memory and in streams: kind 0 circle
// (centre, squared radius), any other kind a rectangle (x1, y1, x2, y2).
struct SAreaShape {
    uint8_t kind = 0;
    uint8_t padding[3] = {};
    float a = 0;
    float b = 0;
    float c = 0;
    float d = 0;
};
static_assert(sizeof(SAreaShape) == 20);

// A numbered set of circles and rectangles on the ground plane.
class CScriptArea {
public:
    int32_t Id = 0;
    std::vector<SAreaShape> Shapes;

    void AddRectangle(float x1, float y1, float x2, float y2);
    void AddCircle(float x, float y, float r);
    int Contains(float x, float y) const;

    [[nodiscard]] bool Load(CStream& stream);
    void Save(CStream& stream) const;
};
