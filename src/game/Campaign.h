#pragma once

#include <cstdint>
#include <string>

#include "core/RefCounting.h"

// The creators of the archive classes by class id. The table itself is the chunk
// archive's class registry, so that records stored under these ids load again.
class CClassFactoryMap {
public:
    using Creator = CRefObject* (*)();

    // Keeps id -> creator and the created type -> id (a sample is made and dropped
    // to learn the type); a later registration of the same type replaces the first.
    void Register(int32_t id, Creator creator);
};
CClassFactoryMap& GetClassFactoryMap();

// A trader of the camp with its stock.
class CCampTrader : public CRefObject {
public:
    static constexpr int32_t kClassId = 1;
    static CRefObject* Create();
};

// A saved player: the party and its name.
class CPlayerRecord : public CRefObject {
public:
    static constexpr int32_t kClassId = 2;
    static CRefObject* Create();

    std::string name;
};
