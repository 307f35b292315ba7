#pragma once

#include "core/BaseObject.h"

class CSoundManager : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CSoundManager"; }
    int GetClassId() const override { return 14; }
};

// Plays the music themes of a zone.
class CMusicSystem : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CMusicSystem"; }
    int GetClassId() const override { return 14; }
};
