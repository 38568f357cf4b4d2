#pragma once

#include "platform/UniqueFd.h"
#include "smc/SmcBackend.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A backend that answers the structure call from a table of keys, the way the SMC does: key at index,
// key information, reading and writing bytes, the "#KEY" count, and the result byte of each refusal.
// A backend built on it says only where its table comes from, how a value is read and how a write is
// carried out.
class KeyTableBackend : public SmcBackend {
public:
    int call(const SmcRecord& input, SmcRecord& output) final;
    bool writesFanMinimum() final;

protected:
    struct TableKey {
        uint32_t name = 0;          // packed four characters
        uint32_t type = 0;          // packed four characters
        uint32_t size = 0;          // the value's size in bytes
        bool writable = false;      // else a write answers "not writable"
        bool writeFails = false;    // a write answers a plain error
        bool callFails = false;     // every call on the key fails below the SMC
        bool countsKeys = false;    // the value is the number of keys in the table (ui32, big-endian)
    };

    static TableKey key(std::string_view name, std::string_view type, uint32_t size);

    // The keys in index order. Called by the backend whenever its table changes.
    void setTable(std::vector<TableKey> keys);
    size_t tableSize() const { return m_keys.size(); }

    // Runs around each call: a backend whose table lives outside the process loads or refreshes it here
    // (and keeps it locked while the call is answered), then lets `answer` run and finishes what a write
    // began. Failing here, it answers kSmcCallFailed without calling `answer`. By default it just answers.
    virtual int around(bool writing, const std::function<int()>& answer);

    // The value of the key at the index, or none when it cannot be read now (the call then fails).
    virtual std::optional<std::vector<uint8_t>> read(size_t index) const = 0;

    // Carries out a write of the key's own size on a writable key. Answers 0 when the call went through
    // and sets `result` when the SMC would refuse the value; any other answer fails the call.
    virtual int write(size_t index, const std::vector<uint8_t>& bytes, uint8_t& result);

    // Whether a write of the key at the index would change its value. By default: the table lets it be
    // written and does not fail it.
    virtual bool changesOnWrite(size_t index) const;

private:
    int dispatch(const SmcRecord& input, SmcRecord& output);
    std::vector<uint8_t> countBytes(uint32_t count) const;

    std::vector<TableKey> m_keys;
};

// A key table made from a folder of files the kernel exports (a driver's, the hardware monitors'). The
// table is made once, when the backend opens; values are read from the files at each call, through the
// folder's descriptor held from then on.
class FolderKeyTable : public KeyTableBackend {
public:
    // The backend with its table loaded from the folder; none when the folder is not there or offers no
    // key.
    static std::unique_ptr<SmcBackend> open(std::unique_ptr<FolderKeyTable> backend, const std::string& folder);

protected:
    // Makes the table from the files of the folder (`folder()`); false when they offer no key.
    virtual bool load() = 0;

    int folder() const { return m_folder.get(); }

    // Puts the entries in the SMC's index order (by name, entries of one name as they came) and makes the
    // table of their keys, in the same order, so an entry's index is its key's.
    template <class Entry, class MakeKey>
    void setTableByName(std::vector<Entry>& entries, MakeKey makeKey)
    {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.name < b.name; });
        std::vector<TableKey> keys;
        keys.reserve(entries.size());
        for (const Entry& e : entries)
            keys.push_back(makeKey(e));
        setTable(std::move(keys));
    }

private:
    UniqueFd m_folder;
};
