#pragma once

#include <string_view>

// Deletes every composed texture file "textures\*.mmp" under the work path.
void DeleteComposedTextures();
// The same under the given work path (ending in a backslash); answers the number deleted.
int DeleteComposedTextures(std::string_view workPath);
