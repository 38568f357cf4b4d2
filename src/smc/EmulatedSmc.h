#pragma once

#include "smc/Smc.h"
#include "smc/SmcBackend.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The emulated SMC: a text file, one key a line, "KEY TYPE SIZE HEX [FLAGS]" ("F0Mn fpe2 2 12c0").
// TYPE writes spaces as "_" ("flt_"). Blank lines and lines starting with "# " are ignored; "!openfail"
// makes opening fail. Flags (separated by spaces or commas): ro (a write is accepted but changes
// nothing), wfail (a write answers a non-zero result), kfail (every call on the key fails), offset=N (a
// written fan speed is stored N RPM off). Line order is the index order; "#KEY" is synthesised unless
// present. Each accepted write is appended to "<file>.log" as "W KEY HEX". Writers take turns through
// "<file>.lock", which only the file's owner can open; readers take no lock (a write replaces the file).
namespace EmulatedSmc {

struct Key {
    std::string name;              // four characters
    std::string type;              // four characters, "_" read as a space
    std::vector<uint8_t> value;    // the key's data size in bytes
    bool readOnly = false;
    bool writeFails = false;
    bool callFails = false;
    double offset = 0;             // RPM added to a written speed
    size_t hexStart = 0;           // where the HEX field lies in the file's text
};

struct Table {
    std::vector<Key> keys;
    bool openFails = false;
};

struct Parsed {
    std::optional<Table> table;
    std::string error;             // "line 3: ..." when the text is not a valid file
};

Parsed parse(std::string_view text);

std::string hex(const std::vector<uint8_t>& bytes);

// The backend over a file; none when the file cannot be read, is not valid or holds "!openfail".
std::unique_ptr<SmcBackend> open(const std::string& path);

}  // namespace EmulatedSmc
