/*
 * Turns a launchd property list that describes one socket-started program into the text of two
 * systemd units, a socket and its service. read() does the judging: it takes the list apart,
 * refuses what the units could not express, and returns a filled LaunchJob or a reason.
 * socketUnit() and serviceUnit() then only format that job and check nothing again, so a job
 * should pass through read() first. Nothing here writes a unit or talks to systemd; the text goes
 * back to the caller.
 */
#include "LaunchJob.h"

#include "platform/Paths.h"
#include "platform/Plist.h"

#include <unistd.h>

namespace LaunchJobs {

namespace {

// A word for a unit's command line: double-quoted, with systemd's escapes for specifiers ("%") and
// variables ("$").
std::string unitWord(const std::string& word)
{
    // The quotes keep a word with spaces in one piece, and an empty argument still comes out as ""
    // instead of vanishing from the command line.
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// A newline ends a setting in a unit file, so whatever followed it would be read as a setting of
// its own. The socket's name and path are written there unquoted.
bool safeUnitText(const std::string& text) { return text.find('\n') == std::string::npos; }

}  // namespace

// The label becomes part of unit names, so "/" and spaces are out, and refusing a leading dot also
// rules out "." and "..". At most 200 bytes leaves room for a suffix such as ".socket" within a
// 255-byte file name.
bool validLabel(const std::string& label)
{
    if (label.empty() || label.size() > 200 || label[0] == '.')
        return false;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                     || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Needs only a usable Label, so it still answers for a list that read() refuses, for instance
// because its program is not there.
std::optional<std::string> readLabel(const std::string& plistPath)
{
    auto root = Plist::readFile(plistPath, 1024 * 1024);
    if (!root || !root->isDictionary())
        return std::nullopt;
    auto label = root->string("Label");
    if (!label || !validLabel(*label))
        return std::nullopt;
    return label;
}

std::optional<LaunchJob> read(const std::string& plistPath, std::string* error)
{
    // A caller that wants no reason may pass a null error; on success the string is left
    // untouched.
    auto fail = [&](const std::string& message) -> std::optional<LaunchJob> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    auto root = Plist::readFile(plistPath, 1024 * 1024);
    if (!root || !root->isDictionary())
        return fail("cannot read the property list " + plistPath);
    LaunchJob job;
    job.label = root->string("Label").value_or("");
    if (!validLabel(job.label))
        return fail("the property list has no usable Label");

    if (const PlistValue* args = root->get("ProgramArguments"); args && args->asArray()) {
        for (const PlistValue& a : *args->asArray()) {
            auto text = a.asString();
            if (!text)
                return fail("ProgramArguments must hold strings");
            job.arguments.push_back(*text);
        }
    }
    // Program wins over the first argument and the rest stay: Program "/opt/fand" with arguments
    // "fand", "-v" gives "/opt/fand", "-v".
    if (auto program = root->string("Program")) {
        if (job.arguments.empty())
            job.arguments.push_back(*program);
        else
            job.arguments[0] = *program;
    }
    if (job.arguments.empty() || job.arguments[0].empty() || job.arguments[0][0] != '/')
        return fail("the job needs an absolute Program or ProgramArguments");
    // The absolute-path test above sees the path as the list spells it; the access test below sees
    // the mapped one, which is also what the unit will run.
    job.arguments[0] = Paths::underRoot(job.arguments[0]);
    if (access(job.arguments[0].c_str(), X_OK) != 0)
        return fail("the program cannot be run: " + job.arguments[0]);

    const PlistValue* sockets = root->get("Sockets");
    if (!sockets || !sockets->isDictionary() || sockets->asDictionary()->size() != 1)
        return fail("the job needs exactly one entry in Sockets");
    // name, entry and spec all refer into root, which must stay alive while they are used.
    const auto& [name, entry] = sockets->asDictionary()->front();
    const PlistValue* spec = &entry;
    // An entry may be the socket's dictionary itself or an array holding just one.
    if (entry.isArray()) {
        if (entry.asArray()->size() != 1)
            return fail("the socket " + name + " must be one socket");
        spec = &entry.asArray()->front();
    }
    auto path = spec->string("SockPathName");
    if (!path || path->empty() || (*path)[0] != '/')
        return fail("the socket " + name + " needs an absolute SockPathName");
    job.socketName = name;
    job.socketPath = Paths::underRoot(*path);
    // Without SockPathMode the job keeps the mode LaunchJob starts with.
    if (auto mode = spec->integer("SockPathMode")) {
        if (*mode < 0 || *mode > 0777)
            return fail("SockPathMode is out of range");
        job.socketMode = static_cast<mode_t>(*mode);
    }
    // systemd hands descriptor names to the service as one list joined by ":", so a name holding
    // one would be split.
    if (job.socketName.empty() || job.socketName.find(':') != std::string::npos || !safeUnitText(job.socketName))
        return fail("the socket name cannot be passed on");

    if (const PlistValue* env = root->get("EnvironmentVariables"); env && env->isDictionary()) {
        for (const auto& [k, v] : *env->asDictionary()) {
            auto text = v.asString();
            // The pair is later written as name=value, where an "=" in the name would move the
            // split.
            if (!text || k.empty() || k.find('=') != std::string::npos || !safeUnitText(k) || !safeUnitText(*text))
                return fail("EnvironmentVariables must map names to single-line strings");
            job.environment.emplace_back(k, *text);
        }
    }
    for (const std::string& a : job.arguments)
        if (!safeUnitText(a))
            return fail("program arguments must be single lines");
    if (!safeUnitText(job.socketPath))
        return fail("the socket path must be a single line");
    return job;
}

std::string socketUnit(const LaunchJob& job, const std::string& groupName, const std::string& plistPath)
{
    char mode[8];
    // The list's integer is printed in octal, as SocketMode= expects: 438 becomes "0666".
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(job.socketMode));
    std::string out = std::string(kUnitMarker) + " from " + plistPath + "\n";
    out += "[Unit]\nDescription=" + job.label + " socket\n\n";
    out += "[Socket]\nListenStream=" + job.socketPath + "\n";
    out += "SocketMode=" + std::string(mode) + "\nSocketUser=root\n";
    // With no group line, systemd gives the socket the default group of its user, root.
    if (!groupName.empty())
        out += "SocketGroup=" + groupName + "\n";
    // There is no Service= line, so systemd starts the service that shares the socket unit's name.
    // RemoveOnStop deletes the socket's file when the unit stops.
    out += "FileDescriptorName=" + job.socketName + "\nRemoveOnStop=yes\n\n";
    out += "[Install]\nWantedBy=sockets.target\n";
    return out;
}

std::string serviceUnit(const LaunchJob& job, const std::string& plistPath)
{
    std::string out = std::string(kUnitMarker) + " from " + plistPath + "\n";
    // Requires= names the socket by label, so the socket unit must be installed as the label plus
    // ".socket". With no [Install] section, the service is not enabled by itself; the socket
    // brings it up.
    out += "[Unit]\nDescription=" + job.label + "\nRequires=" + job.label + ".socket\n\n";
    out += "[Service]\nExecStart=";
    for (size_t i = 0; i < job.arguments.size(); ++i)
        out += (i ? " " : "") + unitWord(job.arguments[i]);
    out += "\n";
    for (const auto& [k, v] : job.environment)
        out += "Environment=" + unitWord(k + "=" + v) + "\n";
    return out;
}

}  // namespace LaunchJobs
