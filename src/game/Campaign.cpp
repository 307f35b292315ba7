#include "game/Campaign.h"

#include <new>

#include "core/ChunkArchive.h"

void CClassFactoryMap::Register(int32_t id, Creator creator) {
    CChunkArchive::RegisterClass(id, creator);
}

CClassFactoryMap& GetClassFactoryMap() {
    static CClassFactoryMap map;
    return map;
}

CRefObject* CCampTrader::Create() {
    return new (std::nothrow) CCampTrader;
}

CRefObject* CPlayerRecord::Create() {
    return new (std::nothrow) CPlayerRecord;
}
