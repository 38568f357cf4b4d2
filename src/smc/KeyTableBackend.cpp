/*
 * Answers SMC structure calls from an in-memory list of keys. A call goes through `around`, where
 * a subclass can prepare its table, then to `dispatch`, which finds the key and answers from the
 * table or through the subclass's `read` and `write`. A refusal goes into the output's result byte
 * with a return of 0, while a nonzero return means the call itself failed. The index handed to a
 * subclass is the key's position in the table.
 */
#include "smc/KeyTableBackend.h"

#include "platform/AttributeFile.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const uint32_t kCountKey = smc_pack("#KEY");

// Needs at least four bytes; its one caller checks the size first.
uint32_t bigEndian(const std::vector<uint8_t>& v)
{
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 | static_cast<uint32_t>(v[2]) << 8 | v[3];
}

}  // namespace

KeyTableBackend::TableKey KeyTableBackend::key(std::string_view name, std::string_view type, uint32_t size)
{
    TableKey k;
    // Copied into a string because `smc_pack` needs a NUL to stop at when a name is short, and a
    // view may have none.
    k.name = smc_pack(std::string(name).c_str());
    k.type = smc_pack(std::string(type).c_str());
    k.size = size;
    return k;
}

void KeyTableBackend::setTable(std::vector<TableKey> keys) { m_keys = std::move(keys); }

int KeyTableBackend::call(const SmcRecord& input, SmcRecord& output)
{
    return around(input.command == kSmcWriteBytes, [&] { return dispatch(input, output); });
}

int KeyTableBackend::around(bool, const std::function<int()>& answer) { return answer(); }

bool KeyTableBackend::changesOnWrite(size_t index) const
{
    const TableKey& k = m_keys[index];
    return k.writable && !k.writeFails && !k.callFails;
}

bool KeyTableBackend::writesFanMinimum()
{
    // Stays false when `around` fails without running the search. "F0Mn" matches and "FNum" does
    // not; the search stops at the first key that would change.
    bool writable = false;
    // Asked of the table as it is now: a backend reading a file refreshes it first.
    around(false, [&] {
        for (size_t i = 0; i < m_keys.size() && !writable; ++i) {
            char name[5];
            smc_unpack(m_keys[i].name, name);
            const bool fanMinimum = name[0] == 'F' && name[1] >= '0' && name[1] <= '9' && name[2] == 'M' && name[3] == 'n';
            writable = fanMinimum && changesOnWrite(i);
        }
        return 0;
    });
    return writable;
}

int KeyTableBackend::write(size_t, const std::vector<uint8_t>&, uint8_t& result)
{
    result = kSmcKeyNotWritable;
    return 0;
}

std::vector<uint8_t> KeyTableBackend::countBytes(uint32_t count) const
{
    return {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

int KeyTableBackend::dispatch(const SmcRecord& input, SmcRecord& output)
{
    // Zeroing also sets the result byte to success, so the branches below touch it only to refuse.
    output = SmcRecord {};
    if (input.command == kSmcKeyAtIndex) {
        if (input.index >= m_keys.size())
            output.result = kSmcKeyNotFound;
        else
            output.key = m_keys[input.index].name;
        return 0;
    }
    if (input.command != kSmcKeyInfo && input.command != kSmcReadBytes && input.command != kSmcWriteBytes) {
        output.result = kSmcBadArgument;
        return 0;
    }
    const auto at = std::find_if(m_keys.begin(), m_keys.end(), [&](const TableKey& k) { return k.name == input.key; });
    // Equals the table size when the key is missing. The synthesised count never passes that index
    // on: it counts keys, so `read` is skipped, and it is not writable, so `write` is not reached.
    const size_t index = static_cast<size_t>(at - m_keys.begin());
    const TableKey* found = at != m_keys.end() ? &*at : nullptr;
    // A table without its own count still answers one, read only and outside the index.
    TableKey synthesisedCount;
    if (!found && input.key == kCountKey) {
        synthesisedCount = key("#KEY", "ui32", 4);
        synthesisedCount.countsKeys = true;
        found = &synthesisedCount;
    }
    if (!found) {
        output.result = kSmcKeyNotFound;
        return 0;
    }
    if (found->callFails)
        return kSmcCallFailed;
    output.key = input.key;
    switch (input.command) {
    case kSmcKeyInfo:
        output.dataSize = found->size;
        output.dataType = found->type;
        return 0;
    case kSmcReadBytes: {
        if (input.dataSize < 1 || input.dataSize > 32) {
            output.result = kSmcBadArgument;
            return 0;
        }
        // With 40 keys in the table, a stored count of 256 is answered as 40, and a stored 12
        // stays 12.
        std::optional<std::vector<uint8_t>> value =
            found->countsKeys ? countBytes(static_cast<uint32_t>(m_keys.size())) : read(index);
        if (!value)
            return kSmcCallFailed;
        // A count kept in the table is used up to the keys it holds: callers walk every index below it.
        if (input.key == kCountKey && !found->countsKeys && value->size() == 4)
            value = countBytes(static_cast<uint32_t>(std::min<size_t>(bigEndian(*value), m_keys.size())));
        // The requested size may differ from the value's: 2 bytes of a 4-byte value are its first
        // two, and a request for 8 leaves the last four zero.
        std::memcpy(output.bytes, value->data(), std::min<size_t>(input.dataSize, value->size()));
        return 0;
    }
    default:
        break;
    }
    // A write.
    if (!found->writable) {
        output.result = kSmcKeyNotWritable;
        return 0;
    }
    if (input.dataSize != found->size) {
        output.result = kSmcKeySizeMismatch;
        return 0;
    }
    if (found->writeFails) {
        output.result = kSmcError;
        return 0;
    }
    uint8_t result = kSmcSuccess;
    const int status = write(index, std::vector<uint8_t>(input.bytes, input.bytes + input.dataSize), result);
    output.result = result;
    return status;
}

std::unique_ptr<SmcBackend> FolderKeyTable::open(std::unique_ptr<FolderKeyTable> backend, const std::string& folder)
{
    // Opened before `load`, which reaches the files through this descriptor.
    backend->m_folder = AttributeFile::openFolder(folder);
    if (!backend->m_folder || !backend->load())
        return nullptr;
    return backend;
}
