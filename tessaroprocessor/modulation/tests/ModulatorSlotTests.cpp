#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/modulation/ModulatorSlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

std::string NameOf(Module& module, uint32_t id)
{
    char text[256];
    ParamNameBuffer name(text, sizeof(text));
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

constexpr uint32_t Own(uint32_t own)
{
    return ModulatorSlot::kFirstOwnId + own;
}

float ExpCurve(float curvature, float x)
{
    return (std::exp(curvature * x) - 1.0f) / (std::exp(curvature) - 1.0f);
}

TEST(ModulatorSlotConstruction, ChildrenAndOwnParametersTakeTheirIdsInOrder)
{
    ModulatorSlot slot("Modulator1");
    ASSERT_EQ(slot.GetNumParameters(), 565u);
    EXPECT_EQ(slot.GetNumInputs(), 26u);
    EXPECT_EQ(slot.GetNumOutputs(), 1u);
    EXPECT_TRUE(slot.IsResetPending());
    EXPECT_FALSE(slot.IsHardResetPending());
    EXPECT_EQ(slot.GetChildFirstId<1>(), 89u);
    EXPECT_EQ(slot.GetChildFirstId<2>(), 481u);
    EXPECT_EQ(slot.GetChildFirstId<3>(), 501u);
    EXPECT_EQ(slot.GetChildFirstId<4>(), 526u);
    EXPECT_EQ(slot.GetChildFirstId<5>(), 540u);
    EXPECT_EQ(slot.GetNumChildParameters(), 553u);

    const std::vector<std::pair<uint32_t, std::string>> names = {
        {0, "Sequencer_Mode"},
        {14, "Sequencer_BarCounterPhaseHelper_Mode"},
        {28, "Sequencer_Length"},
        {89, "ModFunction_Mode"},
        {103, "ModFunction_LastActivePointIndex"},
        {110, "ModFunction_PointX1"},
        {253, "ModFunction_PointY72"},
        {254, "ModFunction_Tension1"},
        {324, "ModFunction_Tension71"},
        {325, "ModFunction_RandomX1"},
        {468, "ModFunction_RandomY72"},
        {469, "ModFunction_CntrlSrc"},
        {475, "ModFunction_ConfResetToLastAfterOneIsFinished"},
        {476, "ModFunction_LoopOn"},
        {480, "ModFunction_LPFSmoothTime"},
        {481, "RandomAndHold_Mode"},
        {500, "RandomAndHold_GateOut"},
        {501, "DADSR_Attack"},
        {525, "DADSR_ConfRetrigBehavior"},
        {526, "VoiceModulator_ValuesNb"},
        {539, "VoiceModulator_Value8"},
        {540, "EnvFollower_Attack"},
        {552, "EnvFollower_Scale"},
        {553, "Off/On"},
        {554, "Type"},
        {555, "ModFunction_PlayMode"},
        {556, "ModFunction_Master_FeedbackNextPoint"},
        {557, "ModFunction_Master_FeedbackPositionInSegment"},
        {558, "DADSR_Master_FeedbackNextPoint"},
        {559, "DADSR_Master_FeedbackPositionInSegment"},
        {560, "RandomAndHold_RateType"},
        {561, "ModFunction_ResetSource"},
        {562, "RandomAndHold_ResetSource"},
        {563, "Sequencer_ResetSource"},
        {564, "DADSR_ResetSource"},
    };
    for (const auto& [id, name] : names)
    {
        EXPECT_EQ(NameOf(slot, id), "Modulator1_" + name) << "id " << id;
    }
}

TEST(ModulatorSlotConstruction, OwnParametersHaveTheirStepsAndDefaults)
{
    ModulatorSlot slot("Modulator1");
    struct SRow
    {
        uint32_t mOwn;
        uint32_t mSteps; // 0: identity
        float mDefault;
    };
    const SRow rows[] = {
        {ModulatorSlot::eOffOn, 2, 1.0f},
        {ModulatorSlot::eType, 5, 0.0f},
        {ModulatorSlot::eFunctionPlayMode, 3, 2.0f},
        {ModulatorSlot::eFunctionFeedbackNextPoint, 0, 0.0f},
        {ModulatorSlot::eFunctionFeedbackPositionInSegment, 0, 0.0f},
        {ModulatorSlot::eEnvelopeFeedbackNextPoint, 6, 0.0f},
        {ModulatorSlot::eEnvelopeFeedbackPositionInSegment, 0, 0.0f},
        {ModulatorSlot::eRandomRateType, 6, 0.0f},
        {ModulatorSlot::eFunctionResetSource, 9, 0.0f},
        {ModulatorSlot::eRandomResetSource, 10, 0.0f},
        {ModulatorSlot::eSequencerResetSource, 9, 0.0f},
        {ModulatorSlot::eEnvelopeResetSource, 4, 0.0f},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mOwn);
        ModuleParam& param = slot.GetOwnParameter(row.mOwn);
        EXPECT_FLOAT_EQ(slot.GetParameterValue(Own(row.mOwn)), row.mDefault);
        if (row.mSteps == 0)
        {
            EXPECT_EQ(param.mMappingKind, ModuleParam::eKindIdentity);
        }
        else
        {
            EXPECT_EQ(param.mMappingKind, ModuleParam::eKindDiscrete);
            EXPECT_FLOAT_EQ(param.NormalizedToPlain(1.0f), static_cast<float>(row.mSteps - 1));
        }
    }
    // Construction-time run state.
    EXPECT_EQ(slot.GetKind(), MS::eSequencer);
    EXPECT_FALSE(slot.IsNoteGated());
    EXPECT_EQ(slot.GetPlayMode(), 1);
    const int32_t resetSources[] = {0, 0, 1, 1, 1};
    for (uint32_t kind = 0; kind < 5; ++kind)
    {
        EXPECT_EQ(slot.GetResetSource(kind), resetSources[kind]) << "kind " << kind;
    }
}

TEST(ModulatorSlotConstruction, ResetSourceListsAndOtherSlotTable)
{
    ModulatorSlot slot("Modulator3");
    const std::vector<std::vector<int32_t>> lists = {
        {0, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4}};
    for (uint32_t kind = 0; kind < lists.size(); ++kind)
    {
        for (uint32_t index = 0; index < lists[kind].size(); ++index)
        {
            EXPECT_EQ(slot.ResetSourceFromIndex(kind, static_cast<float>(index)), lists[kind][index]);
        }
        EXPECT_EQ(slot.ResetSourceFromIndex(kind, static_cast<float>(lists[kind].size())), -1);
    }
    const uint32_t expected[6][5] = {{1, 2, 3, 4, 5}, {0, 2, 3, 4, 5}, {0, 1, 3, 4, 5},
                                     {0, 1, 2, 4, 5}, {0, 1, 2, 3, 5}, {0, 1, 2, 3, 4}};
    for (uint32_t i = 0; i < 6; ++i)
    {
        for (uint32_t k = 0; k < 5; ++k)
        {
            EXPECT_EQ(slot.GetOtherSlot(i, k), expected[i][k]) << "list " << i;
        }
    }
}

TEST(ModulatorSlotConstruction, ChildrenGetTheSlotsRangesAndDefaults)
{
    ModulatorSlot slot("Modulator1");
    auto& function = slot.GetFunction();
    auto& random = slot.GetRandom();
    auto& envelope = slot.GetEnvelope();
    auto& voice = slot.GetVoiceModulator();
    struct SRow
    {
        UnitModule* mModule;
        uint32_t mId;
        float mMin;
        float mMax;
        float mMid; // plain value at normalized 0.5
        float mDefault;
    };
    const float nan = std::nanf("");
    const SRow rows[] = {
        {&function, IGenerator::eMode, 0.0f, 2.0f, nan, 0.5f},
        {&function, IGenerator::eRateUnSynced, 0.025f, 50.0f, 0.025f + 49.975f * ExpCurve(6.0f, 0.5f), 0.025f},
        {&function, IGenerator::eRateSyncedType, 0.0f, 4.0f, nan, 0.0f},
        {&function, IGenerator::eControlRate, 0.0f, 1.0f, nan, 1.0f},
        {&function, 14, 0.0f, 71.0f, nan, 2.0f},  // LastActivePointIndex
        {&function, 17, 0.0f, 1.0f, 0.5f, 1.0f},  // Scale
        {&function, 18, 0.0f, 72.0f, nan, 0.0f},  // FeedbackNextPoint
        {&function, 386, 0.0f, 1.0f, nan, 0.0f},  // ConfResetToLastAfterOneIsFinished
        {&function, 388, 1.0f, 72.0f, nan, 1.0f}, // SustainPoint
        {&function, 389, 1.0f, 72.0f, nan, 1.0f}, // LoopStartPoint
        {&function, 390, 0.0f, 1.0f, nan, 0.0f},  // EnvMode
        {&random, IGenerator::eRateUnSynced, 0.05f, 200.0f, 0.05f + 199.95f * ExpCurve(7.0f, 0.5f), 0.05f},
        {&random, IGenerator::eRateSyncedType, 0.0f, 4.0f, nan, 0.0f},
        {&random, IGenerator::eControlRate, 0.0f, 1.0f, nan, 1.0f},
        {&envelope, DADSR::eDelayTime, 0.0f, 4.0f, 4.0f * ExpCurve(4.0f, 0.5f), 0.0f},
        {&envelope, ADSR::eAttack, 0.0f, 20.0f, 1.25f, 0.0f},
        {&envelope, ADSR::eDecay, 0.001f, 20.0f, 0.001f + 19.999f * 0.0625f, 0.001f},
        {&envelope, ADSR::eRelease, 0.001f, 20.0f, 0.001f + 19.999f * 0.0625f, 0.001f},
        {&envelope, ADSR::eAttackCurve, nan, nan, nan, 0.0f},
        {&envelope, ADSR::eDecayCurve, nan, nan, nan, -0.2f},
        {&envelope, ADSR::eReleaseCurve, nan, nan, nan, -0.2f},
        {&envelope, DADSR::eKeyboardOn, nan, nan, nan, 1.0f},
        {&envelope, DADSR::eVelocityOn, nan, nan, nan, 1.0f},
        {&envelope, DADSR::eVelocityScaleAmount, 0.0f, 1.0f, 0.5f, 0.0f},
        {&envelope, DADSR::eVelocityTimeAmount, -0.25f, 0.25f, 0.0f, -0.25f},
        {&envelope, DADSR::eKeyboardTimeAmount, -0.35f, 0.35f, 0.0f, -0.35f},
        {&voice, 0, 1.0f, 8.0f, nan, 8.0f}, // ValuesNb
        {&voice, 1, 1.0f, 1.0f, nan, 1.0f}, // Polyphony: the single value 1
        {&voice, 5, 0.0f, 1.0f, nan, 1.0f}, // Scale
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mModule->GetName() + " " + std::to_string(row.mId));
        const ModuleParam& param = row.mModule->GetParameter(row.mId);
        if (!std::isnan(row.mMin))
        {
            EXPECT_NEAR(param.NormalizedToPlain(0.0f), row.mMin, 1e-6f);
            EXPECT_NEAR(param.NormalizedToPlain(1.0f), row.mMax, 1e-4f);
        }
        if (!std::isnan(row.mMid))
        {
            EXPECT_NEAR(param.NormalizedToPlain(0.5f), row.mMid, 1e-4f);
        }
        EXPECT_NEAR(row.mModule->GetParameterValue(row.mId), row.mDefault, 1e-6f);
    }

    // Both rate generators count synced rates from 16 bars down; "RateSyncedType" chooses the rate parameter.
    for (IGenerator* generator : {static_cast<IGenerator*>(&function), static_cast<IGenerator*>(&random)})
    {
        EXPECT_EQ(generator->GetSyncedRates(), SyncRateRatiosLong);
        EXPECT_FLOAT_EQ(generator->GetParameter(IGenerator::eRateSynced).NormalizedToPlain(1.0f), 9.0f);
        EXPECT_FLOAT_EQ(generator->GetParameter(IGenerator::eAllRateSynced).NormalizedToPlain(1.0f),
                        static_cast<float>(generator->GetAllSyncedRates().size() - 1));
        EXPECT_EQ(generator->GetRateLayout(), IGenerator::eRateLayoutSelector);
        EXPECT_EQ(generator->GetRateInputMode(), IGenerator::eRateInputModulated);
        EXPECT_EQ(generator->GetRateInputIndex(), 0u);
    }
}

} // namespace
