/*
 * Turns a scene file into a unit with its own figures and skeleton. LoadModel calls ImportScene,
 * which reads the file and passes the contents to ImportSceneContents; there the nodes are
 * corrected, resolved and given normals, wedges and bounds before their buffers are copied into
 * figures. Nodes, figures and key lists run in parallel, so one index means the same part in each.
 * The figures join the unit's list near the end, and the skeleton is bound after that.
 * DestroyFigures undoes this, taking the skeleton first.
 */
#include "objects/FakeUnit.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/Fatal.h"
#include "figures/SceneImport.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "render/Material.h"
#include "render/Texture.h"
#include "world/BaseWorld.h"

namespace {

// The client world's object flag that also shows mapping errors in a box.
constexpr uint32_t kShowMappingErrors = 0x10000;

bool EndsWithBmp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The characters pass as unsigned char because tolower is undefined for negative values, which
    // a plain char can hold in names outside ASCII.
    std::ranges::transform(tail, tail.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".bmp";
}

} // namespace

// Detaches the skeleton and removes the figures while the members they use still exist, then runs
// the unit's teardown.
CFakeUnit::~CFakeUnit() {
    m_skeleton.SetOwner(nullptr);
    DestroyFigures();
    CUnit::Destroy();
}

int CFakeUnit::Create() {
    m_skeleton.Clear();
    // The owner is set after the clearing and before the base creation, so the skeleton already
    // knows its unit when CUnit::Create runs.
    m_skeleton.SetOwner(this);
    return CUnit::Create();
}

void CFakeUnit::Destroy() {
    m_skeleton.SetOwner(nullptr);
    // The figures leave the figure list (and the 3D part's groups) while the part is
    // still there to let go of them; the unit's own teardown follows.
    DestroyFigures();
    CUnit::Destroy();
}

void CFakeUnit::DestroyFigures() {
    // The skeleton was bound to these figures by the import, so it has to drop them before they
    // are destroyed.
    m_skeleton.Clear();
    for (auto& figure : m_figures) {
        RemoveFigure(figure.get());
        figure->Destroy();
        // Still held elsewhere: it deletes itself at its last release.
        if (figure->GetRefCount() > 0) figure.release()->Orphan();
    }
    // Deletes the figures still owned here. Those released above have left a null pointer behind
    // and are not touched.
    m_figures.clear();
}

// Leaves m_nodes alone: ImportSceneContents replaces them once the new scene has passed its check.
void CFakeUnit::ClearImport() {
    m_keyLists.clear();
    m_materials.clear();
    DestroyFigures();
}

int CFakeUnit::ImportScene(const std::string& scenePath, const std::optional<std::string>& registryPath) {
    // Clearing comes before the file is opened, so a failed import leaves no figures of the former
    // model.
    ClearImport();

    platform::CFileView file;
    if (file.Open(scenePath, false) != platform::CFileView::EStatus::Ok) {
        const std::string shown = platform::ToNativePath(scenePath);
        // The box may be the interface's own: standard error keeps the file and the reason.
        WarningPrint("Can't open file %s: %s.\n", shown.c_str(),
                     file.LastError() ? std::strerror(file.LastError()) : "it cannot be read whole");
        ShowMessageBox(FormatLimitedF("Can't open file %s.\n", shown.c_str()),
                       platform::MB_OK | platform::MB_ICONSTOP);
        return 0;
    }
    SSceneContents scene;
    std::string error;
    const bool read = ReadSceneFile(file.Bytes(), scene, error);
    // The view can close before the result is judged, since the error text is a string of its own.
    file.Close();
    if (!read) {
        WarningPrint("Scene \"%s\" refused: %s.\n", platform::ToNativePath(scenePath).c_str(), error.c_str());
        return 0;
    }
    return ImportSceneContents(scenePath, registryPath, std::move(scene));
}

int CFakeUnit::ImportSceneContents(const std::string& scenePath,
                                   const std::optional<std::string>& registryPath, SSceneContents scene) {
    // Repeated here because this method can also be called directly, without ImportScene.
    ClearImport();
    if (!CheckSceneContents(scenePath, scene)) return 0;
    m_nodes = std::move(scene.nodes);
    m_materials = std::move(scene.materials);
    std::vector<CSceneObject>& objects = scene.objects;

    // Holds pointers into the scene's objects, so that vector must not grow while they are in use.
    std::vector<const CSceneObject*> topLevel;
    for (const CSceneObject& object : objects)
        if (object.parentName.empty()) topLevel.push_back(&object);
    if (topLevel.size() >= 2) {
        std::string text = FormatLimitedF(
            "Scene \"%s\" have more then one top-level object!\nCheck links!\n TopLevelObjects:\n",
            platform::ToNativePath(scenePath).c_str());
        for (const CSceneObject* object : topLevel) text += object->name + "\n";
        // The text goes through "%s" because scene names may contain percent signs, which must not
        // be read as a format.
        ReportFatalError("%s", text.c_str());
    }

    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    std::vector<STypePair> typePairs;
    std::vector<SMainTexture> textures;
    // Without a registry path, the mapping correction and the welding are both skipped. The
    // texture and type lists then stay empty, and the texture loop further down does nothing.
    if (const std::optional<std::string> registry = SceneRegistryPath(scenePath, registryPath)) {
        const bool showBoxes = world && (world->GetFlags() & kShowMappingErrors);
        CorrectMappings(m_nodes, m_materials, *registry, showBoxes, typePairs, textures);
        WeldSceneMesh(m_nodes, objects);
    }

    // Makes one figure per node in the same order; the later loops pair the two by index.
    for (const auto& node : m_nodes) {
        auto& figure = m_figures.emplace_back(std::make_unique<CBufferedFigure>());
        figure->SetPartName(node->name);
        figure->SetMaterial(static_cast<uint32_t>(node->materialType),
                            static_cast<uint32_t>(node->textureType));
    }
    // The number of the last frame, counted from 0: a scene of 1 frame gives 0.
    const auto n = static_cast<int16_t>(scene.frameCount - 1);
    if (!ResolveNodesAMF(m_nodes, objects, n, m_skeleton))
        ReportFatalError("Model File Name = \"%s\".\n", platform::ToNativePath(scenePath).c_str());
    BuildPositionBlocks(m_nodes);

    // A figure without an object of its name keeps an empty list. If several objects share the
    // name, the last one's keys remain.
    m_keyLists.assign(m_figures.size(), {});
    for (size_t i = 0; i < m_figures.size(); ++i)
        for (const CSceneObject& object : objects)
            if (object.name == m_figures[i]->GetPartName()) m_keyLists[i] = object.frameKeys;

    ComputeVertexNormals(m_nodes);
    BuildWedges(m_nodes);
    for (auto& node : m_nodes) {
        // Refused before any figure has joined the unit's list, so nothing half-built can be
        // drawn.
        if (node->wedges.size() > kMost16BitEntries) {
            WarningPrint("Scene \"%s\" refused: node \"%s\" has %zu wedges.\n",
                         platform::ToNativePath(scenePath).c_str(), node->name.c_str(), node->wedges.size());
            DestroyFigures();
            return 0;
        }
        ComputeNodeBounds(*node);
    }

    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const CFakeFigure& node = *m_nodes[i];
        CBufferedFigure& figure = *m_figures[i];
        // The buffers are copied, not moved, so GetNodes still shows the full mesh after the
        // import.
        figure.m_positions = node.positionBlocks;
        figure.m_normals = node.normalBlocks;
        figure.m_textures = node.textures;
        figure.m_wedges = node.wedges;
        figure.m_lighting = node.positionNormalPairs;
        figure.m_indices = node.corners;
        // Both colour buffers get four zeroed elements per normal block: 10 blocks make 40.
        figure.GetDiffuse().assign(node.normalBlocks.size() * 4, 0);
        figure.GetSpecular().assign(node.normalBlocks.size() * 4, 0);
        figure.SetBoundsValues(node.centre, node.boxMinimum, node.boxMaximum, node.radius);
    }

    CObject3DSpecific* part = GetSpecificPart();
    CMaterialManager* materialManager = world ? world->GetMaterialManager() : nullptr;
    for (const SMainTexture& entry : textures) {
        CTexture* slot = part ? part->GetTextureSlot(entry.textureType) : nullptr;
        if (!slot) continue;
        // The slot's name loses the extension in any letter case, so "wall.BMP" becomes "wall";
        // the materials below receive the name unshortened.
        slot->SetName(EndsWithBmp(entry.name) ? entry.name.substr(0, entry.name.size() - 4) : entry.name);
        for (const STypePair& pair : typePairs) {
            if (pair.textureType != entry.textureType) continue;
            CMaterial* material = part->GetSlotMaterial(pair.textureType, pair.materialType);
            if (!material) continue;
            material->SetName(entry.name);
            // Without a world there is no material manager, and the material is merely named.
            if (materialManager) materialManager->ApplyMaterial(material, pair.materialType);
        }
    }

    for (auto& figure : m_figures) {
        // The mesh view is refreshed after the buffers are filled and before the unit gets the
        // figure.
        figure->UpdateMeshView();
        AddFigure(figure.get());
    }
    // Binding takes the unit's figure list, so it has to follow the AddFigure calls; the pose is
    // reset once the figures are bound.
    m_skeleton.BindFigures(GetFigures());
    m_skeleton.ResetPose();
    m_localPosition = {0, 0, 2000};
    return 1;
}

// The figures stay valid without a world or part manager: each then gets a null drawing part, as
// it also does when the created object is of another class.
int CFakeUnit::LoadModel(const std::string& scenePath, const std::optional<std::string>& registryPath) {
    if (!ImportScene(scenePath, registryPath)) return 0;
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    CBaseManager* parts = world ? world->GetSpecificManager() : nullptr;
    for (auto& figure : m_figures) {
        CBaseObject* part = parts ? parts->NewInstant(CFigureClientSpecific::kCreationKey, -1) : nullptr;
        figure->SetClientPart(dynamic_cast<CFigureClientSpecific*>(part));
    }
    return 1;
}
