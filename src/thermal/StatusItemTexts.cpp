#include "thermal/StatusItemTexts.h"

#include "text/Localization.h"

#include <cmath>
#include <cstdio>

namespace StatusItemTexts {

namespace {

// The title is not localised: whole degrees, no space before the sign.
std::string fixed0(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

}  // namespace

Texts forSample(const std::optional<TempSnapshot>& snapshot, FanControl::Mode mode)
{
    Texts out;
    if (!snapshot || !snapshot->cpu) {
        out.cpuLine = L("CPU: sensor indisponível");
        out.title = "—°C";
    } else {
        const double t = *snapshot->cpu;
        out.title = fixed0(t) + "°C";
        // The lines' numbers follow the interface language, as the window's do ("64,6" beside "1,24 GB").
        out.cpuLine = L("CPU: %.1f °C — %@", NumberText::format(t, 1), temperatureStatus(t));
    }
    if (snapshot && !snapshot->fans.empty()) {
        std::string line = L("Ventoinha: %.0f RPM", NumberText::format(std::round(snapshot->fans.front().rpm), 0));
        if (mode == FanControl::Mode::smart)
            line += L(" (inteligente)");
        else if (mode == FanControl::Mode::manual)
            line += L(" (manual)");
        out.fanLine = line;
    }
    out.toolTip = out.title;
    if (mode != FanControl::Mode::automatic) {
        out.title += " ▲";
        out.toolTip = out.title + "\n" + L("▲ = ventoinhas acima do automático, pelo Tidelark");
    }
    return out;
}

std::string memoryLine(const std::string& usedText, const std::string& totalText, double usedFraction)
{
    return L("Memória: %@ de %@ (%.0f%%)", usedText, totalText, NumberText::format(usedFraction * 100, 0));
}

std::string temperatureStatus(double celsius)
{
    // Written as "below" tests so a value that is no number falls through to the last.
    if (celsius < 60)
        return L("Normal");
    if (celsius < 80)
        return L("Morno");
    if (celsius < 95)
        return L("Quente");
    return L("Crítico");
}

}  // namespace StatusItemTexts
