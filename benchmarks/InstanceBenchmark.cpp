// What one instance of the plug-in costs, through the built bundle as a VST3 host drives it: creating and destroying
// an instance (initialize, set-up at 48 kHz with 512-frame blocks, activation, the first note, and back), and saving
// and restoring its state. Each case checks its result before timing: the instance plays an audible, finite note; the
// state is not empty and restores the edited values into another instance.
//
// Counters: "heap_MB_per_instance" and "resident_MB_per_instance" (the heap in use and the resident size a live,
// playing instance adds to the process, mallinfo2 and /proc/self/statm), "peak_resident_MB" (the process's peak,
// getrusage), "mappings_per_instance" (memory mappings a live instance adds), "state_bytes".

#include "tessaro/tests/BundleTestSupport.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
constexpr int32 kBlock = 512;
constexpr double kRate = 48000.0;

double HeapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Memory mappings of the process (long engine buffers are mapped one by one; the kernel merges neighbours).
double MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    double count = 0.0;
    for (std::string line; std::getline(maps, line);)
    {
        count += 1.0;
    }
    return count;
}

double PeakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The bundle, loaded once for the whole run, with a private data root and home.
struct SBundle
{
    bundletest::SPlayableDataRoot mDataRoot;
    bundletest::SLoadedBundle mBundle;
};
SBundle& Bundle()
{
    static SBundle bundle;
    return bundle;
}

// One instance as a host holds it: component, processor and controller, set up and active.
class CInstance
{
public:
    explicit CInstance(IPluginFactory* factory)
    {
        void* object = nullptr;
        if (factory == nullptr || factory->createInstance(bundletest::kInstrumentId, Vst::IComponent::iid, &object) !=
                                      kResultOk)
        {
            return;
        }
        mComponent = static_cast<Vst::IComponent*>(object);
        void* processor = nullptr;
        void* controller = nullptr;
        mComponent->queryInterface(Vst::IAudioProcessor::iid, &processor);
        mComponent->queryInterface(Vst::IEditController::iid, &controller);
        mProcessor = static_cast<Vst::IAudioProcessor*>(processor);
        mController = static_cast<Vst::IEditController*>(controller);
        if (mProcessor == nullptr || mController == nullptr || mComponent->initialize(nullptr) != kResultOk)
        {
            return;
        }
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        mProcessor->setBusArrangements(nullptr, 0, &stereo, 1);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kRate};
        mReady = mProcessor->setupProcessing(setup) == kResultOk && mComponent->setActive(true) == kResultOk;
        mProcessor->setProcessing(true);
    }
    ~CInstance()
    {
        if (mComponent != nullptr)
        {
            mProcessor->setProcessing(false);
            mComponent->setActive(false);
            mComponent->terminate();
        }
        if (mController != nullptr)
        {
            mController->release();
        }
        if (mProcessor != nullptr)
        {
            mProcessor->release();
        }
        if (mComponent != nullptr)
        {
            mComponent->release();
        }
    }
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    bool IsReady() const { return mReady; }
    Vst::IComponent& Component() { return *mComponent; }
    Vst::IEditController& Controller() { return *mController; }

    // Peak of `blocks` blocks after a note-on of middle C; 0 when an output was not finite.
    float PlayNote(int blocks)
    {
        std::vector<float> left(kBlock), right(kBlock);
        float* channels[2] = {left.data(), right.data()};
        Vst::AudioBusBuffers output{};
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        bundletest::EventList events;
        events.mEvents.push_back(bundletest::MakeNote(true, 60));
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = kBlock;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputEvents = &events;
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            mProcessor->process(data);
            events.mEvents.clear();
            for (int i = 0; i < kBlock; ++i)
            {
                for (const float sample : {left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]})
                {
                    if (!std::isfinite(sample))
                    {
                        return 0.0f;
                    }
                    peak = std::max(peak, std::fabs(sample));
                }
            }
        }
        return peak;
    }

private:
    Vst::IComponent* mComponent = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
    Vst::IEditController* mController = nullptr;
    bool mReady = false;
};

// -40 dBFS: quieter than this is no sound.
constexpr float kAudible = 0.01f;

void InstanceCreateAndDestroy(benchmark::State& state)
{
    IPluginFactory* factory = Bundle().mBundle.mFactory;
    if (factory == nullptr)
    {
        state.SkipWithError(("the bundle does not load: " + Bundle().mBundle.mError).c_str());
        return;
    }
    // The first instance also sets up what the process keeps for all of them; measure what each one adds after it.
    {
        CInstance first(factory);
        if (!first.IsReady() || first.PlayNote(20) < kAudible)
        {
            state.SkipWithError("the first instance plays no audible note");
            return;
        }
    }
    double heap = 0.0;
    double resident = 0.0;
    double mappings = 0.0;
    for (auto _ : state)
    {
        const double heapBefore = HeapInUseBytes();
        const double residentBefore = ResidentBytes();
        const double mappingsBefore = MappingCount();
        auto instance = std::make_unique<CInstance>(factory);
        const float peak = instance->IsReady() ? instance->PlayNote(4) : 0.0f;
        state.PauseTiming();
        heap = HeapInUseBytes() - heapBefore;
        resident = ResidentBytes() - residentBefore;
        mappings = MappingCount() - mappingsBefore;
        state.ResumeTiming();
        if (peak < kAudible)
        {
            state.SkipWithError("a created instance plays no audible note");
            return;
        }
        instance.reset();
    }
    state.counters["heap_MB_per_instance"] = heap / 1e6;
    state.counters["resident_MB_per_instance"] = resident / 1e6;
    state.counters["peak_resident_MB"] = PeakResidentMB();
    state.counters["mappings_per_instance"] = mappings;
}

// An instance with every seventh automatable parameter moved off its default; the normalized value of the first one.
double Edit(CInstance& instance, Vst::ParamID& editedId)
{
    static const std::set<size_t> readouts = bundletest::ReadoutHostIndexes();
    double edited = -1.0;
    for (int32 i = 0; i < instance.Controller().getParameterCount(); i += 7)
    {
        Vst::ParameterInfo info{};
        instance.Controller().getParameterInfo(i, info);
        if ((info.flags & Vst::ParameterInfo::kCanAutomate) == 0 || (info.flags & Vst::ParameterInfo::kIsReadOnly) ||
            readouts.count(static_cast<size_t>(i)) != 0)
        {
            continue;
        }
        const double value = instance.Controller().getParamNormalized(info.id) == 0.3 ? 0.0 : 0.3;
        instance.Controller().setParamNormalized(info.id, value);
        if (edited < 0.0)
        {
            edited = value;
            editedId = info.id;
        }
    }
    return edited;
}

void GetAndSetState(benchmark::State& state, bool set)
{
    IPluginFactory* factory = Bundle().mBundle.mFactory;
    CInstance source(factory);
    CInstance target(factory);
    if (!source.IsReady() || !target.IsReady())
    {
        state.SkipWithError("no instance");
        return;
    }
    Vst::ParamID editedId = 0;
    const double edited = Edit(source, editedId);
    bundletest::ByteStream saved;
    if (edited < 0.0 || source.Component().getState(&saved) != kResultOk || saved.mBytes.empty())
    {
        state.SkipWithError("getState gave no state");
        return;
    }
    saved.mPos = 0;
    if (target.Component().setState(&saved) != kResultOk ||
        std::fabs(target.Controller().getParamNormalized(editedId) - edited) > 1e-6)
    {
        state.SkipWithError("the state does not restore the edited values");
        return;
    }
    for (auto _ : state)
    {
        if (set)
        {
            saved.mPos = 0;
            benchmark::DoNotOptimize(target.Component().setState(&saved));
        }
        else
        {
            bundletest::ByteStream stream;
            benchmark::DoNotOptimize(source.Component().getState(&stream));
        }
    }
    state.counters["state_bytes"] = static_cast<double>(saved.mBytes.size());
}

BENCHMARK(InstanceCreateAndDestroy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(GetAndSetState, getState, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GetAndSetState, setState, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
