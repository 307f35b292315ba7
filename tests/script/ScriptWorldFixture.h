/*
 * Gives script tests a live server world: SetUp builds it, Compile hands text to its zone engine,
 * Run steps that engine by hand, and the Global helpers and Lines read back what the script left.
 * Console output is kept outside the fixture, so it is cleared on both sides of a test.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../world/WorldFixture.h"
#include "objects/MapObject.h"
#include "script/Script.h"
#include "ui/ConsoleStream.h"
#include "world/WorldServer.h"

// A created server world (with its effect and map-object managers) whose zone engine
// the tests compile into and run.
class CScriptWorldTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        ASSERT_EQ(world.Create(), 1);
        GetConsoleStream().Clear();
    }
    void TearDown() override {
        world.Destroy();
        GetConsoleStream().Clear();
        CWorldFixture::TearDown();
    }

    CScript& Engine() { return world.GetZoneScript(); }
    void Compile(const std::string& text, int flag = 1) {
        // A failed assertion leaves only this helper, so the test body still goes on after a
        // compile error.
        ASSERT_EQ(Engine().CompileText(text, flag), 1)
            << Engine().GetLastError().Text << " at line " << Engine().GetLastError().Line;
    }
    void Run(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) Engine().Run();
    }
    const std::vector<std::string>& Lines() { return GetConsoleStream().GetLines(); }

    // A registered unit with a map-object part, at a point, on a side.
    CUnit* AddUnit(int32_t key, float x, float y, uint8_t side = 0, float hitPoints = 10) {
        auto* unit =
            static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        unit->SetPosition({x, y, 0});
        unit->SetSide(side);
        CMapObjectServer& part = unit->CreateMapObjectPart();
        // By default the unit starts at 10 of 20, so both healing and damage can show.
        part.objectParams.life = hitPoints;
        part.objectParams.maxLife = 20;
        // Registered last, so that the world takes in a unit whose side, place and life are
        // already set.
        world.RegisterObject(unit);
        return unit;
    }
    int32_t GlobalIndex(int32_t kind, const char* name) { return Engine().Globals.FindOfKind(kind, name); }
    CObjectGroup& GlobalGroup(const char* name) { return *Engine().FindGroup(name); }
    CObjectRef& GlobalObject(const char* name) {
        // The compiled text must declare the name, because the index is used unchecked.
        return Engine().Globals.ObjectValues[static_cast<size_t>(GlobalIndex(ScriptKind::kObject, name))];
    }
    float GlobalFloat(const char* name) {
        return Engine().Globals.FloatValues[static_cast<size_t>(GlobalIndex(ScriptKind::kFloat, name))];
    }

    CWorldServer world;
};
