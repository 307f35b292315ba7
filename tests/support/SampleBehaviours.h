#pragma once

#include "objects/MobFile.h"

// Gives the sample zone's guards the behaviour records they lack: a guard without
// any guards its place and raises the level-2 alarm when it sees an enemy; a patrol
// keeps its route. Every guard gets two alarm records: at level 1 it guards its place
// in a wider circle, at level 2 it guards the alarm's point; both keep it awake.
void AddSampleGuardBehaviours(CMobContent& content);
