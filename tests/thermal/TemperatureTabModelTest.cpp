// The temperature tab's decisions: header, fan card, fan controls, sensor order and selection, heat card.

#include "thermal/TemperatureTabModel.h"

#include "text/Localization.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace Model = TemperatureTabModel;
using Mode = FanControl::Mode;

// Builds a sample from just the fields these tests need. The source text is filled in even when
// there is no CPU value, and fansWritable keeps its default, which the access test below relies
// on.
TempSnapshot snap(std::optional<double> cpu, std::vector<FanReading> fans = {})
{
    TempSnapshot s;
    s.cpu = cpu;
    s.cpuSource = "TC0P · proximidade da CPU";
    s.fans = std::move(fans);
    return s;
}

TEST(TabHeader, SampleNoCpuAndNoSample)
{
    // 59.6 separates the two outputs: the text shows the rounded 60, while the tone keeps the raw
    // value. Feeding the rounded number to the colour would move its thresholds by up to half a
    // degree.
    auto h = Model::header(snap(59.6));
    EXPECT_EQ(h.bigText, "60 °C");  // the text rounds, the colour goes by 59.6
    EXPECT_EQ(h.tone, 59.6);
    EXPECT_EQ(h.sourceText, "Sensor: TC0P · proximidade da CPU");
    EXPECT_FALSE(h.keepsRest);

    // A sample without a CPU value still counts as a sample, so keepsRest stays false. Only the
    // missing sample further down sets it.
    h = Model::header(snap(std::nullopt));
    EXPECT_EQ(h.bigText, "—");
    EXPECT_FALSE(h.tone);
    EXPECT_EQ(h.pillText, "Sem sensor de CPU");
    EXPECT_FALSE(h.keepsRest);

    h = Model::header(std::nullopt);
    EXPECT_EQ(h.pillText, "Sensor indisponível");
    EXPECT_EQ(h.sourceText, "Não foi possível abrir o AppleSMC neste Mac.");
    EXPECT_TRUE(h.keepsRest);

    // With no statistics there is no line at all, rather than a line of dashes. The arguments go
    // in as minimum, average, maximum.
    EXPECT_FALSE(Model::statsLine(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(Model::statsLine(40.4, 55.5, 71.6), "Nesta sessão — mín. 40 °C · média 56 °C · máx. 72 °C");
}

TEST(TabFanCard, RangeBarAndAlert)
{
    // The controller's minimum of 1200 deliberately differs from the 1800 in the samples, so the
    // range text and the fraction reveal which of the two was used as the floor.
    const std::vector<FanControl::FanState> controller = {{0, 2000, 1800, 1200, 6000}};
    struct Case {
        TempSnapshot sample;
        std::vector<FanControl::FanState> controller;
        std::string value;
        std::string range;
        // Position of the speed between floor and maximum, held within 0 to 1. At 2000 RPM with
        // 1200 to 6000 it is 800 / 4800 = 1/6; 900 RPM lies under the floor and gives 0.
        double fraction;
        bool hot;
    };
    // The speed is rounded for the text only: 2000.5 reads 2.001, yet the fraction uses 200.5 /
    // 4200. With two fans the first supplies speed and range, and the count is appended. Heat is
    // flagged from 90.0 but not at 89.9, and not without a fan, even at 99.
    const Case cases[] = {
        {snap(50, {{0, 2000, 1800, 6000}}), controller, "2.000 RPM", "Mínimo 1.200 · máximo 6.000 RPM", 1.0 / 6, false},
        {snap(50, {{0, 5000, 1800, 6000}}), controller, "5.000 RPM", "Mínimo 1.200 · máximo 6.000 RPM", 3800.0 / 4800, false},
        {snap(50, {{0, 6000, 1800, 6000}}), controller, "6.000 RPM", "Mínimo 1.200 · máximo 6.000 RPM", 1, false},
        {snap(50, {{0, 900, 1800, 6000}}), controller, "900 RPM", "Mínimo 1.200 · máximo 6.000 RPM", 0, false},
        // Without the controller's fans the sampled minimum is the floor; no readable maximum, no range.
        {snap(50, {{0, 2000.5, 1800, 6000}}), {}, "2.001 RPM", "Mínimo 1.800 · máximo 6.000 RPM", 200.5 / 4200, false},
        {snap(50, {{0, 2000, 1800, std::nullopt}}), {}, "2.000 RPM", "", 0, false},
        {snap(50, {{0, 2000, std::nullopt, 6000}}), {}, "2.000 RPM", "", 0, false},
        {snap(90.0, {{0, 2000, 1800, 6000}, {1, 2100, 1800, 6500}}), controller, "2.000 RPM · 2 ventoinhas",
         "Mínimo 1.200 · máximo 6.000 RPM", 1.0 / 6, true},
        {snap(89.9, {{0, 2000, 1800, 6000}}), controller, "2.000 RPM", "Mínimo 1.200 · máximo 6.000 RPM", 1.0 / 6, false},
        {snap(99), {}, "Sem ventoinha", "Este Mac usa resfriamento passivo", 0, false},
    };
    for (const Case& c : cases) {
        const auto card = Model::fanCard(c.sample, c.controller);
        EXPECT_EQ(card.value, c.value);
        EXPECT_EQ(card.range, c.range) << c.value;
        // The fractions come from divisions, so they are compared with a tolerance instead of
        // exactly.
        EXPECT_NEAR(card.fraction, c.fraction, 1e-9) << c.value;
        EXPECT_EQ(card.hot, c.hot) << c.value;
        // The alert text has to be present exactly when the card is hot, so the two cannot drift
        // apart.
        EXPECT_EQ(card.alert.has_value(), c.hot) << c.value;
    }
    // The alert shows the temperature rounded, 90.4 as 90, and does not depend on the controller's
    // list, which is empty here.
    EXPECT_EQ(Model::fanCard(snap(90.4, {{0, 2000, 1800, 6000}}), {}).alert,
              "Temperatura alta (90 °C). Mantenha as saídas de ar livres.");
    // One value from each colour band. The exact boundaries are not pinned: a change of the limits
    // that keeps 1/6, 0.79 and 1 in their bands still passes.
    EXPECT_EQ(Model::barTone(1.0 / 6), Model::BarTone::blue);
    EXPECT_EQ(Model::barTone(0.79), Model::BarTone::orange);
    EXPECT_EQ(Model::barTone(1), Model::BarTone::red);
}

TEST(TabFanControls, FollowTheService)
{
    const std::vector<FanControl::FanState> fans = {{0, 1800, 1200, 1200, 6000}};
    struct Case {
        // The first flag is whether the helper is ready. When it is, the state's own mode text is
        // shown as it stands; when it is not, that text is replaced, which is why those rows carry
        // the dummy "x".
        Model::FanState state;
        bool activateHidden;
        std::string activateTitle;
        bool stepsHidden;
        bool minusAndAuto;
        // Empty means the model gives no answer for the plus button, as in the rows with no ready
        // helper and no fans. False is a real answer: the fan in the manual row already sits at
        // its maximum of 6000.
        std::optional<bool> plus;
        std::string mode;
    };
    // Minus and auto follow the mode, not the helper: they are on for manual and smart, even while
    // the service is still starting, and off for automatic. There is nothing to step down or hand
    // back when macOS is already in control.
    const Case cases[] = {
        {{true, true, false, false, Mode::automatic, fans, "Controle automático do macOS"},
         true, "Ativar controle…", false, false, true, "Controle automático do macOS"},
        {{true, true, true, false, Mode::manual, {{0, 6000, 6000, 1200, 6000}}, "Manual: mínimo de 6.000 RPM"},
         false, "Atualizar serviço…", false, true, false, "Manual: mínimo de 6.000 RPM"},
        {{false, true, false, false, Mode::smart, {}, "x"},
         false, "Ativar controle…", true, true, std::nullopt, "Serviço da ventoinha iniciando…"},
        {{false, true, false, true, Mode::automatic, {}, "x"},
         false, "Ativar controle…", true, false, std::nullopt,
         "Serviço da ventoinha não respondeu. O app segue tentando. Clique em Ativar controle…"},
        {{false, false, false, false, Mode::automatic, {}, "x"},
         false, "Ativar controle…", true, false, std::nullopt, "Controle automático do macOS"},
    };
    for (const Case& c : cases) {
        const auto controls = Model::fanControls(c.state);
        EXPECT_EQ(controls.activateHidden, c.activateHidden) << c.mode;
        EXPECT_EQ(controls.activateTitle, c.activateTitle);
        EXPECT_EQ(controls.stepsHidden, c.stepsHidden) << c.mode;
        EXPECT_EQ(controls.minusAndAutoEnabled, c.minusAndAuto) << c.mode;
        EXPECT_EQ(controls.plusEnabled, c.plus) << c.mode;
        EXPECT_EQ(controls.modeText, c.mode);
    }
}

// Where the fans cannot be written (or none are known yet, or there are none), nothing that would drive
// them is offered, whatever the service says.
TEST(TabFanControls, OfferNothingWhereTheFansCannotBeWritten)
{
    const std::vector<FanControl::FanState> fans = {{0, 1800, 1200, 1200, 6000}};
    // Access outranks the helper: the read-only text is the same whether the helper is ready or
    // not. Unknown access falls back to the plain automatic text instead of claiming that the fans
    // are read-only.
    const struct {
        Model::FanAccess access;
        bool helperReady;
        std::string mode;
    } cases[] = {
        {Model::FanAccess::readOnly, false, "Ventoinhas só para leitura: este computador não deixa mudar a velocidade delas."},
        {Model::FanAccess::readOnly, true, "Ventoinhas só para leitura: este computador não deixa mudar a velocidade delas."},
        {Model::FanAccess::noFans, true, ""},
        {Model::FanAccess::unknown, false, "Controle automático do macOS"},
    };
    for (const auto& c : cases) {
        // The other flags and the fan list are those that would otherwise bring up the controls,
        // so it is the access value alone that hides them.
        const auto controls = Model::fanControls(
            {c.helperReady, true, true, false, Mode::automatic, fans, "Controle automático do macOS", c.access});
        EXPECT_TRUE(controls.activateHidden) << c.mode;
        EXPECT_TRUE(controls.stepsHidden) << c.mode;
        EXPECT_TRUE(controls.smartHidden) << c.mode;
        EXPECT_EQ(controls.modeText, c.mode);
    }
    // The counterpart: with writable fans, activation and the smart mode are offered even though
    // the helper is not ready and no fan states are known.
    const auto writable = Model::fanControls({false, false, false, false, Mode::automatic, {}, "x", Model::FanAccess::writable});
    EXPECT_FALSE(writable.activateHidden);
    EXPECT_FALSE(writable.smartHidden);
}

TEST(TabFanControls, FansAreWritableWhenTheSmcOffersAMinimum)
{
    // No sample means unknown, whereas a sample with an empty fan list means there are no fans.
    // One fan with a readable minimum is enough for writable, even if another fan has none.
    const struct {
        std::optional<TempSnapshot> sample;
        Model::FanAccess access;
    } cases[] = {
        {std::nullopt, Model::FanAccess::unknown},
        {snap(60), Model::FanAccess::noFans},
        {snap(60, {{0, 2100, std::nullopt, 6000}}), Model::FanAccess::readOnly},
        {snap(60, {{0, 2100, std::nullopt, 6000}, {1, 2000, 1200, 6000}}), Model::FanAccess::writable},
        {[] {
             auto s = snap(60, {{0, 2100, 1200, 6000}});
             s.fansWritable = false;  // a minimum that reads but cannot be written
             return std::optional<TempSnapshot>(s);
         }(),
         Model::FanAccess::readOnly},
    };
    // The enum value is printed as a number because a scoped enum has no stream output of its own.
    for (const auto& c : cases)
        EXPECT_EQ(Model::fanAccess(c.sample), c.access) << static_cast<int>(c.access);
}

TEST(TabSensors, OrderCellsSelectionAndIntervals)
{
    // The input is out of order on purpose, and "Estranho" is a group the model does not know.
    std::vector<SensorReading> in = {
        {"Ts0P", "Apoio de mãos", "Outros", 30}, {"TC1C", "CPU — núcleo 1", "CPU", 61},
        {"TG0D", "GPU — die", "GPU", 50},       {"TC0P", "CPU — proximidade", "CPU", 60},
        {"TX0X", "Sensor", "Estranho", 40},     {"TB0T", "Bateria — média", "Bateria", 31},
    };
    std::vector<std::string> keys;
    for (const auto& s : Model::sortedSensors(in))
        keys.push_back(s.key);
    // Groups come in a fixed order, not alphabetically, with the unknown group after the rest.
    // Within CPU the key decides: TC0P precedes TC1C, although sorting by label would put "núcleo
    // 1" before "proximidade".
    EXPECT_EQ(keys, (std::vector<std::string> {"TC0P", "TC1C", "TG0D", "TB0T", "Ts0P", "TX0X"}));

    // Still TC1C at index 1: sorting returned a new list and left the input as it was.
    EXPECT_EQ(Model::cellText(in[1], "label"), "CPU — núcleo 1");
    EXPECT_EQ(Model::cellText(in[1], "group"), "CPU");
    EXPECT_EQ(Model::cellText(in[1], "key"), "TC1C");
    // 61.25 has an exact binary form, so this is a true tie and gives 61,2. The fan card's RPM
    // text treats its tie differently, taking 2000.5 up to 2.001.
    EXPECT_EQ(Model::cellText({"TC0P", "", "", 61.25}, "value"), "61,2 °C");  // halves to even

    // The arguments are the selected row and the new row count. Row 5 no longer exists among 3
    // rows, so the selection is dropped instead of being moved to another sensor.
    EXPECT_EQ(Model::reselect(5, 3), std::nullopt);
    EXPECT_EQ(Model::reselect(5, 8), 5);
    EXPECT_EQ(Model::reselect(std::nullopt, 8), std::nullopt);

    // An interval that is not among the offered choices has no index, so nothing is selected
    // rather than the nearest choice.
    EXPECT_EQ(Model::intervalIndex(5), 2);
    EXPECT_EQ(Model::intervalIndex(3), std::nullopt);
}

}  // namespace

namespace {

using HotApp = HeatGuard::HotApp;

TEST(TabHeatCard, HeldBusiestOrCalm)
{
    // Listed busiest first, the order in which the card prints them; the cooling button takes the
    // first entry. The fractions show that shares are cut, not rounded: 42.9 becomes 42%.
    const std::vector<HotApp> top = {{10, "Safari", 42.9, 1}, {11, "Xcode", 17.2, 1}, {12, "Música", 8, 1}};
    const struct {
        const char* what;
        // Passed separately from the names because the action is decided from this flag and the
        // list alone, without the held names.
        bool holding;
        std::vector<std::string> held;
        std::vector<HotApp> top;
        std::string text;
        bool warm;
        std::string button;
        bool buttonHidden;
        Model::HeatAction action;
    } cases[] = {
        {"held names win over the list", true, {"Safari", "Xcode"}, top,
         "Segurando Safari, Xcode. Volta ao normal sozinho quando o Mac esfriar.", true, "Liberar", false,
         Model::HeatAction::releaseAll},
        {"held with the list gone", true, {"Safari"}, {},
         "Segurando Safari. Volta ao normal sozinho quando o Mac esfriar.", true, "Liberar", false,
         Model::HeatAction::releaseAll},
        {"shares lose their fraction; the busiest is offered", false, {}, top, "Safari 42% · Xcode 17% · Música 8%",
         false, "Esfriar: segurar Safari", false, Model::HeatAction::holdFirst},
        {"several cores and a share that is no number", false, {},
         {{20, "cc1plus", 712.6, 1}, {21, "Estranho", std::nan(""), 1}}, "cc1plus 712% · Estranho 0%", false,
         "Esfriar: segurar cc1plus", false, Model::HeatAction::holdFirst},
        {"nothing hot", false, {}, {}, "Nenhum app está pesando no processador agora.", false, "", true,
         Model::HeatAction::none},
    };
    for (const auto& c : cases) {
        const Model::HeatCard card = Model::heatCard(c.holding, c.held, c.top);
        EXPECT_EQ(card.text, c.text) << c.what;
        EXPECT_EQ(card.warm, c.warm) << c.what;
        EXPECT_EQ(card.buttonHidden, c.buttonHidden) << c.what;
        // A hidden button's title is left unchecked, since the user cannot see it.
        if (!c.buttonHidden) {
            EXPECT_EQ(card.buttonTitle, c.button) << c.what;
        }
        // The card and the action are computed by separate calls. Checking both on the same input
        // keeps the button's title in step with what a click does.
        EXPECT_EQ(Model::heatAction(c.holding, c.top), c.action) << c.what;
    }
}

TEST(TabHeatCard, NoHoldOfferedWhereItCouldNotBeUndone)
{
    const std::vector<HotApp> top = {{10, "Safari", 42.9, 1}};
    const std::string why =
        "Segurar apps não está disponível: o sistema não deixaria este usuário devolvê-los à prioridade normal.";
    // The last argument says whether a hold could be undone. When it is false the list of busy
    // apps still shows, but the button goes away and a note gives the reason.
    const Model::HeatCard busy = Model::heatCard(false, {}, top, false);
    EXPECT_EQ(busy.text, "Safari 42%");
    EXPECT_TRUE(busy.buttonHidden);
    EXPECT_EQ(busy.note, why);
    EXPECT_EQ(Model::heatAction(false, top, false), Model::HeatAction::none);
    const Model::HeatCard calm = Model::heatCard(false, {}, {}, false);
    EXPECT_TRUE(calm.buttonHidden);
    EXPECT_EQ(calm.note, why);
    // Where it can, no note; and what is held can always be let go.
    EXPECT_TRUE(Model::heatCard(false, {}, top, true).note.empty());
    // Releasing must stay possible even when new holds are not, or apps already held would be
    // stuck at low priority.
    const Model::HeatCard held = Model::heatCard(true, {"Safari"}, top, false);
    EXPECT_FALSE(held.buttonHidden);
    EXPECT_TRUE(held.note.empty());
    EXPECT_EQ(Model::heatAction(true, top, false), Model::HeatAction::releaseAll);
    // The language is shared by the whole process, so it is set back to Portuguese at the end; the
    // other tests compare Portuguese texts. EXPECT checks do not leave the test on failure, so the
    // reset is still reached.
    Localization::set(AppLanguage::en);
    EXPECT_EQ(Model::heatCard(false, {}, top, false).note,
              "Holding apps back is not available: the system would not let this user return them to normal priority.");
    Localization::set(AppLanguage::pt);
}

TEST(TabHeatCard, EnglishAndTheRefusal)
{
    Localization::set(AppLanguage::en);
    const std::vector<HotApp> top = {{10, "Safari", 42, 1}};
    EXPECT_EQ(Model::heatCard(false, {}, top).buttonTitle, "Cool down: hold back Safari");
    EXPECT_EQ(Model::heatCard(true, {"Safari"}, top).text,
              "Holding back Safari. It returns to normal on its own when the Mac cools down.");
    EXPECT_EQ(Model::heatCard(true, {"Safari"}, top).buttonTitle, "Release");
    EXPECT_EQ(Model::heatCard(false, {}, {}).text, "No app is weighing on the processor right now.");
    EXPECT_EQ(Model::holdRefused("Safari").title, "Could not hold Safari");
    Localization::set(AppLanguage::pt);
    // Built again after the switch, because the texts are made in the language set at the time of
    // the call.
    const Model::HoldRefused r = Model::holdRefused("Safari");
    EXPECT_EQ(r.title, "Não foi possível segurar Safari");
    EXPECT_EQ(r.message, "O macOS não deixou mudar a prioridade desse app. Feche o app pela janela dele.");
    EXPECT_EQ(r.button, "Entendi");
}

}  // namespace
