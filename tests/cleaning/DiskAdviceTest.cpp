#include "cleaning/DiskAdvice.h"
#include "platform/Paths.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

using DiskAdvice::Level;

const char* kKeep = "Não apague";
const char* kSafe = "Pode limpar";
const char* kReview = "Confira antes";
const char* kCacheDetail = "Cache: os apps recriam estes arquivos quando precisam.";
const char* kUnknownDetail = "O Tidelark não reconhece esta pasta. Abra e confira antes de apagar.";
const char* kAppsDetail = "Aplicativos. Para remover um app e os resíduos dele, use a aba Desinstalar apps.";
const char* kInstallerDetail = "Instalador ou arquivo compactado. Depois de instalar, costuma poder ir para o Lixo.";

struct AdviceCase {
    std::string path;
    bool isDirectory;
    Level level;
    std::string text;
    std::string detail;
};

TEST(DiskAdvice, FollowsTheOrderOfItsRules)
{
    const std::string home = Paths::home();
    ASSERT_EQ(home, TestEnv::home());
    const AdviceCase cases[] = {
        // The system rows win over every name rule.
        {"/System/Library/Caches", true, Level::keep, kKeep, "Arquivos do macOS, protegidos pelo sistema."},
        {"/usr/lib/node_modules", true, Level::keep, kKeep, "Ferramentas do macOS e do Terminal."},
        {"/bin/Foo.app", true, Level::keep, kKeep, "Ferramentas do macOS e do Terminal."},
        // Name rules win over the other rows.
        {"/private/tmp", true, Level::safe, kSafe, kCacheDetail},
        {"/private/var/vm", true, Level::keep, kKeep,
         "Arquivos internos do macOS (memória virtual, bancos de dados do sistema)."},
        {"/private/var/folders/xy", true, Level::safe, kSafe,
         "Temporários e caches dos apps. O Tidelark limpa o que é seguro na aba Limpar caches."},
        {home + "/Library/Containers/com.example.app.data/Data/Library/Caches", true, Level::safe, kSafe, kCacheDetail},
        {home + "/Library/Containers/com.example.app/Data/Library/Caches", true, Level::apps, "Apps", kAppsDetail},
        {home + "/Library/Containers/com.example.notes", true, Level::review, kReview,
         "Dados dos apps da App Store. Restos de apps apagados aparecem na aba Resíduos órfãos."},
        // Longest row first.
        {home + "/Library/Application Support/MobileSync/Backup", true, Level::review, kReview,
         "Backups do iPhone e do iPad. Apague os antigos no Finder, na tela do aparelho."},
        {home + "/Library/Application Support/Foo", true, Level::review, kReview,
         "Dados dos apps. Restos de apps apagados aparecem na aba Resíduos órfãos."},
        {home + "/Library/Developer/Xcode/DerivedData/App-abc", true, Level::safe, kSafe,
         "Arquivos de compilação do Xcode. O Xcode recria quando precisar."},
        {home + "/Library/Preferences", true, Level::keep, kKeep,
         "Configurações e dados dos seus apps. Apagar tudo aqui faz os apps perderem as configurações."},
        // "/Users" and the home folder describe only themselves.
        {"/Users", true, Level::neutral, "Usuários", "Pastas de cada usuário do Mac. Abra para ver."},
        {"/Users/", true, Level::neutral, kReview, kUnknownDetail},
        {"/Users/other", true, Level::neutral, kReview, kUnknownDetail},
        {home, true, Level::neutral, "Sua pasta", "Seus arquivos e as configurações dos seus apps. Abra para ver."},
        {home + "/project", true, Level::neutral, kReview, kUnknownDetail},
        {"/Library/", true, Level::keep, kKeep, "Configurações e componentes usados por todos os usuários."},
        // Extensions.
        {home + "/Downloads/setup.dmg", false, Level::review, kReview,
         "Downloads costumam guardar instaladores (.dmg, .zip) esquecidos. Confira e apague o que não usa."},
        {home + "/project/setup.DMG", false, Level::review, kReview, kInstallerDetail},
        {"/Library/setup.dmg", false, Level::keep, kKeep, "Configurações e componentes usados por todos os usuários."},
        {home + "/project/notes.txt", false, Level::neutral, kReview, kUnknownDetail},
        {home + "/project/archive.zip", true, Level::neutral, kReview, kUnknownDetail},
        // Packages.
        {home + "/Pictures/Photos Library.photoslibrary", true, Level::keep, kKeep,
         "Biblioteca do app Fotos. Apague fotos pelo próprio app Fotos."},
        {home + "/Pictures/Photos Library.photoslibrary/originals/a.jpg", false, Level::keep, kKeep,
         "Biblioteca do app Fotos. Apague fotos pelo próprio app Fotos."},
        {"/Applications/Foo.app/Contents", true, Level::apps, "Apps", kAppsDetail},
        {"/Applications/Foo.APP", true, Level::apps, "Apps", kAppsDetail},
        // Names: files are never caches, names compare lower-cased, rows case-sensitively.
        {home + "/project/thecache", false, Level::neutral, kReview, kUnknownDetail},
        {home + "/project/MyCache", true, Level::safe, kSafe, kCacheDetail},
        {home + "/project/Temp", true, Level::safe, kSafe, kCacheDetail},
        {"/LIBRARY", true, Level::neutral, kReview, kUnknownDetail},
        {home + "/project/node_modules", false, Level::review, kReview,
         "Pacotes de um projeto de programação. Podem ser baixados de novo com npm install."},
        {home + "/.Trash/old", false, Level::safe, kSafe, "Lixo. Esvazie o Lixo para liberar este espaço."},
        {"/opt/homebrew", true, Level::review, kReview,
         "Programas instalados pelo Terminal (Homebrew, MacPorts). Remova pelo próprio gerenciador."},
        {"/optical", true, Level::neutral, kReview, kUnknownDetail},
    };
    for (const auto& c : cases) {
        const DiskAdvice::Verdict v = DiskAdvice::verdict(c.path, c.isDirectory);
        EXPECT_EQ(DiskAdvice::levelName(v.level), DiskAdvice::levelName(c.level)) << c.path;
        EXPECT_EQ(v.text, c.text) << c.path;
        EXPECT_EQ(v.detail, c.detail) << c.path;
    }
}

TEST(DiskAdvice, EveryHomeRowIsReachable)
{
    // Each row's own path, as a file (so no name rule applies), gives that row, with its home expanded.
    const std::string home = Paths::home();
    const std::pair<std::string, std::string> rows[] = {
        {"/Applications", "Apps"},
        {home + "/Applications", "Apps"},
        {home + "/Library/Mail", kKeep},
        {home + "/Library/Messages", kKeep},
        {home + "/Library/Mobile Documents", kKeep},
        {home + "/Library/Group Containers", kReview},
        {home + "/Library/Developer/Xcode/Archives", kReview},
        {home + "/Library/Developer/CoreSimulator", kReview},
        {home + "/Library/Logs", kSafe},
        {home + "/.npm", kSafe},
        {home + "/Documents", kReview},
        {home + "/Desktop", kReview},
        {home + "/Movies", kReview},
        {home + "/Music", kReview},
        {home + "/Pictures", kReview},
        {"/Library/Logs", kSafe},
        {"/private/var/log", kSafe},
        {"/sbin", kKeep},
    };
    for (const auto& [path, text] : rows)
        EXPECT_EQ(DiskAdvice::verdict(path, false).text, text) << path;
}

// What the protection rules refuse as the system's is never green and never "not recognised": Linux's
// top folders and what lies in its closed areas say "Não apague". A tmp or cache folder of the user's
// own keeps its name rule.
TEST(DiskAdvice, TheSystemsOwnFoldersAreNeverAdvisedAsSafe)
{
    const std::string home = Paths::home();
    const char* kSystemArea =
        "Área do sistema: o sistema e os programas instalados dependem do que está aqui. O Tidelark nunca limpa esta área.";
    const AdviceCase cases[] = {
        {"/tmp", true, Level::keep, kKeep, kSystemArea},
        {"/var/tmp", true, Level::keep, kKeep, kSystemArea},
        {"/var/cache", true, Level::keep, kKeep, kSystemArea},
        {"/opt/tool/cache", true, Level::keep, kKeep, kSystemArea},
        {"/etc", true, Level::keep, kKeep, kSystemArea},
        {"/boot", true, Level::keep, kKeep, kSystemArea},
        {"/var", true, Level::keep, kKeep, kSystemArea},
        {"/srv", true, Level::keep, kKeep, kSystemArea},
        {"/root", true, Level::keep, kKeep, kSystemArea},
        {"/run", true, Level::keep, kKeep, kSystemArea},
        {"/var/lib", true, Level::keep, kKeep, kSystemArea},
        {"/var/log/journal", true, Level::keep, kKeep, kSystemArea},
        {"/var/lib/docker/disk.img", false, Level::keep, kKeep, kSystemArea},
        {"/var/tmp/caf\xe9", true, Level::keep, kKeep, kSystemArea},
        // The table's own rows stand.
        {"/usr", true, Level::keep, kKeep, "Ferramentas do macOS e do Terminal."},
        {"/opt", true, Level::review, kReview,
         "Programas instalados pelo Terminal (Homebrew, MacPorts). Remova pelo próprio gerenciador."},
        // Not the system's: other people's homes, a folder of the user's own on another disk, what the
        // shared temporary folder holds, the user's own tmp and caches.
        {"/home/other", true, Level::neutral, kReview, kUnknownDetail},
        {"/data", true, Level::neutral, kReview, kUnknownDetail},
        {"/tmp/report", true, Level::neutral, kReview, kUnknownDetail},
        {home + "/tmp", true, Level::safe, kSafe, kCacheDetail},
        {home + "/project/build/cache", true, Level::safe, kSafe, kCacheDetail},
        {home + "/.cache", true, Level::safe, kSafe, kCacheDetail},
    };
    for (const auto& c : cases) {
        const DiskAdvice::Verdict v = DiskAdvice::verdict(c.path, c.isDirectory);
        EXPECT_EQ(DiskAdvice::levelName(v.level), DiskAdvice::levelName(c.level)) << c.path;
        EXPECT_EQ(v.text, c.text) << c.path;
        EXPECT_EQ(v.detail, c.detail) << c.path;
    }
}

TEST(DiskAdvice, ColoursOfTheLevels)
{
    EXPECT_EQ(DiskAdvice::colorName(Level::safe), "systemGreenColor");
    EXPECT_EQ(DiskAdvice::colorName(Level::review), "systemOrangeColor");
    EXPECT_EQ(DiskAdvice::colorName(Level::keep), "systemRedColor");
    EXPECT_EQ(DiskAdvice::colorName(Level::apps), "systemBlueColor");
    EXPECT_EQ(DiskAdvice::colorName(Level::neutral), "secondaryLabelColor");
}

}  // namespace
