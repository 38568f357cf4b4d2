#pragma once

#include "removal/Remover.h"

#include <cstddef>
#include <string>

// The text of the report shown after a removal.
namespace RemovalReport {

// The failures listed by name; the others are at most counted.
constexpr size_t kListedFailures = 12;

// "N item(ns) movido(s) para o Lixo (bytes)." and, with failures, a blank line, "Não removidos:" and
// one line "• name — reason" for each of the first failures. With `countRest`, the failures beyond
// those get one more line "• … e mais N".
std::string text(const RemovalResult& result, bool countRest);

}  // namespace RemovalReport
