#pragma once

#include "thermal/FanControl.h"
#include "thermal/HeatGuard.h"
#include "thermal/TempSnapshot.h"

#include <optional>
#include <string>
#include <vector>

// What the temperature tab shows, decided without widgets: the CPU header, the fan card, the fan
// controls and the sensor rows. Texts are already translated. A temperature given as `tone` is the one
// whose colour (green, yellow, orange, red) the view paints the text in; none means grey.
namespace TemperatureTabModel {

struct Header {
    std::string bigText;            // "—" or "72 °C"
    std::optional<double> tone;     // the big text's and the pill's colour
    std::string pillText;           // when there is no tone; with one, the pill shows its status
    std::string sourceText;
    bool keepsRest = false;         // a failed sample: the fan card, statistics, graph and table stay
};
Header header(const std::optional<TempSnapshot>& snapshot);

// The session line, or none when the monitor has no statistics yet (the line keeps its text).
std::optional<std::string> statsLine(std::optional<double> min, std::optional<double> average,
                                     std::optional<double> max);

struct FanCard {
    std::string value;              // "2.000 RPM · 2 ventoinhas", "Sem ventoinha"
    std::string range;              // empty when there is none
    double fraction = 0;            // of the bar, 0...1
    std::optional<std::string> alert;
    bool hot = false;               // the card's warm colours
};
FanCard fanCard(const TempSnapshot& snapshot, const std::vector<FanControl::FanState>& controllerFans);

// The bar's colour by its filled share.
enum class BarTone { blue, orange, red };
BarTone barTone(double fraction);

// Whether this machine's fans can be driven: their minimum speed written. Known from the last sample that
// was read (none yet: unknown); a machine without fans has nothing to drive.
enum class FanAccess { unknown, noFans, readOnly, writable };
// The one place that decides it: a fan whose minimum key the SMC offers. The kernel's hardware monitors
// (any Linux PC) offer none, since they are only read; the applesmc driver and the SMC offer F<i>Mn.
FanAccess fanAccess(const std::optional<TempSnapshot>& lastSample);

// What the fan controller tells the controls.
struct FanState {
    bool helperReady = false;
    bool installed = false;
    bool outdated = false;
    bool unreachableForAWhile = false;
    FanControl::Mode mode = FanControl::Mode::automatic;
    std::vector<FanControl::FanState> fans;
    std::string targetDescription;
    FanAccess access = FanAccess::writable;
};

// Installing the service, the steps and the smart switch are offered only where the fans can be written;
// elsewhere the card shows the fans read only, and the mode line says why when there are fans.
struct FanControls {
    bool activateHidden = false;
    std::string activateTitle;
    bool stepsHidden = false;           // minus, plus and automatic
    bool smartHidden = false;
    bool minusAndAutoEnabled = false;
    std::optional<bool> plusEnabled;    // none: left as it was
    std::string modeText;
};
FanControls fanControls(const FanState& state);

// The sensors by group (CPU, GPU, Bateria, Armazenamento, Outros, then any other) and key; stable.
std::vector<SensorReading> sortedSensors(std::vector<SensorReading> sensors);

// One table cell: "label", "group", "key", or the value for any other column.
std::string cellText(const SensorReading& sensor, const std::string& column);

// The row to select again after a reload: the same position while it still exists.
std::optional<int> reselect(std::optional<int> selected, size_t rows);

// The heat card: the held names, else the busiest applications with their shares, else a calm line; and
// the button under them. `warm` paints the line orange (something is held), else it is secondary.
// Where this user could not undo a hold (`canHold` false) no hold is offered, and `note` says why.
struct HeatCard {
    std::string text;
    bool warm = false;
    std::string buttonTitle;
    bool buttonHidden = false;
    std::string note;
};
HeatCard heatCard(bool holding, const std::vector<std::string>& heldNames, const std::vector<HeatGuard::HotApp>& top,
                  bool canHold = true);

// What the heat button does: let everything go while something is held, else hold the busiest
// application, else nothing.
enum class HeatAction { none, releaseAll, holdFirst };
HeatAction heatAction(bool holding, const std::vector<HeatGuard::HotApp>& top, bool canHold = true);

// The alert when the system would not let an application be held: its title filled in and translated,
// its message and button as keys (the alert translates them).
struct HoldRefused {
    std::string title;
    std::string message;
    std::string button;
};
HoldRefused holdRefused(const std::string& name);

// The sampling intervals offered, and which one shows an interval (none when it is not offered).
const std::vector<double>& intervals();
std::optional<int> intervalIndex(double interval);

}  // namespace TemperatureTabModel
