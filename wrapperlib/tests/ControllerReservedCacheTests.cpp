// The two reserved parameter id caches of the controller and the hardware controller selection by name.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerParamAccess.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kCacheInstrument = 7121;
constexpr uint32_t kPresetLoadingIndex = 4;
constexpr uint32_t kMidiControllerId = kInternalParamBit + 0;

class TestController : public BaseController
{
public:
    TestController()
    {
        mSlotStates[0].mInstrumentId = kCacheInstrument;
        GetMainSlot(0).SetInstrument(kCacheInstrument);
        InitPartParamIdCache(0, 0);
    }
};

class ControllerReservedCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kCacheInstrument);
        ParameterDescriptor cutoff;
        cutoff.mName = "Cutoff";
        set.AddVstDescriptor(cutoff);
        ParameterDescriptor loading;
        loading.mName = "PresetLoading";
        set.AddVstDescriptor(loading);
        ParameterDescriptor midiController;
        midiController.mName = "MIDI Controller";
        midiController.mIsList = true;
        ItemList* items = set.CreateItemList();
        items->mNames = {"None", "Tactra mkII", "Pocket Tactra"};
        midiController.mItemList = items;
        midiController.mDefaultValue = ParamValue(1.0f);
        set.AddInternalDescriptor(midiController);
        mController = std::make_unique<TestController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kCacheInstrument);
    }
    std::unique_ptr<TestController> mController;
};
} // namespace

TEST_F(ControllerReservedCache, SwapExchangesOneEntryAndTwiceRestores)
{
    const ReservedParamIdTables& first = mController->GetReservedIdCache(0);
    const ReservedParamIdTables& second = mController->GetReservedIdCache(1);
    ASSERT_EQ(first.mWellKnown[0][kPresetLoadingIndex], 1);
    ASSERT_EQ(first.mInternal[0][eReservedMidiController], static_cast<int32_t>(kMidiControllerId));
    for (const auto& row : second.mWellKnown)
    {
        for (int32_t id : row)
        {
            EXPECT_EQ(id, -1);
        }
    }
    const ReservedParamIdTables before = first;

    mController->SwapParameterBlock(0, false);
    EXPECT_EQ(first.mWellKnown, before.mWellKnown);

    mController->SwapParameterBlock(0, true);
    EXPECT_EQ(second.mWellKnown[0][kPresetLoadingIndex], 1);
    EXPECT_EQ(second.mInternal[0][eReservedMidiController], static_cast<int32_t>(kMidiControllerId));
    EXPECT_EQ(first.mWellKnown[0][kPresetLoadingIndex], -1);

    // Entries 1 and 2 are not part of a swap of entry 0; a swap of entry 1 leaves entry 0 alone.
    mController->SwapParameterBlock(1, true);
    EXPECT_EQ(second.mWellKnown[0][kPresetLoadingIndex], 1);

    mController->SwapParameterBlock(0, true);
    mController->SwapParameterBlock(1, true);
    EXPECT_EQ(first.mWellKnown, before.mWellKnown);
    EXPECT_EQ(first.mMidiRows[0][0].mAll.mId, before.mMidiRows[0][0].mAll.mId);
    EXPECT_EQ(first.mVst, before.mVst);
    EXPECT_EQ(first.mInternal, before.mInternal);
}

TEST_F(ControllerReservedCache, MidiControllerIsSelectedByItsNameWithoutKeyCount)
{
    auto value = [&] { return mController->GetBaseParameter(kMidiControllerId).GetValue().GetFloat(); };
    mController->SelectMidiControllerByName("Tactra 49 mkII");
    EXPECT_FLOAT_EQ(value(), 0.5f);
    mController->SelectMidiControllerByName("pocket tactra");
    EXPECT_FLOAT_EQ(value(), 1.0f);
    // No item of that name: the selection falls back to the first item.
    mController->SelectMidiControllerByName("Tactra 20 mkII");
    EXPECT_FLOAT_EQ(value(), 0.0f);
}

TEST_F(ControllerReservedCache, MidiControllerRowsStartEmptyAndTravelWithTheirEntry)
{
    ReservedParamIdTables fresh;
    EXPECT_EQ(fresh.mMidiRows[2][13].mAll.mId, 0);
    EXPECT_FALSE(fresh.mMidiRows[2][13].mChannels[15].mFound);

    mController->InitMidiControllerParamTable(kCacheInstrument);
    const ReservedParamIdTables& first = mController->GetReservedIdCache(0);
    const ReservedParamIdTables& second = mController->GetReservedIdCache(1);
    const SMidiControllerParam row = first.mMidiRows[0][0];
    mController->SwapParameterBlock(0, true);
    EXPECT_EQ(second.mMidiRows[0][0].mAll.mId, row.mAll.mId);
    EXPECT_EQ(second.mMidiRows[0][0].mAll.mFound, row.mAll.mFound);
    EXPECT_EQ(first.mMidiRows[0][0].mAll.mId, 0);
    mController->SwapParameterBlock(0, true);
    EXPECT_EQ(first.mMidiRows[0][0].mAll.mId, row.mAll.mId);
    EXPECT_EQ(first.mMidiRows[0][0].mAll.mFound, row.mAll.mFound);
}
