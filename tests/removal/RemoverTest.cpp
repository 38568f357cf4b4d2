/*
 * Exercises removal end to end on real files: a test lays out items under its fixture folders,
 * hands them to `Remover::perform` with an `Environment` whose outside calls are replaced, then
 * compares the returned `RemovalResult` with the disk and with `Trash::list()`. Items the user's
 * own move refuses with `EACCES` go on to `runAdmin`, which the tests either answer from a canned
 * result or let run the real mover program. Some tests skip `perform` and feed the mover a list
 * built by `buildAdminMove`, and two end a forked child midway. The expected launchctl calls and
 * several paths depend on whether the tests run as root.
 */
#include "Fixtures.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "removal/Remover.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestEnv::OwnDataHome;

using Fixtures::system;
using Fixtures::userLibrary;

// Builds the input `perform` takes. The size is a claim, not a measurement: the freed bytes in the
// result are summed from it, so a test may give a number that has nothing to do with the file's
// real length. Without a size the item adds nothing to the sum.
FoundItemRef item(const std::string& path, std::optional<int64_t> size = std::nullopt)
{
    auto i = std::make_shared<FoundItem>(path, "", "", Confidence::high, true);
    i->setSize(size);
    return i;
}

// Looks at the directory entry itself, so a symbolic link counts as existing even when its target
// is gone. A failure of any kind reads as false, including a path too long or a folder that may
// not be searched.
bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A stand-in for tidelark-launchctl that records each call, and whether the property list named last was
// still in its place at that moment.
struct FakeLaunchctl {
    std::string program;
    std::string log;

    FakeLaunchctl()
    {
        const std::string folder = TestEnv::makeFolder("launchctl");
        program = folder + "/tidelark-launchctl";
        log = folder + "/calls.log";
        // The empty loop leaves the final argument in `last`, which for a bootout is the property
        // list's path. The log path is pasted between single quotes, so the test folder's path
        // must not contain one.
        TestEnv::writeFile(program, "#!/bin/sh\n"
                                    "for last; do :; done\n"
                                    "if [ -e \"$last\" ]; then state=present; else state=absent; fi\n"
                                    "echo \"$* [$state]\" >> '" + log + "'\n"
                                    "exit 3\n");  // an unknown job fails, harmlessly
        // Without the execute bit the program could not be started and the log would stay empty.
        chmod(program.c_str(), 0755);
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        // The log comes into being with the first call, so a missing file means no calls and gives
        // an empty vector.
        const std::string text = FileIO::readFile(log).value_or("");
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            // Steps past the newline, so the final one adds no empty entry: "bootout x
            // [present]\n" has its newline at 19, `at` becomes 20, the size, and the loop ends
            // with one entry. A last piece without a newline is still kept.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

// Filled through a reference by the administrator callback that `environment` installs, so a
// recorder has to outlive the environment made with it. `lastArgv` and `lastInput` hold the latest
// run; `adminRuns` adds up over the recorder's life.
struct Recorder {
    int adminRuns = 0;
    std::vector<std::string> lastArgv;
    std::string lastInput;  // the mover's list
};

// Starts from the default environment and replaces what would reach outside the test. The default
// `answer` is a step that ends with status 0 but reports no move, so an item that strays into it
// is not counted as trashed. Paths in `userCannotMove` must match the opened item's path exactly.
Remover::Environment environment(const FakeLaunchctl& launchctl, Recorder& recorder,
                                 AdminRunner::Result answer = {0, "", ""}, std::set<std::string> userCannotMove = {})
{
    Remover::Environment env = Remover::defaultEnvironment();
    env.launchctl = launchctl.program;
    // Short, so that a program ignoring the polite request costs a test a fraction of a second.
    env.terminateGrace = std::chrono::milliseconds(300);
    // `answer` is copied into the callback because it is a parameter of this function and would be
    // gone by the time `perform` calls it.
    env.runAdmin = [&recorder, answer](const std::vector<std::string>& argv, const std::string& input) {
        ++recorder.adminRuns;
        recorder.lastArgv = argv;
        recorder.lastInput = input;
        return answer;
    };
    env.trashItem = [userCannotMove](const Trash::OpenedItem& item, const std::string& stamp) {
        // `EACCES` is the error that makes the removal turn to the administrator step. This path
        // returns before the real move, so the item stays where it was.
        if (userCannotMove.count(item.path)) {
            Trash::MoveResult refused;
            refused.error = EACCES;
            return refused;
        }
        return Trash::moveToTrash(item, stamp);
    };
    return env;
}

// The mover's list split at its NUL terminators.
std::vector<std::string> fieldsOf(const std::string& input)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < input.size()) {
        const size_t end = input.find('\0', at);
        out.push_back(input.substr(at, end - at));
        at = end == std::string::npos ? input.size() : end + 1;
    }
    return out;
}

// Every trashed path is in the Trash, with its original path recorded and its item present.
void expectRestorable(const RemovalResult& result)
{
    std::map<std::string, bool> inTrash;
    for (const auto& e : Trash::list())
        inTrash[e.originalPath] = e.present;
    // When a record is absent, `inTrash[path]` inserts false, so the second check fails along with
    // the first.
    for (const auto& path : result.trashed) {
        EXPECT_TRUE(inTrash.count(path)) << path << " has no restore record";
        EXPECT_TRUE(inTrash[path]) << path << " is not in the Trash";
        EXPECT_FALSE(exists(path)) << path;
    }
    EXPECT_EQ(Trash::list().size(), result.trashed.size());
}

// The items are passed with the cache first, so the expected order can only come from the
// removal's own sorting.
TEST(Remover, LaunchdItemsGoFirstAndUserAgentsAreBootedOutBeforeTheirMove)
{
    const OwnDataHome ownDataHome;
    const std::string cache = TestEnv::makeDirs(userLibrary("Caches/com.x"));
    // The blob is 10000 bytes while the item claims 12288. The sum expected below is 12288 + 4096
    // = 16384, taken from the claims; the daemon carries no size and adds nothing.
    TestEnv::writeFile(cache + "/blob", std::string(10000, 'x'));
    const std::string daemon = Fixtures::launchdPlist(system("/Library/LaunchDaemons/com.x.daemon.plist"), "com.x.daemon", {"/x"});
    const std::string agent = Fixtures::launchdPlist(userLibrary("LaunchAgents/com.x.agent.plist"), "com.x.agent", {"/x"});
    FakeLaunchctl launchctl;
    Recorder recorder;
    const auto result = Remover::perform({item(cache, 12288), item(daemon), item(agent, 4096)}, {}, false,
                                         environment(launchctl, recorder));
    EXPECT_EQ(result.trashed, (std::vector<std::string> {daemon, agent, cache}));
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(result.bytes, 12288 + 4096);
    EXPECT_FALSE(result.adminCancelled);
    EXPECT_EQ(recorder.adminRuns, 0);
    expectRestorable(result);

    // A user agent is addressed in the login domain of the real user id, and a system daemon in
    // `system`.
    const std::string gui = "gui/" + std::to_string(getuid());
    std::vector<std::string> expected;
    if (geteuid() == 0)  // moving a system job ourselves: it is booted out first too
        expected.push_back("bootout system " + daemon + " [present]");
    // `[present]` is the proof of order: the fake looked for the property list when it was called
    // and found it, so the bootout came before the move.
    expected.push_back("bootout " + gui + " " + agent + " [present]");
    EXPECT_EQ(launchctl.calls(), expected);
}

// Five items go in, and one is trashed, three are refused with a reason, and the one that was
// never there appears in neither list. Vanished items are passed over in silence because there is
// nothing left to do for them.
TEST(Remover, RefusedAndVanishedItems)
{
    const OwnDataHome ownDataHome;
    const std::string oclp = TestEnv::writeFile(userLibrary("Application Support/Dortania/settings.plist"));
    const std::string ok = TestEnv::writeFile(userLibrary("Preferences/com.y.plist"));
    // Named but never created. Its claimed 999 bytes must not reach the total, which is why
    // `bytes` is expected to be 0.
    const std::string gone = userLibrary("Caches/com.gone");
    FakeLaunchctl launchctl;
    Recorder recorder;
    const auto env = environment(launchctl, recorder);
    // The root folder and the Caches folder itself are refused while something inside Caches may
    // go. The same environment serves both calls; the third argument is what changes in the second
    // one.
    const auto result = Remover::perform({item("/"), item(userLibrary("Caches")), item(oclp), item(gone, 999), item(ok)},
                                         {}, false, env);
    EXPECT_EQ(result.trashed, std::vector<std::string> {ok});
    ASSERT_EQ(result.failed.size(), 3u);
    EXPECT_EQ(result.failed[0].reason, "Caminho inválido");
    EXPECT_EQ(result.failed[1].reason, "Pasta do sistema");
    EXPECT_EQ(result.failed[2].path, oclp);
    EXPECT_EQ(result.failed[2].reason, "Arquivo do OpenCore Legacy Patcher");
    EXPECT_EQ(result.bytes, 0);
    EXPECT_TRUE(exists(oclp));

    // Removing the patcher itself lifts that one rule.
    const auto allowed = Remover::perform({item(oclp)}, {}, true, env);
    EXPECT_EQ(allowed.trashed, std::vector<std::string> {oclp});
    // Neither refusals nor a vanished item may lead to a password prompt, and the recorder spans
    // both calls.
    EXPECT_EQ(recorder.adminRuns, 0);
}

// Removing a link must act on the link alone. Following it would take away the application it
// points to and count space that is still in use.
TEST(Remover, ALinkToAnApplicationIsTrashedAsTheLinkAndFreesNothing)
{
    const OwnDataHome ownDataHome;
    const std::string target = Fixtures::makeApp(system("/Applications"), {"Real.app", Fixtures::info("com.r.real"), false,
                                                                            std::nullopt, std::string(50000, 'x')});
    const std::string link = TestEnv::makeDirs(TestEnv::home() + "/Applications") + "/Real.app";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    FakeLaunchctl launchctl;
    Recorder recorder;
    // The size the list measured through the link by mistake must not count.
    const auto result = Remover::perform({item(link, 65536)}, {}, false, environment(launchctl, recorder));
    EXPECT_EQ(result.trashed, std::vector<std::string> {link});
    EXPECT_EQ(result.bytes, 0);
    // The executable inside the bundle is checked through its real path, so the answer does not
    // depend on the link, which is gone by now.
    EXPECT_TRUE(exists(target + "/Contents/MacOS/Real"));
    expectRestorable(result);
}

// One folder the user may not move and one file they may are removed together, once for each way
// the administrator step can fail. The file must go to the Trash regardless, and the folder must
// stay with a reason that tells the failures apart.
TEST(Remover, ItemsTheUserCannotMoveGoThroughOneAdministratorStep)
{
    const OwnDataHome ownDataHome;
    const std::string a = TestEnv::writeFile(system("/Library/Application Support/Bob's Tool/data"));
    // The item is the folder "Bob's Tool", not the file in it. The apostrophe would break a name
    // pasted into shell text.
    const std::string folder = PathText::deletingLastComponent(a);
    const std::string b = TestEnv::writeFile(userLibrary("Caches/com.z.cache"));
    FakeLaunchctl launchctl;
    struct Case {
        const char* what;
        AdminRunner::Result answer;
        const char* reason;
        bool cancelled;
    };
    // The first answer goes through `resultOf`, so the test covers how a dismissed prompt is
    // encoded as well as how it is read. In the second, the step itself succeeds with status 0 and
    // its output says the item did not move, which is blamed on permissions and not on the step.
    const Case cases[] = {
        {"dismissed prompt", AdminRunner::resultOf({true, 126, 0, false, "", ""}, true, "pkexec"),
         "Senha de administrador cancelada", true},
        {"mover ran, nothing moved", {0, "", "0 moved 0\n"}, "Sem permissão (conceda Acesso Total ao Disco)", false},
        {"runner failed", {1, "error", ""}, "Falha ao mover", false},
        {"runner did not start", {-1, "could not start", ""}, "Falha ao mover", false},
    };
    for (const Case& c : cases) {
        // A new recorder in each round makes the count of 1 apply to that round alone.
        Recorder recorder;
        const auto result = Remover::perform({item(folder, 100), item(b, 10)}, {}, false,
                                             environment(launchctl, recorder, c.answer, {folder}));
        EXPECT_EQ(recorder.adminRuns, 1) << c.what;
        EXPECT_EQ(result.trashed, std::vector<std::string> {b}) << c.what;
        ASSERT_EQ(result.failed.size(), 1u) << c.what;
        EXPECT_EQ(result.failed[0].path, folder);
        EXPECT_EQ(result.failed[0].reason, c.reason) << c.what;
        EXPECT_EQ(result.adminCancelled, c.cancelled) << c.what;
        // Only `b` counts: 10, not the 110 both items claim together.
        EXPECT_EQ(result.bytes, 10) << c.what;
        EXPECT_TRUE(exists(a)) << c.what;
        // The restore record written for the move that did not happen is gone again.
        for (const auto& e : Trash::list())
            EXPECT_NE(e.originalPath, folder) << c.what;
        // The mover gets its list on standard input, never as program text: the name stands as raw bytes.
        ASSERT_EQ(recorder.lastArgv.size(), 1u);
        EXPECT_EQ(PathText::lastComponent(recorder.lastArgv[0]), "tidelark-trash-mover");
        const auto fields = fieldsOf(recorder.lastInput);
        // A list is a header of 6 fields followed by 9 for each item, so one item gives 15. Field
        // 6 is the first of the item's own: its parent folder, with the bare name after it in
        // field 7.
        ASSERT_EQ(fields.size(), 6u + 9u) << c.what;
        EXPECT_EQ(fields[0], "tidelark-trash-mover-1");
        EXPECT_EQ(fields[1], std::to_string(getuid()));
        EXPECT_EQ(fields[3], Trash::homeTrash() + "/files");
        EXPECT_EQ(fields[6], PathText::deletingLastComponent(folder));
        EXPECT_EQ(fields[7], "Bob's Tool");
        // This round moved `b` to the Trash, so it is put back for the next one. The Trash
        // therefore gathers a copy from each round, and a check of its total count would not hold
        // here.
        TestEnv::writeFile(b);
    }
}

// A copy of the mover in the fake launchctl's folder, so the bootouts it runs beside itself are recorded.
std::string moverBeside(const FakeLaunchctl& launchctl)
{
    const std::string copy = PathText::deletingLastComponent(launchctl.program) + "/tidelark-trash-mover";
    const auto bytes = FileIO::readFile(TestEnv::binaryFolder() + "/tidelark-trash-mover", 64 << 20);
    // An `EXPECT` because gtest's `ASSERT` macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(bytes);
    TestEnv::writeFile(copy, bytes.value_or(""));
    chmod(copy.c_str(), 0755);
    return copy;
}

// The user's own move refuses all five items, so a single administrator run has to carry them,
// with the real mover changing real files. It covers names full of shell characters, two items
// that share a name, and a link to a target owned by someone else.
TEST(Remover, TheAdministratorStepRunsTheMoverDirectlyAsRoot)
{
    const OwnDataHome ownDataHome;
    if (geteuid() != 0)
        GTEST_SKIP() << "the direct administrator path needs root";
    const std::string daemon = Fixtures::launchdPlist(system("/Library/LaunchDaemons/com.w.daemon.plist"), "com.w.daemon", {"/x"});
    // If a shell ever expanded this name, `touch` would leave a file called PWNED in the working
    // folder, which is looked for below.
    const std::string tool = TestEnv::writeFile(system("/Library/Application Support/Bob's \"Tool\" $(touch PWNED)/file"), "t");
    const std::string toolFolder = PathText::deletingLastComponent(tool);
    const std::string info1 = TestEnv::writeFile(system("/Library/Application Support/One/Info.plist"), "1");
    const std::string info2 = TestEnv::writeFile(system("/Library/Application Support/Two/Info.plist"), "2");
    ASSERT_TRUE(Trash::prepare(Trash::homeTrash()));
    // Occupies the plain name, so neither of the two incoming Info.plist files can have it.
    TestEnv::writeFile(Trash::homeTrash() + "/files/Info.plist", "already in the Trash");
    // A link whose target belongs to someone else: moved as the link, the target's owner untouched.
    const std::string target = TestEnv::makeDirs(TestEnv::makeFolder("target") + "/App");
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    const std::string link = system("/Library/Application Support/Link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    FakeLaunchctl launchctl;
    Remover::Environment env = Remover::defaultEnvironment();
    env.launchctl = launchctl.program;
    env.mover = moverBeside(launchctl);
    int runs = 0;
    env.runAdmin = [&runs](const std::vector<std::string>& argv, const std::string& input) {
        ++runs;
        return AdminRunner::runProgram(argv, input);
    };
    const std::set<std::string> adminOnly = {daemon, toolFolder, info1, info2, link};
    // Unlike the canned answers in other tests, `runAdmin` here starts the mover, so this refusal
    // decides what reaches it.
    env.trashItem = [adminOnly](const Trash::OpenedItem& item, const std::string& stamp) {
        if (adminOnly.count(item.path))
            return Trash::MoveResult {false, "", "", EACCES};
        return Trash::moveToTrash(item, stamp);
    };
    // The sizes are powers of two, so the total tells which items were counted: 1 + 2 + 4 + 8 = 15
    // means all but the link, whose 16 would show up at once.
    const auto result = Remover::perform({item(info1, 1), item(toolFolder, 2), item(daemon, 4), item(info2, 8), item(link, 16)},
                                         {}, false, env);
    EXPECT_EQ(runs, 1);
    // The daemon moves to the front and the others keep the order in which they were given.
    EXPECT_EQ(result.trashed, (std::vector<std::string> {daemon, info1, toolFolder, info2, link}));
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(result.bytes, 1 + 2 + 4 + 8);
    EXPECT_FALSE(exists("PWNED"));
    EXPECT_EQ(FileIO::readFile(Trash::homeTrash() + "/files/Info.plist"), "already in the Trash");

    std::map<std::string, std::string> names;
    for (const auto& e : Trash::list())
        names[e.originalPath] = e.name;
    // Recovers the stamp from the name given: "Info <stamp>.plist" loses its extension, then its
    // first 5 characters, "Info ". A missing record would leave an empty name, and `substr(5)`
    // would throw on it.
    const std::string stamp = PathText::deletingExtension(names[info1]).substr(5);
    EXPECT_EQ(names[info1], "Info " + stamp + ".plist");
    // Both files want the same stamped name, so the second takes a number as well. Reading its
    // content afterwards makes sure the two were not swapped.
    EXPECT_EQ(names[info2], "Info " + stamp + " 2.plist");
    EXPECT_EQ(FileIO::readFile(Trash::homeTrash() + "/files/" + names[info2]), "2");
    struct stat st {};
    // `stat` is called on the target's own path. A change of owner that followed the link would
    // have replaced 65534.
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    expectRestorable(result);
    const auto calls = launchctl.calls();
    // Searched for instead of compared with the whole list, because the removal itself also boots
    // the daemon out before the mover does.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "bootout system " + daemon + " [present]"), calls.end());
}

// The launchd stand-in the mover runs as root gets /dev/null as its standard streams and no other hold on
// it: a descriptor it inherited would stay open in every job it goes on to start.
TEST(Remover, TheMoversLaunchdStandInInheritsOnlyItsStandardStreams)
{
    const OwnDataHome ownDataHome;
    if (geteuid() != 0)
        GTEST_SKIP() << "the direct administrator path needs root";
    const std::string daemon = Fixtures::launchdPlist(system("/Library/LaunchDaemons/com.v.daemon.plist"), "com.v.daemon", {"/x"});
    FakeLaunchctl launchctl;
    // The stand-in lists the descriptors it was given each time it runs (run by the removal itself
    // first, then by the mover): the listing program replaces the shell, so only what came through the
    // program's start is there, besides the listing's own.
    const std::string fds = launchctl.log + ".fds";
    // Replaces the script the fake wrote for itself; the execute bit stays because the file is
    // rewritten in place. This one logs the arguments without the present or absent mark, which is
    // why the calls expected below have no suffix.
    TestEnv::writeFile(launchctl.program, "#!/bin/sh\n"
                                          "echo \"$*\" >> '" + launchctl.log + "'\n"
                                          "exec ls -l /proc/self/fd/ >> '" + fds + "'\n");
    Remover::Environment env = Remover::defaultEnvironment();
    env.launchctl = launchctl.program;
    env.mover = moverBeside(launchctl);
    env.runAdmin = [](const std::vector<std::string>& argv, const std::string& input) {
        return AdminRunner::runProgram(argv, input);
    };
    // Refuses the user's move for everything, so the daemon has to pass through the mover.
    env.trashItem = [](const Trash::OpenedItem&, const std::string&) { return Trash::MoveResult {false, "", "", EACCES}; };
    const auto result = Remover::perform({item(daemon, 4)}, {}, false, env);
    EXPECT_EQ(result.trashed, (std::vector<std::string> {daemon}));
    // Both bootouts ran, the mover's last.
    ASSERT_EQ(launchctl.calls(), (std::vector<std::string>(2, "bootout system " + daemon)));

    // Lines "... N -> TARGET". Past the standard streams there may be only the listing's own and what this
    // test program was itself given, open across a start, by whatever started it.
    std::set<int> passedOn;
    // A descriptor without `FD_CLOEXEC` survives a program start, so those open in the test
    // program reach the fake through no fault of the mover. They are collected here and left out
    // of the complaint.
    for (int fd : TestEnv::openDescriptors())
        if (fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            passedOn.insert(fd);
    const std::string listing = FileIO::readFile(fds).value_or("");
    size_t at = 0;
    int extra = 0;
    while (at < listing.size()) {
        // Without a last newline `find` gives `npos`, and `min` turns that into the end of the
        // text. `at` then lands one past the end and the loop stops.
        const size_t end = std::min(listing.find('\n', at), listing.size());
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        // Searches backwards from the last digit of the number. In "x 12 -> /a" the arrow begins
        // at 4 and the space is at 1, so the number is the 2 characters from 2, "12", and the
        // target starts at 8.
        const size_t space = line.rfind(' ', arrow - 1);
        const int fd = std::atoi(line.substr(space + 1, arrow - space - 1).c_str());
        const std::string target = line.substr(arrow + 4);
        // The listing program opens its own descriptor folder to read it, and that shows up as a
        // target under /proc/.
        if (fd > 2 && !target.starts_with("/proc/") && !passedOn.count(fd)) {
            ADD_FAILURE() << "the stand-in inherited descriptor " << fd << " -> " << target;
            ++extra;
        }
    }
    EXPECT_NE(listing.find(" 0 -> /dev/null"), std::string::npos) << listing;
    EXPECT_EQ(extra, 0) << listing;
}

// Splits the administrator step into its parts: `buildAdminMove` reserves the names, something
// else then takes one of them, and the mover runs on the list as it stands. An item whose place is
// taken must stay put with `EEXIST` while the other still moves.
TEST(Remover, TheMoverNeverReplacesTheReservedName)
{
    const OwnDataHome ownDataHome;
    // Run as the current user: the fixture items are the user's, so no rights are needed to test the
    // mover's own behaviour.
    const std::string weird = TestEnv::writeFile(
        system("/Library/Application Support/a'b \"c\" \\d $(touch PWNED) `touch PWNED2`;x/file"), "w");
    const std::string weirdFolder = PathText::deletingLastComponent(weird);
    const std::string blocked = TestEnv::writeFile(system("/Library/Application Support/Blocked/file"), "b");
    const std::string blockedFolder = PathText::deletingLastComponent(blocked);
    const std::string trash = Trash::homeTrash();
    ASSERT_TRUE(Trash::prepare(trash));
    // The third path is dropped, so positions in `moves` need not match positions in the input.
    // `source` is the link back to the input, and the second move carries 1.
    const auto move = Remover::buildAdminMove({weirdFolder, blockedFolder, "/etc/passwd"}, trash, "09.08.07");
    ASSERT_EQ(move.moves.size(), 2u);  // /etc/passwd is refused by the protection rules
    EXPECT_EQ(move.moves[1].source, 1u);
    // Something takes the reserved name after the reservation: the move must not go into it.
    const std::string taken = move.moves[1].reservation.filesPath;
    // Turns the reserved name into a folder with something in it. A move that treats an existing
    // folder as a place to drop things into would put Blocked inside, which is checked further
    // down.
    TestEnv::writeFile(taken + "/mine", "keep");

    Process::Options options;
    // A command hidden in the odd name would create its file in the working folder, so that is set
    // to a place the test can look at afterwards.
    options.workingDirectory = TestEnv::base();
    options.input = move.input;
    const auto ran = Process::run({TestEnv::binaryFolder() + "/tidelark-trash-mover"}, options);
    // The exit status speaks for the run, not for each item: it is 0 although one move fails. What
    // became of an item has to be read from its report.
    EXPECT_EQ(ran.exitStatus, 0) << ran.err;
    const auto reports = Remover::parseMoverOutput(ran.out, move.moves.size());
    EXPECT_TRUE(reports[0].moved) << ran.out;
    EXPECT_FALSE(reports[1].moved) << ran.out;
    EXPECT_EQ(reports[1].error, EEXIST);
    EXPECT_FALSE(exists(weirdFolder));
    // The folder itself took the reserved path, so its file sits directly beneath it.
    EXPECT_EQ(FileIO::readFile(move.moves[0].reservation.filesPath + "/file"), "w");
    EXPECT_TRUE(exists(blocked));
    EXPECT_EQ(FileIO::readFile(taken + "/mine"), "keep");
    EXPECT_FALSE(exists(taken + "/Blocked"));
    EXPECT_FALSE(exists(TestEnv::base() + "/PWNED"));
    EXPECT_FALSE(exists(TestEnv::base() + "/PWNED2"));
}

// Each bad list is made by altering a valid one in a single respect, so the refusal can be put
// down to that change. The same item serves for all of them and must still be there after each
// run.
TEST(Remover, TheMoverRefusesAMalformedList)
{
    const OwnDataHome ownDataHome;
    const std::string mover = TestEnv::binaryFolder() + "/tidelark-trash-mover";
    const std::string item = TestEnv::writeFile(TestEnv::makeFolder("malformed") + "/x", "x");
    ASSERT_TRUE(Trash::prepare(Trash::homeTrash()));
    const auto move = Remover::buildAdminMove({item}, Trash::homeTrash(), "01.02.03");
    ASSERT_EQ(move.moves.size(), 1u);
    std::string otherUser = move.input;
    // The user id is matched together with the NUL on either side, so its digits cannot match
    // inside a path or a longer number. `replace` would throw if the field were not found.
    const std::string uidField = std::string(1, '\0') + std::to_string(getuid()) + '\0';
    otherUser.replace(otherUser.find(uidField), uidField.size(), std::string(1, '\0') + "12345" + '\0');
    // In turn: nothing at all, the final NUL missing, a different leading tag on an otherwise
    // intact list, and a complete list with one field too many.
    const std::string cases[] = {
        "",
        move.input.substr(0, move.input.size() - 1),  // cut short
        "tidelark-trash-mover-0" + move.input.substr(move.input.find('\0')),
        move.input + "extra" + '\0',
    };
    for (const std::string& input : cases) {
        Process::Options options;
        options.input = input;
        const auto ran = Process::run({mover}, options);
        // Status 2 is for a list refused as a whole, in contrast to the 0 of a run in which a
        // single item could not be moved.
        EXPECT_EQ(ran.exitStatus, 2) << ran.err;
        EXPECT_TRUE(exists(item));
    }
    // Through pkexec the list may only give things to the user who authorised it.
    Process::Options options;
    options.input = otherUser;
    // pkexec sets `PKEXEC_UID` to the user who called it. Setting it by hand stands for such a
    // start without a prompt; the list names 12345 instead, and that mismatch is what must be
    // refused.
    options.env = {{"PKEXEC_UID", std::to_string(getuid())}};
    EXPECT_EQ(Process::run({mover}, options).exitStatus, 2);
    EXPECT_TRUE(exists(item));
    // `buildAdminMove` had reserved a place in the Trash that none of these runs used, so the test
    // gives it up itself.
    Trash::release(move.moves[0].reservation);
}

// Duplicates are recognised across different spellings of a path. Acting twice would count the
// size twice, or report an item as failed after its first move had succeeded.
TEST(Remover, TheSameItemGivenTwiceIsActedOnOnce)
{
    const OwnDataHome ownDataHome;
    const std::string folder = TestEnv::makeDirs(userLibrary("Caches/com.dup"));
    const std::string x = TestEnv::writeFile(folder + "/X", "x");
    const std::string viaLink = userLibrary("Caches/dup-link");
    ASSERT_EQ(symlink(folder.c_str(), viaLink.c_str()), 0);
    // Two names of one file are two items: each leaves its own folder entry.
    const std::string first = TestEnv::writeFile(folder + "/first", "f");
    const std::string second = folder + "/second";
    // A hard link shares its inode with the first name, so telling items apart by inode alone
    // would wrongly drop one of the two.
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    const std::string admin = TestEnv::writeFile(system("/Library/Application Support/Dup/data"), "d");
    const std::string adminFolder = PathText::deletingLastComponent(admin);
    FakeLaunchctl launchctl;
    Recorder recorder;
    // The administrator step fails: its record must go, once, and the item is reported once.
    const auto env = environment(launchctl, recorder, {1, "error", ""}, {adminFolder});
    // `x` appears in four spellings: plain, with a trailing slash, with a "." component, and
    // through a linked parent folder. The result carries the first of them.
    const auto result = Remover::perform({item(x, 100), item(x + "/", 100), item(folder + "/./X", 100), item(viaLink + "/X", 100),
                                          item(first, 10), item(second, 10), item(adminFolder, 1000), item(adminFolder + "/", 1000)},
                                         {}, false, env);
    EXPECT_EQ(result.trashed, (std::vector<std::string> {x, first, second}));
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].path, adminFolder);
    // 100 for `x` once, plus 10 for each of the two names. The failed folder's 1000 is left out.
    EXPECT_EQ(result.bytes, 120);
    EXPECT_EQ(fieldsOf(recorder.lastInput).size(), 6u + 9u);  // listed once for the administrator step
    expectRestorable(result);
    EXPECT_TRUE(exists(admin));
}

// A path the system refuses for its length gives an error that does not mean the item is gone. It
// must therefore be reported as failed and not passed over.
TEST(Remover, APathTooLongToReachIsReportedFailed)
{
    const OwnDataHome ownDataHome;
    // Build a chain of folders deeper than PATH_MAX, relative to each folder in turn.
    const std::string base = TestEnv::makeFolder("deep");
    // One open descriptor for each level. Creation and clean-up both work relative to these, since
    // the full path can no longer be used.
    std::vector<UniqueFd> chain;
    chain.emplace_back(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string part(200, 'd');
    std::string path = base;
    // Each level adds 201 bytes, the slash and 200 letters, so with a `PATH_MAX` of 4096 at most
    // 21 levels pass the 4196 needed. A single part of 200 stays below the usual limit of 255 for
    // one name.
    while (path.size() < PATH_MAX + 100) {
        ASSERT_EQ(mkdirat(chain.back().get(), part.c_str(), 0755), 0);
        chain.emplace_back(openat(chain.back().get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(chain.back());
        path += "/" + part;
    }
    // The temporary closes the file as soon as the check is done; its existence is all that is
    // needed.
    ASSERT_TRUE(UniqueFd(openat(chain.back().get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
    path += "/file";
    FakeLaunchctl launchctl;
    Recorder recorder;
    const auto result = Remover::perform({item(path, 5)}, {}, false, environment(launchctl, recorder));
    EXPECT_TRUE(result.trashed.empty());
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].path, path);
    EXPECT_EQ(result.failed[0].reason, "Falha ao mover");
    EXPECT_EQ(result.bytes, 0);
    // Too deep for the test folder's removal by path: undo the chain from below.
    EXPECT_EQ(unlinkat(chain.back().get(), "file", 0), 0);
    // Goes from the deepest folder up, because a folder must be empty before it can be removed.
    // `chain[i - 1]` is the parent of `chain[i]`, and stopping at 1 leaves the base folder in
    // place.
    for (size_t i = chain.size() - 1; i > 0; --i)
        unlinkat(chain[i - 1].get(), part.c_str(), AT_REMOVEDIR);
}

// An item whose folder may be listed but not searched cannot be looked at: it may well be there, so it
// is reported as staying, not passed over as gone.
TEST(Remover, AnItemInAFolderThatCannotBeSearchedIsReportedFailed)
{
    const OwnDataHome ownDataHome;
    const bool root = geteuid() == 0;  // root searches every folder: the removal then runs as user 65534
    const std::string base = TestEnv::makeFolder("unsearchable");
    const std::string data = TestEnv::makeDirs(base + "/data");
    const std::string closed = TestEnv::makeDirs(base + "/closed");
    const std::string inside = TestEnv::writeFile(closed + "/item", "x");
    const std::string gone = closed + "/never-there";
    // The other user has to own both folders: `data` so that it can write there, and `closed` so
    // that the mode set below is judged by the owner's bits.
    if (root) {
        ASSERT_EQ(chown(data.c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);
        ASSERT_EQ(chown(closed.c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);
    }
    // Read and write without the search bit: names can be listed but nothing inside can be
    // reached. It comes after the files are written, because an ordinary user could not create
    // them afterwards.
    ASSERT_EQ(chmod(closed.c_str(), 0600), 0);
    // Returns the outcome as text so that both ways of running it can be compared with one
    // expected string.
    const auto work = [&] {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        Remover::Environment env = Remover::defaultEnvironment();
        env.launchctl.clear();
        // The step fails with status 1, which elsewhere in these tests leads to "Falha ao mover".
        // The permission reason expected below must therefore come from the failed look at the
        // item.
        env.runAdmin = [](const std::vector<std::string>&, const std::string&) { return AdminRunner::Result {1, "no", ""}; };
        const auto result = Remover::perform({item(inside, 10), item(gone, 10)}, {}, false, env);
        std::string out;
        for (const auto& f : result.failed)
            out += "failed " + f.path + ": " + f.reason + "\n";
        for (const auto& t : result.trashed)
            out += "trashed " + t + "\n";
        return out;
    };
    // Copied before `work` runs, because a later `setenv` may invalidate the pointer `getenv`
    // returns. The variable has to be set by then, as a string cannot be built from null.
    const std::string savedData = std::getenv("XDG_DATA_HOME");
    const std::string outcome = root ? TestEnv::runUnprivileged(work).output : work();
    // Run by an ordinary user, `work` changes this process's own environment, so the earlier value
    // goes back. The folder is then opened again, without which the last check could not see the
    // item.
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    chmod(closed.c_str(), 0755);
    // Neither can be told apart from outside the folder: both stay, with the reason.
    EXPECT_EQ(outcome, "failed " + inside + ": Sem permissão (conceda Acesso Total ao Disco)\nfailed " + gone
                  + ": Sem permissão (conceda Acesso Total ao Disco)\n");
    EXPECT_TRUE(exists(inside));
}

// Two programs started from their bundles show both endings: one leaves on `SIGTERM`, the other
// has to be killed. In both cases the bundle still goes to the Trash.
TEST(Remover, QuitsApplicationsBeforeRemovingThem)
{
    const OwnDataHome ownDataHome;
    const std::string apps = system("/Applications");
    const pid_t polite = Fixtures::startApp(apps, "Polite.app", "com.q.polite", "tidelark-test-quits");
    const pid_t stubborn = Fixtures::startApp(apps, "Stubborn.app", "com.q.stubborn", "tidelark-test-stubborn");
    ASSERT_GT(polite, 0);
    ASSERT_GT(stubborn, 0);
    FakeLaunchctl launchctl;
    Recorder recorder;
    auto env = environment(launchctl, recorder);
    // Long on purpose, so that returning early can be told from waiting it out: the polite removal
    // must take under 4000 of these 5000 milliseconds.
    env.terminateGrace = std::chrono::milliseconds(5000);
    const auto started = std::chrono::steady_clock::now();
    const auto politeResult = Remover::perform({item(apps + "/Polite.app")}, {"com.q.polite"}, false, env);
    const auto politeTime = std::chrono::steady_clock::now() - started;
    // The signal that ended the program shows how it went, and `SIGTERM` means it was never
    // forced.
    EXPECT_EQ(Fixtures::waitForSignal(polite, 1000), SIGTERM);
    EXPECT_EQ(politeResult.trashed, std::vector<std::string> {apps + "/Polite.app"});
    // Quit at once: no waiting for the whole grace.
    EXPECT_LT(politeTime, std::chrono::milliseconds(4000));

    // This program outlasts any grace, so a short one brings `SIGKILL` sooner.
    env.terminateGrace = std::chrono::milliseconds(300);
    const auto stubbornResult = Remover::perform({item(apps + "/Stubborn.app")}, {"com.q.stubborn"}, false, env);
    EXPECT_EQ(Fixtures::waitForSignal(stubborn, 2000), SIGKILL);
    EXPECT_EQ(stubbornResult.trashed, std::vector<std::string> {apps + "/Stubborn.app"});
    // Both removals filled the same Trash and `expectRestorable` compares its total count, so the
    // two results are joined before the check.
    RemovalResult both;
    both.trashed = {apps + "/Polite.app", apps + "/Stubborn.app"};
    expectRestorable(both);
}

// Booting an agent out is an extra courtesy before the move. A program that cannot even be started
// must not keep the property list in place.
TEST(Remover, AMissingLaunchctlDoesNotStopTheMove)
{
    const OwnDataHome ownDataHome;
    const std::string agent = Fixtures::launchdPlist(userLibrary("LaunchAgents/com.m.agent.plist"), "com.m.agent", {"/x"});
    Remover::Environment env = Remover::defaultEnvironment();
    env.launchctl = TestEnv::base() + "/no-such-launchctl";
    env.runAdmin = [](const std::vector<std::string>&, const std::string&) { return AdminRunner::Result {0, "", ""}; };
    const auto result = Remover::perform({item(agent)}, {}, false, env);
    EXPECT_EQ(result.trashed, std::vector<std::string> {agent});
}

// A process ended (SIGTERM) in the middle of a removal of many items, through the same end as the
// application's: the signal is taken on the main thread while the removal runs on its work thread, and
// the program then closes the Trash and ends at once. Every restore record left has its item, and no item
// is lost.
TEST(Remover, AQuitDuringARemovalLeavesNoRecordWithoutItsItem)
{
    const OwnDataHome ownDataHome;
    // The end can fall between an item's record and its move only by chance: many rounds, each ended at
    // another point.
    constexpr int kItems = 1000;
    // The largest count stays below the 1000 items, so the wait can end before the last one has
    // moved. A range of counts spreads the signal over the whole run.
    for (const size_t movedBeforeTheSignal : {1u, 10u, 30u, 60u, 100u, 150u, 200u, 300u, 400u, 500u, 600u, 700u, 800u, 900u}) {
        const std::string base = TestEnv::makeFolder("quit");
        const std::string data = TestEnv::makeDirs(base + "/data");
        const std::string items = TestEnv::makeDirs(base + "/items");
        std::vector<FoundItemRef> list;
        for (int i = 0; i < kItems; ++i)
            list.push_back(item(TestEnv::writeFile(items + "/item-" + std::to_string(i), "x")));
        const std::string trash = data + "/Trash";
        // Prepared before the fork, so the folder the parent counts in is there from the start.
        ASSERT_TRUE(Trash::prepare(trash));

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            sigset_t quit;
            sigemptyset(&quit);
            sigaddset(&quit, SIGTERM);
            // Has to come before the thread starts. If any thread left the signal unblocked, it
            // could end the process by its default action, and the exit check below would fail.
            pthread_sigmask(SIG_BLOCK, &quit, nullptr);  // the work thread inherits it
            std::thread work([&list] {
                Remover::Environment env = Remover::defaultEnvironment();
                env.launchctl.clear();
                env.runAdmin = [](const std::vector<std::string>&, const std::string&) {
                    return AdminRunner::Result {1, "no", ""};
                };
                Remover::perform(list, {}, false, env);
            });
            int signo = 0;
            // Waits even if the removal finishes first, so the child leaves through the same end
            // in each round.
            sigwait(&quit, &signo);
            Trash::closeForExit();
            // The work thread is neither joined nor detached, and its destructor would call
            // `std::terminate`. `_exit` skips destructors and exit handlers and leaves whatever
            // state `closeForExit` settled.
            _exit(0);
        }
        // A failed `ASSERT` returns from the test at once, and this guard then kills and reaps the
        // child so that none is left behind.
        struct Ended {
            pid_t pid;
            ~Ended()
            {
                if (pid > 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        } ended {pid};
        const auto moved = [&] { return FileIO::listFolder(trash + "/files").value_or(std::vector<std::string> {}).size(); };
        // Polls until enough items have arrived. A `waitpid` result of 0 means the child is still
        // running; any other ends the wait, so a child that died early cannot hang the test.
        while (moved() < movedBeforeTheSignal && waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Once reaped, the process id may be given to another process, so the guard is disarmed.
        ended.pid = -1;
        // True for a child that reached `_exit`, false for one ended by the signal itself.
        EXPECT_TRUE(WIFEXITED(status)) << movedBeforeTheSignal;

        const auto records = FileIO::listFolder(trash + "/info").value_or(std::vector<std::string> {});
        // A record carries its item's name with an extension added: "item-5.trashinfo" belongs to
        // "item-5" in the files folder.
        for (const std::string& record : records)
            EXPECT_TRUE(exists(trash + "/files/" + PathText::deletingExtension(record))) << record << " has no item";
        const size_t left = FileIO::listFolder(items).value_or(std::vector<std::string> {}).size();
        // Counts both sides: an item lost on the way makes the sum fall short of 1000, and one
        // present in both places pushes it over.
        EXPECT_EQ(moved() + left, static_cast<size_t>(kItems)) << movedBeforeTheSignal;
        // Together with the loop above this pairs them off: no record without its item, and no
        // item without its record.
        EXPECT_EQ(records.size(), moved()) << movedBeforeTheSignal;
    }
}

// Ended while the administrator step is under way (the password prompt open, the mover halfway): the
// record of an item the mover already moved stays, the record of one still in its place goes.
TEST(Remover, AQuitDuringTheAdministratorStepTakesBackTheRecordsOfWhatDidNotMove)
{
    const OwnDataHome ownDataHome;
    const std::string base = TestEnv::makeFolder("quit-admin");
    const std::string trash = base + "/Trash";
    ASSERT_TRUE(Trash::prepare(trash));
    const std::string moved = TestEnv::writeFile(base + "/items/moved", "m");
    const std::string stayed = TestEnv::writeFile(base + "/items/stayed", "s");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child makes the reservations itself, since `closeForExit` has to act on those held
        // by the process that is ending.
        const auto move = Remover::buildAdminMove({moved, stayed}, trash, "01.02.03");
        // The rename does the mover's part for the first item and leaves the second untouched.
        // Items and Trash share one base folder, so it stays within one file system. Status 3
        // marks a failed set-up, which the parent would otherwise take for a wrong result.
        if (move.moves.size() != 2 || rename(moved.c_str(), move.moves[0].reservation.filesPath.c_str()) != 0)
            _exit(3);
        Trash::closeForExit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The Trash is new, so both names were free and the records carry the plain names without a
    // stamp.
    EXPECT_TRUE(exists(trash + "/info/moved.trashinfo"));
    EXPECT_TRUE(exists(trash + "/files/moved"));
    EXPECT_FALSE(exists(trash + "/info/stayed.trashinfo"));
    EXPECT_TRUE(exists(stayed));
}

// Status 126 means a dismissed prompt only when a prompt was in play. A program run directly may
// end with 126 for reasons of its own, and calling that a cancellation would hide a real failure.
TEST(AdminRunner, ADismissedPromptIsReportedAsCancelled)
{
    struct Case {
        const char* what;
        Process::Result ran;
        bool throughPrompt;
        int status;
        bool cancelled;
    };
    const Case cases[] = {
        {"prompt dismissed", {true, 126, 0, false, "", ""}, true, 126, true},
        {"wrong password", {true, 127, 0, false, "", "Error executing command"}, true, 127, false},
        {"126 from the script itself, run directly", {true, 126, 0, false, "", ""}, false, 126, false},
        {"ran", {true, 0, 0, false, "", ""}, true, 0, false},
        {"not started", {false, -1, 0, false, "", ""}, true, -1, false},
    };
    for (const Case& c : cases) {
        const auto r = AdminRunner::resultOf(c.ran, c.throughPrompt, "/usr/bin/pkexec");
        EXPECT_EQ(r.status, c.status) << c.what;
        // The comparison holds both ways: "-128" must be in the text of a cancelled run and absent
        // from the others.
        EXPECT_EQ(r.text.find("-128") != std::string::npos, c.cancelled) << c.what;
    }
    // Root needs no prompt, so the commands can really be run here. Any other user would face a
    // password dialog, so in that case only the composed command is checked.
    if (geteuid() == 0) {
        EXPECT_EQ(AdminRunner::command("true").front(), "/bin/sh");
        EXPECT_EQ(AdminRunner::programCommand({"/bin/x", "a b"}), (std::vector<std::string> {"/bin/x", "a b"}));
        // `cat` sends the input back, which shows it arrived on standard input. The output lands
        // in `out`, the error stream in `text`, and the status passes through unchanged.
        const auto p = AdminRunner::runProgram({"/bin/sh", "-c", "cat; echo err >&2; exit 3"}, "in\n");
        EXPECT_EQ(p.status, 3);
        EXPECT_EQ(p.out, "in\n");
        EXPECT_EQ(p.text, "err\n");
        // The text holds the error stream alone; what was echoed to standard output must not slip
        // into it.
        const auto r = AdminRunner::run("echo out; echo err >&2; exit 4");
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.text, "err\n");
    } else {
        EXPECT_EQ(AdminRunner::command("true").front(), "/usr/bin/pkexec");
        EXPECT_EQ(AdminRunner::programCommand({"/bin/x", "a b"}),
                  (std::vector<std::string> {"/usr/bin/pkexec", "/bin/x", "a b"}));
    }
}

}  // namespace
