/*
 * Builds what the tests need on disk and as processes: property lists, Mach-O and fat binaries,
 * app bundles, launchd jobs and running programs. The binaries are assembled byte by byte with
 * put32() and put64be(), so their offsets and lengths must agree with the order of the writes.
 * startApp() puts a helper into a bundle from makeApp() and runs it, and waitForSignal() can then
 * tell how such a child ended. ExecOnCue instead forks a child that waits on a pipe until exec()
 * lets it become the wanted program.
 */
#include "Fixtures.h"

#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/RunningApps.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Fixtures {

namespace {

// Appends byte by byte, so the host's own byte order has no effect: 0x01020304 becomes 01 02 03 04
// when big and 04 03 02 01 otherwise.
void put32(std::string& out, uint32_t v, bool big)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = big ? 24 - 8 * i : 8 * i;
        out += static_cast<char>((v >> shift) & 0xff);
    }
}

void put64be(std::string& out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v >> 32), true);
    put32(out, static_cast<uint32_t>(v), true);
}

// The embedded signature: a SuperBlob with one CodeDirectory.
std::string signatureBlob(const MachOOptions& o)
{
    // The NUL is added by hand because the blob's strings are found by offset and end at their
    // terminator. With it the identifier takes 19 bytes, so a team name starts at 52 + 19 = 71.
    const std::string ident = std::string("com.example.signed") + '\0';
    const std::string team = o.team ? *o.team + '\0' : std::string();
    // The thirteen 4-byte fields written below. Adding or removing one means changing this number,
    // since the identifier and team offsets count from it. The layout is the same whatever
    // codeDirectoryVersion says.
    const uint32_t header = 52;
    const uint32_t identOffset = header;
    // Offset 0 stands for no team.
    const uint32_t teamOffset = o.team ? header + static_cast<uint32_t>(ident.size()) : 0;
    const uint32_t cdLength = header + static_cast<uint32_t>(ident.size() + team.size());
    std::string cd;
    put32(cd, 0xfade0c02, true);
    put32(cd, cdLength, true);
    put32(cd, o.codeDirectoryVersion, true);
    put32(cd, 0, true);            // flags
    put32(cd, cdLength, true);     // hash offset (no hashes)
    put32(cd, identOffset, true);
    put32(cd, 0, true);            // special slots
    put32(cd, 0, true);            // code slots
    put32(cd, 0, true);            // code limit
    // The length is passed because the third byte is NUL; without it only two bytes would be added
    // and all later offsets would be off.
    cd += std::string("\x20\x02\x00\x0c", 4);  // hash size, type, platform, page size
    put32(cd, 0, true);            // spare
    put32(cd, 0, true);            // scatter offset
    put32(cd, teamOffset, true);
    cd += ident + team;

    std::string blob;
    // Signature data is big-endian even inside a little-endian Mach-O, so o.bigEndian plays no
    // part here. The five words before the CodeDirectory make the 20 used for both the total
    // length and its offset.
    put32(blob, 0xfade0cc0, true);
    put32(blob, 20 + cdLength, true);
    put32(blob, 1, true);
    put32(blob, 0, true);   // slot: CodeDirectory
    put32(blob, 20, true);  // its offset
    return blob + cd;
}

}  // namespace

std::string userLibrary(const std::string& sub) { return PathText::appending(TestEnv::home() + "/Library", sub); }

// Places an absolute path under the test root, so tests never write to the real one.
std::string system(const std::string& absolute) { return PathText::appending(TestEnv::root(), absolute); }

std::string writePlist(const std::string& path, const PlistValue& value, bool binary)
{
    return TestEnv::writeFile(path, binary ? Plist::toBinary(value) : Plist::toXml(value));
}

// Lays out a header, one or two load commands, zeros up to a fixed offset and then the signature,
// if any. Headers follow o.bigEndian. An unsigned file is exactly 256 bytes long.
std::string machO(const MachOOptions& o)
{
    const bool big = o.bigEndian;
    // Must stay above the end of the load commands, at most 32 + 24 + 16 = 72 bytes, because the
    // later resize would otherwise cut them off.
    const uint32_t dataoff = 256;
    const std::string blob = o.signature ? signatureBlob(o) : std::string();
    std::string out;
    put32(out, o.is64 ? 0xfeedfacf : 0xfeedface, big);
    put32(out, o.is64 ? kCpuX86_64 : 7, big);
    put32(out, 3, big);   // subtype
    put32(out, 2, big);   // executable
    // Two load commands: an unrelated one (LC_UUID) and, when signed, LC_CODE_SIGNATURE.
    put32(out, o.signature ? 2 : 1, big);
    // The total size of the commands, 40 or 24 bytes. It has to match the sizes the commands
    // themselves give below.
    put32(out, o.signature ? 24 + 16 : 24, big);
    put32(out, 0, big);   // flags
    // The 64-bit header has one more, reserved, word: 32 bytes instead of 28.
    if (o.is64)
        put32(out, 0, big);
    put32(out, 0x1b, big);  // LC_UUID
    put32(out, 24, big);
    out += std::string(16, '\x11');
    if (o.signature) {
        put32(out, 0x1d, big);
        put32(out, 16, big);
        put32(out, dataoff, big);
        put32(out, static_cast<uint32_t>(blob.size()), big);
    }
    out.resize(dataoff, '\0');
    return out + blob;
}

// The fat header is big-endian regardless of the slices' own byte order. The wide form uses 64-bit
// offsets and sizes plus a reserved word per entry.
std::string fatMachO(const std::vector<std::pair<uint32_t, std::string>>& slices, bool wide)
{
    std::string out;
    put32(out, wide ? 0xcafebabf : 0xcafebabe, true);
    put32(out, static_cast<uint32_t>(slices.size()), true);
    // The first slice follows a full 4096-byte block of headers, and each next one starts on the
    // following multiple: a 256-byte slice at 4096 puts its neighbour at 8192.
    uint64_t offset = 4096;
    std::string body;
    for (const auto& [cpu, bytes] : slices) {
        put32(out, cpu, true);
        put32(out, 0, true);
        if (wide) {
            put64be(out, offset);
            put64be(out, bytes.size());
            // The alignment as a power of two: 2 to the 12th is 4096, in step with the offsets.
            put32(out, 12, true);
            put32(out, 0, true);
        } else {
            put32(out, static_cast<uint32_t>(offset), true);
            put32(out, static_cast<uint32_t>(bytes.size()), true);
            put32(out, 12, true);
        }
        offset += (bytes.size() + 4095) / 4096 * 4096;
    }
    // The entries have to fit in this block, 20 bytes each or 32 when wide, after 8 bytes of
    // header; more would be cut off here.
    out.resize(4096, '\0');
    for (const auto& [cpu, bytes] : slices) {
        (void)cpu;
        std::string padded = bytes;
        // Must round just as the offset calculation above does, or the slices would not lie where
        // the header says.
        padded.resize((bytes.size() + 4095) / 4096 * 4096, '\0');
        out += padded;
    }
    return out;
}

std::string makeApp(const std::string& folder, const App& app)
{
    const std::string bundle = PathText::appending(folder, app.fileName);
    // Made in every case, so a bundle lacking both Info.plist and executable still exists as a
    // folder.
    TestEnv::makeDirs(PathText::appending(bundle, "Contents"));
    if (app.info.isDictionary())
        writePlist(PathText::appending(bundle, "Contents/Info.plist"), app.info, app.binaryInfo);
    if (app.executable) {
        // An explicit name wins, then CFBundleExecutable, then the file name without its
        // extension. Passing a name that differs from the plist gives a bundle whose two do not
        // match.
        std::string name = app.executableName.value_or(
            app.info.string("CFBundleExecutable").value_or(PathText::deletingExtension(app.fileName)));
        TestEnv::writeFile(PathText::appending(bundle, "Contents/MacOS/" + name), *app.executable);
    }
    return bundle;
}

// An empty name or version leaves its key out altogether instead of storing an empty string.
PlistValue info(const std::string& bundleID, const std::string& name, const std::string& version)
{
    PlistValue d = PlistValue::makeDictionary();
    d.set("CFBundleIdentifier", PlistValue::makeString(bundleID));
    if (!name.empty())
        d.set("CFBundleName", PlistValue::makeString(name));
    if (!version.empty())
        d.set("CFBundleShortVersionString", PlistValue::makeString(version));
    return d;
}

std::string launchdPlist(const std::string& path, const std::string& label, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& associated)
{
    PlistValue d = PlistValue::makeDictionary();
    d.set("Label", PlistValue::makeString(label));
    PlistValue args = PlistValue::makeArray();
    for (const auto& a : arguments)
        args.append(PlistValue::makeString(a));
    d.set("ProgramArguments", args);
    if (!associated.empty()) {
        PlistValue ids = PlistValue::makeArray();
        for (const auto& a : associated)
            ids.append(PlistValue::makeString(a));
        d.set("AssociatedBundleIdentifiers", ids);
    }
    return writePlist(path, d);
}

// Returns -1 when the helper cannot be read or the spawn fails. Otherwise the caller owns the
// child and has to end and reap it; the pid is returned even if the program was not seen running
// within about 5 seconds.
pid_t startApp(const std::string& folder, const std::string& fileName, const std::string& bundleID,
               const std::string& helper, const std::vector<std::string>& setprivPrefix)
{
    const auto program = FileIO::readFile(PathText::appending(TestEnv::binaryFolder(), helper));
    if (!program)
        return -1;
    const std::string name = PathText::deletingExtension(fileName);
    const std::string bundle = makeApp(folder, {fileName, info(bundleID, name), false, name, *program});
    const std::string executable = bundle + "/Contents/MacOS/" + name;
    // exec needs the execute permission, and a setpriv prefix may run the program as another user.
    chmod(executable.c_str(), 0755);
    std::vector<std::string> argv = setprivPrefix;
    argv.push_back(executable);
    // These pointers lead into the strings of argv, which must not change until the spawn is done.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // Its output goes nowhere: a program left running must not hold the test program's output open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so a prefix has to begin with the path of its program.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    // Running from the bundle once exec is done (after setpriv's own exec when it is used).
    for (int i = 0; i < 500; ++i) {
        char buf[4096];
        // readlink adds no terminator, hence the string built from its length. Until the last exec
        // the link names another program, so only equality with the bundle's executable counts as
        // started.
        const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == executable)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// Gives the signal that ended the child, 0 if it exited by itself, and -1 on a timeout or when
// waitpid fails. An answer of 0 or more means the child is reaped, so its pid must not be waited
// for again.
int waitForSignal(pid_t pid, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

ExecOnCue::ExecOnCue(std::vector<std::string> argv)
{
    // Made before the fork: the child only reads, then execs.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    int ends[2];
    // The terminating null is counted, so fewer than two entries means an empty command line.
    if (args.size() < 2 || pipe(ends) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        // The child must not keep the writing end: its read would then never see the pipe close,
        // and it would wait on after the parent has dropped its own end.
        close(ends[1]);
        char c;
        // One byte is the cue. End of file, when the parent closes without writing, gives 0 and
        // the child exits.
        if (read(ends[0], &c, 1) == 1)
            execvp(args[0], args.data());
        // _exit leaves without running the test program's exit handlers or flushing its copied
        // output buffers.
        _exit(1);
    }
    close(ends[0]);
    if (pid < 0)
        close(ends[1]);
    else
        m_go = ends[1];
}

ExecOnCue::~ExecOnCue()
{
    end();
    if (m_go >= 0)
        close(m_go);
}

// Works once, since the pipe is closed after the cue; a later call returns false. The cue says
// nothing about when the exec is done, so running() is polled for about 5 seconds.
bool ExecOnCue::exec(const std::function<bool()>& running)
{
    if (m_go < 0)
        return false;
    (void)!write(m_go, "x", 1);
    close(m_go);
    m_go = -1;
    for (int waited = 0; waited < 5000; waited += 10) {
        if (running())
            return true;
        usleep(10000);
    }
    return false;
}

// SIGKILL ends the child whether it still waits or has become the program, and waitpid leaves no
// zombie. Clearing pid makes a second call, such as the destructor's, do nothing instead of
// signalling a number that may have been reused.
void ExecOnCue::end()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

}  // namespace Fixtures

