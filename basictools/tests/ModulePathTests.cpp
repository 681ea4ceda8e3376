#include "basictools/DynamicLibrary.h"
#include "basictools/ModulePath.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

extern char** environ;

namespace
{

using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::Touch;

struct TextCase
{
    std::string input;
    std::string expected;
};

TEST(ModulePathHelpers, GetParentFolder)
{
    for (const TextCase& c : std::vector<TextCase>{{"/a/b/c", "/a/b"},
                                                   {"/a/b//", "/a"},
                                                   {"/a/b\\/\\", "/a"},
                                                   {"/a", ""},
                                                   {"a", ""},
                                                   {"///", ""},
                                                   {"", ""},
                                                   {"a/b", "a"},
                                                   {"/a\\b/c", "/a\\b"},
                                                   {"/a/b.c/d.e", "/a/b.c"}})
        EXPECT_EQ(GetParentFolder(c.input), c.expected) << c.input;
}

TEST(ModulePathHelpers, GetFileName)
{
    for (const TextCase& c :
         std::vector<TextCase>{{"/a/b.txt", "b.txt"}, {"/a/b/", ""}, {"b", "b"}, {"", ""}, {"/", ""}, {"a\\b", "a\\b"}})
        EXPECT_EQ(GetFileName(c.input), c.expected) << c.input;
}

TEST(ModulePathHelpers, RemoveExtensionAndGetExtension)
{
    struct Case
    {
        std::string path;
        std::string withoutExtension;
        std::string extension;
    };
    for (const Case& c : std::vector<Case>{{"a/b.c", "a/b", ".c"},
                                           {"x.tar.gz", "x.tar", ".gz"},
                                           {"docs.old/file", "docs.old/file", ""},
                                           {".conf", "", ".conf"},
                                           {"abc", "abc", ""},
                                           {"dir/.hidden", "dir/", ".hidden"},
                                           {"name.", "name", "."},
                                           {"", "", ""}})
    {
        EXPECT_EQ(RemoveExtension(c.path), c.withoutExtension) << c.path;
        EXPECT_EQ(GetExtension(c.path), c.extension) << c.path;
        // Derived names are formed as path without extension + suffix + extension.
        EXPECT_EQ(RemoveExtension(c.path) + GetExtension(c.path), c.path) << c.path;
    }
}

TEST(ModulePathHelpers, LibraryNames)
{
    for (const TextCase& c : std::vector<TextCase>{{"libfoo", "foo"}, {"lib", ""}, {"xlib", "xlib"}, {"Lib", "Lib"}})
        EXPECT_EQ(RemoveLibPrefix(c.input), c.expected) << c.input;
    EXPECT_EQ(MakeDyLibFileName("synth"), "libsynth.so");
    EXPECT_EQ(std::string("Engines") + "/" + MakeDyLibFileName("synth"), "Engines/libsynth.so");
}

TEST(ModulePathHelpers, CollapseSlashDotSlashInOnePass)
{
    for (const TextCase& c : std::vector<TextCase>{{"/x/./y/lib", "/x/y/lib"},
                                                   {"/a/./b/./c", "/a/b/c"},
                                                   {"/a/././b", "/a/./b"},
                                                   {"./a", "./a"},
                                                   {"/a/.b/c", "/a/.b/c"},
                                                   {"/a/../b", "/a/../b"},
                                                   {"/./", "/"}})
        EXPECT_EQ(CollapseSlashDotSlash(c.input), c.expected) << c.input;
}

// ---------------------------------------------------------------------------
// Module and host paths

TEST(ModulePath, MainProgramModuleIsTheExecutable)
{
    const std::string module = GetDyLibFullPath();
    const std::string host = GetHostFullPath();
    ASSERT_FALSE(module.empty());
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(module.front(), '/');
    EXPECT_EQ(host.front(), '/');
    EXPECT_EQ(module.find("/./"), std::string::npos);
    // basictools is linked into this test program, so both name the same file.
    EXPECT_TRUE(std::filesystem::equivalent(module, host)) << module << " vs " << host;
    EXPECT_TRUE(std::filesystem::equivalent(host, "/proc/self/exe"));
}

TEST(ModulePath, LibraryModuleIsTheLibraryNotTheHost)
{
    DynamicLibrary library;
    ASSERT_TRUE(library.LoadLib(TESSARO_TEST_LIB_PATH)) << library.GetLastError();
    using ModulePathFunction = size_t (*)(char*, size_t);
    const auto modulePath = library.GetFunctionAs<ModulePathFunction>("TessaroTestLibModulePath");
    ASSERT_NE(modulePath, nullptr) << library.GetLastError();

    std::vector<char> buffer(modulePath(nullptr, 0) + 1);
    modulePath(buffer.data(), buffer.size());
    const std::string path(buffer.data());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(path, TESSARO_TEST_LIB_PATH)) << path;
    EXPECT_FALSE(std::filesystem::equivalent(path, GetHostFullPath()));
}

// Runs in a child process started by the next test: writes the module path to
// the file named by TESSARO_MODULE_PATH_OUT. Skipped in a normal run.
TEST(ModulePathChild, WriteModulePath)
{
    const char* out = std::getenv("TESSARO_MODULE_PATH_OUT");
    if (out == nullptr)
        GTEST_SKIP() << "runs only as the child of ModulePath.RelativeProgramNameGivesTheAbsoluteExecutable";
    testsupport::WriteFile(out, GetDyLibFullPath());
}

// The loader names the main program by its argv[0]; a relative one must not be
// resolved against the working directory.
TEST(ModulePath, RelativeProgramNameGivesTheAbsoluteExecutable)
{
    TempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    const std::string outFile = temp.Path() + "/module-path.txt";
    const std::string executable = GetHostFullPath();
    ScopedEnv outEnv("TESSARO_MODULE_PATH_OUT", outFile);
    ScopedCwd cwd(temp.Path());

    std::string argv0 = "basictools_tests"; // not in the working directory
    std::string filter = "--gtest_filter=ModulePathChild.WriteModulePath";
    char* argv[] = {argv0.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string reported = testsupport::ReadFile(outFile);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), '/') << reported;
    EXPECT_TRUE(std::filesystem::equivalent(reported, executable)) << reported;
}

// ---------------------------------------------------------------------------
// Special folders

class SpecialFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mTemp.Path().empty());
        mHome = mTemp.Path() + "/home";
        mConfig = mTemp.Path() + "/config";
        std::filesystem::create_directories(mHome);
        std::filesystem::create_directories(mConfig);
    }

    void WriteUserDirs(const std::string& content) { Touch(mConfig + "/user-dirs.dirs", content); }

    static std::string Folder(int index)
    {
        std::string path = "unchanged";
        EXPECT_TRUE(GetSpecialFolderPath(index, path)) << index;
        return path;
    }

    TempDir mTemp;
    std::string mHome;
    std::string mConfig;
    ScopedEnv mHomeEnv{"HOME", mTemp.Path() + "/home"};
    ScopedEnv mConfigEnv{"XDG_CONFIG_HOME", mTemp.Path() + "/config"};
    ScopedEnv mDesktopEnv{"XDG_DESKTOP_DIR", std::nullopt};
    ScopedEnv mDownloadEnv{"XDG_DOWNLOAD_DIR", std::nullopt};
    ScopedEnv mDocumentsEnv{"XDG_DOCUMENTS_DIR", std::nullopt};
    ScopedEnv mDataHomeEnv{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv mDataRootEnv{"TESSARO_DATA_ROOT", std::nullopt};
};

TEST_F(SpecialFolders, TableWithDefaultUserFolders)
{
    const std::vector<std::string> expected = {"/usr/share/",         "",          "",  mHome + "/Desktop/",
                                               mHome + "/Downloads/", mHome + "/", "/", mHome + "/Documents/"};
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ(Folder(index), expected[index]) << index;
}

TEST_F(SpecialFolders, IndexOutsideTheTableLeavesOutputAlone)
{
    for (int index : {8, -1, 1000})
    {
        std::string path = "kept";
        EXPECT_FALSE(GetSpecialFolderPath(index, path)) << index;
        EXPECT_EQ(path, "kept");
    }
}

TEST_F(SpecialFolders, WithoutHomeTheTildeStays)
{
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(Folder(3), "~/Desktop/");
    EXPECT_EQ(Folder(5), "~/");
    EXPECT_EQ(Folder(7), "~/Documents/");
    EXPECT_EQ(GetUserDataFolder(), "");
}

TEST_F(SpecialFolders, HomeWithTrailingSlashGivesNoDoubleSlash)
{
    ScopedEnv home("HOME", mHome + "/");
    EXPECT_EQ(Folder(3), mHome + "/Desktop/");
    EXPECT_EQ(Folder(5), mHome + "/");
}

TEST_F(SpecialFolders, XdgVariablesWinOverUserDirsFile)
{
    WriteUserDirs("XDG_DESKTOP_DIR=\"$HOME/FromFile\"\n");
    ScopedEnv desktop("XDG_DESKTOP_DIR", "/elsewhere/Desk");
    ScopedEnv relative("XDG_DOWNLOAD_DIR", "relative/Down"); // not absolute: ignored
    EXPECT_EQ(Folder(3), "/elsewhere/Desk/");
    EXPECT_EQ(Folder(4), mHome + "/Downloads/");
}

TEST_F(SpecialFolders, UserDirsFileIsRead)
{
    WriteUserDirs("# written by xdg-user-dirs-update\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                  "XDG_DOWNLOAD_DIR=\"/data/downloads\"\n"
                  "XDG_DOCUMENTS_DIR=\"Docs\"\n" // relative: ignored
                  "XDG_DESKTOP_DIR_OTHER=\"$HOME/Wrong\"\n"
                  "  XDG_DOWNLOAD_DIR = \"$HOME/Later\"\n"); // the last line for a key wins
    EXPECT_EQ(Folder(3), mHome + "/Bureau/");
    EXPECT_EQ(Folder(4), mHome + "/Later/");
    EXPECT_EQ(Folder(7), mHome + "/Documents/");
}

TEST_F(SpecialFolders, DataRootFollowsTheEnvironment)
{
    const std::string root = mTemp.Path() + "/machine";
    {
        ScopedEnv dataRoot("TESSARO_DATA_ROOT", root + "//");
        EXPECT_EQ(GetProgramDataRoot(), root);
        EXPECT_EQ(Folder(0), root + "/");
    }
    for (const char* ignored : {"relative/root", "", "/"})
    {
        ScopedEnv dataRoot("TESSARO_DATA_ROOT", std::string(ignored));
        EXPECT_EQ(GetProgramDataRoot(), "/usr/share") << ignored;
    }
}

TEST_F(SpecialFolders, UserDataFolder)
{
    EXPECT_EQ(GetUserDataFolder(), mHome + "/.local/share/");
    ScopedEnv dataHome("XDG_DATA_HOME", mTemp.Path() + "/data");
    EXPECT_EQ(GetUserDataFolder(), mTemp.Path() + "/data/");
    ScopedEnv relative("XDG_DATA_HOME", "data");
    EXPECT_EQ(GetUserDataFolder(), mHome + "/.local/share/");
}

} // namespace
