#include "smc/EmulatedSmc.h"

#include "platform/FileIO.h"
#include "platform/SharedFile.h"
#include "platform/Text.h"
#include "smc/Codec.h"
#include "smc/KeyTableBackend.h"

#include <cmath>
#include <cstring>

namespace EmulatedSmc {

namespace {

constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

struct Field {
    std::string_view text;
    size_t start;
};

std::vector<Field> fields(std::string_view line, size_t lineStart)
{
    std::vector<Field> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back({line.substr(start, i - start), lineStart + start});
    }
    return out;
}

bool printableKeyText(std::string_view text)
{
    if (text.size() != 4)
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

// A whole decimal integer within the bounds, or nothing.
std::optional<long> wholeNumber(std::string_view text, long low, long high)
{
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::string lineError(size_t number, const std::string& message)
{
    return "line " + std::to_string(number) + ": " + message;
}

bool applyFlag(std::string_view flag, Key& key)
{
    if (flag == "ro")
        key.readOnly = true;
    else if (flag == "wfail")
        key.writeFails = true;
    else if (flag == "kfail")
        key.callFails = true;
    else if (flag.substr(0, 7) == "offset=") {
        auto n = wholeNumber(flag.substr(7), -100000, 100000);
        if (!n)
            return false;
        key.offset = static_cast<double>(*n);
    } else
        return false;
    return true;
}

const Key* findKey(const Table& table, uint32_t packed, size_t* index)
{
    for (size_t i = 0; i < table.keys.size(); ++i) {
        if (smc_pack(table.keys[i].name.c_str()) == packed) {
            if (index)
                *index = i;
            return &table.keys[i];
        }
    }
    return nullptr;
}

// The stored bytes of a write: the sent speed moved by the key's offset when it is a fan speed.
std::vector<uint8_t> storedValue(const Key& key, const std::vector<uint8_t>& sent)
{
    if (key.offset == 0)
        return sent;
    auto rpm = Codec::decode(key.type, sent);
    if (!rpm)
        return sent;
    auto moved = Codec::encode(key.type, *rpm + key.offset);
    if (!moved || moved->size() != sent.size())
        return sent;
    return *moved;
}

}  // namespace

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

Parsed parse(std::string_view text)
{
    Parsed parsed;
    Table table;
    size_t lineStart = 0;
    size_t number = 0;
    while (lineStart <= text.size()) {
        size_t end = text.find('\n', lineStart);
        if (end == std::string_view::npos)
            end = text.size();
        ++number;
        std::string_view line = text.substr(lineStart, end - lineStart);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::vector<Field> f = fields(line, lineStart);
        const size_t next = end + 1;
        // Blank, or a comment: "#" followed by a space (so "#KEY" is a key line).
        if (f.empty() || f[0].text == "#") {
            lineStart = next;
            continue;
        }
        if (f.size() == 1 && f[0].text == "!openfail") {
            table.openFails = true;
            lineStart = next;
            continue;
        }
        if (f.size() < 4) {
            parsed.error = lineError(number, "expected KEY TYPE SIZE HEX [FLAGS]");
            return parsed;
        }
        Key key;
        if (!printableKeyText(f[0].text)) {
            parsed.error = lineError(number, "the key must be four printable characters");
            return parsed;
        }
        key.name = std::string(f[0].text);
        if (!printableKeyText(f[1].text)) {
            parsed.error = lineError(number, "the type must be four characters, spaces written as _");
            return parsed;
        }
        key.type = std::string(f[1].text);
        for (char& c : key.type)
            if (c == '_')
                c = ' ';
        auto size = wholeNumber(f[2].text, 1, 32);
        if (!size || f[2].text[0] == '+' || f[2].text[0] == '-') {
            parsed.error = lineError(number, "the size must be a whole number from 1 to 32");
            return parsed;
        }
        if (f[3].text.size() != static_cast<size_t>(*size) * 2) {
            parsed.error = lineError(number, "the value must be SIZE bytes written as hexadecimal digits");
            return parsed;
        }
        for (size_t i = 0; i < f[3].text.size(); i += 2) {
            const int hi = Text::hexDigit(f[3].text[i]);
            const int lo = Text::hexDigit(f[3].text[i + 1]);
            if (hi < 0 || lo < 0) {
                parsed.error = lineError(number, "the value must be SIZE bytes written as hexadecimal digits");
                return parsed;
            }
            key.value.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        key.hexStart = f[3].start;
        for (size_t i = 4; i < f.size(); ++i) {
            std::string_view flags = f[i].text;
            size_t pos = 0;
            while (pos <= flags.size()) {
                size_t comma = flags.find(',', pos);
                if (comma == std::string_view::npos)
                    comma = flags.size();
                const std::string_view flag = flags.substr(pos, comma - pos);
                if (!flag.empty() && !applyFlag(flag, key)) {
                    parsed.error = lineError(number, "unknown flag \"" + std::string(flag) + "\"");
                    return parsed;
                }
                pos = comma + 1;
            }
        }
        if (findKey(table, smc_pack(key.name.c_str()), nullptr)) {
            parsed.error = lineError(number, "the key " + key.name + " appears twice");
            return parsed;
        }
        table.keys.push_back(std::move(key));
        lineStart = next;
    }
    parsed.table = std::move(table);
    return parsed;
}

namespace {

// The file's text with the written key's HEX field replaced by its new value.
std::string rewritten(std::string_view text, const Table& table, size_t keyIndex)
{
    const Key& key = table.keys[keyIndex];
    std::string out(text);
    const std::string digits = hex(key.value);
    out.replace(key.hexStart, digits.size(), digits);
    return out;
}

std::optional<std::string> readAll(int fd)
{
    return FileIO::readAll(fd, kMaxFileBytes);
}

// How long root waits for the writers' turn on a file another user owns (who could hold it for ever);
// a call that does not get it fails.
constexpr double kWriteLockWait = 0.5;

// Seconds a file's change time must lie behind the moment it was read before what was read is trusted
// while the file looks the same. File times come from a clock that moves in steps, so a file changed
// again within the same step would keep them: a kernel tick where times have nanoseconds, a second or
// two on file systems that keep whole seconds (a time with no nanoseconds is taken for one of those).
constexpr double kSettledFineSeconds = 0.05;
constexpr double kSettledCoarseSeconds = 3;

// The file's table answers the calls. Each call reads the file (a write in the writers' turn), unless
// the table last read can be trusted to still be the file's.
class FileBackend : public KeyTableBackend {
public:
    explicit FileBackend(std::string path) : m_path(std::move(path)) {}

protected:
    int around(bool writing, const std::function<int()>& answer) override
    {
        // Reads answer from the table last read while the file is still that one (other processes replace
        // or rewrite it), which spares a locked read and parse of the whole file for every key.
        if (!writing && m_trusted) {
            if (SharedFile::stampOf(m_path) == m_seen)
                return answer();
            m_trusted = false;
        }
        // A writer reads the file only once it has its turn, so no other write comes in between.
        std::optional<UniqueFd> turn;
        if (writing && !(turn = SharedFile::lockForWriting(m_path, kWriteLockWait)))
            return kSmcCallFailed;
        const auto opened = SharedFile::openToRead(m_path);
        if (!opened)
            return kSmcCallFailed;
        return aroundLocked(*opened, writing, answer);
    }

    std::optional<std::vector<uint8_t>> read(size_t index) const override { return m_table.keys[index].value; }

    bool changesOnWrite(size_t index) const override
    {
        return KeyTableBackend::changesOnWrite(index) && !m_table.keys[index].readOnly;
    }

    int write(size_t index, const std::vector<uint8_t>& sent, uint8_t&) override
    {
        Pending w;
        w.keyIndex = index;
        w.sent = sent;
        Key& key = m_table.keys[index];
        // A read-only key takes the write and keeps its value.
        if (!key.readOnly) {
            std::vector<uint8_t> stored = storedValue(key, w.sent);
            w.changed = stored != key.value;
            key.value = std::move(stored);
        }
        m_pending = std::move(w);
        return 0;
    }

private:
    // A write the table took, still to be put into the file and its log.
    struct Pending {
        size_t keyIndex = 0;
        std::vector<uint8_t> sent;
        bool changed = false;  // the stored value differs from before
    };

    void load(Table table)
    {
        std::vector<TableKey> keys;
        keys.reserve(table.keys.size());
        for (const Key& k : table.keys) {
            TableKey t = key(k.name, k.type, static_cast<uint32_t>(k.value.size()));
            t.writable = true;
            t.writeFails = k.writeFails;
            t.callFails = k.callFails;
            keys.push_back(t);
        }
        m_table = std::move(table);
        setTable(std::move(keys));
    }

    int aroundLocked(const SharedFile::Opened& opened, bool writing, const std::function<int()>& answer)
    {
        const double readAt = SharedFile::wallClockNow();
        const SharedFile::Stamp& seen = opened.stamp;
        auto text = readAll(opened.fd.get());
        if (!text)
            return kSmcCallFailed;
        Parsed parsed = parse(*text);
        if (!parsed.table)
            return kSmcCallFailed;
        load(std::move(*parsed.table));
        if (!writing) {
            const int status = answer();
            const double settled = seen.fineTimes() ? kSettledFineSeconds : kSettledCoarseSeconds;
            if (readAt - seen.changedSeconds() > settled) {
                m_trusted = true;
                m_seen = seen;
            }
            return status;
        }
        // The table now holds the write, not the file's text, until the file is read again.
        m_trusted = false;
        m_pending.reset();
        const int status = answer();
        std::optional<Pending> write = std::move(m_pending);
        m_pending.reset();
        if (status != 0 || !write)
            return status;
        if (write->changed
            && !FileIO::writeFileAtomically(m_path, rewritten(*text, m_table, write->keyIndex), seen.mode & 07777))
            return kSmcCallFailed;
        const Key& key = m_table.keys[write->keyIndex];
        SharedFile::appendToOwnLog(m_path + ".log", "W " + key.name + " " + hex(write->sent) + "\n");
        return 0;
    }

    std::string m_path;
    Table m_table;                    // the file's table as last read, with any write answered since
    bool m_trusted = false;           // m_table is still the file's, as long as the file looks like m_seen
    std::optional<SharedFile::Stamp> m_seen;  // the file it was read from
    std::optional<Pending> m_pending; // the write the current call made
};

}  // namespace

std::unique_ptr<SmcBackend> open(const std::string& path)
{
    std::optional<std::string> text;
    if (const auto opened = SharedFile::openToRead(path))
        text = readAll(opened->fd.get());
    if (!text)
        return nullptr;
    Parsed parsed = parse(*text);
    if (!parsed.table || parsed.table->openFails)
        return nullptr;
    return std::make_unique<FileBackend>(path);
}

}  // namespace EmulatedSmc
