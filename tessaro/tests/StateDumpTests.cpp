// With the "state" log category at debug level, the state operations dump the records they write and read. The dumps
// go to the user's log folder, next to the engine dumps, and never into the installed resources.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>


#include <filesystem>
#include <set>
#include <string>

using namespace Steinberg;

namespace
{
std::set<std::string> FilesUnder(const std::string& folder)
{
    std::set<std::string> files;
    if (!std::filesystem::exists(folder))
    {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        if (entry.is_regular_file())
        {
            files.insert(std::filesystem::relative(entry.path(), folder).string());
        }
    }
    return files;
}
} // namespace

TEST(StateDumps, GoToTheLogFolderAndNeverIntoTheResources)
{
    testsupport::TempDir root("tessaro_statedump");
    root.Write(bundletest::kParameterFilePath, bundletest::kPlayableParameterFile);
    root.Write("Quorvel/Tessaro/log.conf", "LogInRelease 1\nLogOutputColors 0\nstate debug\n");
    const testsupport::ScopedEnv dataRoot("TESSARO_DATA_ROOT", root.Folder());
    const testsupport::ScopedEnv home("HOME", root.Folder() + "home");
    const testsupport::ScopedEnv dataHome("XDG_DATA_HOME", root.Folder() + "xdg");
    const std::string resources = root.Folder() + "Quorvel/Tessaro";
    const std::string logs = root.Folder() + "xdg/Quorvel/Logs/";
    const std::set<std::string> installed = FilesUnder(resources);
    const std::string bundle = std::filesystem::path(TESSARO_PLUGIN_PATH).parent_path().parent_path().string();
    const std::set<std::string> bundleFiles = FilesUnder(bundle);

    const bundletest::SLoadedBundle plugin;
    ASSERT_NE(plugin.mFactory, nullptr) << plugin.mError;
    IPluginFactory* factory = plugin.mFactory;
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(bundletest::kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(object);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);

    bundletest::ByteStream saved;
    ASSERT_EQ(component->getState(&saved), kResultOk);
    ASSERT_FALSE(saved.mBytes.empty());
    saved.mPos = 0;
    ASSERT_EQ(component->setState(&saved), kResultOk);

    component->terminate();
    component->release();

    // The record dumps hold the state as written; the stream dump holds the bytes the host gave.
    EXPECT_EQ(testsupport::ReadFile(logs + "debug_getStateController.bin"), saved.mBytes);
    EXPECT_EQ(testsupport::ReadFile(logs + "debug_setStateControllerIBStream1.bin"), saved.mBytes);
    EXPECT_FALSE(testsupport::ReadFile(logs + "debug_setStateController1.bin").empty());
    EXPECT_EQ(FilesUnder(resources), installed);
    EXPECT_EQ(FilesUnder(bundle), bundleFiles);
}
