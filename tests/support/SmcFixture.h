#pragma once

#include <string>
#include <vector>

// Emulated SMC files for tests.
namespace SmcFixture {

// Two fans as an Intel Mac has them: minimum 1800 RPM (1c20), maxima 5927 (5c9c) and 6221 (6134),
// turning at 1803 (1c2c). `f0Flags` / `f1Flags` are appended to the F0Mn / F1Mn lines.
std::vector<std::string> twoFans(const std::string& f0Flags = {}, const std::string& f1Flags = {});

// Writes the lines as an emulated SMC file in a new folder; returns its path.
std::string write(const std::vector<std::string>& lines);

// Points the SMC functions at the file, closing any connection already open.
void use(const std::string& path);

// The lines of the file's write log ("W F0Mn 1c20").
std::vector<std::string> log(const std::string& path);

// The HEX field of a key's line, as the file holds it now ("" when absent).
std::string value(const std::string& path, const std::string& key);

}  // namespace SmcFixture
