#pragma once

#include <cstddef>
#include <cstdint>

// The SMC access functions: one process-wide connection and eight plain calls. They move bytes only;
// what a value means is decided by their callers. No lock: each program keeps every call on one serial
// context.

// The 80-byte parameter record of the structure call, input and output alike. Integers are in the
// machine's byte order; `key` and `dataType` hold four characters packed first-in-high-byte.
struct SmcRecord {
    uint32_t key;
    uint8_t version[6];
    uint8_t padding1[2];
    uint8_t powerLimit[16];
    uint32_t dataSize;
    uint32_t dataType;
    uint8_t dataAttributes;
    uint8_t padding2[3];
    uint8_t result;
    uint8_t status;
    uint8_t command;
    uint8_t padding3;
    uint32_t index;
    uint8_t bytes[32];
};

static_assert(sizeof(SmcRecord) == 80);
static_assert(offsetof(SmcRecord, key) == 0);
static_assert(offsetof(SmcRecord, version) == 4);
static_assert(offsetof(SmcRecord, powerLimit) == 12);
static_assert(offsetof(SmcRecord, dataSize) == 28);
static_assert(offsetof(SmcRecord, dataType) == 32);
static_assert(offsetof(SmcRecord, dataAttributes) == 36);
static_assert(offsetof(SmcRecord, result) == 40);
static_assert(offsetof(SmcRecord, status) == 41);
static_assert(offsetof(SmcRecord, command) == 42);
static_assert(offsetof(SmcRecord, index) == 44);
static_assert(offsetof(SmcRecord, bytes) == 48);

// Commands of the structure call.
enum : uint8_t {
    kSmcReadBytes = 5,
    kSmcWriteBytes = 6,
    kSmcKeyAtIndex = 8,
    kSmcKeyInfo = 9,
};

// Result bytes the SMC answers with.
enum : uint8_t {
    kSmcSuccess = 0,
    kSmcError = 0x01,
    kSmcKeyNotFound = 0x84,
    kSmcKeyNotWritable = 0x86,
    kSmcKeySizeMismatch = 0x87,
    kSmcBadArgument = 0x89,
};

// Four characters packed with the first in the most significant byte; characters from the first NUL on
// count as zero.
uint32_t smc_pack(const char* text);
// The four characters of a packed value, most significant first, and a NUL.
void smc_unpack(uint32_t value, char out[5]);

bool smc_open();
void smc_close();
bool smc_call(const SmcRecord& input, SmcRecord& output);
bool smc_key_info(const char* key, uint32_t* size, char* type);
bool smc_read_bytes(const char* key, uint32_t length, uint8_t* destination);
bool smc_write_bytes(const char* key, uint32_t length, const uint8_t* source);
uint32_t smc_key_count();
bool smc_key_at(uint32_t index, char* key);

// Beside the eight calls: whether the connection's backend would carry out a write of some fan's minimum
// speed ("F<i>Mn"). False when no connection can be opened, and on a machine whose fans can only be read
// (the kernel's hardware monitors). Opens the connection when none is open.
bool smc_fans_writable();
