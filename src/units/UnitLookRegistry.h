#pragma once

#include "core/BaseObject.h"
#include "core/Stream.h"

// The distinct appearances of a zone's units, which the client prepares figures
// and skins for while loading the zone. Until units carry their gear, no
// appearance is recorded and the registry writes its two lists empty.
class CUnitLookRegistry {
public:
    void AddUnit(const CBaseObject& /*unit*/) {}
    // Count of records with morph, then of records without; each list empty.
    void Write(CStream& stream) const {
        stream.WriteInt32(0);
        stream.WriteInt32(0);
    }
};
