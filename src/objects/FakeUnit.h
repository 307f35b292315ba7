#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "figures/Figure.h"
#include "figures/SceneFile.h"
#include "figures/Skeleton.h"
#include "objects/Unit.h"

// A unit whose figures come from an imported scene (map kind 57) rather than from the
// figure manager, posed once by its own skeleton. It answers the unit's class id, so
// every look-up of units finds it.
class CFakeUnit : public CUnit {
public:
    ~CFakeUnit() override;
    int Create() override;
    // The imported figures are destroyed with the unit's teardown; the nodes, materials
    // and key lists stay until the next import.
    void Destroy() override;
    const char* GetClassName() const override { return "CFakeUnit"; }

    // Imports the scene and gives every figure a drawing part (key 69) of the world's
    // part manager; 0 when the import fails. Without a registry path one is derived
    // from the scene path.
    [[nodiscard]] virtual int LoadModel(const std::string& scenePath,
                                        const std::optional<std::string>& registryPath = {});
    // The body of LoadModel: nodes, materials, figures, key lists and skeleton from the
    // scene; 1, or 0 when the file cannot be opened or read or the scene is refused.
    int ImportScene(const std::string& scenePath, const std::optional<std::string>& registryPath);
    // The import of a scene already read from the file at the path.
    int ImportSceneContents(const std::string& scenePath, const std::optional<std::string>& registryPath,
                            SSceneContents scene);

    const CSkeleton& GetSkeleton() const { return m_skeleton; }
    const std::vector<std::unique_ptr<CBufferedFigure>>& GetImportedFigures() const { return m_figures; }
    const std::vector<std::unique_ptr<CFakeFigure>>& GetNodes() const { return m_nodes; }
    const std::vector<std::vector<SFrameKey>>& GetKeyLists() const { return m_keyLists; }
    const std::vector<CSceneMaterial>& GetMaterials() const { return m_materials; }

private:
    // Empties the key lists, the materials and the figures before an import.
    void ClearImport();
    // Takes the imported figures out of the skeleton and the figure list, then destroys
    // them; one still held elsewhere is left to delete itself at its last release.
    void DestroyFigures();

    CSkeleton m_skeleton;
    std::vector<std::unique_ptr<CBufferedFigure>> m_figures;
    std::vector<std::unique_ptr<CFakeFigure>> m_nodes;
    std::vector<std::vector<SFrameKey>> m_keyLists;
    std::vector<CSceneMaterial> m_materials;
};
