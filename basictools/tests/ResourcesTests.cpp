#include "basictools/ModulePath.h"
#include "basictools/Resources.h"

#include "basictools/tests/LogTestSupport.h"
#include "basictools/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using Quorvel::Resources;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::Touch;

// A temporary tree with the machine-wide data root pointed into it. The module
// sits inside a plug-in bundle deep enough for every climbed folder to exist:
//   T/w/x/y/z/Mod.vst3/Contents/x86_64-linux/Mod.so
class ResourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mTemp.Path().empty());
        std::filesystem::create_directories(mDataRoot);
    }

    std::unique_ptr<Resources> Make(const std::string& modulePath) { return std::make_unique<Resources>(modulePath); }

    static void Remove(const std::string& path)
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    TempDir mTemp;
    const std::string T = mTemp.Path();
    const std::string mDataRoot = T + "/machine";
    ScopedEnv mDataRootEnv{"TESSARO_DATA_ROOT", T + "/machine"};
    const std::string mBundle = T + "/w/x/y/z/Mod.vst3";
    const std::string mModule = mBundle + "/Contents/x86_64-linux/Mod.so";
};

TEST_F(ResourcesTest, SearchListIsDerivedFromTheModulePath)
{
    auto resources = Make(mModule);
    EXPECT_EQ(resources->GetProgramDataPath(), mDataRoot);
    EXPECT_EQ(resources->GetProductName(), "Mod");
    const std::string binary = mBundle + "/Contents/x86_64-linux/";
    const std::string product = mDataRoot + "/Quorvel/Mod/";
    const std::vector<std::string> expected = {binary,
                                               binary + "resources/",
                                               T + "/w/x/y/z/",
                                               T + "/w/x/y/z/resources/",
                                               mBundle + "/Contents/Resources/",
                                               mBundle + "/Contents/Resources/resources/",
                                               T + "/w/x/data/resources/",
                                               "",
                                               mBundle + "/data/resources/",
                                               product,
                                               product + "/resources/"};
    EXPECT_EQ(resources->GetFolders(), expected);
}

TEST_F(ResourcesTest, ShortModulePathLeavesOutFoldersAtTheRoot)
{
    const std::string product = mDataRoot + "/Quorvel/Mod/";
    EXPECT_EQ(Make("/opt/Mod.so")->GetFolders(),
              (std::vector<std::string>{"/opt/", "/opt/resources/", "", product, product + "/resources/"}));
    EXPECT_EQ(Make("/Mod.so")->GetFolders(), (std::vector<std::string>{"", product, product + "/resources/"}));

    auto unknown = Make("");
    EXPECT_EQ(unknown->GetProductName(), "");
    const std::string noProduct = mDataRoot + "/Quorvel//";
    EXPECT_EQ(unknown->GetFolders(), (std::vector<std::string>{"", noProduct, noProduct + "/resources/"}));
}

TEST_F(ResourcesTest, FirstFolderThatHoldsTheFileWins)
{
    auto resources = Make(mModule);
    const std::string added = T + "/added/";
    const std::string resourcesFolder = T + "/inst/resources/";
    resources->AddNewResourcesPath(added);
    resources->SetResourcesFolder(resourcesFolder);

    // Expected order: the resources folder, the added folder, then the list
    // (without the working directory, which lies outside the tree).
    std::vector<std::string> order = {resourcesFolder};
    for (const std::string& folder : resources->GetFolders())
    {
        if (!folder.empty())
            order.push_back(folder);
    }
    ASSERT_EQ(order.size(), 12u);
    ASSERT_EQ(order[1], added);

    const std::string name = "gui_xml/main.xml";
    for (const std::string& folder : order)
        Touch(folder + name);
    for (size_t i = 0; i < order.size(); ++i)
    {
        std::string path = "untouched";
        ASSERT_TRUE(resources->FindFile(name, path, true, true)) << i;
        EXPECT_EQ(path, order[i] + name) << i;
        Remove(order[i] + name);
    }
    std::string path = "untouched";
    EXPECT_FALSE(resources->FindFile(name, path, false, true));
    EXPECT_EQ(path, "untouched");
}

TEST_F(ResourcesTest, AddNewResourcesPathMovesTheFolderToTheFront)
{
    auto resources = Make(mModule);
    const std::vector<std::string> initial = resources->GetFolders();
    const std::string existing = initial[4]; // the bundle's Resources folder

    resources->AddNewResourcesPath(existing.substr(0, existing.size() - 1)); // without its slash
    std::vector<std::string> folders = resources->GetFolders();
    ASSERT_EQ(folders.size(), initial.size());
    EXPECT_EQ(folders.front(), existing);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), existing), 1);
    EXPECT_EQ(resources->GetResourcesFolder(), existing);

    resources->AddNewResourcesPath("");
    EXPECT_EQ(resources->GetFolders(), folders);
    EXPECT_EQ(resources->GetResourcesFolder(), existing);
}

TEST_F(ResourcesTest, ResourcesFolderTextGetsItsSlash)
{
    auto resources = Make(mModule);
    EXPECT_EQ(resources->GetResourcesFolder(), "");
    resources->SetResourcesFolder(T + "/res");
    EXPECT_EQ(resources->GetResourcesFolder(), T + "/res/");
    resources->SetResourcesFolder("");
    EXPECT_EQ(resources->GetResourcesFolder(), "");
}

TEST_F(ResourcesTest, PathsOfTheirOwnAreOnlyTestedForExistence)
{
    auto resources = Make(mModule);
    const std::string file = T + "/own/file.txt";
    Touch(file);
    std::string path = "before";
    EXPECT_TRUE(resources->FindFile(file, path, true, true));
    EXPECT_EQ(path, file);

    path = "before";
    EXPECT_FALSE(resources->FindFile(T + "/own/missing.txt", path, true, true));
    EXPECT_EQ(path, "");

    path = "before";
    EXPECT_FALSE(resources->FindFile("missing.txt", path, true, true));
    EXPECT_EQ(path, "before");

    // "~" is not expanded.
    ScopedEnv home("HOME", T + "/own");
    path = "before";
    EXPECT_FALSE(resources->FindFile("~/file.txt", path, true, true));
    EXPECT_EQ(path, "");
}

TEST_F(ResourcesTest, DataFilesAreFoundInTheWorkingDirectory)
{
    auto resources = Make(mModule);
    const std::string cwdFolder = T + "/cwd";
    Touch(cwdFolder + "/notes.txt");
    ScopedCwd cwd(cwdFolder);
    std::string path;
    ASSERT_TRUE(resources->FindFile("notes.txt", path, true, true));
    EXPECT_EQ(path, "notes.txt");
}

// A plug-in runs inside someone else's process: libraries and the log
// configuration must never come from its working directory.
TEST_F(ResourcesTest, CodeAndLogConfigurationAreNeverTakenFromTheWorkingDirectory)
{
    auto resources = Make(mModule);
    const std::string cwdFolder = T + "/cwd";
    for (const char* name : {"log.conf", "libsynth.so", "Engines/libsynth.so", "libsndfile.so.1"})
        Touch(cwdFolder + "/" + name);
    ScopedCwd cwd(cwdFolder);
    for (const char* name : {"log.conf", "libsynth.so", "Engines/libsynth.so", "libsndfile.so.1"})
    {
        std::string path;
        EXPECT_FALSE(resources->FindFile(name, path, true, true)) << name << " -> " << path;
    }

    // Beside the module it is found, also through a relative resources folder,
    // which counts from the module's folder.
    const std::string moduleFolder = GetParentFolder(mModule);
    Touch(moduleFolder + "/log.conf");
    std::string path;
    ASSERT_TRUE(resources->FindFile("log.conf", path, true, true));
    EXPECT_EQ(path, moduleFolder + "/log.conf");

    Touch(moduleFolder + "/conf/log.conf");
    Touch(cwdFolder + "/conf/log.conf");
    resources->SetResourcesFolder("conf");
    path.clear();
    ASSERT_TRUE(resources->FindFile("log.conf", path, true, true));
    EXPECT_EQ(path, moduleFolder + "/conf/log.conf");
}

TEST_F(ResourcesTest, ProductNameRename)
{
    EXPECT_EQ(Make(T + "/a/Prism Deck 3.so")->GetProductName(), "Prism Deck 4");
    EXPECT_EQ(Make(T + "/a/prism deck 3.so")->GetProductName(), "prism deck 3");
    EXPECT_EQ(Make(T + "/a/Prism Deck 3")->GetProductName(), "Prism Deck 4");
}

TEST_F(ResourcesTest, BinaryRootFolder)
{
    struct Case
    {
        std::string module;
        std::string root;
    };
    for (const Case& c : std::vector<Case>{{"/ROOT/data/x", "/ROOT"},
                                           {"/ROOT/a/b/x", "/ROOT"},
                                           {"/ROOT/a/b/X.vst3/Contents/x86_64-linux/X.so", "/ROOT"},
                                           {"/ROOT/build/Release/X.vst3/Contents/MacOS/X", "/ROOT"},
                                           {"/ROOT/a/Contents/bin/x", "/ROOT/a"},
                                           {"/a/b/x", ""},
                                           {"", ""}})
        EXPECT_EQ(Make(c.module)->GetBinaryRootFolder(), c.root) << c.module;
}

TEST_F(ResourcesTest, SharedFolder)
{
    // Root of the tree: T/p (module in T/p/data).
    auto resources = Make(T + "/p/data/Mod.so");
    try
    {
        resources->GetSharedFolder();
        FAIL() << "no Shared folder exists yet";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "ERROR : unable to find Shared folder");
    }

    const std::string machineShared = mDataRoot + "/Quorvel/Shared/";
    std::filesystem::create_directories(machineShared);
    EXPECT_EQ(resources->GetSharedFolder(), machineShared);

    const std::string treeShared = T + "/p/data/Shared/";
    std::filesystem::create_directories(treeShared);
    EXPECT_EQ(resources->GetSharedFolder(), treeShared);
    EXPECT_EQ(resources->GetPacksImagesFolder(), treeShared + "/images/kd8_images/packs");
}

TEST_F(ResourcesTest, DyLibFolderSearchOrder)
{
    // Module folder T/p/q/root/a/b, binary root T/p/q/root, resources folder
    // T/r1/r2/res/.
    const std::string root = T + "/p/q/root";
    auto resources = Make(root + "/a/b/Mod.so");
    const std::string res = T + "/r1/r2/res/";
    resources->SetResourcesFolder(res);

    const std::string file = "libfoo.so";
    const std::vector<std::string> order = {res + "../Shared",    root + "/a/b",
                                            root + "/Shared",     root + "/../../Shared",
                                            res + "../../Shared", mDataRoot + "/Quorvel/Shared"};
    for (const std::string& folder : order)
        Touch(folder + "/" + file);
    for (const std::string& folder : order)
    {
        EXPECT_EQ(resources->FindDyLibFolder("libfoo"), folder);
        EXPECT_EQ(resources->GetDyLibPath("libfoo"), folder + "/" + file);
        Remove(folder + "/" + file);
    }
    try
    {
        resources->GetDyLibPath("libfoo");
        FAIL() << "the library is gone";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "ERROR : unable to find libfoo folder");
    }
}

TEST_F(ResourcesTest, DyLibFolderWithoutResourcesFolderAndNeverInTheWorkingDirectory)
{
    const std::string root = T + "/p/q/root";
    auto resources = Make(root + "/a/b/Mod.so");
    Touch(root + "/data/Shared/libfoo.so");
    Touch(root + "/Shared/libfoo.so");
    EXPECT_EQ(resources->GetDyLibPath("libfoo"), root + "/data/Shared/libfoo.so");

    Touch(T + "/cwd/libbar.so");
    ScopedCwd cwd(T + "/cwd");
    EXPECT_THROW(resources->GetDyLibPath("libbar"), std::runtime_error);
}

TEST_F(ResourcesTest, DyLibFolderSkipsRootLevelCandidatesOfAShortModulePath)
{
    // Binary root of /opt/Mod.so is empty: "/data/Shared", "/Shared" and
    // "/../../Shared" are not candidates; the machine-wide folder still is.
    auto resources = Make("/opt/Mod.so");
    Touch(mDataRoot + "/Quorvel/Shared/libfoo.so");
    EXPECT_EQ(resources->GetDyLibPath("libfoo"), mDataRoot + "/Quorvel/Shared/libfoo.so");
}

TEST(ResourcesStatic, DataParentFolder)
{
    struct Case
    {
        std::string path;
        std::string folder;
        bool isData;
    };
    for (const Case& c : std::vector<Case>{{"/r/data/file.xml", "/r", true},
                                           {"/r/other/file.xml", "/r/other", false},
                                           {"/r/database/file.xml", "/r/database", false},
                                           {"/data/file.xml", "", true},
                                           {"file.xml", "", false}})
    {
        std::string folder = "unset";
        EXPECT_EQ(Resources::GetDataParentFolder(c.path, folder), c.isData) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
    }
}

TEST(ResourcesStatic, ModuleNames)
{
    EXPECT_TRUE(Resources::IsModuleNamed("/b/jucequorvellib_tests", Resources::kUiLibraryTestRunnerName));
    EXPECT_TRUE(Resources::IsModuleNamed("/b/libwrapperlib_tests.so", Resources::kWrapperLibTestRunnerName));
    EXPECT_FALSE(Resources::IsModuleNamed("/b/Wrapperlib_tests", Resources::kWrapperLibTestRunnerName));
    EXPECT_FALSE(Resources::IsModuleNamed("/b/wrapperlib_tests2", Resources::kWrapperLibTestRunnerName));
    EXPECT_FALSE(Resources::IsUiLibraryTestRunner());
    EXPECT_FALSE(Resources::IsWrapperLibTestRunner());
}

TEST(ResourcesStatic, CodeAndConfigurationNames)
{
    for (const char* name : {"log.conf", "a/log.conf", "libx.so", "Engines/libsynth.so", "libsndfile.so.1", "x.dylib"})
        EXPECT_TRUE(Resources::IsCodeOrConfigFile(name)) << name;
    for (const char* name : {"features.xml", "mylog.conf", "so", "gui.so.xml/x.png", "notes.soft"})
        EXPECT_FALSE(Resources::IsCodeOrConfigFile(name)) << name;
}

TEST(ResourcesStatic, SingletonDescribesThisProgram)
{
    Resources* resources = CSingleton<Resources>::GetInstance();
    EXPECT_EQ(resources->GetModulePath(), GetDyLibFullPath());
    EXPECT_EQ(resources->GetProductName(), "basictools_tests");
}

TEST_F(ResourcesTest, ListIsBuiltOnceUnderConcurrentFirstUse)
{
    auto resources = Make(mModule);
    std::vector<std::vector<std::string>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = resources->GetFolders(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::vector<std::string>& folders : seen)
        EXPECT_EQ(folders.size(), 11u);
}

// The search's log lines, with the logger writing to captured standard output.
class ResourcesLog : public logtest::LogFixture
{
protected:
    void SetUp() override
    {
        logtest::LogFixture::SetUp();
        mDataRootEnv = std::make_unique<ScopedEnv>("TESSARO_DATA_ROOT", mDir + "/machine");
        Configure("LogInRelease 1\nLogOutputColors 0\ndescription debug\n");
    }
    void TearDown() override
    {
        mDataRootEnv.reset();
        logtest::LogFixture::TearDown();
    }
    std::unique_ptr<ScopedEnv> mDataRootEnv;
};

TEST_F(ResourcesLog, FoundMissingAndQuiet)
{
    using ::testing::HasSubstr;
    using ::testing::Not;
    const std::string module = mDir + "/a/b/Mod.so";
    Resources resources(module);
    EXPECT_THAT(TakeOutput(), HasSubstr("[CONF] productname:Mod"));
    const std::string file = mDir + "/a/b/resources/skin.png";
    testsupport::Touch(file);

    std::string path;
    ASSERT_TRUE(resources.FindFile("skin.png", path, true, false));
    const std::string found = TakeOutput();
    EXPECT_THAT(found, HasSubstr("[CONF] Get Current Binary Folder absolute path:" + mDir + "/a/b/"));
    EXPECT_THAT(found, HasSubstr("[CONF] File found on " + file));

    EXPECT_TRUE(resources.FindFile("skin.png", path, true, true));
    EXPECT_FALSE(resources.FindFile("none.png", path, true, true));
    EXPECT_EQ(TakeOutput(), "");

    EXPECT_FALSE(resources.FindFile("none.png", path, true, false));
    const std::string missing = TakeOutput();
    EXPECT_THAT(missing, HasSubstr("[CONF] File not found on " + mDir + "/a/b/none.png\n"));
    EXPECT_THAT(missing, HasSubstr("warning"));

    EXPECT_FALSE(resources.FindFile("/no/such/file", path, false, false));
    const std::string own = TakeOutput();
    EXPECT_THAT(own, HasSubstr("[CONF] File not found: /no/such/file"));
    EXPECT_THAT(own, Not(HasSubstr("warning")));
}

TEST_F(ResourcesLog, UndefinedResourcesFolderIsReported)
{
    Resources resources(mDir + "/p/q/root/a/b/Mod.so");
    TakeOutput();
    EXPECT_EQ(resources.GetResourcesFolder(), "");
    EXPECT_THAT(TakeOutput(), ::testing::HasSubstr("Resources Folder not yet defined"));

    EXPECT_THROW(resources.FindDyLibFolder("libfoo"), std::runtime_error);
    const std::string text = TakeOutput();
    size_t count = 0;
    for (size_t pos = text.find("Resources Folder not yet defined"); pos != std::string::npos;
         pos = text.find("Resources Folder not yet defined", pos + 1))
        ++count;
    EXPECT_EQ(count, 2u) << text;
}

} // namespace
