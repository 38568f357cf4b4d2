/*
 * Builds a small imitation of /proc in a test folder, in the kernel's own text formats, so that
 * code taking a root path can be run on chosen values. An empty optional leaves out its line or
 * its whole file. Writing the same pid again renews the files it sets but does not delete one left
 * by an earlier call.
 */
#include "ProcFixture.h"

#include "TestEnv.h"

#include <unistd.h>

ProcFixture::ProcFixture() : m_root(TestEnv::makeFolder("proc")) {}

void ProcFixture::meminfo(const std::string& text) { TestEnv::writeFile(m_root + "/meminfo", text); }

void ProcFixture::pressure(const std::string& text) { TestEnv::writeFile(m_root + "/pressure/memory", text); }

void ProcFixture::process(const Process& p)
{
    const std::string dir = TestEnv::makeDirs(m_root + "/" + std::to_string(p.pid));
    // The order counts: readers find fields by position after the last ")", with 7 and 3 as the
    // processor times and startTime as field 22.
    std::string stat = std::to_string(p.pid) + " (" + p.comm + ") " + p.state + " " + std::to_string(p.ppid)
        + " 1 1 0 -1 " + std::to_string(p.flags) + " 10 0 0 0 7 3 0 0 20 0 1 0 " + std::to_string(p.startTime)
        + " 1000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    TestEnv::writeFile(dir + "/stat", stat);
    std::string status = "Name:\t" + p.comm + "\nState:\t" + p.state + "\nUid:\t" + std::to_string(p.uid) + "\t"
        + std::to_string(p.uid) + "\t" + std::to_string(p.uid) + "\t" + std::to_string(p.uid) + "\n";
    if (p.vmRssKb)
        status += "VmRSS:\t" + std::to_string(*p.vmRssKb) + " kB\n";
    if (p.rssAnonKb)
        status += "RssAnon:\t" + std::to_string(*p.rssAnonKb) + " kB\n";
    if (p.vmSwapKb)
        status += "VmSwap:\t" + std::to_string(*p.vmSwapKb) + " kB\n";
    TestEnv::writeFile(dir + "/status", status);
    if (p.statm)
        TestEnv::writeFile(dir + "/statm", std::to_string((*p.statm)[0]) + " " + std::to_string((*p.statm)[1]) + " "
                                               + std::to_string((*p.statm)[2]) + " 1 0 9 0\n");
    if (p.cmdline)
        TestEnv::writeFile(dir + "/cmdline", *p.cmdline);
    if (p.loginUid)
        TestEnv::writeFile(dir + "/loginuid", std::to_string(*p.loginUid));
    if (p.cgroup)
        TestEnv::writeFile(dir + "/cgroup", "0::" + *p.cgroup + "\n");
    // symlink does not replace an existing link, so a test that changes a process's target must
    // unlink exe first.
    if (p.exe)
        symlink(p.exe->c_str(), (dir + "/exe").c_str());
}
