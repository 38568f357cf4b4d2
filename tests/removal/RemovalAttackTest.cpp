// Removal under attack: an ordinary user (65534) swaps folders of theirs for symbolic links while the
// removal judges and moves, and plants hard links to system files in what root gives back. Nothing
// protected may move, and nothing of root's may become the user's.

#include "Fixtures.h"
#include "TestEnv.h"
#include "TestMounts.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "removal/Remover.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned kUser = TestEnv::kNobody;
constexpr int kTries = 300;

std::string mover() { return TestEnv::binaryFolder() + "/tidelark-trash-mover"; }

// A folder of the ordinary user's.
std::string userFolder(const std::string& path)
{
    TestEnv::makeDirs(path);
    EXPECT_EQ(chown(path.c_str(), kUser, kUser), 0);
    return path;
}

// The user's trash folder with files/ and info/.
std::string userTrash(const std::string& home)
{
    const std::string trash = userFolder(home + "/Trash");
    chmod(trash.c_str(), 0700);
    for (const char* sub : {"/files", "/info"}) {
        userFolder(trash + sub);
        chmod((trash + sub).c_str(), 0700);
    }
    return trash;
}

// A process of the user's that exchanges two names (a real folder and a symbolic link) as fast as it
// can, until it is stopped.
pid_t startSwapper(const std::string& a, const std::string& b)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
            _exit(125);
        for (;;)
            renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    return pid;
}

void stopSwapper(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The list the user's process hands the mover for `paths`, judged as the user.
std::string listJudgedByTheUser(const std::vector<std::string>& paths, const std::string& trash, const std::string& stamp)
{
    return TestEnv::runUnprivileged([&] {
               const auto move = Remover::buildAdminMove(paths, trash, stamp);
               return move.moves.empty() ? std::string() : move.input;
           })
        .output;
}

Process::Result runMover(const std::string& input)
{
    Process::Options options;
    options.input = input;
    return Process::run({mover()}, options);
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

uid_t ownerOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

bool isMountRoot(const std::string& path)
{
    struct statx st {};
    return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0
        && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Plays the password prompt for a removal run as the ordinary user: a process of root's that, asked once
// over a pipe, runs the mover with the list it is given and answers what the mover wrote. Ended with the
// test, however it ends.
class AdminStandIn {
public:
    AdminStandIn()
    {
        if (pipe2(m_ask, O_CLOEXEC) != 0 || pipe2(m_answer, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            const std::string input = receive(m_ask[0]);
            Process::Options options;
            options.input = input;
            const auto ran = Process::run({mover()}, options);
            send(m_answer[1], std::to_string(ran.exitStatus) + '\0' + ran.err + '\0' + ran.out);
            _exit(0);
        }
    }
    ~AdminStandIn()
    {
        for (int fd : {m_ask[0], m_ask[1], m_answer[0], m_answer[1]})
            if (fd >= 0)
                close(fd);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    AdminStandIn(const AdminStandIn&) = delete;
    AdminStandIn& operator=(const AdminStandIn&) = delete;

    // The runner the user's removal is given.
    AdminRunner::ProgramRunner runner()
    {
        return [this](const std::vector<std::string>&, const std::string& input) {
            send(m_ask[1], input);
            const std::string answer = receive(m_answer[0]);
            const size_t a = answer.find('\0');
            const size_t b = answer.find('\0', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                return AdminRunner::Result {-1, "no answer", ""};
            return AdminRunner::Result {std::atoi(answer.substr(0, a).c_str()), answer.substr(a + 1, b - a - 1),
                                        answer.substr(b + 1)};
        };
    }

private:
    // Messages are their length, then their bytes.
    static void send(int fd, const std::string& bytes)
    {
        const uint64_t size = bytes.size();
        std::string all(reinterpret_cast<const char*>(&size), sizeof size);
        all += bytes;
        size_t done = 0;
        while (done < all.size()) {
            const ssize_t n = write(fd, all.data() + done, all.size() - done);
            if (n <= 0 && errno != EINTR)
                return;
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    static bool readExactly(int fd, char* into, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = read(fd, into + done, size - done);
            if (n == 0 || (n < 0 && errno != EINTR))
                return false;
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
        return true;
    }
    static std::string receive(int fd)
    {
        uint64_t size = 0;
        if (!readExactly(fd, reinterpret_cast<char*>(&size), sizeof size) || size > (64u << 20))
            return {};
        std::string bytes(size, '\0');
        return readExactly(fd, bytes.data(), size) ? bytes : std::string();
    }

    int m_ask[2] = {-1, -1};
    int m_answer[2] = {-1, -1};
    pid_t m_pid = -1;
};

TEST(RemovalAttack, AFolderSwappedForALinkDuringTheAdministratorStepLeadsNowhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the administrator and as user 65534";
    const std::string home = userFolder(TestEnv::makeFolder("attacker"));
    const std::string trash = userTrash(home);
    const std::string stuff = userFolder(home + "/stuff");
    // Root's own folder with a file only root may read: what the attacker wants handed over.
    const std::string secret = TestEnv::makeFolder("rootonly");
    chmod(secret.c_str(), 0700);
    TestEnv::writeFile(secret + "/item/data", "secret");
    chmod((secret + "/item/data").c_str(), 0600);
    chmod((secret + "/item").c_str(), 0700);
    ASSERT_EQ(symlink(secret.c_str(), (home + "/stuff-link").c_str()), 0);
    const UniqueFd real(open(stuff.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(real);

    const pid_t swapper = startSwapper(stuff, home + "/stuff-link");
    int lists = 0;
    for (int i = 0; i < kTries; ++i) {
        // Root's folder inside the user's: the user cannot move it, so it goes to the administrator step.
        mkdirat(real.get(), "item", 0755);
        const std::string input = listJudgedByTheUser({stuff + "/item"}, trash, "01.02.03");
        if (input.empty())
            continue;  // judged while the link stood: the user cannot even look into root's folder
        ++lists;
        runMover(input);
    }
    stopSwapper(swapper);

    ASSERT_GT(lists, 0);
    EXPECT_EQ(FileIO::readFile(secret + "/item/data"), "secret");
    EXPECT_EQ(ownerOf(secret + "/item/data"), 0u);
    EXPECT_EQ(ownerOf(secret + "/item"), 0u);
    for (const std::string& name : namesIn(trash + "/files"))
        EXPECT_TRUE(namesIn(trash + "/files/" + name).empty()) << name << " came from root's folder";
}

TEST(RemovalAttack, TheTrashSwappedForALinkDuringTheAdministratorStepLeadsNowhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the administrator and as user 65534";
    const std::string home = userFolder(TestEnv::makeFolder("planter"));
    const std::string trash = userTrash(home);
    const std::string scripts = userFolder(home + "/scripts");
    // A system folder whose files every login shell runs.
    const std::string profile = TestEnv::makeDirs(TestEnv::root() + "/etc/profile.d");
    ASSERT_EQ(symlink(profile.c_str(), (trash + "/files-link").c_str()), 0);
    lchown((trash + "/files-link").c_str(), kUser, kUser);

    const pid_t swapper = startSwapper(trash + "/files", trash + "/files-link");
    int lists = 0;
    for (int i = 0; i < kTries; ++i) {
        const std::string script = TestEnv::writeFile(scripts + "/evil.sh", "echo owned\n");
        chown(script.c_str(), kUser, kUser);
        const std::string input = listJudgedByTheUser({script}, trash, "01.02.03");
        if (input.empty())
            continue;  // the Trash was a link when the user's process looked: nothing listed
        ++lists;
        runMover(input);
    }
    stopSwapper(swapper);

    ASSERT_GT(lists, 0);
    EXPECT_TRUE(namesIn(profile).empty());
}

TEST(RemovalAttack, AFolderSwappedForALinkDuringTheUsersOwnMoveLeadsNowhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as user 65534";
    const std::string home = userFolder(TestEnv::makeFolder("careless"));
    const std::string data = userFolder(home + "/data");
    const std::string caches = userFolder(home + "/cache");
    const std::string dir = userFolder(caches + "/dir");
    // A protected file of the fixture system, which the user happens to be able to move.
    const std::string secretDir = userFolder(TestEnv::root() + "/etc/secret");
    const std::string secret = TestEnv::writeFile(secretDir + "/item", "secret");
    ASSERT_EQ(chown(secret.c_str(), kUser, kUser), 0);
    ASSERT_EQ(symlink(secretDir.c_str(), (caches + "/dir-link").c_str()), 0);
    const UniqueFd real(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(real);

    const pid_t swapper = startSwapper(dir, caches + "/dir-link");
    const auto outcome = TestEnv::runUnprivileged([&] {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        Remover::Environment env = Remover::defaultEnvironment();
        env.launchctl.clear();
        env.runAdmin = [](const std::vector<std::string>&, const std::string&) { return AdminRunner::Result {1, "no", ""}; };
        const auto decoy = std::make_shared<FoundItem>(dir + "/item", "", "", Confidence::high, true);
        int trashed = 0;
        for (int i = 0; i < kTries; ++i) {
            const UniqueFd file(openat(real.get(), "item", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (file && write(file.get(), "decoy", 5) != 5)
                return std::string("cannot write the decoy");
            trashed += static_cast<int>(Remover::perform({decoy}, {}, false, env).trashed.size());
        }
        return std::to_string(trashed);
    });
    stopSwapper(swapper);

    ASSERT_TRUE(outcome.ran);
    ASSERT_GT(std::atoi(outcome.output.c_str()), 0) << outcome.output;
    EXPECT_EQ(FileIO::readFile(secret), "secret");
    for (const std::string& name : namesIn(data + "/Trash/files"))
        EXPECT_EQ(FileIO::readFile(data + "/Trash/files/" + name), "decoy") << name;
    // Every restore record holds where its item really came from.
    for (const std::string& name : namesIn(data + "/Trash/info"))
        EXPECT_EQ(FileIO::readFile(data + "/Trash/info/" + name).value_or("").find(Trash::encodePath(secretDir)),
                  std::string::npos)
            << name;
}

TEST(RemovalAttack, TheMoverActsOnlyOnTheObjectsJudged)
{
    // Each change is made after the list was built, as during an open password prompt.
    struct Case {
        const char* what;
        std::function<void(const std::string& folder, const std::string& other, const std::string& trash)> change;
    };
    const Case cases[] = {
        {"folder swapped for a link",
         [](const std::string& folder, const std::string& other, const std::string&) {
             rename(folder.c_str(), (folder + "-away").c_str());
             symlink(other.c_str(), folder.c_str());
         }},
        {"folder swapped for another folder",
         [](const std::string& folder, const std::string& other, const std::string&) {
             rename(folder.c_str(), (folder + "-away").c_str());
             rename(other.c_str(), folder.c_str());
         }},
        {"item swapped for another",
         [](const std::string& folder, const std::string& other, const std::string&) {
             rename((other + "/item").c_str(), (folder + "/item").c_str());
         }},
        {"an ancestor swapped for a link",
         [](const std::string& folder, const std::string& other, const std::string&) {
             const std::string parent = PathText::deletingLastComponent(folder);
             const std::string otherParent = TestEnv::makeFolder("ancestor");
             rename(other.c_str(), (otherParent + "/" + PathText::lastComponent(folder)).c_str());
             rename(parent.c_str(), (parent + "-away").c_str());
             symlink(otherParent.c_str(), parent.c_str());
         }},
        {"Trash folder swapped for a link",
         [](const std::string&, const std::string& other, const std::string& trash) {
             rename((trash + "/files").c_str(), (trash + "/files-away").c_str());
             symlink(other.c_str(), (trash + "/files").c_str());
         }},
    };
    for (const Case& c : cases) {
        const std::string base = TestEnv::makeFolder("judged");
        const std::string folder = TestEnv::makeDirs(base + "/in/folder");
        TestEnv::writeFile(folder + "/item", "judged");
        const std::string other = TestEnv::makeFolder("other");
        TestEnv::writeFile(other + "/item", "other");
        const std::string trash = TestEnv::makeDirs(base + "/Trash");
        TestEnv::makeDirs(trash + "/files");
        TestEnv::makeDirs(trash + "/info");
        const auto move = Remover::buildAdminMove({folder + "/item"}, trash, "01.02.03");
        ASSERT_EQ(move.moves.size(), 1u) << c.what;
        c.change(folder, other, trash);
        const auto ran = runMover(move.input);
        const auto reports = Remover::parseMoverOutput(ran.out, 1);
        EXPECT_FALSE(reports[0].moved) << c.what << ": " << ran.out;
        // Nothing arrived in the real Trash folder, nor where the link led.
        struct stat st {};
        const bool linked = lstat((trash + "/files").c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        EXPECT_TRUE(namesIn(trash + (linked ? "/files-away" : "/files")).empty()) << c.what;
        for (const std::string& name : namesIn(other))
            EXPECT_EQ(name, "item") << c.what;
    }
}

TEST(RemovalAttack, AFileWithSeveralLinksIsNeverGivenAway)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the administrator and as user 65534";
    const std::string home = userFolder(TestEnv::makeFolder("linker"));
    const std::string trash = userTrash(home);
    const std::string passwd = TestEnv::writeFile(TestEnv::root() + "/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    // Root's folder in the user's, holding a second name of the system file and a file of its own.
    const std::string folder = TestEnv::makeDirs(home + "/bundle");
    ASSERT_EQ(link(passwd.c_str(), (folder + "/passwd").c_str()), 0);
    TestEnv::writeFile(folder + "/own", "own");
    TestEnv::makeDirs(folder + "/sub");
    ASSERT_EQ(link(passwd.c_str(), (folder + "/sub/again").c_str()), 0);
    // A device node: whoever owns it owns the device.
    const bool device = mknod((folder + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    // And a second name of it given as an item by itself.
    const std::string single = home + "/passwd-copy";
    ASSERT_EQ(link(passwd.c_str(), single.c_str()), 0);

    const std::string input = listJudgedByTheUser({folder, single}, trash, "01.02.03");
    ASSERT_FALSE(input.empty());
    const auto ran = runMover(input);
    ASSERT_EQ(ran.exitStatus, 0) << ran.err;
    const auto reports = Remover::parseMoverOutput(ran.out, 2);
    EXPECT_TRUE(reports[0].moved) << ran.out;
    EXPECT_EQ(reports[0].ownerKept, device ? 3 : 2) << ran.out;
    EXPECT_TRUE(reports[1].moved) << ran.out;
    EXPECT_EQ(reports[1].ownerKept, 1) << ran.out;

    EXPECT_EQ(ownerOf(passwd), 0u);
    EXPECT_EQ(ownerOf(trash + "/files/bundle/own"), kUser);
    EXPECT_EQ(ownerOf(trash + "/files/bundle/sub"), kUser);
    EXPECT_EQ(ownerOf(trash + "/files/bundle"), kUser);
    EXPECT_EQ(ownerOf(trash + "/files/passwd-copy"), 0u);
    if (device) {
        EXPECT_EQ(ownerOf(trash + "/files/bundle/null"), 0u);
    }
}

// A chroot left mounted in the user's home: root's folder holding a bind mount of the host's account files
// (same file system, so the same device number) and a tmpfs, and a folder that is itself a mount point.
// The user removes both through the administrator step: nothing moves, and nothing mounted becomes theirs.
TEST(RemovalAttack, AFolderHoldingMountsIsNeitherMovedNorGivenAwayByTheAdministratorStep)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount, to act as the administrator and as user 65534";
    const std::string home = userFolder(TestEnv::makeFolder("chrooter"));
    const std::string trash = userTrash(home);
    // The host's files, root's alone.
    const std::string host = TestEnv::makeFolder("host-etc");
    for (const char* name : {"passwd", "shadow", "ssh_host_ed25519_key"}) {
        TestEnv::writeFile(host + "/" + name, name);
        chmod((host + "/" + name).c_str(), 0600);
    }
    const std::string chroot = TestEnv::makeDirs(home + "/chroot");
    TestEnv::writeFile(chroot + "/own", "own");
    const Mounted etc(TestEnv::makeDirs(chroot + "/etc"), host);
    const Mounted dev(TestEnv::makeDirs(chroot + "/dev"));
    const std::string mountPoint = TestEnv::makeDirs(home + "/mnt");
    const Mounted whole(mountPoint);
    if (!etc.ok() || !dev.ok() || !whole.ok())
        GTEST_SKIP() << "mounting is not possible here";
    TestEnv::writeFile(chroot + "/dev/console", "console");
    TestEnv::writeFile(mountPoint + "/file", "file");

    AdminStandIn prompt;
    const auto outcome = TestEnv::runUnprivileged([&] {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        Remover::Environment env = Remover::defaultEnvironment();
        env.launchctl.clear();
        env.runAdmin = prompt.runner();
        const auto result = Remover::perform({std::make_shared<FoundItem>(chroot, "", "", Confidence::high, true),
                                              std::make_shared<FoundItem>(mountPoint, "", "", Confidence::high, true)},
                                             {}, false, env);
        std::string out;
        for (const auto& f : result.failed)
            out += "failed " + f.path + "\n";
        for (const auto& t : result.trashed)
            out += "trashed " + t + "\n";
        for (const auto& k : result.ownerKept)
            out += "kept " + k + "\n";
        return out;
    });
    ASSERT_TRUE(outcome.ran);
    EXPECT_EQ(outcome.output, "failed " + chroot + "\nfailed " + mountPoint + "\n");
    for (const char* name : {"passwd", "shadow", "ssh_host_ed25519_key"}) {
        EXPECT_EQ(ownerOf(host + "/" + name), 0u) << name;
        EXPECT_EQ(FileIO::readFile(host + "/" + name), name);
    }
    EXPECT_EQ(ownerOf(host), 0u);
    EXPECT_EQ(ownerOf(chroot), 0u);
    EXPECT_EQ(ownerOf(chroot + "/own"), 0u);
    EXPECT_EQ(ownerOf(chroot + "/dev/console"), 0u);
    EXPECT_EQ(ownerOf(mountPoint + "/file"), 0u);
    EXPECT_TRUE(isMountRoot(chroot + "/etc"));
    EXPECT_TRUE(isMountRoot(chroot + "/dev"));
    EXPECT_TRUE(isMountRoot(mountPoint));
    EXPECT_TRUE(namesIn(trash + "/files").empty());
    EXPECT_TRUE(namesIn(trash + "/info").empty());  // no record left for what stayed
}

// Tidelark run as root removes items while a Trash folder lies in a folder an ordinary user owns (their
// HOME's data folder, or the top of a volume that is theirs). The user exchanges the Trash folder with a
// link to a folder only root may write: no restore record, and no item, may land there.
TEST(RemovalAttack, ATrashFolderExchangedForALinkDuringARootRemovalLeadsNowhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to remove as root and to act as user 65534";
    struct Case {
        const char* what;
        bool volume;  // the user's own volume rather than their data folder
    };
    for (const Case c : {Case {"the user's data folder", false}, Case {"the top of the user's volume", true}}) {
        const std::string base = TestEnv::makeFolder("exchanged");
        std::string top = TestEnv::makeDirs(base + "/top");
        std::unique_ptr<Mounted> volume;
        if (c.volume) {
            volume = std::make_unique<Mounted>(top);
            if (!volume->ok()) {
                ADD_FAILURE() << "cannot mount a tmpfs as root";
                continue;
            }
        }
        ASSERT_EQ(chown(top.c_str(), kUser, kUser), 0) << c.what;
        const std::string dataHome = c.volume ? TestEnv::makeFolder("data") : top;
        const std::string trashName = c.volume ? ".Trash-0" : "Trash";
        const std::string items = TestEnv::makeDirs(top + "/items");
        // Root's folder the user wants records written into.
        const std::string rootOnly = TestEnv::makeFolder("rootonly");
        chmod(rootOnly.c_str(), 0700);
        TestEnv::makeDirs(rootOnly + "/files");
        TestEnv::makeDirs(rootOnly + "/info");
        const std::string link = top + "/" + trashName + "-link";
        ASSERT_EQ(symlink(rootOnly.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), kUser, kUser), 0);

        // The removal runs in this process: its data folder is the case's, and the test's own comes back
        // however the case ends.
        struct DataHome {
            std::string saved = std::getenv("XDG_DATA_HOME");
            ~DataHome() { setenv("XDG_DATA_HOME", saved.c_str(), 1); }
        } restored;
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        Remover::Environment env = Remover::defaultEnvironment();
        env.launchctl.clear();
        env.runAdmin = [](const std::vector<std::string>&, const std::string&) { return AdminRunner::Result {1, "no", ""}; };
        auto removeSome = [&](int round, int count) {
            std::vector<FoundItemRef> list;
            for (int i = 0; i < count; ++i)
                list.push_back(std::make_shared<FoundItem>(
                    TestEnv::writeFile(items + "/item-" + std::to_string(round) + "-" + std::to_string(i), "x"), "", "",
                    Confidence::high, true));
            return Remover::perform(list, {}, false, env).trashed.size();
        };
        // The first removal makes the Trash folder, which the user then exchanges as fast as they can.
        ASSERT_EQ(removeSome(0, 1), 1u) << c.what;
        ASSERT_TRUE(FileIO::listFolder(top + "/" + trashName + "/info")) << c.what;
        const pid_t swapper = startSwapper(top + "/" + trashName, link);
        size_t trashed = 0;
        for (int round = 1; round <= 20; ++round)
            trashed += removeSome(round, 100);
        stopSwapper(swapper);

        EXPECT_GT(trashed, 0u) << c.what;
        EXPECT_TRUE(namesIn(rootOnly + "/info").empty()) << c.what << ": records written through the link";
        EXPECT_TRUE(namesIn(rootOnly + "/files").empty()) << c.what << ": items moved through the link";
    }
}

}  // namespace
