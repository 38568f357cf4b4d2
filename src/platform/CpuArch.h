#pragma once

// The processor family the program runs on.
namespace CpuArch {

// True on an ARM machine (uname "aarch64", "arm64", "armv7l", ...).
bool isArm();

}  // namespace CpuArch
