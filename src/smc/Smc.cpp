/*
 * Keeps one process-wide connection to a backend and turns each key operation into a zeroed
 * request record sent through `smc_call`. That function opens the connection on demand, so callers
 * need not call `smc_open` first, and after `smc_close` the next call asks the factory for a new
 * backend. The handle and the backend are set and cleared together.
 */
#include "smc/Smc.h"

#include "smc/SmcBackend.h"

#include <cstring>

namespace {

// The connection handle: 0 while none is open. The backend belongs to it.
uint32_t g_connection = 0;
std::unique_ptr<SmcBackend> g_backend;

bool lengthAllowed(uint32_t length) { return length >= 1 && length <= 32; }

// An input record from all-zero bytes.
SmcRecord request(const char* key, uint8_t command, uint32_t dataSize = 0)
{
    SmcRecord in {};
    in.key = key ? smc_pack(key) : 0;
    in.command = command;
    in.dataSize = dataSize;
    return in;
}

}  // namespace

uint32_t smc_pack(const char* text)
{
    // Stops looking at the text after the first NUL, so a short name is not read past its end:
    // "F0" gives 0x46300000. The cast to an unsigned byte keeps characters above 0x7f from
    // spilling into the higher bytes.
    uint32_t value = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        if (!ended && text[i] == '\0')
            ended = true;
        const uint8_t c = ended ? 0 : static_cast<uint8_t>(text[i]);
        value |= static_cast<uint32_t>(c) << (24 - 8 * i);
    }
    return value;
}

void smc_unpack(uint32_t value, char out[5])
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    out[4] = '\0';
}

bool smc_open()
{
    if (g_connection != 0)
        return true;
    // A failed attempt changes no state, so the next call tries again.
    std::unique_ptr<SmcBackend> backend = SmcBackends::factory()();
    if (!backend)
        return false;
    g_backend = std::move(backend);
    g_connection = 1;
    return true;
}

void smc_close()
{
    if (g_connection == 0)
        return;
    g_backend.reset();
    g_connection = 0;
}

bool smc_call(const SmcRecord& input, SmcRecord& output)
{
    if (!smc_open())
        return false;
    // Both must hold: the call went through, and the SMC accepted the command.
    return g_backend->call(input, output) == 0 && output.result == kSmcSuccess;
}

bool smc_key_info(const char* key, uint32_t* size, char* type)
{
    const SmcRecord in = request(key, kSmcKeyInfo);
    SmcRecord out {};
    if (!smc_call(in, out))
        return false;
    if (size)
        *size = out.dataSize;
    // `type`, when given, needs room for five characters, as the NUL is written too.
    if (type)
        smc_unpack(out.dataType, type);
    return true;
}

bool smc_read_bytes(const char* key, uint32_t length, uint8_t* destination)
{
    if (!lengthAllowed(length))
        return false;
    const SmcRecord in = request(key, kSmcReadBytes, length);
    SmcRecord out {};
    if (!smc_call(in, out))
        return false;
    std::memcpy(destination, out.bytes, length);
    return true;
}

bool smc_write_bytes(const char* key, uint32_t length, const uint8_t* source)
{
    if (!lengthAllowed(length))
        return false;
    SmcRecord in = request(key, kSmcWriteBytes, length);
    SmcRecord out {};
    std::memcpy(in.bytes, source, length);
    return smc_call(in, out);
}

uint32_t smc_key_count()
{
    uint32_t size = 0;
    // Zero stands for any failure as well as for an empty table. Bytes 00 00 01 2C give 300.
    if (!smc_key_info("#KEY", &size, nullptr) || size != 4)
        return 0;
    uint8_t bytes[4] = {};
    if (!smc_read_bytes("#KEY", 4, bytes))
        return 0;
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16
         | static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

bool smc_key_at(uint32_t index, char* key)
{
    SmcRecord in = request(nullptr, kSmcKeyAtIndex);
    SmcRecord out {};
    in.index = index;
    if (!smc_call(in, out))
        return false;
    smc_unpack(out.key, key);
    return true;
}

// A successful open guarantees a backend, so the order of the two tests matters.
bool smc_fans_writable() { return smc_open() && g_backend->writesFanMinimum(); }
