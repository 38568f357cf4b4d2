#pragma once

#include "platform/AdminRunner.h"

#include <functional>
#include <optional>
#include <string>

// Empties the file cache held in memory: the disks are synced, then "3" is written to
// /proc/sys/vm/drop_caches, through the administrator runner (the password prompt unless already root).
// The command is fixed; nothing from outside goes into it.
namespace RamPurge {

struct Outcome {
    bool success = false;
    std::optional<std::string> message;  // nothing when the user cancelled the prompt

    bool cancelled() const { return !success && !message; }
};

// The script given to the runner.
const std::string& script();

// Runs it and waits. A runner the caller gives replaces the administrator runner (tests).
Outcome perform(const AdminRunner::Runner& runner = AdminRunner::run);

// The answer for a finished run: status 0 is success; an error text holding "-128" is a cancelled
// prompt; a runner that could not start or was killed is a failure saying so in the interface language;
// anything else a failure with the error text trimmed.
Outcome outcomeOf(const AdminRunner::Result& result);

// Returns at once; later calls the completion exactly once with (success, message) on the thread that
// did the work, never the main thread.
void run(std::function<void(bool success, std::optional<std::string> message)> completion,
         AdminRunner::Runner runner = AdminRunner::run);

}  // namespace RamPurge
