#pragma once

#include "thermal/FanControl.h"
#include "thermal/TempSnapshot.h"

#include <optional>
#include <string>

// What the menu-bar item shows for a sample, decided without widgets (the item and the probe share it).
// Texts are already translated.
namespace StatusItemTexts {

struct Texts {
    std::string title;                   // "65°C", "—°C", with " ▲" while the fans are raised
    std::string cpuLine;
    std::optional<std::string> fanLine;  // none: the line is hidden
    std::string toolTip;                 // the title, and what "▲" means while it is shown
};
Texts forSample(const std::optional<TempSnapshot>& snapshot, FanControl::Mode mode);

// "Memória: 8 GB de 16 GB (50%)" from the byte counts already in the memory style.
std::string memoryLine(const std::string& usedText, const std::string& totalText, double usedFraction);

// "Normal" below 60 °C, "Morno" below 80, "Quente" below 95, else (also for no number) "Crítico".
std::string temperatureStatus(double celsius);

}  // namespace StatusItemTexts
