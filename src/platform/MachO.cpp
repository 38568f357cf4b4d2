/*
 * Extracts the team identifier by following nested offsets: an optional fat header leads to a
 * slice, its load commands to the signature, and the signature's index to the CodeDirectory
 * holding the text. All parsing goes through a ByteSource, so memory and files share one path, and
 * a fat slice gets a wrapped source in which its own start is offset 0. Ranges are checked before
 * they are used, and the first failure ends the search. The signature is not verified
 * cryptographically: the result is what the file states about itself.
 */
#include "platform/MachO.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MachO {

namespace {

constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kFatMagic64 = 0xcafebabf;
constexpr uint32_t kMagic32 = 0xfeedface;
constexpr uint32_t kMagic64 = 0xfeedfacf;
constexpr uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr uint32_t kLoadCodeSignature = 0x1d;
constexpr uint32_t kEmbeddedSignatureMagic = 0xfade0cc0;
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotAlternateCodeDirectories = 0x1000;
constexpr uint32_t kAlternateCodeDirectoryCount = 5;
constexpr uint32_t kTeamOffsetMinimumVersion = 0x20200;
constexpr uint32_t kCodeDirectoryTeamOffsetField = 48;
// The team offset field starts at 48 and takes 4 bytes, so a CodeDirectory shorter than 52 cannot
// hold it.
constexpr uint32_t kCodeDirectoryHeaderWithTeam = 52;

// Real binaries have a handful of architectures and a few kilobytes of load commands; anything far
// beyond that is garbage, and refusing it keeps hostile files from making us read much.
constexpr uint32_t kMaxFatArchitectures = 64;
constexpr uint32_t kMaxLoadCommandBytes = 16 * 1024 * 1024;
constexpr uint32_t kMaxSignatureBlobs = 4096;
constexpr uint32_t kMaxTeamLength = 64;

// The caller must have made sure that four bytes exist at this position. The cast to uint8_t comes
// first because char may be signed, and a byte such as 0xca would otherwise spread its sign over
// the upper bits.
uint32_t be32(const std::string& b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8)
        | uint32_t(uint8_t(b[at + 3]));
}

uint32_t le32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16)
        | (uint32_t(uint8_t(b[at + 3])) << 24);
}

uint64_t be64(const std::string& b, size_t at) { return (uint64_t(be32(b, at)) << 32) | be32(b, at + 4); }

// True when [offset, offset + length) lies within [0, size), without overflow.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Reads exactly `length` bytes, or nothing.
std::optional<std::string> readExactly(const ByteSource& read, uint64_t offset, uint64_t length)
{
    auto bytes = read(offset, length);
    // A source may return fewer bytes than asked for. Refusing that here lets the callers index
    // into the result at fixed positions.
    if (!bytes || bytes->size() != length)
        return std::nullopt;
    return bytes;
}

// Expects a range already checked against the slice. Offsets inside the signature count from its
// own start, so each read adds the start again.
std::optional<std::string> teamOfSignature(const ByteSource& read, uint64_t start, uint64_t size)
{
    // The signature's blobs are big-endian whatever the binary's byte order.
    auto header = readExactly(read, start, 12);
    if (!header || be32(*header, 0) != kEmbeddedSignatureMagic)
        return std::nullopt;
    const uint64_t length = be32(*header, 4);
    const uint32_t count = be32(*header, 8);
    // The test for less than 12 must come first, or length - 12 would wrap around. Each index
    // entry takes 8 bytes, so 3 entries need a length of at least 36.
    if (length < 12 || length > size || count > kMaxSignatureBlobs || uint64_t(count) * 8 > length - 12)
        return std::nullopt;
    auto index = readExactly(read, start + 12, uint64_t(count) * 8);
    if (!index)
        return std::nullopt;

    // The primary CodeDirectory; when it is missing, the first alternate one.
    std::optional<uint32_t> cdOffset;
    for (uint32_t wanted = 0; wanted <= kAlternateCodeDirectoryCount && !cdOffset; ++wanted) {
        // The rounds try slot 0, then 0x1000 up to 0x1004, so the preference follows the slot
        // number and not the order of entries in the index.
        const uint32_t slot = wanted == 0 ? kSlotCodeDirectory : kSlotAlternateCodeDirectories + wanted - 1;
        for (uint32_t i = 0; i < count; ++i)
            if (be32(*index, size_t(i) * 8) == slot) {
                cdOffset = be32(*index, size_t(i) * 8 + 4);
                break;
            }
    }
    if (!cdOffset || !fits(*cdOffset, 8, length))
        return std::nullopt;
    auto cdHead = readExactly(read, start + *cdOffset, 8);
    if (!cdHead || be32(*cdHead, 0) != kCodeDirectoryMagic)
        return std::nullopt;
    const uint64_t cdLength = be32(*cdHead, 4);
    if (cdLength < kCodeDirectoryHeaderWithTeam || !fits(*cdOffset, cdLength, length))
        return std::nullopt;
    auto cd = readExactly(read, start + *cdOffset, kCodeDirectoryHeaderWithTeam);
    // Older versions end their header before the team field, so the bytes there would belong to
    // something else.
    if (!cd || be32(*cd, 8) < kTeamOffsetMinimumVersion)
        return std::nullopt;
    const uint32_t teamOffset = be32(*cd, kCodeDirectoryTeamOffsetField);
    // Zero means that no team is recorded. The upper bound also keeps the subtraction below from
    // wrapping.
    if (teamOffset == 0 || teamOffset >= cdLength)
        return std::nullopt;
    // The extra byte leaves room for the terminator: 64 characters and their NUL pass, while with
    // 65 characters no NUL is found in the bytes read and the result is nothing.
    const uint64_t available = std::min<uint64_t>(cdLength - teamOffset, kMaxTeamLength + 1);
    auto text = readExactly(read, start + *cdOffset + teamOffset, available);
    if (!text)
        return std::nullopt;
    const size_t end = text->find('\0');
    if (end == std::string::npos || end == 0)
        return std::nullopt;  // not terminated inside the CodeDirectory, or empty
    text->resize(end);
    for (char c : *text)
        if (c <= 0x20 || c >= 0x7f)
            return std::nullopt;  // team identifiers are printable ASCII; anything else is garbage
    return text;
}

std::optional<std::string> teamOfSlice(const ByteSource& read, uint64_t start, uint64_t size)
{
    // 28 bytes is the whole 32-bit header. The 64-bit one adds 4 bytes at the end, so the fields
    // used here have the same positions in both.
    auto header = readExactly(read, start, 28);
    if (!header)
        return std::nullopt;
    bool little;
    bool is64;
    // The byte order is whichever one makes the magic readable: a file starting cf fa ed fe reads
    // as 0xfeedfacf in little-endian order, so it is little-endian and 64-bit.
    if (le32(*header, 0) == kMagic32 || le32(*header, 0) == kMagic64) {
        little = true;
        is64 = le32(*header, 0) == kMagic64;
    } else if (be32(*header, 0) == kMagic32 || be32(*header, 0) == kMagic64) {
        little = false;
        is64 = be32(*header, 0) == kMagic64;
    } else {
        return std::nullopt;
    }
    auto u32 = [little](const std::string& b, size_t at) { return little ? le32(b, at) : be32(b, at); };
    const uint32_t ncmds = u32(*header, 16);
    const uint32_t sizeofcmds = u32(*header, 20);
    const uint64_t headerSize = is64 ? 32 : 28;
    if (sizeofcmds > kMaxLoadCommandBytes || !fits(headerSize, sizeofcmds, size))
        return std::nullopt;
    auto cmds = readExactly(read, start + headerSize, sizeofcmds);
    if (!cmds)
        return std::nullopt;

    uint64_t at = 0;
    for (uint32_t i = 0; i < ncmds; ++i) {
        if (!fits(at, 8, sizeofcmds))
            return std::nullopt;
        const uint32_t cmd = u32(*cmds, at);
        const uint32_t cmdsize = u32(*cmds, at + 4);
        // A size below 8 could not even cover the command's own header, and zero would never
        // advance. With this minimum the loop ends within sizeofcmds / 8 steps, however large
        // ncmds claims to be.
        if (cmdsize < 8 || !fits(at, cmdsize, sizeofcmds))
            return std::nullopt;
        if (cmd == kLoadCodeSignature) {
            if (cmdsize < 16)
                return std::nullopt;
            const uint32_t dataoff = u32(*cmds, at + 8);
            const uint32_t datasize = u32(*cmds, at + 12);
            // The data offset counts from the start of the slice, not of the fat file. The first
            // signature command decides the result; later ones are not looked at.
            if (!fits(dataoff, datasize, size))
                return std::nullopt;
            return teamOfSignature(read, start + dataoff, datasize);
        }
        at += cmdsize;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> teamIdentifier(const ByteSource& read, uint64_t fileSize)
{
    auto head = readExactly(read, 0, 8);
    if (!head)
        return std::nullopt;
    // The fat header and its table are read as big-endian, whatever the byte order of the slices.
    const uint32_t magic = be32(*head, 0);
    if (magic != kFatMagic && magic != kFatMagic64)
        return teamOfSlice(read, 0, fileSize);

    const uint32_t count = be32(*head, 4);
    const uint64_t entrySize = magic == kFatMagic64 ? 32 : 20;
    // Refusing a count of zero guarantees that a slice has been chosen by the time it is
    // dereferenced below.
    if (count == 0 || count > kMaxFatArchitectures || !fits(8, count * entrySize, fileSize))
        return std::nullopt;
    auto table = readExactly(read, 8, count * entrySize);
    if (!table)
        return std::nullopt;
    struct Slice {
        uint32_t cpu;
        uint64_t offset;
        uint64_t size;
    };
    std::optional<Slice> chosen;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = size_t(i) * entrySize;
        Slice s {be32(*table, at), 0, 0};
        if (magic == kFatMagic64) {
            s.offset = be64(*table, at + 8);
            s.size = be64(*table, at + 16);
        } else {
            s.offset = be32(*table, at + 8);
            s.size = be32(*table, at + 12);
        }
        // One entry reaching outside the file rejects the whole file, even if another slice would
        // have been chosen.
        if (!fits(s.offset, s.size, fileSize))
            return std::nullopt;
        // The slice this (Intel) machine would run; the first one when there is none for it.
        if (!chosen || (s.cpu == kCpuTypeX86_64 && chosen->cpu != kCpuTypeX86_64))
            chosen = s;
    }
    const Slice s = *chosen;
    // The range is checked against the slice before shifting, so parsing cannot stray into a
    // neighbouring slice. With a slice at 16384, offset 32 reads the file at 16416.
    auto sliceRead = [&read, s](uint64_t offset, uint64_t length) -> std::optional<std::string> {
        if (!fits(offset, length, s.size))
            return std::nullopt;
        return read(s.offset + offset, length);
    };
    return teamOfSlice(sliceRead, 0, s.size);
}

std::optional<std::string> teamIdentifier(std::string_view bytes)
{
    auto read = [bytes](uint64_t offset, uint64_t length) -> std::optional<std::string> {
        if (!fits(offset, length, bytes.size()))
            return std::nullopt;
        return std::string(bytes.substr(offset, length));
    };
    return teamIdentifier(read, bytes.size());
}

std::optional<std::string> teamIdentifierOfFile(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO. The type is then
    // checked on the open descriptor, so what was examined is what gets read.
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return std::nullopt;
    const int fd = file.get();
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    auto read = [fd, fileSize](uint64_t offset, uint64_t length) -> std::optional<std::string> {
        if (!fits(offset, length, fileSize))
            return std::nullopt;
        std::string out(length, '\0');
        size_t done = 0;
        // pread may deliver less than requested, so the loop continues until the range is full. A
        // return of 0 means that the file shrank after its size was taken, and gives nothing.
        while (done < length) {
            const ssize_t n = pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            done += static_cast<size_t>(n);
        }
        return out;
    };
    return teamIdentifier(read, fileSize);
}

}  // namespace MachO
