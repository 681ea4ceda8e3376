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


#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Steinberg;

using namespace bundletest;

TEST(PluginPlayback, NoteThroughTheBundleIsAudibleFiniteAndDecays)
{
    const bundletest::SPlayableDataRoot dataRoot;

    const bundletest::SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;
    IPluginFactory* factory = bundle.mFactory;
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
}

namespace
{
// The safety limiter's curve, in double precision: unchanged up to +8 dBFS, the ceiling of +12 dBFS from
// 5.4502573 on, and between them the parabola that meets both.
double LimiterCurve(double x)
{
    const double s = x >= 0.0 ? 1.0 : -1.0;
    if (std::fabs(x) <= 2.5118864)
    {
        return x;
    }
    if (std::fabs(x) >= 5.4502573)
    {
        return s * 3.9810717;
    }
    return (-0.17016234 * s * x + 1.854857) * x - 1.0736517 * s;
}
} // namespace

TEST(OutputLimiter, PassesUpToPlusEightAndBendsLouderSamplesToTheCeiling)
{
    using Quorvel::WrapperLib::BaseController;
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {{0.5f, 0.5f},
                                             {2.0f, 2.0f},
                                             {2.5118864f, 2.5118864f},
                                             {3.0f, 2.95946f},
                                             {4.0f, 3.62318f},
                                             {6.0f, 3.9810717f},
                                             {-3.0f, -2.95946f},
                                             {-9.0f, -3.9810717f},
                                             {-2.0f, -2.0f},
                                             {-4.0f, -3.62318f},
                                             {-6.0f, -3.9810717f},
                                             {5.4502573f, 3.9810717f},
                                             {inf, 3.9810717f},
                                             {-inf, -3.9810717f},
                                             {0.0f, 0.0f},
                                             {-2.5118864f, -2.5118864f}};
    for (const auto& [in, out] : cases)
    {
        EXPECT_NEAR(BaseController::LimitSample(in), out, 1e-4f) << in;
    }

    // A sweep across both bends, through the channel entry with a length that is not a multiple of four: every
    // sample follows the curve, the output never falls when the input rises, and the curve is continuous where its
    // pieces meet.
    std::vector<float> sweep;
    for (float x = -7.0f; x <= 7.0f; x += 0.001f)
    {
        sweep.push_back(x);
    }
    if (sweep.size() % 4 == 0)
    {
        sweep.push_back(7.0f);
    }
    std::vector<float> limited = sweep;
    BaseController::LimitChannel(limited.data(), static_cast<int32_t>(limited.size()));
    for (size_t i = 0; i < sweep.size(); ++i)
    {
        ASSERT_NEAR(limited[i], LimiterCurve(sweep[i]), 2e-5) << sweep[i];
        ASSERT_EQ(limited[i], BaseController::LimitSample(sweep[i])) << sweep[i];
        if (i > 0)
        {
            ASSERT_GE(limited[i], limited[i - 1] - 1e-6f) << sweep[i];
        }
    }
    for (const double edge : {2.5118864, 5.4502573})
    {
        EXPECT_NEAR(LimiterCurve(std::nextafter(edge, 0.0)), LimiterCurve(std::nextafter(edge, 10.0)), 1e-5) << edge;
    }

    float samples[3] = {1.0f, std::nanf(""), 100.0f};
    BaseController::LimitChannel(samples, 3);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[1], 0.0f);
    EXPECT_FLOAT_EQ(samples[2], 3.9810717f);
}
