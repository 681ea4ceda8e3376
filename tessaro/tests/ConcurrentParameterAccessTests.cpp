// Hosts set and read parameters from several threads at once while audio runs (automation threads, thread-safety
// checks of validation hosts). Through the built bundle with the product's parameters: no call waits for the
// plug-in's message thread, and every value set arrives in the controller.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <set>
#include <vector>

using namespace Steinberg;
using namespace bundletest;

namespace
{
constexpr int kThreads = 4;
constexpr int kCallsPerThread = 10000;
constexpr int kBlock = 256;

// The product's parameter file, as the bundle carries it.
std::string ReadBundleParameterFile()
{
    const std::filesystem::path plugin(TESSARO_PLUGIN_PATH);
    return testsupport::ReadFile((plugin.parent_path().parent_path() / "Resources" / "Tessaro.xml").string());
}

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
        EXPECT_EQ(mComponent->initialize(nullptr), kResultOk);
    }
    ~SInstance()
    {
        mComponent->terminate();
        mProcessor->release();
        mController->release();
        mComponent->release();
    }
    SInstance(const SInstance&) = delete;
    SInstance& operator=(const SInstance&) = delete;

    std::vector<Vst::ParameterInfo> Infos() const
    {
        std::vector<Vst::ParameterInfo> infos(static_cast<size_t>(mController->getParameterCount()));
        for (size_t i = 0; i < infos.size(); ++i)
        {
            mController->getParameterInfo(static_cast<int32>(i), infos[i]);
        }
        return infos;
    }

    Vst::IComponent* mComponent = nullptr;
    Vst::IEditController* mController = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
};

// Renders blocks with a held note on its own thread until stopped; records whether every sample stayed finite.
class AudioThread
{
public:
    explicit AudioThread(SInstance& instance) : mInstance(instance)
    {
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        EXPECT_EQ(mInstance.mProcessor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, 48000.0};
        EXPECT_EQ(mInstance.mProcessor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(mInstance.mComponent->setActive(true), kResultOk);
        mInstance.mProcessor->setProcessing(true);
        mThread = std::thread([this] { Run(); });
    }
    ~AudioThread()
    {
        mStop = true;
        mThread.join();
        mInstance.mProcessor->setProcessing(false);
        mInstance.mComponent->setActive(false);
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    int Blocks() const { return mBlocks.load(); }
    bool AllFinite() const { return mFinite.load(); }

private:
    void Run()
    {
        std::vector<float> left(kBlock), right(kBlock);
        float* channels[2] = {left.data(), right.data()};
        Vst::AudioBusBuffers output{};
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        EventList events;
        events.mEvents.push_back(MakeNote(true, 60));
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = kBlock;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputEvents = &events;
        while (!mStop)
        {
            mInstance.mProcessor->process(data);
            events.mEvents.clear();
            for (int i = 0; i < kBlock; ++i)
            {
                if (!std::isfinite(left[static_cast<size_t>(i)]) || !std::isfinite(right[static_cast<size_t>(i)]))
                {
                    mFinite = false;
                }
            }
            ++mBlocks;
        }
    }

    SInstance& mInstance;
    std::atomic<bool> mStop{false};
    std::atomic<int> mBlocks{0};
    std::atomic<bool> mFinite{true};
    std::thread mThread;
};
} // namespace

TEST(ConcurrentParameterAccess, FourHostThreadsSetAndReadWhileAudioRunsAndEveryValueArrives)
{
    testsupport::TempDir root;
    const std::string parameterFile = ReadBundleParameterFile();
    ASSERT_FALSE(parameterFile.empty());
    root.Write(kParameterFilePath, parameterFile);
    const testsupport::ScopedEnv dataRoot("TESSARO_DATA_ROOT", root.Folder());
    const testsupport::ScopedEnv home("HOME", root.Folder() + "home");
    const testsupport::ScopedEnv dataHome("XDG_DATA_HOME", root.Folder() + "xdg");
    const SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;

    std::vector<std::vector<std::pair<Vst::ParamID, double>>> lastSet(kThreads);
    ByteStream saved;
    {
        SInstance instance(bundle.mFactory);
        const std::vector<Vst::ParameterInfo> infos = instance.Infos();
        ASSERT_GT(infos.size(), 2000u);
        // Every thread sets its own share of the automatable parameters (so the last value of each is known) and
        // reads any parameter.
        // The engine's read-outs are automatable but no state carries them, so they are left out.
        std::vector<std::vector<Vst::ParamID>> owned(kThreads);
        const std::set<size_t> readouts = bundletest::ReadoutHostIndexes();
        size_t automatable = 0;
        for (size_t index = 0; index < infos.size(); ++index)
        {
            const Vst::ParameterInfo& info = infos[index];
            if ((info.flags & Vst::ParameterInfo::kCanAutomate) != 0 &&
                (info.flags & (Vst::ParameterInfo::kIsReadOnly | Vst::ParameterInfo::kIsProgramChange)) == 0 &&
                readouts.count(index) == 0)
            {
                owned[automatable++ % kThreads].push_back(info.id);
            }
        }
        ASSERT_GT(automatable, 100u);

        const AudioThread audio(instance);
        std::atomic<int> wrongReads{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    std::mt19937 random(static_cast<uint32_t>(1000 + t));
                    std::uniform_real_distribution<double> unit(0.0, 1.0);
                    std::map<Vst::ParamID, double> mine;
                    Vst::IEditController* controller = instance.mController;
                    for (int call = 0; call < kCallsPerThread; ++call)
                    {
                        const Vst::ParamID any = infos[random() % infos.size()].id;
                        const double value = unit(random);
                        switch (random() % 5)
                        {
                        case 0:
                        case 1:
                        {
                            const std::vector<Vst::ParamID>& ids = owned[static_cast<size_t>(t)];
                            const Vst::ParamID id = ids[random() % ids.size()];
                            controller->setParamNormalized(id, value);
                            mine[id] = value;
                            // The thread that set a value reads it back at once.
                            if (controller->getParamNormalized(id) != value)
                            {
                                ++wrongReads;
                            }
                            break;
                        }
                        case 2:
                        {
                            const double read = controller->getParamNormalized(any);
                            if (!(read >= 0.0 && read <= 1.0))
                            {
                                ++wrongReads;
                            }
                            break;
                        }
                        case 3:
                        {
                            Vst::String128 text{};
                            controller->getParamStringByValue(any, value, text);
                            Vst::ParamValue back = 0.0;
                            controller->getParamValueByString(any, text, back);
                            break;
                        }
                        default:
                        {
                            controller->plainParamToNormalized(any, controller->normalizedParamToPlain(any, value));
                            Vst::ParameterInfo info{};
                            const auto index = static_cast<int32>(random() % infos.size());
                            if (controller->getParameterInfo(index, info) != kResultTrue ||
                                info.id != infos[static_cast<size_t>(index)].id)
                            {
                                ++wrongReads;
                            }
                            break;
                        }
                        }
                    }
                    lastSet[static_cast<size_t>(t)].assign(mine.begin(), mine.end());
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%d threads x %d calls: %.3f s, %d audio blocks meanwhile\n", kThreads, kCallsPerThread, seconds,
                    audio.Blocks());
        // Only a guard against a hang: the speed itself is the benchmark's.
        EXPECT_LT(seconds, 20.0);
        EXPECT_EQ(wrongReads.load(), 0);
        EXPECT_GT(audio.Blocks(), 0);
        EXPECT_TRUE(audio.AllFinite());
        for (const auto& values : lastSet)
        {
            for (const auto& [id, value] : values)
            {
                EXPECT_EQ(instance.mController->getParamNormalized(id), value) << "parameter " << id;
            }
        }
        // The state holds every edit: the controller applied what the threads left for its message thread.
        ASSERT_EQ(instance.mComponent->getState(&saved), kResultOk);
    }
    SInstance restored(bundle.mFactory);
    saved.mPos = 0;
    ASSERT_EQ(restored.mComponent->setState(&saved), kResultOk);
    size_t compared = 0;
    for (const auto& values : lastSet)
    {
        for (const auto& [id, value] : values)
        {
            EXPECT_NEAR(restored.mController->getParamNormalized(id), value, 1e-6) << "parameter " << id;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100u);
}
