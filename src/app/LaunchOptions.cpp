/*
 * Sorts a launch into run, help, version or usage error from the argument list alone, and builds
 * the translated texts that go with it. The scan goes through the arguments once, steps over
 * values that belong to a preceding option, and stops at the first argument that settles the
 * outcome. The environment check reads variables through the getter it is given and returns its
 * lines instead of printing them.
 */
#include "app/LaunchOptions.h"

#include "app/CaptureRequest.h"
#include "text/Localization.h"
#include "thermal/FanControl.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace LaunchOptions {

namespace {

// The toolkit's own command-line options (QGuiApplication and its X11 platform), read by the toolkit
// itself; with one or two leading dashes.
constexpr std::array<std::string_view, 13> toolkitOptionsWithValue {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "title",
};
constexpr std::array<std::string_view, 5> toolkitFlags {"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Expects a leading dash and at least two characters, which decide() has checked before. "-style"
// and "--style" both give "style"; "---style" keeps a dash and so matches no known name.
std::string withoutDashes(const std::string& argument)
{
    return argument.substr(argument.starts_with("--") ? 2 : 1);
}

}  // namespace

Decision decide(const std::vector<std::string>& arguments)
{
    // Index 0 is the program's own name.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--")
            break;
        // A lone "-" counts as a plain argument. Testing the size first also keeps front() away
        // from an empty string.
        if (a.size() < 2 || a.front() != '-')
            continue;
        if (a == "--help" || a == "-h")
            return {Action::help, {}};
        if (a == "--version")
            return {Action::version, {}};
        // In "--capture --help" the second word is a path, not a request for help. With nothing
        // after "--capture" the index runs past the end, the loop stops and the launch is an
        // ordinary run.
        if (a == "--capture") {
            ++i;  // the path may start with a dash
            continue;
        }
        const std::string name = withoutDashes(a);
        const size_t equals = name.find('=');
        // "-style=fusion" carries its value in the same argument, so nothing further is skipped.
        // "-sync=1" matches neither list, because flags are compared whole, and ends as a usage
        // error.
        if (among(toolkitFlags, name) || (equals != std::string::npos && among(toolkitOptionsWithValue, name.substr(0, equals))))
            continue;
        // Here the value is the next argument, as in "-platform offscreen", and is skipped even
        // when it starts with a dash.
        if (among(toolkitOptionsWithValue, name)) {
            ++i;
            continue;
        }
        // The toolkit's script debugger takes its value after "=" only.
        if (name.starts_with("qmljsdebugger="))
            continue;
        return {Action::usageError, a};
    }
    return {Action::run, {}};
}

std::string usage()
{
    std::string text = L("Uso: Tidelark [--capture ARQUIVO.png]") + "\n\n";
    const auto option = [&text](std::string_view name, std::string_view key) {
        std::string line = "  " + std::string(name);
        // Pads to 24 characters but leaves at least two spaces: an 11-character line grows to 24,
        // a 23-character one to 25.
        line.resize(std::max<size_t>(line.size() + 2, 24), ' ');
        text += line + L(key) + "\n";
    };
    option(L("--capture ARQUIVO.png"),
           LKey("salva uma imagem PNG da janela depois de TIDELARK_CAPTURE_DELAY segundos (8 se não definido) e sai"));
    option("-h, --help", LKey("mostra esta ajuda e sai"));
    option("--version", LKey("mostra a versão e sai"));
    text += "\n" + L("Abrir o Tidelark de novo enquanto ele roda traz a janela dele para a frente.") + "\n";
    return text;
}

std::string versionLine(const std::string& version) { return "Tidelark " + version; }

std::string unknownOptionLine(const std::string& option) { return L("Tidelark: opção desconhecida: %@", option); }

std::vector<std::string> environmentWarnings(const Getter& env, const std::vector<std::string>& tabIdentifiers)
{
    std::vector<std::string> lines;
    if (const auto lang = env("TIDELARK_LANG"); lang && !AppLanguage::fromRawValue(*lang))
        lines.push_back(L("Tidelark: TIDELARK_LANG=%@ não é um idioma do Tidelark (pt ou en); usando %@.", *lang,
                          std::string(Localization::current().displayName())));
    // An empty tab list skips this check, since there is nothing to compare with and front() would
    // have no element to return.
    if (const auto tab = env("TIDELARK_TAB");
        tab && !tabIdentifiers.empty()
        && std::find(tabIdentifiers.begin(), tabIdentifiers.end(), *tab) == tabIdentifiers.end())
        lines.push_back(L("Tidelark: TIDELARK_TAB=%@ não é o nome de uma aba; abrindo em %@.", *tab,
                          L(tabIdentifiers.front())));
    if (const auto delay = env("TIDELARK_CAPTURE_DELAY"); delay && !CaptureRequest::parseDelay(*delay))
        lines.push_back(L("Tidelark: TIDELARK_CAPTURE_DELAY=%@ não é um número de segundos; usando %@.", *delay,
                          NumberText::format(CaptureRequest::defaultDelay, 0)));
    if (const auto hot = env("TIDELARK_FAN_HOT"); hot && !FanControl::usableHotThreshold(*hot))
        lines.push_back(L("Tidelark: TIDELARK_FAN_HOT=%@ não é uma temperatura de %@ a %@ °C; usando %@ °C.", *hot,
                          NumberText::format(FanControl::lowestHotThreshold, 0),
                          NumberText::format(FanControl::highestHotThreshold, 0),
                          NumberText::format(FanControl::defaultHotThreshold, 0)));
    return lines;
}

}  // namespace LaunchOptions
