#pragma once

#include "core/RefCounting.h"
#include "figures/FigureManager.h"
#include "render/RenderManagers.h"

// Holds the sky figure and its material; empty when the sky could not be loaded.
class CSkyHolder {
public:
    void Set(CSkyObject* figure, CMaterial* material) {
        m_figure.Assign(figure);
        m_material.Assign(material);
    }
    CSkyObject* GetFigure() const { return m_figure.Get(); }
    CMaterial* GetMaterial() const { return m_material.Get(); }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }

private:
    CTypedRef<CSkyObject> m_figure;
    CTypedRef<CMaterial> m_material;
    bool m_visible = true;
};
