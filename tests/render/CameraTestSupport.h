/*
 * Gives camera tests a scriptable world and a camera already connected to it. The world answers
 * the camera's terrain and object queries from public fields that a test changes directly, and
 * counts height queries and listener updates so the test can check what it was asked and told. The
 * fixture joins settings, world and camera; a test arranges the world through it, drives the
 * camera and compares the resulting vectors within a tolerance.
 */
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "app/Settings.h"
#include "objects/MapObject.h"
#include "render/Camera.h"

// A small world for the camera: a terrain of given extents and heights, a few
// objects, and a record of the listener and of every height asked.
class CTestCameraWorld : public ICameraWorld {
public:
    bool HasTerrain() override { return terrain; }
    float GetTerrainWidth() override { return terrain ? width : 0; }
    float GetTerrainDepth() override { return terrain ? depth : 0; }
    // The query is counted before the height function is looked at, so flat ground with no
    // function set still adds to heightQueries.
    float GetSurfaceHeight(float x, float y) override {
        ++heightQueries;
        return height ? height(x, y) : 0.0f;
    }
    // A linear search: with duplicate keys the object added first wins, and a miss leaves out
    // untouched.
    bool FindCameraObject(int32_t key, SCameraObject& out) override {
        for (const auto& object : objects)
            if (object->GetKey() == key) {
                out = ViewOf(*object);
                return true;
            }
        return false;
    }
    // Position and radius are ignored: every object is appended, and what out already held stays.
    void GetCameraObjectsNear(const CVector&, float, std::vector<SCameraObject>& out) override {
        for (const auto& object : objects) out.push_back(ViewOf(*object));
    }
    static SCameraObject ViewOf(const CObject3D& object) {
        return {object.GetPosition(), object.m_boxCentre, object.m_boxHalfExtents,
                object.m_worldOrientation.GetAxisY()};
    }
    void SetListener(const CVector& position, const CVector& facing) override {
        listener = position;
        listenerFacing = facing;
        ++listenerCalls;
    }
    void SetPathRecording(bool on) override { recording = on; }

    // An object with its box: centre offset and half extents.
    CTree& AddObject(int32_t key, const CVector& position, const CVector& halfExtents,
                     const CVector& boxCentre = {}) {
        auto object = std::make_unique<CTree>();
        object->SetKey(key);
        object->SetPosition(position);
        object->m_boxHalfExtents = halfExtents;
        object->m_boxCentre = boxCentre;
        objects.push_back(std::move(object));
        // The reference outlives later additions, since a growing vector moves the owning pointers
        // and not the trees.
        return *objects.back();
    }

    bool terrain = true;
    float width = 256, depth = 256;
    std::function<float(float, float)> height;
    std::vector<std::unique_ptr<CTree>> objects;
    CVector listener, listenerFacing;
    int listenerCalls = 0;
    int heightQueries = 0;
    bool recording = false;
};

// A camera set up with the default settings over the test world, its control on.
struct CCameraFixture {
    CCameraFixture() {
        camera.SetWorld(&world);
        camera.Setup(&settings, settings.nearClipDistance, settings.farClipDistance, 0.8975979f);
        camera.SetFreeView(false);
    }
    // The camera is declared last, so it is destroyed before the settings and world it was given
    // pointers to.
    CSettings settings;
    CTestCameraWorld world;
    CCamera camera;
};

inline void ExpectVectorNear(const CVector& actual, const CVector& expected, float tolerance,
                             const char* what = "") {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}
