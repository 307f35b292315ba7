#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"
#include "world/Settings.h"

// Points the settings at a temporary work and resources folder holding the
// server's message base, and restores them afterwards.
class CWorldFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = GetSettings();
        const std::string root = m_dir.Path().string() + "/";
        GetSettings().workPath = root;
        GetSettings().resourcesPath = root;
        CRegWriter writer;
        writer.Section("Messages").Int("Count", 0);
        writer.WriteTo(m_dir / "SMessBase.reg");
        // The figure managers of both worlds read the menu rectangles.
        WriteSampleMenus(m_dir.Path());
    }
    void TearDown() override { GetSettings() = m_saved; }

    CTempDir m_dir;
    CSettings m_saved;
};
