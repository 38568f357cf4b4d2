/*
 * Drives KeyTableBackend::call() with hand-built records and checks the returned status, the SMC's
 * result byte and the data sent back. MemoryTable supplies the storage below it: its constructor
 * hands the keys to the base, which then reaches values through read() and write() by index.
 * record() builds the requests and sample() the five rows the first two tests share. Status and
 * result byte are separate answers, so a refused request still returns status 0.
 */
#include "smc/KeyTableBackend.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A table held in memory; values by key name, a write stored as sent.
class MemoryTable : public KeyTableBackend {
public:
    struct Row {
        TableKey key;
        std::optional<std::vector<uint8_t>> value;  // none: cannot be read now
    };

    // Keys are handed over in row order, so the index the base later passes to read() or write()
    // also picks the right entry of m_rows. Sorting or dropping keys here would pair keys with
    // other rows' values.
    explicit MemoryTable(std::vector<Row> rows) : m_rows(std::move(rows))
    {
        std::vector<TableKey> keys;
        for (const Row& r : m_rows)
            keys.push_back(r.key);
        setTable(std::move(keys));
    }

    static Row row(const char* name, const char* type, std::optional<std::vector<uint8_t>> value, bool writable = false)
    {
        // The key's size comes from its value, or is 2 when there is none. Braces evaluate left to
        // right, so the size is taken before the value is moved away.
        Row r {key(name, type, value ? static_cast<uint32_t>(value->size()) : 2), std::move(value)};
        r.key.writable = writable;
        return r;
    }

    int writes = 0;
    uint8_t refuseWith = kSmcSuccess;

protected:
    std::optional<std::vector<uint8_t>> read(size_t index) const override { return m_rows[index].value; }

    // The return value is the status of the call and stays 0 even for a refusal, which travels in
    // result. A refused write is counted too but leaves the row as it was.
    int write(size_t index, const std::vector<uint8_t>& bytes, uint8_t& result) override
    {
        ++writes;
        result = refuseWith;
        if (refuseWith == kSmcSuccess)
            m_rows[index].value = bytes;
        return 0;
    }

private:
    std::vector<Row> m_rows;
};

SmcRecord record(uint8_t command, const char* key, uint32_t dataSize = 0, uint32_t index = 0)
{
    // Zeroed first, so fields a test does not set, the data bytes among them, go out as zeros.
    // Lookups by index pass no key and send 0.
    SmcRecord r {};
    r.command = command;
    r.key = key ? smc_pack(key) : 0;
    r.dataSize = dataSize;
    r.index = index;
    return r;
}

// Five rows, so 4 is the last valid index and 5 the first one past the end. Reordering them
// changes what the index lookups in the tests expect.
std::vector<MemoryTable::Row> sample()
{
    auto fails = MemoryTable::row("KFAL", "fpe2", std::vector<uint8_t> {1, 2}, true);
    fails.key.callFails = true;
    auto refuses = MemoryTable::row("WFAL", "fpe2", std::vector<uint8_t> {1, 2}, true);
    refuses.key.writeFails = true;
    return {MemoryTable::row("F0Mn", "fpe2", std::vector<uint8_t> {0x1c, 0x20}, true),
            MemoryTable::row("F0Ac", "fpe2", std::vector<uint8_t> {0x1c, 0x2c}),
            MemoryTable::row("GONE", "sp78", std::nullopt), fails, refuses};
}

}  // namespace

TEST(KeyTableBackend, AnswersEachCommandWithTheSmcsResultBytes)
{
    struct Case {
        const char* what;
        SmcRecord input;
        // What call() returns. When it is not 0 the result byte is not compared, so the value in
        // the next column is only a filler.
        int status;
        uint8_t result;
        int writes;  // how many writes reached the backend
    };
    // Refusals are expected before the backend is touched: only the plain "write" case counts a
    // write, and even the key flagged writeFails never reaches write(). "#KEY" is not in the
    // sample table, yet writing it gives "not writable" instead of "not found".
    const Case cases[] = {
        {"index in range", record(kSmcKeyAtIndex, nullptr, 0, 4), 0, kSmcSuccess, 0},
        {"index past the table", record(kSmcKeyAtIndex, nullptr, 0, 5), 0, kSmcKeyNotFound, 0},
        {"info", record(kSmcKeyInfo, "F0Ac"), 0, kSmcSuccess, 0},
        {"info of an unknown key", record(kSmcKeyInfo, "ZZZZ"), 0, kSmcKeyNotFound, 0},
        {"read", record(kSmcReadBytes, "F0Ac", 2), 0, kSmcSuccess, 0},
        {"read of no bytes", record(kSmcReadBytes, "F0Ac", 0), 0, kSmcBadArgument, 0},
        {"read of 33 bytes", record(kSmcReadBytes, "F0Ac", 33), 0, kSmcBadArgument, 0},
        {"read that fails below", record(kSmcReadBytes, "GONE", 2), kSmcCallFailed, kSmcSuccess, 0},
        {"a failing key", record(kSmcKeyInfo, "KFAL"), kSmcCallFailed, kSmcSuccess, 0},
        {"write", record(kSmcWriteBytes, "F0Mn", 2), 0, kSmcSuccess, 1},
        {"write of another size", record(kSmcWriteBytes, "F0Mn", 4), 0, kSmcKeySizeMismatch, 0},
        {"write of a read-only key", record(kSmcWriteBytes, "F0Ac", 2), 0, kSmcKeyNotWritable, 0},
        {"write of the count", record(kSmcWriteBytes, "#KEY", 4), 0, kSmcKeyNotWritable, 0},
        {"write the key refuses", record(kSmcWriteBytes, "WFAL", 2), 0, kSmcError, 0},
        {"write of an unknown key", record(kSmcWriteBytes, "ZZZZ", 2), 0, kSmcKeyNotFound, 0},
        {"unknown command", record(7, "F0Ac", 2), 0, kSmcBadArgument, 0},
    };
    for (const Case& c : cases) {
        // A new table for each case, so the write counter starts at 0 and no case sees a value
        // stored by an earlier one.
        MemoryTable table(sample());
        SmcRecord out {};
        // Preset so that a call with status 0 has to store its result byte and cannot pass by
        // leaving the field alone.
        out.result = 0xee;
        EXPECT_EQ(table.call(c.input, out), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(out.result, c.result) << c.what;
        }
        EXPECT_EQ(table.writes, c.writes) << c.what;
    }
}

TEST(KeyTableBackend, ReadsWritesAndNamesKeys)
{
    MemoryTable table(sample());
    SmcRecord out {};
    ASSERT_EQ(table.call(record(kSmcKeyAtIndex, nullptr, 0, 1), out), 0);
    EXPECT_EQ(out.key, smc_pack("F0Ac"));

    // This key has no readable value, yet its info is answered: size and type come from the key
    // itself, with the size of 2 that row() falls back to.
    ASSERT_EQ(table.call(record(kSmcKeyInfo, "GONE"), out), 0);
    EXPECT_EQ(out.dataSize, 2u);
    EXPECT_EQ(out.dataType, smc_pack("sp78"));

    SmcRecord write = record(kSmcWriteBytes, "F0Mn", 2);
    write.bytes[0] = 0x2e;
    write.bytes[1] = 0xe0;
    ASSERT_EQ(table.call(write, out), 0);
    // A read may ask for more than the key holds: 32 bytes are requested of a 2-byte key and the
    // rest comes back as zeros. A write must match the size exactly.
    ASSERT_EQ(table.call(record(kSmcReadBytes, "F0Mn", 32), out), 0);
    EXPECT_EQ(out.bytes[0], 0x2e);
    EXPECT_EQ(out.bytes[1], 0xe0);
    EXPECT_EQ(out.bytes[2], 0);  // only the key's own bytes

    // The backend's own refusal of a value is the answer.
    table.refuseWith = kSmcBadArgument;
    // The same write that succeeded above. Status 0 shows the call got through, and the refusal is
    // found only in the result byte.
    ASSERT_EQ(table.call(write, out), 0);
    EXPECT_EQ(out.result, kSmcBadArgument);
}

// "#KEY" never lets a caller walk past the table: answered when the table has none, and a stored count is
// used up to the keys the table holds.
TEST(KeyTableBackend, TheCountStaysWithinTheTable)
{
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> stored;  // none: no "#KEY" in the table
        bool countsKeys;
        uint32_t expected;
        bool atAnIndex;
    };
    // Without "#KEY" the table has one row and the answer is 1. With it there are two rows: a
    // counting key answers 2 despite its stored zeros, a stored 1 is kept, and a stored 0xffffffff
    // is cut to 2.
    const Case cases[] = {
        {"none in the table", std::nullopt, false, 1, false},
        {"a count kept by the table", std::vector<uint8_t> {0, 0, 0, 0}, true, 2, true},
        {"a stored count within", std::vector<uint8_t> {0, 0, 0, 1}, false, 1, true},
        {"a stored count beyond", std::vector<uint8_t> {0xff, 0xff, 0xff, 0xff}, false, 2, true},
    };
    for (const Case& c : cases) {
        std::vector<MemoryTable::Row> rows = {MemoryTable::row("F0Ac", "fpe2", std::vector<uint8_t> {1, 2})};
        if (c.stored || c.countsKeys) {
            // Placed in front so that index 0 names "#KEY" when the table has it and "F0Ac"
            // otherwise. The flag has to be set before the table is built, since the constructor
            // copies the keys.
            rows.insert(rows.begin(), MemoryTable::row("#KEY", "ui32", c.stored));
            rows.front().key.countsKeys = c.countsKeys;
        }
        MemoryTable table(std::move(rows));
        SmcRecord out {};
        ASSERT_EQ(table.call(record(kSmcReadBytes, "#KEY", 4), out), 0) << c.what;
        // The count is big-endian: bytes 0, 0, 0, 2 make 2. The casts come before the shifts
        // because a byte of 0x80 or more, promoted to int, would not fit after a shift by 24.
        const uint32_t count = static_cast<uint32_t>(out.bytes[0]) << 24 | static_cast<uint32_t>(out.bytes[1]) << 16
                               | static_cast<uint32_t>(out.bytes[2]) << 8 | out.bytes[3];
        EXPECT_EQ(count, c.expected) << c.what;
        ASSERT_EQ(table.call(record(kSmcKeyAtIndex, nullptr, 0, 0), out), 0);
        EXPECT_EQ(out.key == smc_pack("#KEY"), c.atAnIndex) << c.what;
    }
}
