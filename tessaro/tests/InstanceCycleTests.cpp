// Instances of the built bundle created and destroyed over and over in one process, as hosts and plug-in validators
// do: with the module kept loaded (a fresh instance from the same factory each time) and with the module exited,
// unloaded and loaded again between instances; one instance at a time, two alive at once, and two made and destroyed
// on two host threads at once. Every instance plays a note (audible and finite) and hands its state to the next one.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace bundletest;

namespace
{
constexpr int32 kBlock = 512;
constexpr const char* kVolumeTitle = "OutputVolumeMultiModeEngine";

// Instances per test: 50; under the sanitizers an instance costs ten times as much or more, and what they look for
// (a freed object used, a race) shows in the first few cycles. TESSARO_INSTANCE_CYCLES sets another count.
int CycleCount()
{
    if (const char* text = std::getenv("TESSARO_INSTANCE_CYCLES"); text != nullptr && std::atoi(text) > 0)
    {
        return std::atoi(text);
    }
#if defined(__SANITIZE_THREAD__)
    return 2;
#elif defined(__SANITIZE_ADDRESS__)
    return 4;
#else
    return 50;
#endif
}

// The bundle's module as a host holds it: dlopen, ModuleEntry, the factory; at the end the factory is released,
// ModuleExit called and the library closed.
class HostModule
{
public:
    HostModule()
    {
        mHandle = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (mHandle == nullptr)
        {
            ADD_FAILURE() << dlerror();
            return;
        }
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(mHandle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(mHandle, "GetPluginFactory"));
        EXPECT_TRUE(entry != nullptr && entry(mHandle));
        mFactory = getFactory != nullptr ? getFactory() : nullptr;
        EXPECT_NE(mFactory, nullptr);
    }
    ~HostModule()
    {
        if (mFactory != nullptr)
        {
            mFactory->release();
        }
        if (mHandle != nullptr)
        {
            auto exit = reinterpret_cast<bool (*)()>(dlsym(mHandle, "ModuleExit"));
            EXPECT_TRUE(exit != nullptr && exit());
            EXPECT_EQ(dlclose(mHandle), 0);
        }
    }
    HostModule(const HostModule&) = delete;
    HostModule& operator=(const HostModule&) = delete;
    IPluginFactory* Factory() const { return mFactory; }

private:
    void* mHandle = nullptr;
    IPluginFactory* mFactory = nullptr;
};

// Whether the bundle's library is still mapped in this process (a reload test must really unload it).
bool IsModuleLoaded()
{
    void* handle = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
    {
        dlclose(handle);
    }
    return handle != nullptr;
}

// The output volume's parameter id, looked up by title.
Vst::ParamID FindVolume(Vst::IEditController& controller)
{
    return ExpectParameterId(controller, kVolumeTitle);
}

// One instance from creation (initialised, set up and processing) to destruction (processing stopped, deactivated,
// terminated, released).
class HostInstance
{
public:
    explicit HostInstance(IPluginFactory& factory)
    {
        void* object = nullptr;
        if (factory.createInstance(kInstrumentId, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
        {
            ADD_FAILURE() << "no instance";
            return;
        }
        mComponent = static_cast<Vst::IComponent*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IAudioProcessor::iid, &object), kResultOk);
        mProcessor = static_cast<Vst::IAudioProcessor*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IEditController::iid, &object), kResultOk);
        mController = static_cast<Vst::IEditController*>(object);
        mReady = mProcessor != nullptr && mController != nullptr && mComponent->initialize(nullptr) == kResultOk;
        if (!mReady)
        {
            ADD_FAILURE() << "initialize failed";
            return;
        }
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        EXPECT_EQ(mProcessor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, 48000.0};
        EXPECT_EQ(mProcessor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(mComponent->setActive(true), kResultOk);
        mProcessor->setProcessing(true);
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
    ~HostInstance()
    {
        if (mReady)
        {
            mProcessor->setProcessing(false);
            EXPECT_EQ(mComponent->setActive(false), kResultOk);
            EXPECT_EQ(mComponent->terminate(), kResultOk);
        }
        for (FUnknown* object : {static_cast<FUnknown*>(mProcessor), static_cast<FUnknown*>(mController),
                                 static_cast<FUnknown*>(mComponent)})
        {
            if (object != nullptr)
            {
                object->release();
            }
        }
    }
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    bool Ready() const { return mReady; }
    Vst::IEditController& Controller() { return *mController; }

    // Plays middle C for a few blocks (`volume` sent with the first one) and releases it; the peak of the held note,
    // or -1 when a sample was not finite.
    float PlayNote(Vst::ParamID volume, double value)
    {
        EXPECT_EQ(mController->setParamNormalized(volume, value), kResultOk);
        mChanges.mQueues.emplace_back(volume, value);
        mEvents.mEvents.push_back(MakeNote(true, 60));
        float peak = 0.0f;
        bool finite = true;
        for (int b = 0; b < 6; ++b)
        {
            if (b == 5)
            {
                mEvents.mEvents.push_back(MakeNote(false, 60));
            }
            EXPECT_EQ(mProcessor->process(mData), kResultOk);
            mEvents.mEvents.clear();
            mChanges.mQueues.clear();
            for (size_t i = 0; i < kBlock; ++i)
            {
                finite = finite && std::isfinite(mLeft[i]) && std::isfinite(mRight[i]);
                peak = std::max({peak, std::fabs(mLeft[i]), std::fabs(mRight[i])});
            }
        }
        return finite ? peak : -1.0f;
    }
    std::string SaveState()
    {
        ByteStream stream;
        EXPECT_EQ(mComponent->getState(&stream), kResultOk);
        EXPECT_FALSE(stream.mBytes.empty());
        return stream.mBytes;
    }
    void RestoreState(const std::string& bytes)
    {
        ByteStream stream;
        stream.mBytes = bytes;
        EXPECT_EQ(mComponent->setState(&stream), kResultOk);
    }

private:
    Vst::IComponent* mComponent = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
    Vst::IEditController* mController = nullptr;
    bool mReady = false;
    std::vector<float> mLeft = std::vector<float>(kBlock);
    std::vector<float> mRight = std::vector<float>(kBlock);
    float* mChannels[2] = {mLeft.data(), mRight.data()};
    Vst::AudioBusBuffers mOutput{};
    EventList mEvents;
    StartValueChanges mChanges;
    Vst::ProcessData mData{};
};

// A run of instances in which each takes the state of the one before: the volume the previous one saved is the
// volume this one holds after the restore, and each plays its own new volume audibly.
class StateChain
{
public:
    explicit StateChain(int seed) : mSeed(seed) {}

    // Restores the previous state into `instance`, plays it and saves its state for the next. False on a failure.
    bool Step(HostInstance& instance)
    {
        if (!instance.Ready())
        {
            return false;
        }
        if (mVolumeId == 0)
        {
            mVolumeId = FindVolume(instance.Controller());
        }
        if (!mState.empty())
        {
            instance.RestoreState(mState);
            EXPECT_NEAR(instance.Controller().getParamNormalized(mVolumeId), mVolume, 1e-6) << "step " << mSteps;
        }
        // Volumes between 0.6 and 0.95, never the same twice in a row.
        mVolume = 0.6 + 0.05 * ((mSeed + mSteps) % 8);
        const float peak = instance.PlayNote(mVolumeId, mVolume);
        EXPECT_GT(peak, 0.05f) << "step " << mSteps << " (-1: a sample was not finite)";
        mState = instance.SaveState();
        ++mSteps;
        return peak > 0.05f && !::testing::Test::HasFailure();
    }

private:
    int mSeed;
    int mSteps = 0;
    Vst::ParamID mVolumeId = 0;
    double mVolume = 0.0;
    std::string mState;
};

// Reports how long a test's cycles took (for sizing the loop counts).
class CycleClock
{
public:
    explicit CycleClock(int instances) : mInstances(instances) {}
    ~CycleClock()
    {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - mStart;
        std::printf("%d instances in %.1f s\n", mInstances, elapsed.count());
    }
    CycleClock(const CycleClock&) = delete;
    CycleClock& operator=(const CycleClock&) = delete;

private:
    int mInstances;
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};
} // namespace

// A validator's pattern: every test creates a fresh instance from the same factory, one at a time.
TEST(InstanceCycles, OneAtATimeFromTheSameFactory)
{
    const SPlayableDataRoot dataRoot;
    const int count = CycleCount();
    const CycleClock clock(count);
    HostModule module;
    ASSERT_NE(module.Factory(), nullptr);
    StateChain chain(0);
    for (int i = 0; i < count; ++i)
    {
        HostInstance instance(*module.Factory());
        ASSERT_TRUE(chain.Step(instance)) << "instance " << i;
    }
}

// A host that lets the module go after its last instance: ModuleExit and dlclose, then a new load for the next one.
TEST(InstanceCycles, OneAtATimeWithTheModuleReloadedBetweenInstances)
{
    const SPlayableDataRoot dataRoot;
    const int count = CycleCount();
    const CycleClock clock(count);
    StateChain chain(3);
    for (int i = 0; i < count; ++i)
    {
        {
            HostModule module;
            ASSERT_NE(module.Factory(), nullptr);
            HostInstance instance(*module.Factory());
            ASSERT_TRUE(chain.Step(instance)) << "instance " << i;
        }
        ASSERT_FALSE(IsModuleLoaded()) << "instance " << i;
    }
}

// Two instances alive at once on the host's thread: each new one is made while the one before still plays, takes
// its state, and outlives it.
TEST(InstanceCycles, TwoAliveAtOnceOverlapping)
{
    const SPlayableDataRoot dataRoot;
    const int count = CycleCount();
    const CycleClock clock(count);
    HostModule module;
    ASSERT_NE(module.Factory(), nullptr);
    StateChain chain(5);
    std::unique_ptr<HostInstance> previous;
    for (int i = 0; i < count; ++i)
    {
        auto next = std::make_unique<HostInstance>(*module.Factory());
        ASSERT_TRUE(chain.Step(*next)) << "instance " << i;
        if (previous != nullptr)
        {
            EXPECT_GT(previous->PlayNote(FindVolume(previous->Controller()), 0.8), 0.05f) << "instance " << i - 1;
        }
        previous = std::move(next);
    }
}

// Two host threads each create, play and destroy their own instances from the same factory at the same time, the
// module kept loaded; then the same with the module exited and reloaded after every pair.
TEST(InstanceCycles, ConcurrentOnTwoHostThreads)
{
    const SPlayableDataRoot dataRoot;
    const int perThread = std::max(1, CycleCount() / 2);
    const CycleClock clock(perThread * 2);
    HostModule module;
    ASSERT_NE(module.Factory(), nullptr);
    auto run = [&](int seed)
    {
        StateChain chain(seed);
        for (int i = 0; i < perThread; ++i)
        {
            HostInstance instance(*module.Factory());
            if (!chain.Step(instance))
            {
                ADD_FAILURE() << "thread " << seed << " instance " << i;
                return;
            }
        }
    };
    std::thread first(run, 1);
    std::thread second(run, 4);
    first.join();
    second.join();
}

TEST(InstanceCycles, ConcurrentPairsWithTheModuleReloadedBetweenPairs)
{
    const SPlayableDataRoot dataRoot;
    const int pairs = std::max(1, CycleCount() / 2);
    const CycleClock clock(pairs * 2);
    StateChain chains[2] = {StateChain(2), StateChain(6)};
    for (int i = 0; i < pairs; ++i)
    {
        {
            HostModule module;
            ASSERT_NE(module.Factory(), nullptr);
            bool passed[2] = {false, false};
            auto run = [&](int which)
            {
                HostInstance instance(*module.Factory());
                passed[which] = chains[which].Step(instance);
            };
            std::thread first(run, 0);
            std::thread second(run, 1);
            first.join();
            second.join();
            ASSERT_TRUE(passed[0] && passed[1]) << "pair " << i;
        }
        ASSERT_FALSE(IsModuleLoaded()) << "pair " << i;
    }
}
