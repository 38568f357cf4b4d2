/*
 * Finds a colour by exact, case-sensitive comparison with a small table built once.
 */
#include "memory/MemoryColors.h"

SystemColor memorySystemColor(std::string_view name)
{
    static const std::pair<std::string_view, SystemColor> table[] = {
        {"systemGreenColor", SystemColor::green},   {"systemYellowColor", SystemColor::yellow},
        {"systemOrangeColor", SystemColor::orange}, {"systemRedColor", SystemColor::red},
        {"systemBlueColor", SystemColor::blue},     {"systemPurpleColor", SystemColor::purple},
        {"systemTealColor", SystemColor::teal},     {"systemGrayColor", SystemColor::gray},
    };
    for (const auto& [n, color] : table)
        if (n == name)
            return color;
    // "systemGrayColor" gives the same result, so a caller cannot tell an unknown name from grey.
    return SystemColor::gray;
}
