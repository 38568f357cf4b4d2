#pragma once

#include "LaunchJob.h"

#include <optional>
#include <string>
#include <sys/types.h>

// Where PID 1 is not systemd: a small process that holds the job's listening socket and, whenever a
// connection waits while the job is not running, starts the job with the socket handed over as systemd
// does (LISTEN_FDS, LISTEN_PID, LISTEN_FDNAMES), waits for it to end and listens again.
namespace Supervisor {

// The state file naming the supervisor of a job in a domain ("system", "gui-501").
std::string stateFile(const std::string& domain, const std::string& label);

// Starts the supervisor in the background; returns once its socket listens. False with a message when
// the job is already loaded or the socket cannot be made.
bool start(const LaunchJob& job, const std::string& domain, std::string* error);

// Stops the job's supervisor (and with it the job). Nothing when no such job runs.
enum class StopResult { Stopped, NoSuchJob, Failed };
StopResult stop(const std::string& domain, const std::string& label);

}  // namespace Supervisor
