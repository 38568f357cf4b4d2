#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Users and groups as the system's rights checks need them.
namespace Accounts {

// The administrators' group: the one TIDELARK_ADMIN_GROUP names, else the first of "sudo", "wheel"
// and "admin" that exists; none when there is none.
std::optional<gid_t> adminGroup();

// Every group of a user (its primary group included), from the group database. The list grows until
// it holds them all, however many there are; none when the lookup fails.
std::optional<std::vector<gid_t>> groupsOf(const std::string& userName, gid_t primaryGroup, size_t initialRoom = 64);

// True when the user (by id) is root or belongs to the administrators' group.
bool isAdministrator(uid_t uid);

// The user's name in the password database; the number itself (as ps shows it) when it has none.
std::string nameOf(uid_t uid);

// True when the process's real user is root (not only a set-user-id program's effective user).
bool runsAsRoot();

}  // namespace Accounts
