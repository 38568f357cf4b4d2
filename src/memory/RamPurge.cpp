#include "memory/RamPurge.h"

#include "text/Localization.h"

#include <thread>

namespace RamPurge {

namespace {

std::string trimmed(const std::string& text)
{
    const char* const space = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

const std::string& script()
{
    // Dirty pages are written first, so dropping the clean ones frees the most.
    static const std::string text = "/bin/sync && echo 3 > /proc/sys/vm/drop_caches";
    return text;
}

Outcome outcomeOf(const AdminRunner::Result& result)
{
    // The runner's own failures are said in the interface language; what the command wrote is the
    // system's text and is passed on as it is.
    switch (result.failure) {
    case AdminRunner::Failure::notStarted:
        return {false, L("O programa que pede a senha de administrador não pôde ser aberto.")};
    case AdminRunner::Failure::killed:
        return {false, L("A limpeza foi interrompida antes de terminar.")};
    case AdminRunner::Failure::none:
        break;
    }
    if (result.status == 0)
        return {true, std::nullopt};
    if (result.text.find("-128") != std::string::npos)
        return {false, std::nullopt};
    return {false, trimmed(result.text)};
}

Outcome perform(const AdminRunner::Runner& runner) { return outcomeOf(runner(script())); }

void run(std::function<void(bool, std::optional<std::string>)> completion, AdminRunner::Runner runner)
{
    // Each call on a thread of its own; the prompt may stay open for as long as the user likes.
    std::thread([completion = std::move(completion), runner = std::move(runner)] {
        const Outcome outcome = perform(runner);
        if (completion)
            completion(outcome.success, outcome.message);
    }).detach();
}

}  // namespace RamPurge
