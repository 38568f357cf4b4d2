/*
 * Decides from plain values what the temperature tab shows and hands back finished texts, flags
 * and fractions, keeping no state between calls. Two chains run through it: fanAccess boils a
 * sample down to a verdict that the caller puts into the state for fanControls, while heatCard and
 * heatAction judge the same situation, one for the button's look and one for its effect, so they
 * have to change together. Group names stay untranslated until cellText, because sortedSensors
 * ranks by the untranslated group.
 */
#include "thermal/TemperatureTabModel.h"

#include "text/Localization.h"

#include <algorithm>
#include <cmath>

namespace TemperatureTabModel {

namespace {

// Rounded to whole numbers, halves away from zero, as the fan speeds are shown.
std::string rpmText(double rpm) { return NumberText::format(std::round(rpm), 0); }

// Unlisted groups share 9, past the last index 4, so they come last and mix with one another by
// key alone.
int groupPosition(const std::string& group)
{
    static const char* order[] = {"CPU", "GPU", "Bateria", "Armazenamento", "Outros"};
    for (int i = 0; i < 5; ++i)
        if (group == order[i])
            return i;
    return 9;
}

}  // namespace

Header header(const std::optional<TempSnapshot>& snapshot)
{
    Header h;
    if (!snapshot) {
        h.bigText = "—";
        h.pillText = L("Sensor indisponível");
        h.sourceText = L("Não foi possível abrir o AppleSMC neste Mac.");
        h.keepsRest = true;
        return h;
    }
    // A sample without a CPU value is not a failure: keepsRest stays false, so the fans and the
    // other sensors are still refreshed.
    if (!snapshot->cpu) {
        h.bigText = "—";
        h.pillText = L("Sem sensor de CPU");
    } else {
        const double t = *snapshot->cpu;
        h.bigText = NumberText::format(t, 0) + " °C";
        h.tone = t;  // the pill shows the status of this temperature
    }
    h.sourceText = L("Sensor: %@", snapshot->cpuSource);
    return h;
}

std::optional<std::string> statsLine(std::optional<double> min, std::optional<double> average,
                                     std::optional<double> max)
{
    // One missing figure drops the whole line. The three arguments have the same type and the
    // average sits in the middle, so a swapped call still compiles.
    if (!min || !average || !max)
        return std::nullopt;
    return L("Nesta sessão — mín. %@ °C · média %@ °C · máx. %@ °C", NumberText::format(*min, 0),
             NumberText::format(*average, 0), NumberText::format(*max, 0));
}

// Only the first fan gives the speed, range and bar; further fans are just counted. With a floor
// of 1200, a maximum of 6000 and a speed of 3000 the bar is (3000 - 1200) / 4800 = 0.375.
FanCard fanCard(const TempSnapshot& snapshot, const std::vector<FanControl::FanState>& controllerFans)
{
    FanCard card;
    if (snapshot.fans.empty()) {
        card.value = L("Sem ventoinha");
        card.range = L("Este Mac usa resfriamento passivo");
        return card;
    }
    const FanReading& fan0 = snapshot.fans.front();
    card.value = rpmText(fan0.rpm) + " RPM";
    if (snapshot.fans.size() > 1)
        card.value += " · " + L("%d ventoinhas", static_cast<int>(snapshot.fans.size()));

    // The controller's factory minimum is the true floor; the sampled minimum may be raised.
    std::optional<double> low, high = fan0.max;
    if (!controllerFans.empty())
        low = controllerFans.front().factoryMin;
    else
        low = fan0.min;
    // The strict comparison keeps the divisor above zero. A stopped fan within the limits 1200 and
    // 6000 gives -0.25, which the clamp turns into 0.
    if (low && high && *high > *low) {
        card.range = L("Mínimo %@ · máximo %@ RPM", rpmText(*low), rpmText(*high));
        card.fraction = std::clamp((fan0.rpm - *low) / (*high - *low), 0.0, 1.0);
    }

    // A missing CPU value counts as 0, so it cannot raise the alert.
    const double t = snapshot.cpu.value_or(0);
    card.hot = t >= 90;
    if (card.hot)
        card.alert = L("Temperatura alta (%@ °C). Mantenha as saídas de ar livres.", NumberText::format(t, 0));
    return card;
}

// A limit belongs to the upper colour: 0.5 is orange and 0.8 is red.
BarTone barTone(double fraction)
{
    if (fraction < 0.5)
        return BarTone::blue;
    if (fraction < 0.8)
        return BarTone::orange;
    return BarTone::red;
}

FanAccess fanAccess(const std::optional<TempSnapshot>& lastSample)
{
    if (!lastSample)
        return FanAccess::unknown;
    if (lastSample->fans.empty())
        return FanAccess::noFans;
    // One fan with a minimum is enough, but the sample must also say that the fans are writable.
    const bool anyMinimum = std::any_of(lastSample->fans.begin(), lastSample->fans.end(),
                                        [](const FanReading& f) { return f.min.has_value(); });
    return anyMinimum && lastSample->fansWritable ? FanAccess::writable : FanAccess::readOnly;
}

FanControls fanControls(const FanState& state)
{
    FanControls c;
    // For a machine without fans the mode text stays empty, which makes the view hide that line.
    if (state.access != FanAccess::writable) {
        c.activateHidden = true;
        c.activateTitle = L("Ativar controle…");
        c.stepsHidden = true;
        c.smartHidden = true;
        if (state.access == FanAccess::readOnly)
            c.modeText = L("Ventoinhas só para leitura: este computador não deixa mudar a velocidade delas.");
        else if (state.access == FanAccess::unknown)
            c.modeText = L("Controle automático do macOS");
        return c;
    }
    // A ready but outdated service shows both the steps and the update button.
    c.activateHidden = state.helperReady && !state.outdated;
    c.activateTitle = state.outdated ? L("Atualizar serviço…") : L("Ativar controle…");
    c.stepsHidden = !state.helperReady;
    c.minusAndAutoEnabled = state.mode != FanControl::Mode::automatic;
    if (!state.fans.empty())
        c.plusEnabled = state.fans.front().max > state.fans.front().minimum;
    if (state.helperReady)
        c.modeText = state.targetDescription;
    else if (state.installed)
        c.modeText = state.unreachableForAWhile
                         ? L("Serviço da ventoinha não respondeu. O app segue tentando. Clique em Ativar controle…")
                         : L("Serviço da ventoinha iniciando…");
    else
        c.modeText = L("Controle automático do macOS");
    return c;
}

std::vector<SensorReading> sortedSensors(std::vector<SensorReading> sensors)
{
    // Values take no part in the order, so an unchanged set of sensors keeps its rows from one
    // sample to the next, and reselect finds the same sensor by position.
    std::stable_sort(sensors.begin(), sensors.end(), [](const SensorReading& a, const SensorReading& b) {
        const int ga = groupPosition(a.group), gb = groupPosition(b.group);
        if (ga != gb)
            return ga < gb;
        return a.key < b.key;
    });
    return sensors;
}

std::string cellText(const SensorReading& sensor, const std::string& column)
{
    if (column == "label")
        return L(sensor.label);
    if (column == "group")
        return L(sensor.group);
    if (column == "key")
        return sensor.key;
    return NumberText::format(sensor.value, 1) + " °C";
}

std::optional<int> reselect(std::optional<int> selected, size_t rows)
{
    if (selected && *selected >= 0 && static_cast<size_t>(*selected) < rows)
        return selected;
    return std::nullopt;
}

HeatCard heatCard(bool holding, const std::vector<std::string>& heldNames, const std::vector<HeatGuard::HotApp>& top,
                  bool canHold)
{
    HeatCard card;
    // A hold in progress wins over the list and keeps its button even when canHold is false.
    if (holding) {
        std::string names;
        for (const std::string& n : heldNames)
            names += (names.empty() ? "" : ", ") + n;
        card.text = L("Segurando %@. Volta ao normal sozinho quando o Mac esfriar.", names);
        card.warm = true;
        card.buttonTitle = L("Liberar");
    } else if (!top.empty()) {
        for (const HeatGuard::HotApp& app : top) {
            // The whole share, its fraction dropped; a share that is no number reads 0.
            const double share = std::isfinite(app.cpu) && app.cpu > 0 ? std::trunc(app.cpu) : 0;
            // A share of 83.9 reads 83%. The cap at 1e15 keeps the number within long long, since
            // converting a double beyond that range is undefined.
            card.text += (card.text.empty() ? "" : " · ") + app.name + " "
                       + std::to_string(static_cast<long long>(std::min(share, 1e15))) + "%";
        }
        card.buttonTitle = L("Esfriar: segurar %@", top.front().name);
    } else {
        card.text = L("Nenhum app está pesando no processador agora.");
        card.buttonHidden = true;
    }
    // A hold this user could not undo is never made, so it is not offered.
    if (!holding && !canHold) {
        card.buttonHidden = true;
        card.note = L("Segurar apps não está disponível: o sistema não deixaria este usuário devolvê-los à prioridade normal.");
    }
    return card;
}

HeatAction heatAction(bool holding, const std::vector<HeatGuard::HotApp>& top, bool canHold)
{
    if (holding)
        return HeatAction::releaseAll;
    return top.empty() || !canHold ? HeatAction::none : HeatAction::holdFirst;
}

HoldRefused holdRefused(const std::string& name)
{
    return {L("Não foi possível segurar %@", name),
            "O macOS não deixou mudar a prioridade desse app. Feche o app pela janela dele.", "Entendi"};
}

const std::vector<double>& intervals()
{
    static const std::vector<double> values = {1, 2, 5, 10};
    return values;
}

std::optional<int> intervalIndex(double interval)
{
    const auto& values = intervals();
    // Exact comparison suits whole numbers like these. An interval of 3 matches none, and the
    // popup then shows no choice.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == interval)
            return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace TemperatureTabModel
