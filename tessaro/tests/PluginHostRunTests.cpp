// A host's whole run of the built bundle: initialize, state out and back in, blocks, state out again, terminate, and
// a second initialize of the same object after terminate.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>


#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

using namespace bundletest;

TEST(PluginHostRun, InitializeStateProcessStateTerminateAndInitializeAgain)
{
    testsupport::TempDir root;
    root.Write(bundletest::kParameterFilePath, bundletest::kParameterFile);
    const testsupport::ScopedEnv dataRoot("TESSARO_DATA_ROOT", root.Folder());
    const testsupport::ScopedEnv home("HOME", root.Folder());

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
    ByteStream first;
    ASSERT_EQ(component->getState(&first), kResultOk);
    ASSERT_EQ(first.mBytes.rfind("22 serialization::archive", 0), 0u) << first.mBytes.substr(0, 40);
    first.mPos = 0;
    EXPECT_EQ(component->setState(&first), kResultOk);

    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 256, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    processor->setProcessing(true);
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    Vst::AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 256;
    data.numOutputs = 1;
    data.outputs = &output;
    for (int block = 0; block < 8; ++block)
    {
        EXPECT_EQ(processor->process(data), kResultOk);
    }
    processor->setProcessing(false);
    component->setActive(false);

    ByteStream second;
    ASSERT_EQ(component->getState(&second), kResultOk);
    EXPECT_EQ(second.mBytes.rfind("22 serialization::archive", 0), 0u);

    EXPECT_EQ(component->terminate(), kResultOk);
    // Terminate gave the host context back: the same object initialises again.
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);

    processor->release();
    component->release();
}
