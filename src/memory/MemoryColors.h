#pragma once

#include "ui/Appearance.h"

#include <string_view>

// The named system colour of a platform colour name the memory logic decided ("systemBlueColor", ...);
// an unknown name gives grey.
SystemColor memorySystemColor(std::string_view name);
