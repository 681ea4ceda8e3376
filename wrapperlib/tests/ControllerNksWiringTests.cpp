// The controller's NKS and standalone joins: the NKS plug-in interfaces answered by the interface query, the host
// context's NKS interface kept from initialize to terminate, key colours following listened parameter changes, and
// standalone messages reaching the standalone handling.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
constexpr uint32_t kNksWiringInstrument = 7244;

class CountingNksHost : public nks::INKSHost
{
public:
    int32 PLUGIN_API sendMessage(int32 selector, int32 size, const void* data) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        mSelectors.push_back(selector);
        mData.emplace_back(bytes, bytes + size);
        return 1;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, nks::INKSHost::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<nks::INKSHost*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++mRefs; }
    uint32 PLUGIN_API release() override { return --mRefs; }

    std::vector<int32> mSelectors;
    std::vector<std::vector<uint8_t>> mData;
    uint32 mRefs = 1;
};

class NksWiringController : public BaseController
{
public:
    NksWiringController()
    {
        mSlotStates[0].mInstrumentId = kNksWiringInstrument;
        GetMainSlot(0).SetInstrument(kNksWiringInstrument);
        InitPartParamIdCache(0, 0);
    }
    void ListenReserved() { RegisterReservedParamListeners(); }
    void CreateRemoteConsole() override { ++mConsoleRequests; }
    void FocusFirstStartMessage() override { ++mFocusRequests; }

    int mConsoleRequests = 0;
    int mFocusRequests = 0;
};

class ControllerNksWiring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kNksWiringInstrument);
        if (set.GetVstCount() == 0)
        {
            for (const char* name : {"Split Mode", "Split Point", "Cutoff"})
            {
                ParameterDescriptor descriptor;
                descriptor.mName = name;
                descriptor.mDefaultValue = ParamValue(0.0f);
                set.AddVstDescriptor(descriptor);
            }
        }
        mController = std::make_unique<NksWiringController>();
    }
    void TearDown() override
    {
        mController->GetNKSHostNotifier().SetVst3HostObject(nullptr);
        mController.reset();
    }

    testsupport::TempDir mData{"tessaro_nks_wiring"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    // Outlives the controller's link to it.
    CountingNksHost mHost;
    std::unique_ptr<NksWiringController> mController;
};
} // namespace

TEST_F(ControllerNksWiring, QueryAnswersTheNksPluginInterfaces)
{
    void* answer = nullptr;
    ASSERT_EQ(mController->queryInterface(nks::INKS1Plugin::iid, &answer), kResultOk);
    auto* plugin = static_cast<nks::INKS1Plugin*>(answer);
    ASSERT_NE(plugin, nullptr);
    uint8_t buffer[8] = {};
    EXPECT_EQ(plugin->vendorSpecific(0x4E49000C, 0, buffer), 1);
    int32_t value = 0;
    std::memcpy(&value, buffer, sizeof(value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(plugin->vendorSpecific(0x12340001, 0, buffer), 0);
    plugin->release();

    answer = nullptr;
    ASSERT_EQ(mController->queryInterface(nks::INKSMetadataPlugin::iid, &answer), kResultOk);
    auto* metadata = static_cast<nks::INKSMetadataPlugin*>(answer);
    EXPECT_EQ(metadata->writeMetadata(nullptr), kResultFalse);
    MemoryStream throughInterface;
    MemoryStream direct;
    const tresult result = metadata->writeMetadata(&throughInterface);
    EXPECT_EQ(result, mController->WriteNksMetadata(&direct));
    EXPECT_EQ(throughInterface.getSize(), direct.getSize());
    metadata->release();
}

TEST_F(ControllerNksWiring, InitializeKeepsTheHostNksInterfaceUntilTerminate)
{
    CountingNksHost& host = mHost;
    // Without a parameter file initialize fails after the host context was taken; the link is made before that.
    mController->initialize(&host);
    EXPECT_TRUE(mController->GetNKSHostNotifier().IsNKSHostDetected());
    EXPECT_EQ(host.mRefs, 3u); // the SDK's host context and the NKS interface
    mController->terminate();
    EXPECT_FALSE(mController->GetNKSHostNotifier().IsNKSHostDetected());
    EXPECT_EQ(host.mRefs, 1u);
}

TEST_F(ControllerNksWiring, ListenedChangesSendKeyColours)
{
    CountingNksHost& host = mHost;
    mController->GetNKSHostNotifier().SetVst3HostObject(&host);
    mController->OnEngineMessage(2, 0, ParamValue(1.0f)); // not listened yet: no colours
    EXPECT_TRUE(host.mData.empty());

    mController->ListenReserved();
    mController->OnEngineMessage(2, 1, ParamValue(0.25f));
    ASSERT_EQ(host.mData.size(), 128u);
    EXPECT_EQ(host.mSelectors[0], 0x4B490014);
    EXPECT_EQ(host.mData[31], (std::vector<uint8_t>{31, 1}));
    EXPECT_EQ(host.mData[32], (std::vector<uint8_t>{32, 6}));
}

TEST_F(ControllerNksWiring, StandaloneNotificationsReachTheStandaloneHandling)
{
    IStandaloneHostListener& listener = *mController;
    listener.OnHostNotification(2, nullptr, 0);
    listener.OnHostNotification(4, nullptr, 0);
    listener.OnHostNotification(-1, nullptr, 0);
    const uint8_t shortRecord[2] = {1, 2};
    listener.OnHostNotification(3, shortRecord, sizeof(shortRecord)); // dropped, never read past its end
    listener.OnHostNotification(3, nullptr, 5);
    EXPECT_EQ(mController->mConsoleRequests, 1);
    EXPECT_EQ(mController->mFocusRequests, 1);
}
