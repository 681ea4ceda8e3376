// The product controller's preset services: the preset manager finds the controller's services through its link.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "jucequorvellib/src/Preset/PresetListBrowser.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "tessaro/src/TessaroController.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using namespace Quorvel::WrapperLib;

namespace
{
class PresetServicesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        auto& descriptors = InstrumentParamDescArray::GetInstance()->AddInstrument(kProductInstrumentId);
        if (descriptors.GetVstCount() == 0)
        {
            ParameterDescriptor d;
            d.mName = "Cutoff";
            d.mDefaultValue = ParamValue(0.25f);
            descriptors.AddVstDescriptor(d);
        }
        mController = new Tessaro::TessaroController();
        mController->GetSlot(0, 0).second->mInstrumentId = kProductInstrumentId;
        mController->GetMainSlot(0).SetInstrument(kProductInstrumentId);
        mController->CreatePresetServices();
        mManager = dynamic_cast<PresetManager*>(mController->GetPresetManager());
    }
    void TearDown() override
    {
        mController->release();
        juce::MessageManager::deleteInstance();
    }

    testsupport::TempDir mData{"tessaro_presetservices"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    Tessaro::TessaroController* mController = nullptr;
    PresetManager* mManager = nullptr;
};
} // namespace

TEST_F(PresetServicesFixture, ManagerReachesTheControllerServices)
{
    ASSERT_NE(mManager, nullptr);
    BaseControllerPresetLink* link = mController->GetPresetLink();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(mManager->GetController(), link);
    EXPECT_NE(dynamic_cast<Quorvel::JuceQuorvelLib::PresetListBrowser*>(mManager->FindPresetBrowserController()),
              nullptr);

    // Part preferences live in the controller's slot.
    float value = -1.0f;
    EXPECT_FALSE(mManager->GetSlotExtraFloat("Zoom", value, 0));
    EXPECT_FLOAT_EQ(value, -1.0f);
    mManager->SetSlotExtraFloat("Zoom", false, 0, 1.5f);
    EXPECT_TRUE(mManager->GetSlotExtraFloat("Zoom", value, 0));
    EXPECT_FLOAT_EQ(value, 1.5f);
    float direct = 0.0f;
    EXPECT_TRUE(mController->GetMainSlot(0).GetGuiPreference("Zoom", direct));
    EXPECT_FLOAT_EQ(direct, 1.5f);
    mManager->SetSlotExtraText("Skin", "dark", false, 0);
    std::string text;
    EXPECT_TRUE(mManager->GetSlotExtraText("Skin", text, 0));
    EXPECT_EQ(text, "dark");

    // Parameter values and descriptors come from the live parameters.
    EXPECT_FLOAT_EQ(link->GetParamFloatValue(0), 0.25f);
    EXPECT_FLOAT_EQ(link->GetParamFloatValue(kNoParamId), 0.0f);
    ASSERT_NE(link->DescribeParam(0), nullptr);
    EXPECT_EQ(link->DescribeParam(0)->mName, "Cutoff");
    EXPECT_FALSE(mManager->IsMidiAssignModeOn());

    // Undo: the controller's undo system; ending a transaction restores the remembered recording switch.
    EXPECT_EQ(link->GetUndoSystem(), &mController->GetUndoSystem());
    mController->GetUndoSystem().SetEnabled(false);
    mManager->EndUndoTransaction();
    EXPECT_TRUE(mController->GetUndoSystem().IsEnabled());
    link->SetUndoFeatureOn(false, false);
    mController->GetUndoSystem().SetEnabled(false);
    mManager->EndUndoTransaction();
    EXPECT_FALSE(mController->GetUndoSystem().IsEnabled());
}

TEST_F(PresetServicesFixture, LoadsBeforeInitialisationStoreNoUndoStateAndRecordNoUsage)
{
    ASSERT_NE(mManager, nullptr);
    BaseControllerPresetLink* link = mController->GetPresetLink();
    UndoSystem& undo = mController->GetUndoSystem();
    undo.AddLambdaChange([] { return true; }, [] { return true; }, "edit");
    link->StorePresetStateForUndo(0);
    EXPECT_FALSE(link->HasStoredUndoState());
    EXPECT_TRUE(undo.IsEnabled());
    // Not initialised: the push clears the history instead of recording.
    link->PushPresetUndoableChange();
    EXPECT_EQ(undo.GetTransactionCount(), 0);

    Quorvel::JuceQuorvelLib::PresetData preset;
    preset.mId.mName = "Lead";
    preset.mId.mInstrumentId = kProductInstrumentId;
    mManager->SetCurrentPreset(preset, "", 0);
    mManager->SetCurrentPreset(preset, "", 0);
    EXPECT_TRUE(mManager->GetStatisticsDocument().is_null());
}
