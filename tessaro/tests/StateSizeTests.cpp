// The host state of the instrument with its real parameter file: small (only what differs from the defaults, no engine
// read-outs), a value left out of a state means its default, and the full states that earlier versions wrote (every
// parameter with its value, read-outs included) still restore.
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Steinberg;
using Quorvel::JuceQuorvelLib::PresetData;

namespace
{
using namespace bundletest;

// A temporary data root holding the instrument's committed parameter file.
struct SInstrumentDataRoot
{
    SInstrumentDataRoot() { mRoot.Write(kParameterFilePath, testsupport::ReadFile(TESSARO_PARAMETER_FILE)); }

    testsupport::TempDir mRoot;
    testsupport::ScopedEnv mDataRoot{"TESSARO_DATA_ROOT", mRoot.Folder()};
    testsupport::ScopedEnv mHome{"HOME", mRoot.Folder() + "home"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mRoot.Folder() + "xdg"};
};

struct SInstance : SInitialisedInstance
{
    using SInitialisedInstance::SInitialisedInstance;

    // Moves every `stride`-th automatable parameter away from its default.
    void Edit(int32 stride)
    {
        for (int32 i = 0; i < mController->getParameterCount(); i += stride)
        {
            Vst::ParameterInfo info{};
            mController->getParameterInfo(i, info);
            if ((info.flags & Vst::ParameterInfo::kCanAutomate) == 0 || (info.flags & Vst::ParameterInfo::kIsReadOnly))
            {
                continue;
            }
            const double value = info.stepCount > 0 ? 1.0 / info.stepCount : 0.3;
            mController->setParamNormalized(info.id, mController->getParamNormalized(info.id) == value ? 0.0 : value);
        }
    }
    ByteStream State() const
    {
        ByteStream stream;
        EXPECT_EQ(mComponent->getState(&stream), kResultOk);
        stream.mPos = 0;
        return stream;
    }
};

// Every host parameter but the read-outs (which the engine rewrites as it runs and no state restores) as expected.
void ExpectValuesNear(const std::vector<double>& actual, const std::vector<double>& expected)
{
    static const std::set<size_t> readouts = ReadoutHostIndexes();
    ASSERT_FALSE(readouts.empty());
    ASSERT_EQ(actual.size(), expected.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < expected.size() && mismatches < 10; ++i)
    {
        if (readouts.count(i) == 0 && std::abs(actual[i] - expected[i]) > 1e-6)
        {
            ++mismatches;
            ADD_FAILURE() << "parameter index " << i << ": " << actual[i] << " instead of " << expected[i];
        }
    }
}

// The state an earlier version wrote for `state`: every float parameter of the parameter file under its name, with
// the value the record holds or else its default, and the engine read-outs with whatever the engine last reported.
std::string FullStateOf(const std::string& state)
{
    PresetData record;
    std::istringstream in(state);
    PresetData::LoadFromStream(record, in);
    const std::string file = testsupport::ReadFile(TESSARO_PARAMETER_FILE);
    const std::string nameStart = "<param name=\"";
    for (size_t pos = file.find(nameStart); pos != std::string::npos; pos = file.find(nameStart, pos + 1))
    {
        const std::string element = file.substr(pos, file.find("/>", pos) - pos);
        if (element.find(" datasize=") != std::string::npos)
        {
            continue; // data parameters were written as texts, and only when set
        }
        const size_t nameBegin = nameStart.size();
        const std::string name = element.substr(nameBegin, element.find('"', nameBegin) - nameBegin);
        float value = 0.5f; // the loader's default where the file gives none
        if (element.find(" savedinstate=\"0\"") != std::string::npos)
        {
            value = 0.75f;
        }
        else if (const size_t d = element.find(" defaultvalnorm=\""); d != std::string::npos)
        {
            value = std::stof(element.substr(d + 17));
        }
        record.mValues.emplace(name, value);
    }
    std::ostringstream out;
    PresetData::SaveToStream(record, out);
    return out.str();
}
} // namespace

TEST(StateSize, AStateHoldsOnlyWhatDiffersFromTheDefaultsAndRestoresEveryValue)
{
    const SInstrumentDataRoot dataRoot;
    const SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;

    SInstance source(bundle.mFactory);
    const std::vector<double> defaults = source.Values();
    ASSERT_GT(defaults.size(), 1000u);
    const ByteStream fresh = source.State();
    // Every one of the 108,000 engine names was written before: megabytes. Now only the reserved entries remain.
    EXPECT_LT(fresh.mBytes.size(), 16u * 1024u) << "a fresh instance's state";
    EXPECT_EQ(fresh.mBytes.find("OutState"), std::string::npos) << "engine read-outs stay out of the state";

    source.Edit(7);
    const std::vector<double> edited = source.Values();
    ASSERT_NE(edited, defaults);
    ByteStream saved = source.State();
    EXPECT_LT(saved.mBytes.size(), 64u * 1024u);
    EXPECT_GT(saved.mBytes.size(), fresh.mBytes.size());

    SInstance target(bundle.mFactory);
    ASSERT_EQ(target.mComponent->setState(&saved), kResultOk);
    ExpectValuesNear(target.Values(), edited);

    // A value absent from a state is its default: an edited instance given a fresh instance's state is at its
    // defaults again.
    ByteStream freshAgain = fresh;
    ASSERT_EQ(target.mComponent->setState(&freshAgain), kResultOk);
    ExpectValuesNear(target.Values(), defaults);
}

TEST(StateSize, AFullStateOfAnEarlierVersionStillRestores)
{
    const SInstrumentDataRoot dataRoot;
    const SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;

    SInstance source(bundle.mFactory);
    source.Edit(5);
    const std::vector<double> edited = source.Values();
    ByteStream full;
    full.mBytes = FullStateOf(source.State().mBytes);
    ASSERT_GT(full.mBytes.size(), 1000000u) << "every parameter by name, as earlier versions saved";

    SInstance target(bundle.mFactory);
    target.Edit(3);
    ASSERT_EQ(target.mComponent->setState(&full), kResultOk);
    ExpectValuesNear(target.Values(), edited);
    // Saved again, the state is small and holds the same sound.
    ByteStream again = target.State();
    EXPECT_LT(again.mBytes.size(), 64u * 1024u);
    SInstance third(bundle.mFactory);
    ASSERT_EQ(third.mComponent->setState(&again), kResultOk);
    ExpectValuesNear(third.Values(), edited);
}
