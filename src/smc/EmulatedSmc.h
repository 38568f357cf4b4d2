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
// present. Each accepted write is appended to "<file>.log" as "W KEY HEX".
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

// What a call did to the table: the key written (index into keys) and the bytes the caller sent.
struct Write {
    size_t keyIndex = 0;
    std::vector<uint8_t> sent;
    bool changed = false;          // the stored value differs from before
};

// Answers one structure call on the table as the SMC would. Returns 0 when the call went through (the
// output's result byte says whether it was accepted) or kSmcCallFailed; `write` is set for an accepted
// write.
int answer(Table& table, const SmcRecord& input, SmcRecord& output, std::optional<Write>* write);

// The file's text with the written key's HEX field replaced by its new value.
std::string rewritten(std::string_view text, const Table& table, size_t keyIndex);

std::string hex(const std::vector<uint8_t>& bytes);

// The backend over a file; none when the file cannot be read, is not valid or holds "!openfail".
std::unique_ptr<SmcBackend> open(const std::string& path);

}  // namespace EmulatedSmc
