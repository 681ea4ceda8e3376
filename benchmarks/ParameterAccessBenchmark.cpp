// Host parameter access from several threads at once while audio runs, through the built bundle with the product's
// parameters: one call is a normalised set, a read back and a value-to-text conversion of a random automatable
// parameter, as hosts do during automation and in their thread-safety checks. Run with 1 and 4 threads.
//
// Before timing, a value set from another thread must reach the plug-in's own state (it is saved and restored into a
// second instance); otherwise the benchmark fails.

#include "tessaro/tests/BundleTestSupport.h"

#include <benchmark/benchmark.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using bundletest::ByteStream;
using bundletest::kInstrumentId;

namespace
{
constexpr int kBlock = 256;

struct SInstance
{
    explicit SInstance(IPluginFactory* factory)
    {
        void* object = nullptr;
        if (factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object) != kResultOk)
        {
            return;
        }
        mComponent = static_cast<Vst::IComponent*>(object);
        mComponent->queryInterface(Vst::IEditController::iid, &object);
        mController = static_cast<Vst::IEditController*>(object);
        mComponent->queryInterface(Vst::IAudioProcessor::iid, &object);
        mProcessor = static_cast<Vst::IAudioProcessor*>(object);
        mComponent->initialize(nullptr);
    }
    ~SInstance()
    {
        if (mComponent != nullptr)
        {
            mComponent->terminate();
            mProcessor->release();
            mController->release();
            mComponent->release();
        }
    }
    SInstance(const SInstance&) = delete;
    SInstance& operator=(const SInstance&) = delete;
    Vst::IComponent* mComponent = nullptr;
    Vst::IEditController* mController = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
};

// The bundle, one initialised instance playing a held note on its own audio thread, and its automatable parameters.
class Fixture
{
public:
    Fixture()
    {
        char folder[] = "/tmp/tessaro_parameter_benchmark_XXXXXX";
        if (mkdtemp(folder) == nullptr)
        {
            mError = "no temporary folder";
            return;
        }
        mFolder = folder;
        // The plug-in writes its user data below these; the user's own folders stay untouched.
        setenv("TESSARO_DATA_ROOT", mFolder.c_str(), 1);
        setenv("HOME", (mFolder + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (mFolder + "/xdg").c_str(), 1);
        mModule = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        auto getFactory =
            mModule != nullptr ? reinterpret_cast<IPluginFactory* (*)()>(dlsym(mModule, "GetPluginFactory")) : nullptr;
        mFactory = getFactory != nullptr ? getFactory() : nullptr;
        if (mFactory == nullptr)
        {
            mError = "the bundle does not load";
            return;
        }
        mInstance = std::make_unique<SInstance>(mFactory);
        for (int32 i = 0; mInstance->mController != nullptr && i < mInstance->mController->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            mInstance->mController->getParameterInfo(i, info);
            if ((info.flags & Vst::ParameterInfo::kCanAutomate) != 0 &&
                (info.flags & (Vst::ParameterInfo::kIsReadOnly | Vst::ParameterInfo::kIsProgramChange)) == 0)
            {
                mIds.push_back(info.id);
            }
        }
        if (mIds.empty())
        {
            mError = "no automatable parameter";
            return;
        }
        if (!ValueArrives())
        {
            mError = "a value set from another thread did not reach the plug-in's state";
            return;
        }
        StartAudio();
    }
    ~Fixture()
    {
        if (mAudio.joinable())
        {
            mStop = true;
            mAudio.join();
            mInstance->mProcessor->setProcessing(false);
            mInstance->mComponent->setActive(false);
        }
        mInstance.reset();
        if (mFactory != nullptr)
        {
            mFactory->release();
        }
        if (mModule != nullptr)
        {
            dlclose(mModule);
        }
        if (!mFolder.empty())
        {
            const std::string command = "rm -rf '" + mFolder + "'";
            (void)std::system(command.c_str());
        }
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    const std::string& Error() const { return mError; }
    const std::vector<Vst::ParamID>& Ids() const { return mIds; }
    Vst::IEditController* Controller() const { return mInstance->mController; }
    int Blocks() const { return mBlocks.load(); }

private:
    bool ValueArrives()
    {
        const Vst::ParamID id = mIds[mIds.size() / 2];
        std::thread host([&] { mInstance->mController->setParamNormalized(id, 0.375); });
        host.join();
        ByteStream saved;
        if (mInstance->mComponent->getState(&saved) != kResultOk)
        {
            return false;
        }
        const SInstance restored(mFactory);
        saved.mPos = 0;
        return restored.mComponent != nullptr && restored.mComponent->setState(&saved) == kResultOk &&
               std::fabs(restored.mController->getParamNormalized(id) - 0.375) < 1e-6;
    }
    void StartAudio()
    {
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        mInstance->mProcessor->setBusArrangements(nullptr, 0, &stereo, 1);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, 48000.0};
        mInstance->mProcessor->setupProcessing(setup);
        mInstance->mComponent->setActive(true);
        mInstance->mProcessor->setProcessing(true);
        mAudio = std::thread(
            [this]
            {
                std::vector<float> left(kBlock), right(kBlock);
                float* channels[2] = {left.data(), right.data()};
                Vst::AudioBusBuffers output{};
                output.numChannels = 2;
                output.channelBuffers32 = channels;
                Vst::ProcessData data{};
                data.processMode = Vst::kRealtime;
                data.symbolicSampleSize = Vst::kSample32;
                data.numSamples = kBlock;
                data.numOutputs = 1;
                data.outputs = &output;
                while (!mStop)
                {
                    mInstance->mProcessor->process(data);
                    ++mBlocks;
                }
            });
    }

    std::string mFolder;
    std::string mError;
    void* mModule = nullptr;
    IPluginFactory* mFactory = nullptr;
    std::unique_ptr<SInstance> mInstance;
    std::vector<Vst::ParamID> mIds;
    std::thread mAudio;
    std::atomic<bool> mStop{false};
    std::atomic<int> mBlocks{0};
};

Fixture& SharedFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_HostParameterAccess(benchmark::State& state)
{
    Fixture& fixture = SharedFixture();
    if (!fixture.Error().empty())
    {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    std::mt19937 random(static_cast<uint32_t>(7 + state.thread_index()));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::vector<Vst::ParamID>& ids = fixture.Ids();
    Vst::IEditController* controller = fixture.Controller();
    int64_t wrong = 0;
    for (auto _ : state)
    {
        const Vst::ParamID id = ids[random() % ids.size()];
        const double value = unit(random);
        controller->setParamNormalized(id, value);
        const double read = controller->getParamNormalized(id);
        benchmark::DoNotOptimize(read);
        // Another thread may have set the same parameter meanwhile; the value must still be one a host set.
        wrong += read >= 0.0 && read <= 1.0 ? 0 : 1;
        Vst::String128 text{};
        controller->getParamStringByValue(id, value, text);
        benchmark::DoNotOptimize(text);
    }
    if (wrong != 0)
    {
        state.SkipWithError("a read gave a value outside 0..1");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        state.counters["audio_blocks"] = fixture.Blocks();
    }
}
BENCHMARK(BM_HostParameterAccess)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
