#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/Settings.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"

// Points the settings at the folder as work and resources folder and writes there
// what a world reads at its creation: the server's message base and the menu
// rectangles that the figure managers of both worlds read.
inline void PrepareWorldFolder(const std::filesystem::path& folder) {
    const std::string root = folder.string() + "/";
    GetSettings().workPath = root;
    GetSettings().resourcesPath = root;
    CRegWriter writer;
    writer.Section("Messages").Int("Count", 0);
    writer.WriteTo(folder / "SMessBase.reg");
    WriteSampleMenus(folder);
}

// Points the settings at a temporary work and resources folder holding the
// server's message base, and restores them afterwards.
class CWorldFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = GetSettings();
        PrepareWorldFolder(m_dir.Path());
    }
    void TearDown() override { GetSettings() = m_saved; }

    CTempDir m_dir;
    CSettings m_saved;
};
