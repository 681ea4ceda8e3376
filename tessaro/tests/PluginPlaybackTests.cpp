// Plays a note through the built bundle the way a VST3 host drives it: factory, component, audio processor, set-up,
// note on, blocks, note off.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Steinberg;

using namespace bundletest;

TEST(PluginPlayback, NoteThroughTheBundleIsAudibleFiniteAndDecays)
{
    testsupport::TempDir root;
    root.Write(bundletest::kParameterFilePath, bundletest::kPlayableParameterFile);
    const testsupport::ScopedEnv dataRoot("TESSARO_DATA_ROOT", root.Folder());

    void* module = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    IPluginFactory* factory = getFactory();
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(object);
    void* processorObject = nullptr;
    ASSERT_EQ(component->queryInterface(Vst::IAudioProcessor::iid, &processorObject), kResultOk);
    auto* processor = static_cast<Vst::IAudioProcessor*>(processorObject);

    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 1);
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono;
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    processor->setProcessing(true);

    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    Vst::AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    EventList events;
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 512;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;

    auto render = [&](int blocks)
    {
        double energy = 0.0;
        float peak = 0.0f;
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            EXPECT_EQ(processor->process(data), kResultOk);
            events.mEvents.clear();
            for (int i = 0; i < 512; ++i)
            {
                for (const float sample : {left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]})
                {
                    finite = finite && std::isfinite(sample);
                    energy += static_cast<double>(sample) * sample;
                    peak = std::max(peak, std::fabs(sample));
                }
            }
        }
        EXPECT_TRUE(finite);
        return std::pair{std::sqrt(energy / (blocks * 1024.0)), peak};
    };

    render(2);
    events.mEvents.push_back(MakeNote(true, 60));
    const auto [heldRms, heldPeak] = render(40);
    events.mEvents.push_back(MakeNote(false, 60));
    render(100);
    const auto [tailRms, tailPeak] = render(10);
    std::printf("held: rms %.6f peak %.6f; two seconds after release: rms %.8f peak %.8f\n", heldRms, heldPeak, tailRms,
                tailPeak);
    // The held note sounds, every output passed the limiter (nothing beyond its ceiling), and two seconds after the
    // release the voice has died away.
    EXPECT_GT(heldRms, 0.05);
    EXPECT_GT(heldPeak, 0.1f);
    EXPECT_LE(heldPeak, 3.9810717f);
    EXPECT_LT(tailPeak, 1e-4f);

    component->setActive(false);
    component->terminate();
    processor->release();
    component->release();
    factory->release();
    dlclose(module);
}

TEST(OutputLimiter, PassesUpToPlusEightAndBendsLouderSamplesToTheCeiling)
{
    using Quorvel::WrapperLib::BaseController;
    const std::pair<float, float> cases[] = {{0.5f, 0.5f},       {2.0f, 2.0f},        {2.5118864f, 2.5118864f},
                                             {3.0f, 2.95946f},   {4.0f, 3.62318f},    {6.0f, 3.9810717f},
                                             {-3.0f, -2.95946f}, {-9.0f, -3.9810717f}};
    for (const auto& [in, out] : cases)
    {
        EXPECT_NEAR(BaseController::LimitSample(in), out, 1e-4f) << in;
    }
    float samples[3] = {1.0f, std::nanf(""), 100.0f};
    BaseController::LimitChannel(samples, 3);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[1], 0.0f);
    EXPECT_FLOAT_EQ(samples[2], 3.9810717f);
}
