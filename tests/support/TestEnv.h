#pragma once

#include "platform/Process.h"

#include <optional>
#include <string>
#include <vector>

// The environment every test program starts in: a fresh temporary folder holding a fake home (HOME and
// the XDG folders point into it), a private temporary folder (TMPDIR) and a system root
// (TIDELARK_SYSROOT). Set up by the shared test main before any test runs; removed at exit.
namespace TestEnv {

const std::string& base();      // the temporary folder (mode 0755, so an unprivileged user can enter)
const std::string& home();      // base/home
const std::string& root();      // base/root
const std::string& tmp();       // base/tmp (mode 0700)

// A new empty folder below base, with a unique name starting with `prefix`.
std::string makeFolder(const std::string& prefix);

// Writes a file (creating its folders); returns the path.
std::string writeFile(const std::string& path, const std::string& bytes = {});

// Creates a folder and its parents; returns the path.
std::string makeDirs(const std::string& path);

// The folder holding the test programs (where helper programs built beside them live).
std::string binaryFolder();

// True when the tests can run a program as the unprivileged user 65534 (root, setpriv present, and a
// program started that way actually runs).
bool canRunUnprivileged();

// Runs argv under `setpriv --reuid=65534 --regid=65534 --clear-groups`.
Process::Result runUnprivileged(const std::vector<std::string>& argv, const Process::Options& options = {});

}  // namespace TestEnv
