// SMC commands: the key table and single keys, through the SMC access functions.

#include "Probe.h"

#include "platform/Env.h"
#include "platform/FileIO.h"
#include "smc/Codec.h"
#include "smc/EmulatedSmc.h"
#include "smc/Smc.h"

#include <cmath>

namespace {

// Two commands print SMC keys as JSON, and both turn a key into its fields through keyObject. Each
// handler checks its arguments, then calls smc_open, and asks for counts, keys or values only once
// that has succeeded; otherwise openFailure supplies the whole reply. One command walks the
// indices below smc_key_count, the other takes the names from the command line. A key that cannot
// be read stays in the list with fewer or null fields, so one failure does not end the run.
std::string hex(const uint8_t* bytes, uint32_t size)
{
    return EmulatedSmc::hex(std::vector<uint8_t>(bytes, bytes + size));
}

// Why the SMC could not be opened, when an emulated SMC file is named: its first faulty line.
JsonValue openFailure()
{
    JsonValue out = JsonValue::object();
    out.set("open", JsonValue::boolean(false));
    if (auto file = Env::nonEmpty("TIDELARK_SMC_EMULATOR")) {
        auto text = FileIO::readFile(*file, 4 * 1024 * 1024);
        // Stands as the error unless the file can be read, in which case the parse result replaces
        // it.
        std::string reason = "cannot read " + *file;
        if (text) {
            const auto parsed = EmulatedSmc::parse(*text);
            // A file that parses and does not hold !openfail leaves the reason empty. The reply is
            // then just "open": false, because the file does not explain the failure.
            reason = parsed.table ? (parsed.table->openFails ? "the file holds !openfail" : "") : parsed.error;
        }
        if (!reason.empty())
            out.set("error", JsonValue::string(reason));
    }
    return out;
}

JsonValue keyObject(const std::string& key)
{
    JsonValue o = JsonValue::object();
    o.set("key", JsonValue::string(key));
    uint32_t size = 0;
    char type[5] = {};
    if (!smc_key_info(key.c_str(), &size, type)) {
        o.set("found", JsonValue::boolean(false));
        return o;
    }
    o.set("found", JsonValue::boolean(true));
    // The length is given, so a type that ends in a space keeps it and a zero byte does not cut it
    // short.
    o.set("type", JsonValue::string(std::string(type, 4)));
    o.set("size", JsonValue::integer(size));
    uint8_t bytes[32] = {};
    // The size comes from the SMC and the buffer holds 32 bytes, so the range must be tested
    // before the read. A size of 0, a size over 32 or a failed read gives null bytes and no
    // "value" field.
    if (size >= 1 && size <= 32 && smc_read_bytes(key.c_str(), size, bytes)) {
        o.set("bytes", JsonValue::string(hex(bytes, size)));
        auto value = Codec::decode(std::string(type, 4), std::vector<uint8_t>(bytes, bytes + size));
        // JSON has no NaN or infinity, so those become null like a value that cannot be decoded. A
        // whole value goes out as an integer: 1200.0 prints as 1200, while 1200.5 stays a number.
        if (!value || !std::isfinite(*value))
            o.set("value", JsonValue::null());
        else if (*value == std::trunc(*value) && std::fabs(*value) < 1e15)
            o.set("value", JsonValue::integer(static_cast<int64_t>(*value)));
        else
            o.set("value", JsonValue::number(*value));
    } else {
        o.set("bytes", JsonValue::null());
    }
    return o;
}

const Probe::Registrar keys({
    "smc-keys",
    "smc-keys",
    "every SMC key by index: index, key, type, size and value bytes (hex)",
    [](const Probe::Args& args) {
        if (!args.empty())
            return Probe::usageError("smc-keys", "no arguments expected");
        if (!smc_open())
            return Probe::print(openFailure());
        JsonValue out = JsonValue::object();
        out.set("open", JsonValue::boolean(true));
        const uint32_t count = smc_key_count();
        out.set("count", JsonValue::integer(count));
        JsonValue list = JsonValue::array();
        for (uint32_t i = 0; i < count; ++i) {
            char key[5] = {};
            JsonValue entry = JsonValue::object();
            entry.set("index", JsonValue::integer(i));
            // A failed index still gets an entry, which keeps the list as long as "count" and each
            // entry at its own index.
            if (!smc_key_at(i, key)) {
                entry.set("key", JsonValue::null());
                list.push(std::move(entry));
                continue;
            }
            JsonValue k = keyObject(key);
            entry.set("key", JsonValue::string(key));
            // "found" and "value" are not carried over. A key whose info could not be read has
            // none of these fields, so its entry holds the index and the key alone.
            for (const char* field : {"type", "size", "bytes"})
                if (const JsonValue* v = k.get(field))
                    entry.set(field, *v);
            list.push(std::move(entry));
        }
        out.set("keys", std::move(list));
        return Probe::print(out);
    },
});

const Probe::Registrar read({
    "smc-read",
    "smc-read KEY...",
    "SMC keys read: found, type, size, value bytes (hex) and the value for fan-speed types",
    [](const Probe::Args& args) {
        if (args.empty())
            return Probe::usageError("smc-read KEY...", "name at least one key");
        // All names are checked before the SMC is opened, so one bad name stops the command before
        // anything is read.
        for (const std::string& k : args)
            if (k.empty() || k.size() > 4)
                return Probe::usageError("smc-read KEY...", "a key has one to four characters: \"" + k + "\"");
        if (!smc_open())
            return Probe::print(openFailure());
        JsonValue out = JsonValue::object();
        out.set("open", JsonValue::boolean(true));
        JsonValue list = JsonValue::array();
        // The list follows the order of the arguments, and a key named twice is read and listed
        // twice.
        for (const std::string& k : args)
            list.push(keyObject(k));
        out.set("keys", std::move(list));
        return Probe::print(out);
    },
});

}  // namespace
