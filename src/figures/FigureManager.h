#pragma once

#include <string>

#include "core/BaseObject.h"

// A figure object: a mesh made by the figure manager.
class CFigureObject : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CFigureObject"; }
    int GetClassId() const override { return 0; }
};

// The sky dome figure.
class CSkyObject : public CFigureObject {
public:
    const char* GetClassName() const override { return "CSkyObject"; }
    int GetClassId() const override { return 32; }
};

// Creates figure objects by creation key and loads ".fig" files by name.
class CFigureManager : public CBaseManager {
public:
    static constexpr int32_t kSky = 68;

    const char* GetClassName() const override { return "CFigureManager"; }
    int GetClassId() const override { return 40; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
    // Loads a figure file into the object; false when it cannot be loaded.
    bool LoadFigure(CFigureObject* object, const std::string& name);
};

// The client's model loader over the resources folder.
class CModelLoader : public CBaseObject {
public:
    explicit CModelLoader(std::string resourcesPath = {}) : m_resourcesPath(std::move(resourcesPath)) {}
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CModelLoader"; }
    int GetClassId() const override { return 0; }
    const std::string& GetResourcesPath() const { return m_resourcesPath; }

private:
    std::string m_resourcesPath;
};
