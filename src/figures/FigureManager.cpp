/*
 * Finds model pieces in archives and turns them into figures, skeletons, bones and animation
 * tracks. Create has to run first: it adds the archives and then reads the menu rectangles out of
 * them. LoadModel keeps one record per model name, with inner archives for parts, bones and
 * animations; methods handed a null record look for a loose entry such as ".fig" or ".bon" through
 * Find instead. A lookup returns a span whose null data pointer means missing, and a piece that is
 * present but too short is refused and told once per name. Missing pieces are fatal in some
 * methods and a plain zero or false in others, so callers must know which one they use.
 */
#include "figures/FigureManager.h"

#include <unordered_set>
#include <vector>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/FileRegistry.h"
#include "figures/I3DFigure.h"
#include "figures/RefusedFigureData.h"
#include "platform/Files.h"

namespace {

// The named entry of an archive, or an empty span with a null data pointer.
std::span<const uint8_t> Lookup(CMappedResource& archive, std::string_view name) {
    uint32_t size = 0;
    const uint8_t* block = archive.GetResource(name, &size);
    // Callers test the data pointer, not the size, so an entry of zero bytes with a valid pointer
    // counts as present and is left to the reader to refuse.
    return {block, block ? size : 0u};
}

// Reads one link-table string: a length, then that many bytes taken up to the first zero.
bool ReadLinkString(CBoundedReader& reader, std::string& out) {
    const uint64_t length = reader.U32();
    const std::string_view text = reader.Text(length);
    // One check covers both the length and the text, since either read can run past the end. The
    // output string is left alone on failure.
    if (!reader.Ok()) return false;
    // With no zero byte, find gives npos and the whole text is kept. Six bytes holding "arm", a
    // zero and two more bytes give "arm".
    out.assign(text.substr(0, text.find('\0')));
    return true;
}

// The main thread alone loads models.
std::unordered_set<std::string>& ToldPieces() {
    static std::unordered_set<std::string> told;
    return told;
}

} // namespace

// After this a piece refused earlier is told again the next time it is refused.
void ForgetRefusedPieces() {
    ToldPieces().clear();
}

void TellRefusedPiece(const std::string& name, const std::string& reason) {
    // The name alone is the key: a second refusal of the same piece stays silent even when its
    // reason differs.
    if (!ToldPieces().insert(name).second) return;
    WarningPrint("Model piece \"%s\" refused: %s.\n", name.c_str(), reason.c_str());
    NoteDamagedFile(name, reason);
}

std::string ModelPieceName(const CMappedResource* container, const std::string& entry,
                           const std::string& looseName) {
    // The result is both the text shown and the key for telling once, so the same part name in two
    // containers counts as two pieces.
    return container ? container->GetPath() + ":" + entry : looseName;
}

std::array<SMenuRect, 11>& MenuRectTable() {
    // Built on the first call and shared from then on. The entries hold no menu rectangles until
    // CFigureManager::Create has passed the table to LoadMenuRects.
    static std::array<SMenuRect, 11> table;
    return table;
}

void CModelRecord::OpenArchives(const std::string& modelName, std::span<const uint8_t> model,
                                std::span<const uint8_t> bones, std::span<const uint8_t> animations) {
    // An image with a wrong magic is refused, told under its entry name, and stays
    // unopened: its pieces are missing.
    if (!model.empty()) (void)m_model.OpenFromMemory(model, modelName + ".mod");
    if (!bones.empty()) (void)m_bones.OpenFromMemory(bones, modelName + ".bon");
    if (!animations.empty()) (void)m_animations.OpenFromMemory(animations, modelName + ".anm");
}

CMappedResource* CModelRecord::GetAnimation(const std::string& name) {
    // The table also holds null for an image that failed to open, so a damaged animation is
    // neither opened nor told again. A missing entry is not stored and is looked up afresh each
    // time.
    if (auto found = m_animationTable.find(name); found != m_animationTable.end()) return found->second.get();
    const std::span<const uint8_t> entry = Lookup(m_animations, name);
    if (entry.data() == nullptr) return nullptr;
    auto archive = std::make_unique<CMappedFileResource>();
    // A damaged image (told by the archive under this name) is no animation at all,
    // rather than one that clears every node's track.
    if (archive->OpenFromMemory(entry, m_animations.GetPath() + ":" + name) != 1) archive.reset();
    // The table keeps ownership; callers get a plain pointer that is good as long as this record
    // lives.
    return (m_animationTable[name] = std::move(archive)).get();
}

CFigureManager::~CFigureManager() {
    // The records go before the archives are closed, since they were opened from data found in
    // those archives.
    m_models.clear();
    CloseArchives();
}

int CFigureManager::Create() {
    if (!CArchiveManager::Create()) return 0;
    // The file names are appended directly, so the path has to end with its separator.
    const std::string& folder = GetSettings().resourcesPath;
    AddArchive((folder + "figures.res").c_str());
    AddArchive((folder + "menus.res").c_str());
    // Both archives must be added before this, because "menus.reg" is searched for in them.
    return LoadMenuRects(MenuRectTable());
}

int CFigureManager::AddArchive(const char* path) {
    // A missing file is not reported here: lookups in it simply find nothing.
    if (platform::FileExists(path)) CArchiveManager::AddArchive(path);
    // The result is 1 for a missing file too, so it does not show whether the archive was added.
    return 1;
}

// Maps a creation key to a new object and stamps the key on it; an unknown key gives null. A new
// class needs its case here before NewInstant can make it.
CBaseObject* CFigureManager::CreateInstant(int32_t creationKey) {
    CBaseObject* object = nullptr;
    switch (creationKey) {
    case CSimpleFigure::kCreationKey:
        object = new CSimpleFigure;
        break;
    case CBufferedFigure::kCreationKey:
        object = new CBufferedFigure;
        break;
    case CSkyObject::kCreationKey:
        object = new CSkyObject;
        break;
    case CI3DFigure::kCreationKey:
        object = new CI3DFigure;
        break;
    case CAnimationTrack::kCreationKey:
        object = new CAnimationTrack;
        break;
    case CAnimationNode::kCreationKey:
        object = new CAnimationNode;
        break;
    case CAnimationSystem2::kCreationKey:
        object = new CAnimationSystem2;
        break;
    default:
        return nullptr;
    }
    object->SetCreationKey(creationKey);
    return object;
}

CBaseObject* CFigureManager::NewInstant(int32_t creationKey, int32_t key) {
    CBaseObject* object = CArchiveManager::NewInstant(creationKey, key);
    auto* figure = dynamic_cast<CFigure*>(object);
    // Objects that are no figure, and figures whose key lies outside the range from
    // CSimpleFigure's key to kSky, are returned without a drawing part. A null object also leaves
    // here, since the cast of null is null.
    if (!figure || creationKey < CSimpleFigure::kCreationKey || creationKey > kSky) return object;
    // The client world's part manager makes the drawing part; the server's makes none.
    IWorldView* world = GetOwner() ? GetOwner()->GetWorldView() : nullptr;
    // A missing owner, world view or part manager each ends in null, and the figure is then
    // returned without a client part.
    CBaseManager* parts = world ? world->GetSpecificManager() : nullptr;
    if (parts)
        if (auto* part =
                dynamic_cast<CFigureClientSpecific*>(parts->NewInstant(CFigureClientSpecific::kCreationKey)))
            figure->SetClientPart(part);
    return object;
}

std::span<const uint8_t> CFigureManager::Find(const std::string& name) {
    uint32_t size = 0;
    const uint8_t* block = GetResource(name.c_str(), &size);
    // Same contract as Lookup, but for the archives of this manager: a null data pointer means not
    // found.
    return {block, block ? size : 0u};
}

CModelRecord* CFigureManager::LoadModel(const std::string& modelName) {
    if (auto found = m_models.find(modelName); found != m_models.end()) return found->second.get();
    // The record fetches its images through this manager's Find. A model that cannot be opened is
    // not remembered, so each later request tries again.
    auto record = CModelRecord::Open(modelName, [this](const std::string& name) { return Find(name); });
    if (!record) return nullptr;
    return (m_models[modelName] = std::move(record)).get();
}

CFigure* CFigureManager::CreateFigure(const std::string& modelName, const std::string& partName,
                                      bool buffered) {
    // The downcast relies on both keys making classes derived from CFigure. The figure gets its
    // names here but no geometry; LoadFigure reads that later, using those names.
    auto* figure = static_cast<CFigure*>(
        NewInstant(buffered ? CBufferedFigure::kCreationKey : CSimpleFigure::kCreationKey));
    if (!figure) return nullptr;
    figure->SetPartName(partName);
    figure->SetModelName(modelName);
    return figure;
}

// Tells whether the entry exists without reading it, so true does not promise that LoadFigure will
// accept it.
bool CFigureManager::HasFigure(CModelRecord* record, const std::string& modelName,
                               const std::string& partName) {
    const std::span<const uint8_t> entry =
        record ? Lookup(record->m_model, partName) : Find(modelName + partName + ".fig");
    return entry.data() != nullptr;
}

// The part and model names must be set beforehand, as they select the entry. The numbers a, b and
// c go on to LoadGeometry unchanged.
int CFigureManager::LoadFigure(CFigure* figure, CModelRecord* record, float a, float b, float c) {
    const std::string& model = figure->GetModelName();
    const std::string& part = figure->GetPartName();
    std::span<const uint8_t> entry;
    if (record) {
        entry = Lookup(record->m_model, part);
    } else {
        entry = Find(model + part + ".fig");
    }
    // A missing entry is fatal here, while a damaged one is told and gives 0. Where a part may be
    // absent, ask HasFigure first.
    if (entry.data() == nullptr)
        ReportFatalError("Can't open file \"%s%s.fig\"\n", model.c_str(), part.c_str());
    CBoundedReader cursor(entry);
    // An entry too short for its counts counts as missing: the figure stays unloaded.
    if (figure->LoadGeometry(cursor, a, b, c)) return 1;
    TellRefusedPiece(ModelPieceName(record ? &record->m_model : nullptr, part, model + part + ".fig"),
                     kPieceShortForCounts);
    return 0;
}

// Reads the entry again for other values of a, b and c. Unlike LoadFigure it answers a missing
// entry with false, before anything on the figure has changed.
bool CFigureManager::ChangeMorph(CFigure* figure, CModelRecord* record, float a, float b, float c) {
    const std::span<const uint8_t> entry =
        record ? Lookup(record->m_model, figure->GetPartName())
               : Find(figure->GetModelName() + figure->GetPartName() + ".fig");
    if (entry.data() == nullptr) return false;
    const uint32_t flags = figure->GetFlags();
    // The part flags its object gave the bounds stay.
    const auto boundsFlags = figure->GetBounds().flags;
    // The new shape comes with its colours emptied: it is lit again at its next draw, and
    // a static owner's lighting and shadow with it.
    figure->SetFlags(flags & ~(CFigure::kFlagLoaded | CFigure::kFlagLit));
    CBoundedReader cursor(entry);
    if (!figure->LoadGeometry(cursor, a, b, c)) {
        // The saved flags return on failure, so a figure that was loaded and lit still counts as
        // such.
        figure->SetFlags(flags);
        TellRefusedPiece(ModelPieceName(record ? &record->m_model : nullptr, figure->GetPartName(),
                                        figure->GetModelName() + figure->GetPartName() + ".fig"),
                         kPieceShortForCounts);
        return false;
    }
    // The old bits are merged in, not assigned, so flags set by the load survive: old bits 4 and
    // new bits 1 give 5.
    figure->GetBounds().flags |= boundsFlags;
    return true;
}

bool CFigureManager::LoadFigure(CFigure* figure, const std::string& fileName) {
    std::string model = fileName;
    // A ".fig" ending is cut off because LoadFigure adds it again: "tree.fig" and "tree" both lead
    // to the entry "tree.fig".
    if (model.size() >= 4 && model.compare(model.size() - 4, 4, ".fig") == 0) model.resize(model.size() - 4);
    // Checked ahead of the load, since the other LoadFigure treats a missing entry as fatal. The
    // figure's names are still untouched on this return.
    if (Find(model + ".fig").data() == nullptr) return false;
    figure->SetModelName(model);
    // The whole name sits in the model name, so the part must be empty for the two joined to spell
    // the entry again.
    figure->SetPartName({});
    return LoadFigure(figure, nullptr, 0, 0, 0) == 1;
}

CI3DFigure* CFigureManager::CreateI3DFigure(const std::string& name) {
    auto* figure = static_cast<CI3DFigure*>(NewInstant(CI3DFigure::kCreationKey));
    // An empty name gives a new figure without geometry, which the caller can fill later.
    if (!figure || name.empty()) return figure;
    // The name is the part; callers may pass the file name with its extension.
    std::string part = name;
    if (part.size() >= 4 && part.compare(part.size() - 4, 4, ".fig") == 0) part.resize(part.size() - 4);
    if (Find(part + ".fig").data() != nullptr) {
        figure->SetPartName(part);
        figure->SetModelName({});
        // A refused piece falls through to the release below, so the caller gets null for a
        // damaged file just as for a missing one.
        if (LoadFigure(figure, nullptr, 0, 0, 0) == 1) {
            // Interface figures are never culled by their bounds.
            figure->GetBounds().flags = 0;
            return figure;
        }
    }
    // A missing file gives no figure; the unused one goes back to the pool.
    figure->AddRef();
    figure->Release();
    return nullptr;
}

// Reads just the bounds into the record, so no figure object is needed. Both failures return 0,
// but a missing entry is silent while a short one is told.
int CFigureManager::LoadFigureFile(CBoundingRecord& record, CModelRecord* model, const std::string& folder,
                                   const std::string& partName, float a, float b, float c) {
    std::span<const uint8_t> entry;
    if (model) {
        entry = Lookup(model->m_model, partName);
    } else {
        entry = Find(folder + partName + ".fig");
    }
    if (entry.data() == nullptr) return 0;
    if (CFigure::ReadBounds(entry, a, b, c, record)) return 1;
    TellRefusedPiece(ModelPieceName(model ? &model->m_model : nullptr, partName, folder + partName + ".fig"),
                     kPieceShortForCounts);
    return 0;
}

bool CFigureManager::HasSkeleton(CModelRecord* record, const std::string& modelName) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The whole table is parsed and the pairs are dropped, so a cut table counts as no skeleton
    // and is told as refused.
    return ReadSkeletonLink(record, modelName, pairs);
}

// Inside a model record the link table is stored under the model's own name; loose, it is the
// ".lnk" entry. After a false result the pairs may still hold those read before the cut, so use
// them on true alone.
bool CFigureManager::ReadSkeletonLink(CModelRecord* record, const std::string& modelName,
                                      std::vector<std::pair<std::string, std::string>>& pairs) {
    const std::span<const uint8_t> table =
        record ? Lookup(record->m_model, modelName) : Find(modelName + ".lnk");
    if (table.data() == nullptr) return false;
    if (ReadLinkTable(table, pairs)) return true;
    TellRefusedPiece(ModelPieceName(record ? &record->m_model : nullptr, modelName, modelName + ".lnk"),
                     kLinkTableCut);
    return false;
}

int CFigureManager::LoadSkeletonLink(CAnimationSystem2* player, const std::string& modelName) {
    CModelRecord* record = LoadModel(modelName);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Unlike HasSkeleton, this takes a missing or cut table as fatal. LoadModel may have returned
    // null, in which case the loose table is used.
    if (!ReadSkeletonLink(record, modelName, pairs))
        ReportFatalError("Can't load skeleton file for \"%s\"\n", modelName.c_str());
    // Nodes are added in table order, each with the name of its parent.
    for (const auto& [name, parent] : pairs) player->AddLinkedNode(record, name, parent);
    // A table without a root is accepted with a warning and the result is still 1. An empty table
    // has no nodes to root and gives no warning.
    if (!player->FindRoot() && !pairs.empty())
        WarningPrint("The skeleton of \"%s\" has no root node: every node names a parent\n",
                     modelName.c_str());
    return 1;
}

int CFigureManager::LoadNodeBones(CModelRecord* record, CAnimationNode* node) {
    std::span<const uint8_t> bones;
    if (record) {
        bones = Lookup(record->m_bones, node->m_name);
    } else {
        bones = Find(node->m_modelName + node->m_name + ".bon");
    }
    // Missing bones return 0 without a message; a record of the wrong size is told along with its
    // length.
    if (bones.data() == nullptr) return 0;
    if (ApplyBoneRecord(node, bones)) return 1;
    TellRefusedPiece(ModelPieceName(record ? &record->m_bones : nullptr, node->m_name,
                                    node->m_modelName + node->m_name + ".bon"),
                     FormatLimitedF("it holds %zu bytes, neither the 72 of six corners nor at least the 96 "
                                    "of eight",
                                    bones.size()));
    return 0;
}

// The size picks the layout: 72 bytes are six corners and 96 are eight, 12 bytes per corner in
// both. A record of 80 bytes goes to the eight-corner reader, which is the one to refuse it.
int CFigureManager::ApplyBoneRecord(CAnimationNode* node, std::span<const uint8_t> record) {
    // Records under 96 bytes other than the six-corner 72 are missing.
    const bool read = record.size() == 72 ? node->MorphPivot6(record) : node->MorphPivot8(record);
    return read ? 1 : 0;
}

// The layout is a count followed by that many name and parent strings, so a count of 2 needs four
// strings. Pairs are appended to what the vector holds, and bytes after the last pair are ignored.
bool CFigureManager::ReadLinkTable(std::span<const uint8_t> table,
                                   std::vector<std::pair<std::string, std::string>>& pairs) {
    CBoundedReader reader(table);
    const uint32_t count = reader.U32();
    if (!reader.Ok()) return false;
    std::string name, parent;
    // Nothing is reserved from the count: one too large for the data ends at the first string that
    // cannot be read.
    for (uint32_t k = 0; k < count; ++k) {
        if (!ReadLinkString(reader, name) || !ReadLinkString(reader, parent)) return false;
        pairs.emplace_back(name, parent);
    }
    return true;
}

int CFigureManager::LoadNodeTrack(CAnimationNode* node, CAnimationTrack* track,
                                  const SAnimationEntry* entry) {
    if (!entry) return 0;
    // The key joins model, node and animation names without separators: "hero", "arm" and "walk"
    // look for "heroarmwalk.ast".
    const std::span<const uint8_t> block = Find(node->m_modelName + node->m_name + entry->name + ".ast");
    if (block.data() == nullptr) return 0;
    CBoundedReader cursor(block);
    if (track->SetData(cursor)) return 1;
    TellRefusedPiece(node->m_modelName + node->m_name + entry->name + ".ast", kPieceShortForCounts);
    return 0;
}

int CFigureManager::SetModelAnimation(CAnimationSystem2* player, const std::string& modelName,
                                      const SAnimationEntry* entry) {
    // A null entry means no animation: the player's tracks are cleared and its result is passed
    // back. LoadNodeTrack answers a null entry with 0 instead.
    if (!entry) return player->ClearTracks();
    CModelRecord* record = LoadModel(modelName);
    CMappedResource* animation = record ? record->GetAnimation(entry->name) : nullptr;
    // The missing texts go to a trace that writes nothing; the player then tries ".ast" files.
    if (!animation) return 0;
    return player->ApplyModelAnimation(animation, entry);
}

// Each failure here is fatal: a missing entry, an image that is no registry, or a key without
// exactly four numbers. A normal return therefore means that all 11 rectangles are set.
int CFigureManager::LoadMenuRects(std::array<SMenuRect, 11>& table) {
    const std::span<const uint8_t> image = Find("menus.reg");
    // The texts name the archives the entry is looked for in, as Create opens them.
    const std::string& folder = GetSettings().resourcesPath;
    if (image.data() == nullptr)
        ReportFatalError(
            "Can't open file \"menus.reg\" with the main/esc menu rects\nNo entry \"menus.reg\" in "
            "\"%s\" or \"%s\".\n",
            platform::ToNativePath(folder + "figures.res").c_str(),
            platform::ToNativePath(folder + "menus.res").c_str());
    CFileRegistry registry;
    // The image was found, so the message can name the one archive that holds it, where the
    // message above has to list both.
    if (!registry.Attach(image, "menus.reg"))
        ReportFatalError(
            "Can't open \"menus.reg\" as .reg with the main/esc menu rects\nThe entry \"menus.reg\" "
            "of \"%s\" is no registry image.\n",
            platform::ToNativePath(FindHolder("menus.reg")).c_str());
    struct SKey {
        const char* section;
        const char* key;
        size_t slot;
        const char* label;
    };
    // The slot is an index into the table and does not follow the order of the rows: "Options" of
    // "EscMenu" takes slot 10, while the two rows after it take 8 and 9. Each slot from 0 to 10
    // occurs once; keep it so when adding a key, and enlarge the array with it.
    static constexpr SKey kKeys[] = {
        {"MainMenu", "NewGame", 0, "MM NewGame"},   {"MainMenu", "LoadGame", 1, "MM LoadGame"},
        {"MainMenu", "ExitGame", 2, "MM ExitGame"}, {"MainMenu", "Options", 3, "MM Options"},
        {"MainMenu", "Credits", 4, "MM Credits"},   {"MainMenu", "Multiplayer", 5, "MM Multiplayer"},
        {"EscMenu", "SaveGame", 6, "EM SaveGame"},  {"EscMenu", "LoadGame", 7, "EM LoadGame"},
        {"EscMenu", "Options", 10, "EM Options"},   {"EscMenu", "ResumeGame", 8, "EM ResumeGame"},
        {"EscMenu", "ExitMM", 9, "EM ExitMM"},
    };
    std::vector<int32_t> values;
    for (const SKey& key : kKeys) {
        // The vector is reused, so it is emptied first; otherwise a key that yields nothing could
        // pass the size test with the previous key's four numbers.
        values.clear();
        registry.GetIntArray(key.section, key.key, values);
        // The label tells apart keys that occur in both sections, such as "LoadGame" and
        // "Options".
        if (values.size() != 4) ReportFatalError("Can't get rect for %s\n", key.label);
        table[key.slot] = {values[0], values[1], values[2], values[3]};
    }
    return 1;
}
