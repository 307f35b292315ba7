#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ResourceArchive.h"
#include "core/ResourceArchiveManager.h"
#include "figures/Animation.h"
#include "figures/Figure.h"

class CI3DFigure;

// The figure objects the worlds hold before they know a figure's kind.
using CFigureObject = CFigure;

// One button rectangle of the main or escape menu, in 800x600 interface units.
struct SMenuRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// Eleven rectangles: 0..5 main menu (NewGame, LoadGame, ExitGame, Options, Credits,
// Multiplayer), 6..10 escape menu (SaveGame, LoadGame, ResumeGame, ExitMM, Options).
std::array<SMenuRect, 11>& MenuRectTable();

// One cached model: its ".mod", ".bon" and ".anm" images opened in place, and the
// animations of the last one opened on first use.
class CModelRecord {
public:
    void OpenArchives(const std::string& modelName, std::span<const uint8_t> model,
                      std::span<const uint8_t> bones, std::span<const uint8_t> animations);
    CMappedResource* GetAnimation(const std::string& name);
    bool HasFigure(std::string_view partName) { return m_model.GetResource(partName) != nullptr; }

    CMappedFileResource m_model, m_bones, m_animations;

    // The record of a packed model from the lookup of name + ".mod", ".bon" and ".anm",
    // or null when there is no ".mod".
    template <class Find>
    [[nodiscard]] static std::unique_ptr<CModelRecord> Open(const std::string& modelName, Find&& find) {
        const std::span<const uint8_t> model = find(modelName + ".mod");
        const std::span<const uint8_t> bones = find(modelName + ".bon");
        const std::span<const uint8_t> animations = find(modelName + ".anm");
        if (model.data() == nullptr) return nullptr;
        auto record = std::make_unique<CModelRecord>();
        record->OpenArchives(modelName, model, bones, animations);
        return record;
    }

private:
    std::unordered_map<std::string, std::unique_ptr<CMappedFileResource>> m_animationTable;
};

// Creates figures and animation objects by creation key, finds every model piece by
// name in "figures.res" then "menus.res", caches models and reads the menu rectangles.
class CFigureManager : public CArchiveManager {
public:
    static constexpr int32_t kSky = CSkyObject::kCreationKey;
    static constexpr int32_t kI3DFigure = 67;

    ~CFigureManager() override;
    int Create() override;
    const char* GetClassName() const override { return "CFigureManager"; }
    int GetClassId() const override { return 40; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;
    CBaseObject* NewInstant(int32_t creationKey, int32_t key = -1) override;
    // Always 1; a file that does not open stays unlisted and finds nothing.
    int AddArchive(const char* path) override;

    [[nodiscard]] CModelRecord* LoadModel(const std::string& modelName);
    [[nodiscard]] CFigure* CreateFigure(const std::string& modelName, const std::string& partName,
                                        bool buffered);
    // 1 when the figure's entry was found and read.
    [[nodiscard]] int LoadFigure(CFigure* figure, CModelRecord* record, float a, float b, float c);
    // Decodes a loaded figure's geometry again with other morph values, from the entry
    // LoadFigure reads; false, with the figure as it was, when the entry is gone or damaged.
    bool ChangeMorph(CFigure* figure, CModelRecord* record, float a, float b, float c);
    // Whether LoadFigure finds the part's entry (it ends the program when it does not),
    // for models named by another program.
    bool HasFigure(CModelRecord* record, const std::string& modelName, const std::string& partName);
    // Whether the model's skeleton link table can be read, as LoadSkeletonLink reads it.
    bool HasSkeleton(CModelRecord* record, const std::string& modelName);
    // The sky's older call: the figure of that file name (".fig" after model + part).
    [[nodiscard]] bool LoadFigure(CFigure* figure, const std::string& fileName);
    // An interface figure: empty for the shape builders without a name, else the part of
    // that name read from its ".fig" file (the extension may be given), with no model
    // name and bounds flags 0; null when the file is missing.
    [[nodiscard]] CI3DFigure* CreateI3DFigure(const std::string& name = {});
    [[nodiscard]] int LoadFigureFile(CBoundingRecord& record, CModelRecord* model, const std::string& folder,
                                     const std::string& partName, float a, float b, float c);
    int LoadSkeletonLink(CAnimationSystem2* player, const std::string& modelName);
    [[nodiscard]] int LoadNodeBones(CModelRecord* record, CAnimationNode* node);
    [[nodiscard]] int LoadNodeTrack(CAnimationNode* node, CAnimationTrack* track,
                                    const SAnimationEntry* entry);
    int SetModelAnimation(CAnimationSystem2* player, const std::string& modelName,
                          const SAnimationEntry* entry);
    [[nodiscard]] int LoadMenuRects(std::array<SMenuRect, 11>& table);

    size_t GetModelCount() const { return m_models.size(); }

    // The (node name, parent name) pairs of a link table in file order; false when a
    // string runs past the table (the table then counts as missing).
    [[nodiscard]] static bool ReadLinkTable(std::span<const uint8_t> table,
                                            std::vector<std::pair<std::string, std::string>>& pairs);
    // A bone record of 72 bytes has six corners, one of 96 or more eight; others are missing (0).
    static int ApplyBoneRecord(CAnimationNode* node, std::span<const uint8_t> record);

private:
    [[nodiscard]] std::span<const uint8_t> Find(const std::string& name);
    [[nodiscard]] bool ReadSkeletonLink(CModelRecord* record, const std::string& modelName,
                                        std::vector<std::pair<std::string, std::string>>& pairs);

    std::unordered_map<std::string, std::unique_ptr<CModelRecord>> m_models;
};
