/*
 * Keeps emulated SMC state in a text file with one key per line: tests write it, select it through
 * an environment variable, then read back its values and its write log.
 */
#include "SmcFixture.h"

#include "TestEnv.h"
#include "platform/FileIO.h"
#include "smc/Smc.h"

#include <cstdlib>
#include <sstream>

namespace SmcFixture {

std::vector<std::string> twoFans(const std::string& f0Flags, const std::string& f1Flags)
{
    // Fields are key, type, size and hex value, then optional flags. An fpe2 value counts
    // quarters: 1c20 is 7200, or 1800 RPM.
    return {
        "# two fans",
        "FNum ui8_ 1 02",
        "F0Ac fpe2 2 1c2c",
        "F0Mn fpe2 2 1c20" + (f0Flags.empty() ? "" : " " + f0Flags),
        "F0Mx fpe2 2 5c9c",
        "F1Ac fpe2 2 1c2c",
        "F1Mn fpe2 2 1c20" + (f1Flags.empty() ? "" : " " + f1Flags),
        "F1Mx fpe2 2 6134",
        "TC0P sp78 2 3c00",
    };
}

std::string write(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return TestEnv::writeFile(TestEnv::makeFolder("smc") + "/smc.txt", text);
}

void use(const std::string& path)
{
    smc_close();
    setenv("TIDELARK_SMC_EMULATOR", path.c_str(), 1);
}

std::vector<std::string> log(const std::string& path)
{
    std::vector<std::string> lines;
    // A log that cannot be read gives an empty list, the same as no writes.
    std::istringstream in(FileIO::readFile(path + ".log").value_or(""));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string value(const std::string& path, const std::string& key)
{
    std::istringstream in(FileIO::readFile(path).value_or(""));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string k, type, size, hex;
        // Needs four fields, so the three-word "# two fans" line is skipped; flags after the value
        // are ignored and the first match wins.
        if (fields >> k >> type >> size >> hex && k == key)
            return hex;
    }
    return {};
}

}  // namespace SmcFixture
