#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/TextureManager.h"
