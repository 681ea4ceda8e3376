// The built bundle in a host that runs no JUCE message loop (like this test): the plug-in's own message thread comes
// with the first instance and goes with the last, its timers run without the host pumping anything, and edits and
// states from the host's thread reach the engine.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace bundletest;
using ::testing::HasSubstr;

namespace
{
constexpr const char* kLogConfPath = "Quorvel/Tessaro/log.conf";
constexpr const char* kLogConf = "LogInRelease 1\nLogOutputColors 0\ngui debug\nmessage debug\n";
constexpr int kBlock = 512;

// Sends standard output (where the plug-in's log lines go) into a file while it lives.
class StdoutToFile
{
public:
    explicit StdoutToFile(std::string path) : mPath(std::move(path))
    {
        std::fflush(stdout);
        mSaved = dup(STDOUT_FILENO);
        const int file = open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDOUT_FILENO);
        close(file);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        dup2(mSaved, STDOUT_FILENO);
        close(mSaved);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    std::string Text() const { return testsupport::ReadFile(mPath); }
    // Polls the file for a text for up to five seconds.
    bool WaitFor(const std::string& text) const
    {
        for (int i = 0; i < 500; ++i)
        {
            if (Text().find(text) != std::string::npos)
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::string mPath;
    int mSaved = -1;
};

// The threads of this process named like the plug-in's message thread.
int CountMessageThreads()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name = testsupport::ReadFile(entry.path().string() + "/comm");
        if (name.rfind("Quorvel Message", 0) == 0)
        {
            ++count;
        }
    }
    return count;
}

class Module
{
public:
    Module()
    {
        mHandle = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(mHandle, nullptr) << dlerror();
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(mHandle, "GetPluginFactory"));
        mFactory = getFactory();
    }
    ~Module()
    {
        mFactory->release();
        dlclose(mHandle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    IPluginFactory* mFactory = nullptr;

private:
    void* mHandle = nullptr;
};

struct SInstance
{
    explicit SInstance(IPluginFactory* factory)
    {
        void* object = nullptr;
        EXPECT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
        mComponent = static_cast<Vst::IComponent*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IEditController::iid, &object), kResultOk);
        mController = static_cast<Vst::IEditController*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IAudioProcessor::iid, &object), kResultOk);
        mProcessor = static_cast<Vst::IAudioProcessor*>(object);
    }
    ~SInstance()
    {
        mProcessor->release();
        mController->release();
        mComponent->release();
    }
    SInstance(const SInstance&) = delete;
    SInstance& operator=(const SInstance&) = delete;

    Vst::ParamID FindParam(const std::string& title) const { return ExpectParameterId(*mController, title); }

    Vst::IComponent* mComponent = nullptr;
    Vst::IEditController* mController = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
};

// Drives the processing of one instance and measures its output.
class Player
{
public:
    explicit Player(SInstance& instance) : mInstance(instance)
    {
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        EXPECT_EQ(mInstance.mProcessor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, 48000.0};
        EXPECT_EQ(mInstance.mProcessor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(mInstance.mComponent->setActive(true), kResultOk);
        mInstance.mProcessor->setProcessing(true);
        mOutput.numChannels = 2;
        mOutput.channelBuffers32 = mChannels;
        mData.processMode = Vst::kRealtime;
        mData.symbolicSampleSize = Vst::kSample32;
        mData.numSamples = kBlock;
        mData.numOutputs = 1;
        mData.outputs = &mOutput;
        mData.inputEvents = &mEvents;
        mData.inputParameterChanges = &mChanges;
    }
    ~Player()
    {
        mInstance.mProcessor->setProcessing(false);
        mInstance.mComponent->setActive(false);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void Note(bool on) { mEvents.mEvents.push_back(MakeNote(on, 60)); }
    // A host edit: the value reaches the processor with the next block.
    void Edit(Vst::ParamID id, double value) { mChanges.mQueues.emplace_back(id, value); }
    // The peak of the last of `blocks` blocks.
    float Render(int blocks)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            EXPECT_EQ(mInstance.mProcessor->process(mData), kResultOk);
            mEvents.mEvents.clear();
            mChanges.mQueues.clear();
            peak = 0.0f;
            for (size_t i = 0; i < kBlock; ++i)
            {
                peak = std::max({peak, std::fabs(mLeft[i]), std::fabs(mRight[i])});
            }
        }
        return peak;
    }

private:
    SInstance& mInstance;
    std::vector<float> mLeft = std::vector<float>(kBlock);
    std::vector<float> mRight = std::vector<float>(kBlock);
    float* mChannels[2] = {mLeft.data(), mRight.data()};
    Vst::AudioBusBuffers mOutput{};
    EventList mEvents;
    StartValueChanges mChanges;
    Vst::ProcessData mData{};
};
} // namespace

TEST(PluginMessageThread, InstancesShareOneGuiLayerWhoseMessageThreadRunsTimersWithoutTheHost)
{
    testsupport::TempDir root;
    root.Write(kParameterFilePath, kParameterFile);
    root.Write(kLogConfPath, kLogConf);
    const testsupport::ScopedEnv dataRoot("TESSARO_DATA_ROOT", root.Folder());
    const testsupport::ScopedEnv home("HOME", root.Folder() + "home");
    const testsupport::ScopedEnv dataHome("XDG_DATA_HOME", root.Folder() + "xdg");
    const StdoutToFile output(root.Folder() + "/stdout.txt");
    ASSERT_EQ(CountMessageThreads(), 0);
    {
        Module module;
        {
            SInstance first(module.mFactory);
            SInstance second(module.mFactory);
            EXPECT_EQ(CountMessageThreads(), 1);
            ASSERT_EQ(first.mComponent->initialize(nullptr), kResultOk);
            ASSERT_EQ(second.mComponent->initialize(nullptr), kResultOk);
            EXPECT_THAT(output.Text(), HasSubstr("| gui         | notice  | JUCE INITIALIZE GUI"));
            EXPECT_THAT(output.Text(), HasSubstr("| gui         | error   | JUCE already initialized, 1 running."));
            // A second initialize of a direct VST3 host's instance changes nothing.
            EXPECT_EQ(second.mComponent->initialize(nullptr), kResultOk);
            EXPECT_THAT(output.Text(), ::testing::Not(HasSubstr("JUCE already initialized, 2 running.")));

            // The data manager's 20 ms timer runs on the plug-in's message thread; nobody here dispatches anything.
            EXPECT_TRUE(output.WaitFor("run ProcessDataManager::timerCallback"));

            EXPECT_EQ(first.mComponent->terminate(), kResultOk);
            EXPECT_THAT(output.Text(), HasSubstr("JUCE shutdowned asked, still 1 running."));
            EXPECT_EQ(second.mComponent->terminate(), kResultOk);
            EXPECT_THAT(output.Text(), HasSubstr("JUCE SHUTDOWN GUI 0 instance"));
            // Terminated instances keep the message thread until they are destroyed.
            EXPECT_EQ(CountMessageThreads(), 1);
        }
        EXPECT_EQ(CountMessageThreads(), 0);
        // A later instance starts it again.
        SInstance again(module.mFactory);
        EXPECT_EQ(CountMessageThreads(), 1);
        EXPECT_EQ(again.mComponent->initialize(nullptr), kResultOk);
        EXPECT_EQ(again.mComponent->terminate(), kResultOk);
    }
    EXPECT_EQ(CountMessageThreads(), 0);
}

TEST(PluginMessageThread, EditsAndStatesFromHostThreadsReachTheEngine)
{
    testsupport::TempDir root;
    root.Write(kParameterFilePath, kPlayableParameterFile);
    const testsupport::ScopedEnv dataRoot("TESSARO_DATA_ROOT", root.Folder());
    const testsupport::ScopedEnv home("HOME", root.Folder() + "home");
    const testsupport::ScopedEnv dataHome("XDG_DATA_HOME", root.Folder() + "xdg");
    Module module;
    SInstance instance(module.mFactory);
    ASSERT_EQ(instance.mComponent->initialize(nullptr), kResultOk);
    const Vst::ParamID volume = instance.FindParam("OutputVolumeMultiModeEngine");
    {
        Player player(instance);
        player.Note(true);
        EXPECT_GT(player.Render(20), 0.05f);

        // The initial sound peaks near -12 dBFS at this velocity.
        const float loud = player.Render(20);
        EXPECT_GT(loud, 0.1f);

        // A host edit: the controller hears of it on the host's thread, the processor with the next block.
        ASSERT_EQ(instance.mController->setParamNormalized(volume, 0.0), kResultOk);
        player.Edit(volume, 0.0);
        EXPECT_LT(player.Render(20), loud / 10.0f);
        ByteStream quiet;
        ASSERT_EQ(instance.mComponent->getState(&quiet), kResultOk);

        // The same from another thread of the host.
        std::thread other([&] { EXPECT_EQ(instance.mController->setParamNormalized(volume, 1.0), kResultOk); });
        other.join();
        player.Edit(volume, 1.0);
        EXPECT_DOUBLE_EQ(instance.mController->getParamNormalized(volume), 1.0);
        EXPECT_GT(player.Render(20), loud * 0.9f);

        // A state from the host's thread: the controller holds the saved value when setState returns, and the engine
        // plays it from the next blocks on without the host sending the value again.
        quiet.mPos = 0;
        ASSERT_EQ(instance.mComponent->setState(&quiet), kResultOk);
        EXPECT_DOUBLE_EQ(instance.mController->getParamNormalized(volume), 0.0);
        player.Note(true);
        EXPECT_LT(player.Render(20), loud / 10.0f);
    }
    EXPECT_EQ(instance.mComponent->terminate(), kResultOk);
}
