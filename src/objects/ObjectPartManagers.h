#pragma once

#include "core/BaseObject.h"

// Makes the client-side parts of objects (and the client's player half).
class CClientSpecificManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CClientSpecificManager"; }
    int GetClassId() const override { return 48; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;
};

// Makes the server-side parts of objects (and the server's player half).
class CServerSpecificManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CServerSpecificManager"; }
    int GetClassId() const override { return 49; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;
};
