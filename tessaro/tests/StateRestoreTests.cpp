// A state saved by one instance of the bundle restores into a fresh one with every parameter equal.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>


#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
using namespace bundletest;

using SInstance = SInitialisedInstance;
} // namespace

TEST(StateRestore, StateOfOneInstanceRestoresIntoAFreshOneWithEveryParameterEqual)
{
    const bundletest::SPlayableDataRoot dataRoot;

    const bundletest::SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;
    IPluginFactory* factory = bundle.mFactory;
    {
        SInstance source(factory);
        const std::vector<double> defaults = source.Values();
        ASSERT_FALSE(defaults.empty());
        // Move every automatable parameter away from its default.
        for (int32 i = 0; i < source.mController->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            source.mController->getParameterInfo(i, info);
            if ((info.flags & Vst::ParameterInfo::kCanAutomate) == 0 || (info.flags & Vst::ParameterInfo::kIsReadOnly))
            {
                continue;
            }
            const double value = info.stepCount > 0 ? 1.0 / info.stepCount : 0.3;
            source.mController->setParamNormalized(info.id, defaults[static_cast<size_t>(i)] == value ? 0.0 : value);
        }
        const std::vector<double> edited = source.Values();
        ASSERT_NE(edited, defaults);
        ByteStream saved;
        ASSERT_EQ(source.mComponent->getState(&saved), kResultOk);

        SInstance target(factory);
        ASSERT_EQ(target.Values(), defaults);
        saved.mPos = 0;
        ASSERT_EQ(target.mComponent->setState(&saved), kResultOk);
        const std::vector<double> restored = target.Values();
        ASSERT_EQ(restored.size(), edited.size());
        // The engine's read-outs (envelope stages and the like) are not part of a state.
        const std::set<size_t> readouts = ReadoutHostIndexes();
        for (size_t i = 0; i < edited.size(); ++i)
        {
            if (readouts.count(i) == 0)
            {
                EXPECT_NEAR(restored[i], edited[i], 1e-6) << "parameter index " << i;
            }
        }

        // Saved again, the restored state keeps every value.
        ByteStream again;
        ASSERT_EQ(target.mComponent->getState(&again), kResultOk);
        SInstance third(factory);
        again.mPos = 0;
        ASSERT_EQ(third.mComponent->setState(&again), kResultOk);
        EXPECT_EQ(third.Values(), restored);
    }
}
