// Binding a slot's engine sends, after the slot's own parameters, the values the controller lists for the slot.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include "wrapperlib/tests/FakeHostEngine.h"
#include "wrapperlib/tests/TestDescriptors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kInstrument = 7183;
// Host parameters of the test instrument; the engine knows them by the same names, in the same order.
constexpr uint32_t kCutoff = 0;
constexpr uint32_t kDrive = 1;
constexpr uint32_t kHidden = 2;
constexpr int32_t kEngineProcessorId = 1;

class BindingController : public BaseController
{
public:
    BindingController()
    {
        mSlotStates[0].mInstrumentId = kInstrument;
        GetMainSlot(0).SetInstrument(kInstrument);
    }
    ~BindingController() override { mProcessorsManager.reset(); }
    // A processor host whose slot 0 runs an engine of `factory`.
    void AttachEngine(hosttest::FakeEngineFactory& factory)
    {
        mProcessorsManager = std::make_unique<ProcessorsManager>();
        ASSERT_TRUE(mProcessorsManager->Init(this, nullptr));
        auto handler = std::make_unique<ProcessorHandler>("main", 0, &factory, nullptr);
        ASSERT_TRUE(handler->InitProcessor(false));
        ProcessorSlot& entry = mProcessorsManager->GetCurrentSlots()[0];
        entry.handler = std::move(handler);
        entry.processorId = kEngineProcessorId;
    }
};
} // namespace

class ControllerBindingValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ProcessorDescriptors::GetInstance().Clear();
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        for (const char* name : {"Cutoff", "Drive", "Hidden"})
        {
            ParameterDescriptor descriptor = wrappertest::MakeTestDescriptor(set, name);
            descriptor.mProcessorParamName = name;
            descriptor.mProcessorInstanceId = kEngineProcessorId;
            if (std::string(name) == "Hidden")
            {
                descriptor.mEngineTarget = eEngineNone;
            }
            set.AddVstDescriptor(descriptor);
        }
        mController = std::make_unique<BindingController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }

    testsupport::TempDir mData{"tessaro_bindingvalues"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<BindingController> mController;
};

TEST_F(ControllerBindingValues, ListedSlotValuesReachANewlyBoundEngineLast)
{
    hosttest::FakeEngineFactory factory({"Cutoff", "Drive", "Hidden"});
    mController->AttachEngine(factory);
    ASSERT_NE(factory.mLast, nullptr);

    mController->SetSlotBindingValue(0, kDrive, 0.8f);
    mController->SetSlotBindingValue(0, kCutoff, 0.25f);
    mController->SetSlotBindingValue(0, kHidden, 0.5f); // not transmitted: never sent
    mController->SetSlotBindingValue(0, 5000000, 0.1f); // past the slots: the default descriptor, unbound
    mController->SetSlotBindingValue(0, kCutoff, 0.3f); // replaces the earlier value, keeps its place
    mController->SetSlotBindingValue(1, kDrive, 0.9f);  // another slot's list
    mController->SetSlotBindingValue(7, kDrive, 0.9f);  // no such slot: ignored
    ASSERT_EQ(mController->GetSlotBindingValues(0).size(), 4u);
    EXPECT_TRUE(mController->GetSlotBindingValues(7).empty());

    const testsupport::LogCapture log("internal error\n");
    EXPECT_TRUE(mController->RebindPartsToProcessors(0));
    const std::vector<std::pair<uint32_t, float>>& calls = factory.mLast->mSetCalls;
    ASSERT_GE(calls.size(), 2u);
    // After the parameters' own values, in the listed order, scaled for the engine (linear here).
    EXPECT_EQ(calls[calls.size() - 2], std::make_pair(kDrive, 0.8f));
    EXPECT_EQ(calls.back(), std::make_pair(kCutoff, 0.3f));
    for (const auto& [id, value] : calls)
    {
        EXPECT_NE(id, kHidden) << value;
        EXPECT_NE(value, 0.9f) << id;
    }
    EXPECT_EQ(log.CountContaining("out of range param id 5000000. Deduced slot id :5"), 1u);

    // An emptied list sends nothing more at the next binding.
    mController->ClearSlotBindingValues(0);
    ProcessorSlot& entry = mController->GetProcessorsManager()->GetCurrentSlots()[0];
    entry.needsBinding = true;
    const size_t before = calls.size();
    mController->RebindPartsToProcessors(0);
    for (size_t i = before; i < calls.size(); ++i)
    {
        EXPECT_NE(calls[i], std::make_pair(kDrive, 0.8f));
    }
}
