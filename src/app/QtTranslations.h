#pragma once

class QCoreApplication;

// Qt's own texts (the buttons and labels of its dialogs, such as the folder dialog of "Escolher…")
// in the interface language: Qt's Portuguese translations when Portuguese is active, its built-in
// English otherwise. Without the translation files (Debian's qt6-translations-l10n) they stay in English.
namespace QtTranslations {

// Installs them on the application; true when Portuguese ones were loaded.
bool install(QCoreApplication& application);

}  // namespace QtTranslations
