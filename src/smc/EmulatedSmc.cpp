#include "smc/EmulatedSmc.h"

#include "platform/FileIO.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "smc/Codec.h"
#include "smc/KeyTableBackend.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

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

// The file opened and locked, checked to still be the file at the path (a writer replaces it by rename
// while we wait for the lock).
UniqueFd openLocked(const std::string& path, int operation)
{
    // Each retry means another writer finished, so this ends.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // Without blocking: a FIFO at the path would otherwise hold the caller until someone writes.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd)
            return {};
        struct stat opened {};
        if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            return {};
        int r;
        do {
            r = flock(fd.get(), operation);
        } while (r != 0 && errno == EINTR);
        if (r != 0)
            return {};
        struct stat held {}, now {};
        if (fstat(fd.get(), &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev
            && held.st_ino == now.st_ino)
            return fd;
    }
    return {};
}

std::optional<std::string> readAll(int fd)
{
    std::string out;
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxFileBytes)
            return std::nullopt;
    }
}

// The log is written by root, in a folder others may write to: a link planted at its path, a hard link to
// another file, a FIFO or a file of someone else's is refused, never followed or appended to.
bool appendLog(const std::string& path, const std::string& line)
{
    UniqueFd fd(::open((path + ".log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       0644));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return false;
    return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// Seconds a file's change time must lie behind the moment it was read before what was read is trusted
// while the file looks the same. File times come from a clock that moves in steps, so a file changed
// again within the same step would keep them: a kernel tick where times have nanoseconds, a second or
// two on file systems that keep whole seconds (a time with no nanoseconds is taken for one of those).
constexpr double kSettledFineSeconds = 0.05;
constexpr double kSettledCoarseSeconds = 3;

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
           && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec
           && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's table answers the calls. Each call reads the file under its lock (shared to read, exclusive
// to write), unless the table last read can be trusted to still be the file's.
class FileBackend : public KeyTableBackend {
public:
    explicit FileBackend(std::string path) : m_path(std::move(path)) {}

protected:
    int around(bool writing, const std::function<int()>& answer) override
    {
        // Reads answer from the table last read while the file is still that one (other processes replace
        // or rewrite it), which spares a locked read and parse of the whole file for every key.
        if (!writing && m_trusted) {
            struct stat now {};
            if (::stat(m_path.c_str(), &now) == 0 && sameFile(now, m_seen))
                return answer();
            m_trusted = false;
        }
        const UniqueFd fd = openLocked(m_path, writing ? LOCK_EX : LOCK_SH);
        if (!fd.valid())
            return kSmcCallFailed;
        return aroundLocked(fd.get(), writing, answer);
    }

    std::optional<std::vector<uint8_t>> read(size_t index) const override { return m_table.keys[index].value; }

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

    int aroundLocked(int fd, bool writing, const std::function<int()>& answer)
    {
        timespec readAt {};
        clock_gettime(CLOCK_REALTIME, &readAt);
        struct stat seen {};
        const bool statted = fstat(fd, &seen) == 0;
        auto text = readAll(fd);
        if (!text)
            return kSmcCallFailed;
        Parsed parsed = parse(*text);
        if (!parsed.table)
            return kSmcCallFailed;
        load(std::move(*parsed.table));
        if (!writing) {
            const int status = answer();
            const double settled = seen.st_ctim.tv_nsec != 0 ? kSettledFineSeconds : kSettledCoarseSeconds;
            if (statted && seconds(readAt) - seconds(seen.st_ctim) > settled) {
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
        if (write->changed) {
            if (!statted
                || !FileIO::writeFileAtomically(m_path, rewritten(*text, m_table, write->keyIndex), seen.st_mode & 07777))
                return kSmcCallFailed;
        }
        const Key& key = m_table.keys[write->keyIndex];
        appendLog(m_path, "W " + key.name + " " + hex(write->sent) + "\n");
        return 0;
    }

    std::string m_path;
    Table m_table;                    // the file's table as last read, with any write answered since
    bool m_trusted = false;           // m_table is still the file's, as long as the file looks like m_seen
    struct stat m_seen {};            // the file it was read from
    std::optional<Pending> m_pending; // the write the current call made
};

}  // namespace

std::unique_ptr<SmcBackend> open(const std::string& path)
{
    std::optional<std::string> text;
    if (const UniqueFd fd = openLocked(path, LOCK_SH))
        text = readAll(fd.get());
    if (!text)
        return nullptr;
    Parsed parsed = parse(*text);
    if (!parsed.table || parsed.table->openFails)
        return nullptr;
    return std::make_unique<FileBackend>(path);
}

}  // namespace EmulatedSmc
