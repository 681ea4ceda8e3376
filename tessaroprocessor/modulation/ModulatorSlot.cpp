#include "tessaroprocessor/modulation/ModulatorSlot.h"

#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/modulation/ModulatorSlotsManager.h"
#include "tessaroprocessor/modulation/SequencerPhaseContainer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <tuple>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr uint32_t kPolynomialMapping = 2;
constexpr uint32_t kExponentialMapping = 4;

// Index of each resettable kind's reset-source parameter and choice list.
constexpr uint32_t kSequencerList = MS::eSequencer;
constexpr uint32_t kFunctionList = MS::eFunction;
constexpr uint32_t kRandomList = MS::eRandomAndHold;
constexpr uint32_t kEnvelopeList = MS::eEnvelope;

constexpr int32_t kFunctionPlayModeFreeRunning = 2;

uint32_t RoundUpToMultipleOf4(uint32_t value) noexcept
{
    return (value + 3u) & ~3u;
}

} // namespace

ModulatorSlot::ModulatorSlot(const std::string& name)
    : Base(name, kNumInputs, kNumOutputs, MakeOwnParameters(), std::make_tuple(std::string("Sequencer")),
           std::make_tuple(std::string("ModFunction")), std::make_tuple(std::string("RandomAndHold"), uint32_t{0}),
           std::make_tuple(std::string("DADSR")), std::make_tuple(std::string("VoiceModulator")),
           std::make_tuple(std::string("EnvFollower"), uint32_t{0}))
{
    auto fill = [](SResetSourceList& list, std::initializer_list<int32_t> ids)
    {
        for (const int32_t id : ids)
        {
            list.mIds[list.mCount++] = id;
        }
    };
    fill(mResetSourceLists[kSequencerList], {0, 2, 3, 4});
    fill(mResetSourceLists[kFunctionList], {1, 2, 3, 4});
    fill(mResetSourceLists[kRandomList], {0, 1, 2, 3, 4});
    fill(mResetSourceLists[kEnvelopeList], {1, 2, 3, 4});

    ConfigureChildren();

    // Every kind but the envelope can also follow one of the five other slots.
    for (int32_t k = 0; k < static_cast<int32_t>(kNumOtherSlots); ++k)
    {
        fill(mResetSourceLists[kRandomList], {eResetOtherSlot + k});
        fill(mResetSourceLists[kFunctionList], {eResetOtherSlot + k});
        fill(mResetSourceLists[kSequencerList], {eResetOtherSlot + k});
    }

    // On, without a changed mark.
    mParams[eOffOn].SetNormalizedValue(1.0f);
    BuildOtherSlotTable();
}

ModulatorSlot::~ModulatorSlot() = default;

std::vector<ModuleParam> ModulatorSlot::MakeOwnParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(eNumOwnParams);
    params.emplace_back("Off/On", 2u, 0.0f, 1.0f);
    params.emplace_back("Type", MS::kNumSelectableKinds, 0.0f, 1.0f);
    params.emplace_back("ModFunction_PlayMode", 3u, 0.0f, 1.0f);
    params.emplace_back("ModFunction_Master_FeedbackNextPoint");
    params.emplace_back("ModFunction_Master_FeedbackPositionInSegment");
    params.emplace_back("DADSR_Master_FeedbackNextPoint", 6u, 0.0f, 1.0f);
    params.emplace_back("DADSR_Master_FeedbackPositionInSegment");
    params.emplace_back("RandomAndHold_RateType", 6u, 0.0f, 1.0f);
    // One step per entry of the kind's reset-source list.
    params.emplace_back("ModFunction_ResetSource", 9u, 0.0f, 1.0f);
    params.emplace_back("RandomAndHold_ResetSource", 10u, 0.0f, 1.0f);
    params.emplace_back("Sequencer_ResetSource", 9u, 0.0f, 1.0f);
    params.emplace_back("DADSR_ResetSource", 4u, 0.0f, 1.0f);
    return params;
}

// The slot's own ranges and defaults for its children's parameters.
void ModulatorSlot::ConfigureChildren()
{
    FunctionKind& function = GetFunction();
    function.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    function.SetParameterNormalized(FunctionKind::eEnvMode, 0.0f);
    function.SetRateInputMode(IGenerator::eRateInputModulated, 0);
    SetParameterValue(GetNumChildParameters() + eFunctionPlayMode, static_cast<float>(kFunctionPlayModeFreeRunning));
    function.SetSyncedRates(SyncRateRatiosLong, std::vector<float>());

    RandomAndHold& random = GetRandom();
    random.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    random.SetParameterMapping(IGenerator::eRateUnSynced, kExponentialMapping, false, 0.05f, 200.0f, 7.0f, 0.0f);
    random.GetParameter(IGenerator::eRateSyncedType) = ModuleParam("RateSyncedType", 5u, 0.0f, 1.0f);
    random.SetRateLayout(IGenerator::eRateLayoutSelector);
    random.SetSyncedRates(SyncRateRatiosLong, std::vector<float>());
    // The re-declared rate source counts as changed, like every other parameter the random kind starts with.
    random.SetAllParametersChanged(true);

    DADSR& envelope = GetEnvelope();
    envelope.SetParameterMapping(DADSR::eDelayTime, kExponentialMapping, false, 0.0f, 4.0f, 4.0f, 0.0f);
    envelope.SetParameterMapping(ADSR::eAttack, kPolynomialMapping, false, 0.0f, 20.0f, 4.0f, 0.0f);
    envelope.SetParameterMapping(ADSR::eDecay, kPolynomialMapping, false, 0.001f, 20.0f, 4.0f, 0.0f);
    envelope.SetParameterMapping(ADSR::eRelease, kPolynomialMapping, false, 0.001f, 20.0f, 4.0f, 0.0f);
    envelope.SetParameterNormalized(DADSR::eKeyboardOn, 1.0f);
    envelope.SetParameterNormalized(DADSR::eVelocityOn, 1.0f);
    envelope.SetParameterValue(ADSR::eAttackCurve, 0.0f);
    envelope.SetParameterValue(ADSR::eDecayCurve, -0.2f);
    envelope.SetParameterValue(ADSR::eReleaseCurve, -0.2f);
    envelope.SetParameterMapping(DADSR::eVelocityScaleAmount, kLinearMapping, false, 0.0f, 1.0f, 1.0f, 0.0f);
    envelope.SetParameterMapping(DADSR::eVelocityTimeAmount, kLinearMapping, false, -0.25f, 0.25f, 1.0f, 0.0f);
    envelope.SetParameterMapping(DADSR::eKeyboardTimeAmount, kLinearMapping, false, -0.35f, 0.35f, 1.0f, 0.0f);
}

void ModulatorSlot::BuildOtherSlotTable() noexcept
{
    for (uint32_t i = 0; i < mOtherSlots.size(); ++i)
    {
        uint32_t count = 0;
        for (uint32_t j = 0; j < mOtherSlots.size(); ++j)
        {
            if (j != i)
            {
                mOtherSlots[i][count++] = j;
            }
        }
    }
}

void ModulatorSlot::DoInit(float /*sampleRate*/, uint32_t maxBlockSize)
{
    mScratch.assign(std::max(RoundUpToMultipleOf4(maxBlockSize), 4u), 0.0f);
}

void ModulatorSlot::DoReset(bool /*hard*/)
{
    mHeldVoices.reset();
    mLastVoiceValid = false;
    mPhraseVoiceValid = false;
}

uint32_t ModulatorSlot::OwnIndex(uint32_t own, uint32_t count)
{
    const float value = mParams[own].GetPlainValue();
    if (!(value > 0.0f))
    {
        return 0;
    }
    return std::min(static_cast<uint32_t>(std::min(value, static_cast<float>(count - 1))), count - 1);
}

int32_t ModulatorSlot::ResetSourceFromIndex(uint32_t kind, float index) const noexcept
{
    if (kind >= mResetSourceLists.size() || !(index >= 0.0f))
    {
        return -1;
    }
    const SResetSourceList& list = mResetSourceLists[kind];
    const auto entry = static_cast<uint32_t>(std::min(index, 255.0f));
    return entry < list.mCount ? list.mIds[entry] : -1;
}

bool ModulatorSlot::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (!mParamsDirty)
    {
        return true;
    }

    bool kindChosen = false;
    if (IsOwnParameterChanged(eType))
    {
        mKind = MS::kTypeList[OwnIndex(eType, MS::kNumSelectableKinds)];
        kindChosen = true;
    }

    const auto listEntry = [this](uint32_t list, uint32_t own)
    {
        const SResetSourceList& choices = mResetSourceLists[list];
        return choices.mIds[OwnIndex(own, choices.mCount)];
    };

    if (mKind == MS::eFunction)
    {
        if (kindChosen || IsOwnParameterChanged(eFunctionResetSource) || IsOwnParameterChanged(eFunctionPlayMode))
        {
            mResetSource[MS::eFunction] = listEntry(kFunctionList, eFunctionResetSource);
            mPlayMode = static_cast<int32_t>(OwnIndex(eFunctionPlayMode, 3));
            RemoveFromRetriggerLists();
            ApplyResetSource(mResetSource[MS::eFunction]);
            FunctionKind& function = GetFunction();
            if (!mResetPending)
            {
                function.Reset(false);
            }
            const auto mode = static_cast<float>(mPlayMode);
            if (function.GetParameterValue(IGenerator::eMode) != mode)
            {
                function.SetParameterValue(IGenerator::eMode, mode);
            }
        }
    }
    else if (kindChosen || IsOwnParameterChanged(eRandomResetSource) || IsOwnParameterChanged(eSequencerResetSource) ||
             IsOwnParameterChanged(eEnvelopeResetSource))
    {
        mResetSource[MS::eRandomAndHold] = listEntry(kRandomList, eRandomResetSource);
        mResetSource[MS::eSequencer] = listEntry(kSequencerList, eSequencerResetSource);
        mResetSource[MS::eEnvelope] = listEntry(kEnvelopeList, eEnvelopeResetSource);
        RemoveFromRetriggerLists();
        if (mKind == MS::eSequencer)
        {
            ApplyResetSource(mResetSource[MS::eSequencer]);
            SetSequencerClockMode(GetSequencer(), mResetSource[MS::eSequencer] == eResetSongPosition
                                                      ? ESequencerClockMode::eSongPosition
                                                      : ESequencerClockMode::eFree);
        }
        else if (mKind < MS::kNumSelectableKinds)
        {
            ApplyResetSource(mResetSource[mKind]);
        }
    }

    if (IsOwnParameterChanged(eRandomRateType))
    {
        const uint32_t rateType = OwnIndex(eRandomRateType, kRandomFreeRunningRateType + 1);
        RandomAndHold& random = GetRandom();
        random.SetParameterValue(IGenerator::eMode, rateType == kRandomFreeRunningRateType ? 0.0f : 1.0f);
        if (rateType != kRandomFreeRunningRateType)
        {
            random.SetParameterValue(IGenerator::eRateSyncedType, static_cast<float>(rateType));
        }
    }
    return true;
}

void ModulatorSlot::RemoveFromRetriggerLists()
{
    if (mManager != nullptr)
    {
        mManager->SetRetriggerSource(mIndex, std::nullopt);
    }
}

void ModulatorSlot::ApplyResetSource(int32_t id)
{
    if (mKind == MS::eVoiceModulator)
    {
        mNoteGated = true;
    }
    else if (id == eResetEveryNote)
    {
        mNoteGated = mKind != MS::eSequencer;
    }
    else if (id >= eResetOtherSlot)
    {
        const auto k = static_cast<uint32_t>(id - eResetOtherSlot);
        if (mManager != nullptr && k < kNumOtherSlots && mIndex < mOtherSlots.size())
        {
            mManager->SetRetriggerSource(mIndex, mOtherSlots[mIndex][k]);
        }
        mNoteGated = false;
    }
    else
    {
        mNoteGated = false;
    }

    // A free-running function is never restarted by another slot.
    if (mKind == MS::eFunction && mPlayMode == kFunctionPlayModeFreeRunning)
    {
        mNoteGated = false;
        RemoveFromRetriggerLists();
    }

    if (mManager != nullptr)
    {
        for (const uint32_t listener : mManager->GetRetriggerListeners(mIndex))
        {
            if (ModulatorSlotEventPipe* pipe = mManager->GetEventPipe(listener))
            {
                pipe->OnSourceGateChanged(mIndex, mNoteGated);
            }
        }
    }
}

bool ModulatorSlot::RunKind(const ModuleBlock& block)
{
    if (mScratch.empty() || block.mNumFrames > mScratch.size())
    {
        return false;
    }
    const SInputRange range = kInputRanges[mKind];
    uint32_t numInputs = 0;
    if (block.mInputs != nullptr && block.mNumInputs > range.mFirst)
    {
        numInputs = std::min(range.mCount, block.mNumInputs - range.mFirst);
    }
    float** inputs = numInputs > 0 ? block.mInputs + range.mFirst : nullptr;
    float* outputs[1] = {mScratch.data()};
    const ModuleBlock childBlock = block.ForChild(inputs, numInputs, outputs, 1);

    switch (mKind)
    {
    case MS::eSequencer:
        return RunModuleBlock(GetSequencer(), childBlock);
    case MS::eFunction:
        return RunModuleBlock(GetFunction(), childBlock);
    case MS::eRandomAndHold:
        return RunModuleBlock(GetRandom(), childBlock);
    case MS::eEnvelope:
        return RunModuleBlock(GetEnvelope(), childBlock);
    case MS::eVoiceModulator:
        return RunModuleBlock(GetVoiceModulator(), childBlock);
    case MS::eEnvFollower:
        return RunModuleBlock(GetEnvFollower(), childBlock);
    }
    return false;
}

bool ModulatorSlot::Process(const ModuleBlock& block)
{
    float* out = block.mNumOutputs > 0 && block.mOutputs != nullptr ? block.mOutputs[0] : nullptr;
    if (mParams[eOffOn].GetPlainValue() <= 0.5f)
    {
        if (out != nullptr)
        {
            out[0] = 0.0f;
        }
        return true;
    }

    const bool ran = RunKind(block);
    if (ran && out != nullptr)
    {
        out[0] = mScratch[0];
    }

    bool restarted = false;
    switch (mKind)
    {
    case MS::eSequencer:
        restarted = GetSequencer().IsRetriggered();
        break;
    case MS::eFunction:
        restarted = GetFunction().IsRetriggered();
        break;
    case MS::eRandomAndHold:
        restarted = GetRandom().IsRetriggered();
        break;
    case MS::eEnvelope:
        restarted = GetEnvelope().IsRetriggered();
        break;
    case MS::eVoiceModulator:
        restarted = GetVoiceModulator().IsRetriggered();
        break;
    case MS::eEnvFollower:
        restarted = GetEnvFollower().IsRetriggered();
        break;
    }
    if (restarted)
    {
        FanOutRestart();
    }
    PublishFeedback();
    return ran;
}

// Every listener gets its gate closed before any gets it opened again.
void ModulatorSlot::FanOutRestart()
{
    if (mManager == nullptr)
    {
        return;
    }
    const std::span<const uint32_t> listeners = mManager->GetRetriggerListeners(mIndex);
    if (mKind == MS::eVoiceModulator)
    {
        const auto index = static_cast<uint32_t>(GetVoiceModulator().GetRetriggerIndex());
        for (const float gate : {0.0f, 1.0f})
        {
            for (const uint32_t listener : listeners)
            {
                mManager->GetEventPipe(listener)->GateIndex(index, gate);
            }
        }
        return;
    }
    for (const float gate : {0.0f, 1.0f})
    {
        for (const uint32_t listener : listeners)
        {
            mManager->GetEventPipe(listener)->Gate(gate);
        }
    }
}

// The editor's position display of the function and envelope kinds, written without a changed mark.
void ModulatorSlot::PublishFeedback()
{
    if (mKind == MS::eFunction)
    {
        FunctionKind& function = GetFunction();
        mParams[eFunctionFeedbackNextPoint].SetNormalizedValue(
            function.GetParameterNormalized(FunctionKind::eFeedbackNextPoint));
        mParams[eFunctionFeedbackPositionInSegment].SetNormalizedValue(
            function.GetParameterNormalized(FunctionKind::eFeedbackPositionInSegment));
    }
    else if (mKind == MS::eEnvelope)
    {
        DADSR& envelope = GetEnvelope();
        const uint32_t delayStage = envelope.GetDelayStage();
        const bool beforeAttack = delayStage < DADSR::eDelayStageRunning;
        const float stage = beforeAttack ? static_cast<float>(delayStage)
                                         : std::trunc(envelope.GetParameterValue(ADSR::eOutState) + 1.0f);
        mParams[eEnvelopeFeedbackNextPoint].SetPlainValue(stage);
        mParams[eEnvelopeFeedbackPositionInSegment].SetNormalizedValue(
            beforeAttack ? envelope.GetDelayPhase() : envelope.GetParameterNormalized(ADSR::eOutStatePhase));
    }
}

void ModulatorSlot::Gate(float value)
{
    switch (mKind)
    {
    case MS::eSequencer:
        SetSequencerClockGate(GetSequencer(), value);
        break;
    case MS::eFunction:
        GetFunction().SetParameterNormalized(IGenerator::eGateIn, value);
        break;
    case MS::eRandomAndHold:
        GetRandom().SetParameterNormalized(IGenerator::eGateIn, value);
        break;
    case MS::eEnvelope:
        GetEnvelope().SetParameterNormalized(DADSR::eDADSRGate, value);
        break;
    case MS::eVoiceModulator:
    case MS::eEnvFollower:
        break;
    }
}

void ModulatorSlot::GateIndex(uint32_t /*index*/, float value)
{
    Gate(value);
}

void ModulatorSlot::OnSourceGateChanged(uint32_t /*sourceSlot*/, bool /*gated*/) {}

void ModulatorSlot::OnNoteStart(int32_t voice, uint8_t note, uint8_t velocity, bool legato, bool pickValue)
{
    if (voice < 0 || voice >= static_cast<int32_t>(kNumVoices))
    {
        return;
    }
    mLastVoice = voice;
    mLastVoiceValid = true;
    if (!legato)
    {
        mPhraseVoice = voice;
        mPhraseVoiceValid = true;
        mHeldVoices.reset(static_cast<size_t>(voice));
    }
    mHeldVoices.set(static_cast<size_t>(voice));

    const int32_t source = mKind < MS::kNumSelectableKinds ? mResetSource[mKind] : eResetNever;
    const bool phraseStart = source == eResetNonLegato && !legato;
    const bool restart = source == eResetEveryNote || source == eResetEveryNoteToo || phraseStart;
    switch (mKind)
    {
    case MS::eSequencer:
        // Id 1 is not offered to the sequencer.
        if (source == eResetEveryNoteToo || phraseStart)
        {
            Retrigger();
        }
        break;
    case MS::eFunction:
    case MS::eRandomAndHold:
        if (restart)
        {
            Retrigger();
        }
        break;
    case MS::eEnvelope:
        if (restart)
        {
            Retrigger();
            DADSR& envelope = GetEnvelope();
            envelope.SetParameterValue(DADSR::eKeyboardNote, static_cast<float>(note));
            envelope.SetParameterValue(DADSR::eVelocityValue, static_cast<float>(velocity));
        }
        break;
    case MS::eVoiceModulator:
        GetVoiceModulator().OnNoteStart(note, pickValue);
        break;
    case MS::eEnvFollower:
        break;
    }
}

void ModulatorSlot::OnNoteRelease(int32_t voice)
{
    if (voice < 0 || voice >= static_cast<int32_t>(kNumVoices))
    {
        return;
    }
    const bool wasLastVoice = mLastVoiceValid && mLastVoice == voice;
    mHeldVoices.reset(static_cast<size_t>(voice));
    if (wasLastVoice)
    {
        mLastVoiceValid = false;
    }
    if (mPhraseVoiceValid && mPhraseVoice == voice)
    {
        mPhraseVoiceValid = false;
    }
    if (mKind == MS::eEnvelope)
    {
        const int32_t source = mResetSource[MS::eEnvelope];
        if (source == eResetEveryNote || source == eResetNonLegato || (source == eResetEveryNoteToo && wasLastVoice))
        {
            GetEnvelope().SetParameterNormalized(DADSR::eDADSRGate, 0.0f);
        }
    }
}

void ModulatorSlot::SetKeyboardNote(int32_t voice, float note)
{
    const int32_t source = mResetSource[MS::eEnvelope];
    const bool follows = source == eResetEveryNote ||
                         (source == eResetEveryNoteToo && mLastVoiceValid && mLastVoice == voice) ||
                         (source == eResetNonLegato && mPhraseVoiceValid && mPhraseVoice == voice);
    if (follows)
    {
        GetEnvelope().SetParameterValue(DADSR::eKeyboardNote, note);
    }
}

bool ModulatorSlot::ReadParameterValue(uint32_t id, float& value)
{
    if (id >= GetNumChildParameters())
    {
        return false;
    }
    if (id < kFunctionFirstId)
    {
        value = ReadSequencerParameter(GetSequencer(), id);
        return true;
    }
    value = GetParameterValue(id);
    return true;
}

} // namespace Quorvel::dsp
