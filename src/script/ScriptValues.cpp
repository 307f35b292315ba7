/*
 * Holds the values that scripts work with and moves them to and from a stream: object references,
 * groups of objects, frames of named variables and areas made of shapes. Groups keep counted
 * pointers sorted by address, and Add and the three set operations depend on that order. A frame
 * keeps a value table and a name table for each of four kinds, matched by index, so both must
 * change together. Objects are saved as world keys and looked up again on loading, with -1 for
 * none. Loaders check each count against the bytes left before reserving or reading, and report
 * failure through the stream state.
 */
#include "script/ScriptValues.h"

#include <algorithm>

#include "core/Stream.h"
#include "world/WorldServer.h"

namespace {

// Groups are ordered by the full 64-bit address.
bool Below(const CBaseObject* a, const CBaseObject* b) {
    // Comparing the addresses as integers gives a total order even for unrelated objects, which a
    // plain pointer comparison does not promise. The order means nothing beyond one run of the
    // program.
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

// Bit 0 of the flags marks a removed object; null does not count as removed.
bool IsRemoved(const CBaseObject* object) {
    return object && (object->GetFlags() & 1u) != 0;
}

CBaseObject* ResolveKey(int32_t key, const CWorldServer* world) {
    if (key == -1 || !world) return nullptr;
    return world->FindObject(key);
}

} // namespace

char KindLetter(int32_t kind) {
    // Slot 0 is a filler so that kinds 1 to 4 index the table directly. Any other kind gives a
    // zero character.
    static constexpr char kLetters[] = {0, 'f', 's', 'o', 'g'};
    return kind >= 1 && kind <= 4 ? kLetters[kind] : 0;
}

const char* KindTypeName(int32_t kind) {
    static constexpr const char* kNames[] = {"", "float", "string", "object", "group"};
    return kind >= 1 && kind <= 4 ? kNames[kind] : "";
}

bool RefuseStream(CStream& stream, const char* what) {
    // A message is printed just for the first failure, while the stream is still good. The fixed
    // false result lets loaders refuse and return in one statement.
    if (stream.IsOk()) DebugPrint("Script record refused: %s at offset %zu\n", what, stream.GetPosition());
    stream.SetOk(false);
    return false;
}

void SaveObjectValue(CStream& stream, const CObjectRef& value) {
    stream.WriteInt32(value ? value->GetKey() : -1);
}

void LoadObjectValue(CStream& stream, CObjectRef& value, const CWorldServer* world) {
    const int32_t key = stream.ReadInt32();
    // After a failed read the key is meaningless, so the reference becomes null and no lookup is
    // made. A key of -1 or a missing world also gives null.
    value.Assign(stream.IsOk() ? ResolveKey(key, world) : nullptr);
}

void ForgetIfRemoved(CObjectRef& value) {
    if (IsRemoved(value.Get())) value.Reset();
}

CObjectGroup::CObjectGroup(const CObjectGroup& other) {
    m_members.reserve(other.m_members.size());
    // Each member goes through Store so that the copy has its own references, since both groups
    // will release theirs.
    for (CBaseObject* object : other.m_members) Store(object);
}

CObjectGroup::CObjectGroup(CObjectGroup&& other) noexcept : m_members(std::move(other.m_members)) {
    // The references moved over with the pointers, so the source must be left empty or they would
    // be released twice.
    other.m_members.clear();
}

CObjectGroup& CObjectGroup::operator=(const CObjectGroup& other) {
    if (this != &other) {
        // The copy takes its references before the old members are released, so an object found in
        // both groups cannot die in between.
        CObjectGroup copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CObjectGroup& CObjectGroup::operator=(CObjectGroup&& other) noexcept {
    if (this != &other) {
        // The old members are released first; the incoming ones keep the references they already
        // had.
        Clear();
        m_members = std::move(other.m_members);
        other.m_members.clear();
    }
    return *this;
}

void CObjectGroup::Clear() {
    // The pointers are moved out before anything is released, so code set off by a Release finds
    // the group already empty and not half cleared.
    std::vector<CBaseObject*> members = std::move(m_members);
    m_members.clear();
    for (CBaseObject* object : members)
        if (object) object->Release();
}

void CObjectGroup::Add(CBaseObject* object) {
    if (!object) return;
    // The binary search gives both the duplicate test and the insertion place, and it works only
    // on a sorted group. With members at addresses 10 and 30, adding 20 inserts between them,
    // while adding 30 changes nothing.
    auto place = std::lower_bound(m_members.begin(), m_members.end(), object, Below);
    if (place != m_members.end() && *place == object) return;
    object->AddRef();
    m_members.insert(place, object);
}

// Merges into the present members, with nulls and duplicates skipped by Add; ToList, by contrast,
// empties its list first.
void CObjectGroup::AddList(const CObjectRefList& list) {
    for (const CObjectRef& reference : list) Add(reference.Get());
}

void CObjectGroup::ToList(CObjectRefList& list) const {
    list.RemoveAll();
    for (CBaseObject* object : m_members) list.AddTail(object);
}

// Gives the position in address order, or -1. The linear search does not depend on the sorting.
int CObjectGroup::IndexOf(const CBaseObject* object) const {
    auto it = std::find(m_members.begin(), m_members.end(), object);
    return it == m_members.end() ? -1 : static_cast<int>(it - m_members.begin());
}

void CObjectGroup::Remove(const CBaseObject* object) {
    auto it = std::find(m_members.begin(), m_members.end(), object);
    if (it == m_members.end()) return;
    CBaseObject* member = *it;
    // The entry leaves the group before its reference is released, so the group never holds a
    // pointer to an object that this release destroyed.
    m_members.erase(it);
    if (member) member->Release();
}

void CObjectGroup::DropRemoved() {
    // remove_if leaves unspecified values behind the kept members, so the removed objects are
    // collected during the pass. They are released after the erase; nulls are dropped too but have
    // nothing to release.
    std::vector<CBaseObject*> released;
    auto kept = std::remove_if(m_members.begin(), m_members.end(), [&](CBaseObject* object) {
        if (IsRemoved(object)) released.push_back(object);
        return object == nullptr || IsRemoved(object);
    });
    m_members.erase(kept, m_members.end());
    for (CBaseObject* object : released) object->Release();
}

void CObjectGroup::Sort() {
    std::stable_sort(m_members.begin(), m_members.end(), Below);
}

// Merges two sorted groups in one pass, storing a shared object once: {1, 3} and {2, 3} give {1,
// 2, 3}. The result must be a group other than a and b, because Clear would empty an input before
// it is read; the same holds for Difference and Intersection.
void CObjectGroup::Union(const CObjectGroup& a, const CObjectGroup& b) {
    Clear();
    m_members.reserve(a.GetCount() + b.GetCount());
    size_t i = 0;
    size_t j = 0;
    while (i < a.m_members.size() && j < b.m_members.size()) {
        CBaseObject* x = a.m_members[i];
        CBaseObject* y = b.m_members[j];
        if (x == y) {
            Store(x);
            ++i;
            ++j;
        } else if (Below(y, x)) {
            Store(y);
            ++j;
        } else {
            Store(x);
            ++i;
        }
    }
    for (; i < a.m_members.size(); ++i) Store(a.m_members[i]);
    for (; j < b.m_members.size(); ++j) Store(b.m_members[j]);
}

void CObjectGroup::Difference(const CObjectGroup& a, const CObjectGroup& b) {
    Clear();
    size_t k = 0;
    size_t j = 0;
    while (k < a.m_members.size()) {
        // Once b is used up, the rest of a is kept as it is. For a = {1, 2, 3} and b = {2, 4}, 1
        // is stored, 2 is skipped in both, and 3 is stored because it lies below 4.
        if (j == b.m_members.size()) {
            Store(a.m_members[k++]);
        } else if (a.m_members[k] == b.m_members[j]) {
            ++k;
            ++j;
        } else if (Below(b.m_members[j], a.m_members[k])) {
            ++j;
        } else {
            Store(a.m_members[k++]);
        }
    }
}

void CObjectGroup::Intersection(const CObjectGroup& a, const CObjectGroup& b) {
    Clear();
    size_t i = 0;
    size_t j = 0;
    while (i < a.m_members.size() && j < b.m_members.size()) {
        if (a.m_members[i] == b.m_members[j]) {
            Store(a.m_members[i]);
            ++i;
            ++j;
        } else if (Below(a.m_members[i], b.m_members[j])) {
            // The side with the lower address moves on, as its object cannot appear later in the
            // other group. {1, 3, 5} and {3, 4, 5} give {3, 5}.
            ++i;
        } else {
            ++j;
        }
    }
}

bool CObjectGroup::Load(CStream& stream, const CWorldServer* world) {
    Clear();
    const uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    // A member takes 4 bytes, so with 10 bytes left a count of 3 is refused. This comes before
    // reserve so that a damaged count cannot ask for a huge allocation.
    if (count > BytesLeft(stream) / 4) return RefuseStream(stream, "group count beyond the data");
    m_members.reserve(count);
    for (uint32_t i = 0; i < count; ++i) Store(ResolveKey(stream.ReadInt32(), world));
    // The file has the order of the addresses at saving time. The objects now live elsewhere, so
    // the group is sorted again before Add or a set operation relies on it.
    Sort();
    return stream.IsOk();
}

void CObjectGroup::Save(CStream& stream) const {
    stream.WriteUInt32(static_cast<uint32_t>(m_members.size()));
    for (CBaseObject* object : m_members) stream.WriteInt32(object ? object->GetKey() : -1);
}

// Exact, case-sensitive match. If a name occurs twice the first index wins, and -1 means not
// found.
int32_t CScriptFrame::Find(const std::vector<std::string>& names, std::string_view name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t CScriptFrame::FindOfKind(int32_t kind, std::string_view name) const {
    switch (kind) {
    case ScriptKind::kFloat:
        return FindFloat(name);
    case ScriptKind::kString:
        return FindString(name);
    case ScriptKind::kObject:
        return FindObject(name);
    case ScriptKind::kGroup:
        return FindGroup(name);
    default:
        return -1;
    }
}

size_t CScriptFrame::GetCount(int32_t kind) const {
    switch (kind) {
    case ScriptKind::kFloat:
        return FloatValues.size();
    case ScriptKind::kString:
        return StringValues.size();
    case ScriptKind::kObject:
        return ObjectValues.size();
    case ScriptKind::kGroup:
        return GroupValues.size();
    default:
        return 0;
    }
}

bool CScriptFrame::FindName(std::string_view name, int32_t& kind, int32_t& index) const {
    // Kinds are tried from float to group, so a name used in several kinds resolves to the
    // earliest. On failure the index is -1 and the kind is left as it was.
    for (int32_t k = ScriptKind::kFloat; k <= ScriptKind::kGroup; ++k) {
        index = FindOfKind(k, name);
        if (index >= 0) {
            kind = k;
            return true;
        }
    }
    index = -1;
    return false;
}

bool CScriptFrame::HasName(std::string_view name) const {
    int32_t kind = 0;
    int32_t index = -1;
    return FindName(name, kind, index);
}

bool CScriptFrame::Declare(int32_t kind, std::string_view name) {
    // Names must be unique within a kind, but the same name may be declared again for another
    // kind. An unknown kind passes this test and is refused by the default case.
    if (FindOfKind(kind, name) >= 0) return false;
    switch (kind) {
    case ScriptKind::kFloat:
        FloatValues.push_back(0.0f);
        FloatNames.emplace_back(name);
        return true;
    case ScriptKind::kString:
        StringValues.emplace_back();
        StringNames.emplace_back(name);
        return true;
    case ScriptKind::kObject:
        ObjectValues.emplace_back();
        ObjectNames.emplace_back(name);
        return true;
    case ScriptKind::kGroup:
        GroupValues.emplace_back();
        GroupNames.emplace_back(name);
        return true;
    default:
        return false;
    }
}

// Adds both tables of each kind at the end, so existing indices stay valid. Names are not checked
// for duplicates, and since Find takes the first match, an entry already here hides an appended
// one of the same name and kind.
void CScriptFrame::Append(const CScriptFrame& other) {
    FloatValues.insert(FloatValues.end(), other.FloatValues.begin(), other.FloatValues.end());
    FloatNames.insert(FloatNames.end(), other.FloatNames.begin(), other.FloatNames.end());
    StringValues.insert(StringValues.end(), other.StringValues.begin(), other.StringValues.end());
    StringNames.insert(StringNames.end(), other.StringNames.begin(), other.StringNames.end());
    ObjectValues.insert(ObjectValues.end(), other.ObjectValues.begin(), other.ObjectValues.end());
    ObjectNames.insert(ObjectNames.end(), other.ObjectNames.begin(), other.ObjectNames.end());
    GroupValues.insert(GroupValues.end(), other.GroupValues.begin(), other.GroupValues.end());
    GroupNames.insert(GroupNames.end(), other.GroupNames.begin(), other.GroupNames.end());
}

// Resets the values but keeps names and slots, so indices found earlier still fit; Clear drops the
// variables altogether.
void CScriptFrame::ClearValues() {
    std::fill(FloatValues.begin(), FloatValues.end(), 0.0f);
    for (std::string& value : StringValues) value.clear();
    for (CObjectRef& value : ObjectValues) value.Reset();
    for (CObjectGroup& value : GroupValues) value.Clear();
}

void CScriptFrame::Clear() {
    FloatValues.clear();
    FloatNames.clear();
    StringValues.clear();
    StringNames.clear();
    ObjectValues.clear();
    ObjectNames.clear();
    GroupValues.clear();
    GroupNames.clear();
}

// Cuts the tables back to the given sizes, in the order float, string, object, group. It can only
// shorten: with 5 floats a count of 3 drops the last two, and a count of 8 changes nothing.
void CScriptFrame::KeepFirst(const std::array<size_t, 4>& counts) {
    const auto keep = [](auto& values, std::vector<std::string>& names, size_t count) {
        if (values.size() > count) values.erase(values.begin() + static_cast<ptrdiff_t>(count), values.end());
        if (names.size() > count) names.resize(count);
    };
    keep(FloatValues, FloatNames, counts[0]);
    keep(StringValues, StringNames, counts[1]);
    keep(ObjectValues, ObjectNames, counts[2]);
    keep(GroupValues, GroupNames, counts[3]);
}

// Object slots become null and keep their index, whereas groups close up, so positions inside a
// group can shift.
void CScriptFrame::ForgetRemovedObjects() {
    for (CObjectRef& value : ObjectValues) ForgetIfRemoved(value);
    for (CObjectGroup& value : GroupValues) value.DropRemoved();
}

namespace {

void WriteName(CStream& stream, const std::vector<std::string>& names, size_t i) {
    // A value without a name gets an empty one, because Load expects a name after each value.
    stream.WriteCString(i < names.size() ? std::string_view(names[i]) : std::string_view());
}

// A table count is refused when even its smallest entries could not fit in the bytes left.
bool ReadTableCount(CStream& stream, size_t smallestEntry, uint32_t& count) {
    count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 12
    // bytes left and entries of at least 5, a count of 2 passes and 3 is refused.
    if (count > BytesLeft(stream) / smallestEntry) return RefuseStream(stream, "frame count beyond the data");
    return true;
}

} // namespace

bool CScriptFrame::Load(CStream& stream, const CWorldServer* world) {
    Clear();
    uint32_t count = 0;
    // The smallest entry is a 4-byte value plus the one byte that ends an empty name. The string
    // table uses 2, for two empty strings, and a group needs at least its 4-byte count and a name.
    if (!ReadTableCount(stream, 5, count)) return false;
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) {
        FloatValues.push_back(stream.ReadFloat());
        FloatNames.push_back(stream.ReadCString());
    }
    // The four tables follow one another without markers, so a failure in one makes the rest
    // unreadable. The frame then keeps what was read so far, and the caller has to go by the
    // result.
    if (!stream.IsOk() || !ReadTableCount(stream, 2, count)) return false;
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) {
        StringValues.push_back(stream.ReadCString());
        StringNames.push_back(stream.ReadCString());
    }
    if (!stream.IsOk() || !ReadTableCount(stream, 5, count)) return false;
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) {
        ObjectValues.emplace_back();
        LoadObjectValue(stream, ObjectValues.back(), world);
        ObjectNames.push_back(stream.ReadCString());
    }
    if (!stream.IsOk() || !ReadTableCount(stream, 5, count)) return false;
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) {
        GroupValues.emplace_back();
        // The name is still pushed after a failed group, which keeps both tables equally long; the
        // failed stream state ends the loop.
        if (!GroupValues.back().Load(stream, world)) stream.SetOk(false);
        GroupNames.push_back(stream.ReadCString());
    }
    return stream.IsOk();
}

// Tables and fields must be written in the order Load reads them: float, string, object, group,
// with each value before its name.
void CScriptFrame::Save(CStream& stream) const {
    stream.WriteUInt32(static_cast<uint32_t>(FloatValues.size()));
    for (size_t i = 0; i < FloatValues.size(); ++i) {
        stream.WriteFloat(FloatValues[i]);
        WriteName(stream, FloatNames, i);
    }
    stream.WriteUInt32(static_cast<uint32_t>(StringValues.size()));
    for (size_t i = 0; i < StringValues.size(); ++i) {
        stream.WriteCString(StringValues[i]);
        WriteName(stream, StringNames, i);
    }
    stream.WriteUInt32(static_cast<uint32_t>(ObjectValues.size()));
    for (size_t i = 0; i < ObjectValues.size(); ++i) {
        SaveObjectValue(stream, ObjectValues[i]);
        WriteName(stream, ObjectNames, i);
    }
    stream.WriteUInt32(static_cast<uint32_t>(GroupValues.size()));
    for (size_t i = 0; i < GroupValues.size(); ++i) {
        GroupValues[i].Save(stream);
        WriteName(stream, GroupNames, i);
    }
}

// Corners are stored as given and Contains does not swap them, so x1 and y1 must be the smaller
// ones for the rectangle to hold any point.
void CScriptArea::AddRectangle(float x1, float y1, float x2, float y2) {
    SAreaShape shape;
    shape.kind = 1;
    shape.a = x1;
    shape.b = y1;
    shape.c = x2;
    shape.d = y2;
    Shapes.push_back(shape);
}

void CScriptArea::AddCircle(float x, float y, float r) {
    SAreaShape shape;
    shape.kind = 0;
    shape.a = x;
    shape.b = y;
    // The radius is stored squared, so that Contains can compare squared distances without a
    // square root.
    shape.c = r * r;
    Shapes.push_back(shape);
}

// One shape that holds the point is enough, and an area without shapes holds none. A circle leaves
// out its edge: with radius 3, a point 3 away gives 9 < 9 and is outside. A rectangle includes its
// edges.
int CScriptArea::Contains(float x, float y) const {
    for (const SAreaShape& shape : Shapes) {
        if (shape.kind == 0) {
            const float dx = x - shape.a;
            const float dy = y - shape.b;
            if (dx * dx + dy * dy < shape.c) return 1;
        } else if (shape.a <= x && x <= shape.c && shape.b <= y && y <= shape.d) {
            return 1;
        }
    }
    return 0;
}

bool CScriptArea::Load(CStream& stream) {
    Shapes.clear();
    Id = stream.ReadInt32();
    const uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    if (count > BytesLeft(stream) / sizeof(SAreaShape))
        return RefuseStream(stream, "area shape count beyond the data");
    Shapes.resize(count);
    for (SAreaShape& shape : Shapes) {
        shape.kind = stream.ReadUInt8();
        // The padding is part of the saved record, so it has to be read to reach the floats.
        for (uint8_t& pad : shape.padding) pad = stream.ReadUInt8();
        shape.a = stream.ReadFloat();
        shape.b = stream.ReadFloat();
        shape.c = stream.ReadFloat();
        shape.d = stream.ReadFloat();
    }
    return stream.IsOk();
}

void CScriptArea::Save(CStream& stream) const {
    stream.WriteInt32(Id);
    stream.WriteUInt32(static_cast<uint32_t>(Shapes.size()));
    for (const SAreaShape& shape : Shapes) {
        // Padding and a circle's unused fourth float are written as zeros.
        stream.WriteUInt8(shape.kind);
        // Three zero bytes follow the kind, which makes a record 1 + 3 + 16 = 20 bytes and gives
        // equal areas equal output.
        for (int i = 0; i < 3; ++i) stream.WriteUInt8(0);
        stream.WriteFloat(shape.a);
        stream.WriteFloat(shape.b);
        stream.WriteFloat(shape.c);
        stream.WriteFloat(shape.kind == 0 ? 0.0f : shape.d);
    }
}
