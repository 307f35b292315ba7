#include "items/SpellManager.h"

CBaseObject* CSpellManager::CreateInstant(int32_t creationKey) {
    return creationKey == kSpell ? new CSpell : nullptr;
}
