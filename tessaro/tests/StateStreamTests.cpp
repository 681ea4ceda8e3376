// The state streams as hosts hand them to the built bundle: streams that cannot seek, streams that take fewer bytes
// than asked, and the component and controller states of one restore.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <set>
#include <vector>

using namespace Steinberg;
using namespace bundletest;

namespace
{
// A stream read once from start to end (a pipe, a socket, an archive member): it can neither tell nor seek, and it
// hands over at most `piece` bytes per read.
class ForwardOnlyStream : public IBStream
{
public:
    ForwardOnlyStream(std::string bytes, size_t piece) : mBytes(std::move(bytes)), mPiece(piece) {}
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const size_t count = std::min({static_cast<size_t>(std::max(numBytes, 0)), mPiece, mBytes.size() - mPos});
        std::memcpy(buffer, mBytes.data() + mPos, count);
        mPos += count;
        if (numBytesRead != nullptr)
        {
            *numBytesRead = static_cast<int32>(count);
        }
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32*) override { return kNotImplemented; }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell(int64*) override { return kNotImplemented; }

private:
    std::string mBytes;
    size_t mPiece;
    size_t mPos = 0;
};

// A stream that takes at most `capacity` bytes in all and at most `piece` per call; beyond its capacity a write
// either fails or takes nothing.
class LimitedWriteStream : public ByteStream
{
public:
    LimitedWriteStream(size_t capacity, size_t piece, bool failWhenFull)
        : mCapacity(capacity), mPiece(piece), mFailWhenFull(failWhenFull)
    {
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const size_t room = mCapacity - std::min(mCapacity, mBytes.size());
        const size_t count = std::min({static_cast<size_t>(std::max(numBytes, 0)), mPiece, room});
        if (numBytesWritten != nullptr)
        {
            *numBytesWritten = 0;
        }
        if (count == 0 && mFailWhenFull)
        {
            return kResultFalse;
        }
        int32 written = 0;
        ByteStream::write(buffer, static_cast<int32>(count), &written);
        if (numBytesWritten != nullptr)
        {
            *numBytesWritten = written;
        }
        return kResultOk;
    }

private:
    size_t mCapacity;
    size_t mPiece;
    bool mFailWhenFull;
};

struct SInstance : SInitialisedInstance
{
    using SInitialisedInstance::SInitialisedInstance;

    // The first continuous automatable parameter of the host list.
    Vst::ParamID Automatable() const
    {
        for (int32 i = 0; i < mController->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            mController->getParameterInfo(i, info);
            if ((info.flags & Vst::ParameterInfo::kCanAutomate) != 0 &&
                (info.flags & Vst::ParameterInfo::kIsReadOnly) == 0 && info.stepCount == 0)
            {
                return info.id;
            }
        }
        ADD_FAILURE() << "no automatable parameter";
        return 0;
    }
    std::string ComponentState() const
    {
        ByteStream stream;
        EXPECT_EQ(mComponent->getState(&stream), kResultOk);
        return stream.mBytes;
    }
};

class StateStreams : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(mBundle.mFactory, nullptr) << mBundle.mError; }

    // A source instance with its automatable parameters moved off their defaults; its state and values.
    std::pair<std::string, std::vector<double>> EditedState()
    {
        SInstance source(mBundle.mFactory);
        for (int32 i = 0; i < source.mController->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            source.mController->getParameterInfo(i, info);
            if ((info.flags & Vst::ParameterInfo::kCanAutomate) == 0 || (info.flags & Vst::ParameterInfo::kIsReadOnly))
            {
                continue;
            }
            const double value = info.stepCount > 0 ? 1.0 / info.stepCount : 0.3;
            const double current = source.mController->getParamNormalized(info.id);
            source.mController->setParamNormalized(info.id, current == value ? 0.0 : value);
        }
        return {source.ComponentState(), source.Values()};
    }

    SPlayableDataRoot mDataRoot;
    SLoadedBundle mBundle;
};
} // namespace

TEST_F(StateStreams, AStreamThatCannotSeekRestoresEveryValue)
{
    const auto [state, edited] = EditedState();
    ASSERT_FALSE(state.empty());
    // The engine's read-outs are not part of a state.
    const std::set<size_t> readouts = bundletest::ReadoutHostIndexes();
    // One byte per read is the hardest case of a forward-only stream; 64 KB the usual one.
    for (const size_t piece : {size_t{1}, size_t{65536}})
    {
        SInstance target(mBundle.mFactory);
        ForwardOnlyStream stream(state, piece);
        ASSERT_EQ(target.mComponent->setState(&stream), kResultOk) << piece;
        const std::vector<double> restored = target.Values();
        ASSERT_EQ(restored.size(), edited.size());
        for (size_t i = 0; i < edited.size(); ++i)
        {
            if (readouts.count(i) == 0)
            {
                ASSERT_NEAR(restored[i], edited[i], 1e-6) << "parameter index " << i << ", reads of " << piece;
            }
        }
    }
    // An empty forward-only stream restores nothing and is no error.
    SInstance untouched(mBundle.mFactory);
    const std::vector<double> defaults = untouched.Values();
    ForwardOnlyStream empty(std::string(), 4096);
    EXPECT_EQ(untouched.mComponent->setState(&empty), kResultOk);
    EXPECT_EQ(untouched.Values(), defaults);
}

TEST_F(StateStreams, AStateThatDoesNotFitTheStreamIsAFailedSave)
{
    SInstance instance(mBundle.mFactory);
    const std::string full = instance.ComponentState();
    ASSERT_GT(full.size(), 100u);
    struct SCase
    {
        const char* mWhat;
        size_t mCapacity;
        size_t mPiece;
        bool mFailWhenFull;
        tresult mExpected;
    };
    const SCase cases[] = {
        {"a stream that refuses every byte", 0, 4096, true, kResultFalse},
        {"a stream that takes nothing", 0, 4096, false, kResultFalse},
        {"a stream that fills up half way, then fails", full.size() / 2, 4096, true, kResultFalse},
        {"a stream that fills up one byte short", full.size() - 1, full.size(), false, kResultFalse},
        {"a stream that takes 4 KB per write", full.size(), 4096, false, kResultOk},
        {"a stream that takes 1 byte per write", full.size(), 1, true, kResultOk},
    };
    for (const SCase& c : cases)
    {
        LimitedWriteStream stream(c.mCapacity, c.mPiece, c.mFailWhenFull);
        EXPECT_EQ(instance.mComponent->getState(&stream), c.mExpected) << c.mWhat;
        if (c.mExpected == kResultOk)
        {
            EXPECT_EQ(stream.mBytes, full) << c.mWhat;
        }
    }
}

TEST_F(StateStreams, EachStateOfARestoreIsAppliedOnce)
{
    const auto [componentState, edited] = EditedState();
    const std::set<size_t> readouts = bundletest::ReadoutHostIndexes();
    std::string controllerState;
    {
        SInstance source(mBundle.mFactory);
        ByteStream stream;
        ASSERT_EQ(source.mController->getState(&stream), kResultOk);
        controllerState = stream.mBytes;
    }
    // The component's state holds everything; the controller's adds nothing to save twice.
    EXPECT_TRUE(controllerState.empty());

    // A host restores the component state, gives it to the controller as well, then the controller's own state
    // (the order hosts use); an automation value arrives in between. Neither later call re-applies the state over
    // it: neither the new controller state nor a controller state that an earlier version wrote (the whole state).
    for (const std::string& secondState : {controllerState, componentState})
    {
        SInstance target(mBundle.mFactory);
        ByteStream component;
        component.mBytes = componentState;
        ASSERT_EQ(target.mComponent->setState(&component), kResultOk);
        component.mPos = 0;
        ASSERT_EQ(target.mController->setComponentState(&component), kResultOk);
        const Vst::ParamID automated = target.Automatable();
        const double value = target.mController->getParamNormalized(automated) == 0.25 ? 0.75 : 0.25;
        ASSERT_EQ(target.mController->setParamNormalized(automated, value), kResultOk);
        ByteStream controller;
        controller.mBytes = secondState;
        ASSERT_EQ(target.mController->setState(&controller), kResultOk);
        EXPECT_NEAR(target.mController->getParamNormalized(automated), value, 1e-6)
            << (secondState.empty() ? "new controller state" : "controller state of an earlier version");
        // Everything else is the restored state.
        std::vector<double> restored = target.Values();
        ASSERT_EQ(restored.size(), edited.size());
        size_t differing = 0;
        for (size_t i = 0; i < edited.size(); ++i)
        {
            differing += readouts.count(i) == 0 && std::fabs(restored[i] - edited[i]) > 1e-6 ? 1 : 0;
        }
        EXPECT_LE(differing, 1u);
    }
}
