// The synthesizer's voice hooks (start, release, free), the aftertouch and MPE hooks the note input drives, and the
// voice pitch computation. Audio thread only; nothing here allocates, locks, throws or logs.

#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/core/Tessaro.h"

#include <algorithm>
#include <cmath>

namespace Quorvel::dsp
{

namespace
{

using namespace TessaroParam;
using Remap = TessaroChildTypes::MidiRemapCurves;

// Matrix sources written at a voice start and release.
constexpr uint32_t kSourceKeyboardTracking = 4;
constexpr uint32_t kSourceVelocity = 5;
constexpr uint32_t kSourceReleaseVelocity = 6;
constexpr uint32_t kSourceAftertouch = 7;

constexpr float kMaxNote = 127.0f;
constexpr float kMaxKeyTrackNote = 120.0f;
constexpr float kOneOver127 = 1.0f / 127.0f;

// Multimode engine locals: the two wavetable oscillators' and the sub engine's "Freq", the equaliser's
// "KeyTrackNote".
constexpr uint32_t kEngineSubFreq = 1;
constexpr uint32_t kEngineWaveOscFreq[2] = {16 + 8, 16 + 45 + 8};
constexpr uint32_t kEngineEqKeyTrackNote = 16 + 102 + 2;
// Filter section local of the variant's "KeyTrackNote" (past the waveshaper's 6 ids).
constexpr uint32_t kFilterKeyTrackNote = 6 + 194;
constexpr uint32_t kTextureKeyTrackNote = 128;
// Effect slots: size and the slot-local ids of the distortion's and the filter effect's "KeyTrackNote".
constexpr uint32_t kMainSlotSize = 813;
constexpr uint32_t kMainSlotKeyTrackNotes[2] = {635 + 75, 352 + 6 + 194};
constexpr uint32_t kSubSlotSize = 895;
constexpr uint32_t kSubSlotKeyTrackNotes[2] = {569 + 75, 660 + 6 + 194};
constexpr uint32_t kMainSlotCount = 12;
constexpr uint32_t kSubSlotCount = 40;

template <typename List, typename T>
void EraseFirst(List& list, T value) noexcept
{
    const auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end())
    {
        list.erase(found);
    }
}

// One xorshift step (shifts 13, 17, 5).
uint32_t NextXorShift(uint32_t& state) noexcept
{
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

template <typename Engine>
void SetEngineStartPhases(Engine& engine, const std::array<float, 3>& phases, float amount) noexcept
{
    engine.SetStartPhases(phases[0], phases[1], phases[2], amount);
}

template <typename Slots>
void StartSlotNotes(Slots& slots, int32_t voice, uint8_t note, uint8_t velocity, bool legato, bool restart)
{
    slots.OnNoteStart(voice, note, velocity, legato, restart);
}

template <typename Slots>
void ReleaseSlotNotes(Slots& slots, uint32_t voice)
{
    slots.OnVoiceRelease(voice);
}

template <typename Slots>
void SetSlotKeyboardNote(Slots& slots, uint32_t voice, float note)
{
    slots.SetKeyboardNote(voice, note);
}

} // namespace

// ---- Helpers --------------------------------------------------------------------------------------------------------

double Tessaro::GetRetuning(uint8_t note, uint8_t channel) noexcept
{
    const ITuningClient* client = GetTuningClient();
    if (client == nullptr)
    {
        return 0.0;
    }
    const double r = client->GetRetuningInSemitones(note & 0x7F, channel & 0x0F);
    return std::isfinite(r) ? r : 0.0;
}

float Tessaro::RemapMidiSource(uint32_t slot, float x, float plain, bool useSwitch) noexcept
{
    auto& remap = GetChild<eChildMidiRemapCurves>();
    const auto& curveSlot = remap.GetCurveSlot(slot);
    if (curveSlot.mCurve == nullptr)
    {
        return plain;
    }
    if (useSwitch && remap.GetParameterNormalized(curveSlot.mSwitchId) <= 0.5f)
    {
        return 0.0f;
    }
    return curveSlot.mCurve->EvaluateCurve(x);
}

void Tessaro::CollectVoicesForNote(uint8_t note, uint8_t channel,
                                   FixedCapacityList<uint8_t, kVoiceTableSize>& out) const noexcept
{
    for (const uint32_t voice : GetActiveVoices())
    {
        const auto& record = GetVoice(voice);
        if (record.mState != 0 && record.mInfo.mNote == note && record.mInfo.mChannel == channel)
        {
            out.PushBack(static_cast<uint8_t>(voice));
        }
    }
}

void Tessaro::ApplyChannelPressure(float value) noexcept
{
    const float p = RemapMidiSource(Remap::eSlotAftertouch, std::clamp(value, 0.0f, 1.0f), value, true);
    auto& matrix = GetChild<eChildModulations>();
    matrix.SetSourceValue(kSourceAftertouch, p);
    mVibratoAftertouch = value;
    mVibratoControllerDepth = OwnPlain(eVibratoAftertouchAmount) * value + mVibratoModWheelDepth;
}

// Three start phases from the start position, spread by the randomisation amount.
void Tessaro::DrawStartPhases() noexcept
{
    if (!mPhaseRandomOn)
    {
        mStartPhases.fill(mPhaseInitialPosition);
        return;
    }
    if (mStateWord == 0)
    {
        mStateWord = 1;
    }
    for (float& phase : mStartPhases)
    {
        const float x = static_cast<float>(NextXorShift(mStateWord)) * 4.656612873e-10f; // 2^-31
        float value = mPhaseInitialPosition + mPhaseRandomisation * (x - 1.0f);
        if (value < 0.0f)
        {
            value += 1.0f;
        }
        phase = value - std::floor(value);
    }
}

// Pressure, bend and slide of a starting voice.
void Tessaro::StartExpression(uint32_t voice, uint8_t channel) noexcept
{
    if (!mMpeOn)
    {
        if (voice < mChannelPressureSmoothers.size())
        {
            mChannelPressureSmoothers[voice].SetValue(0.0f);
        }
        SetVoicePressure(voice, 0.0f);
        if (mGlobalAftertouchPending)
        {
            ApplyChannelPressure(mGlobalAftertouch);
        }
        return;
    }
    const uint32_t c = channel & 0x0F;
    mChannelPitchBendSmoothers[c].SetValue(mChannelPitchBend[c]);
    mPitchBendSmoother.SetValue(mPitchBendSemitones);
    mChannelBrightnessSmoothers[c].SetValue(mChannelBrightness[c]);
    mMpeGlobalBrightness = mGlobalBrightness;
    for (const uint8_t w : mMpeChannelVoices[c])
    {
        if (w < mVoiceBend.size())
        {
            mVoiceBend[w] = mChannelPitchBend[c] + mPitchBendSemitones;
        }
        SetVoiceSlide(w, std::clamp(mMpeGlobalBrightness + mChannelBrightness[c], 0.0f, 1.0f));
    }
    mChannelPressureSmoothers[c].SetValue(mChannelPressure[c]);
    for (const uint8_t w : mMpeChannelVoices[c])
    {
        SetVoicePressure(w, std::clamp(mAftertouchSmoother.GetCurrent() + mChannelPressure[c], 0.0f, 1.0f));
    }
}

// ---- Voice manager hooks --------------------------------------------------------------------------------------------

void Tessaro::OnStartVoice(uint32_t voice, const NoteInfo& note, bool legato)
{
    using namespace TessaroChildParam;
    mNoteStartedInBlock = true;
    mTextureSampleFresh = false;

    // Glide toward the microtuned note.
    const float target =
        std::clamp(static_cast<float>(note.mNote + GetRetuning(note.mNote, note.mChannel)), 0.0f, kMaxNote);
    GetChild<eChildGlider>().StartGlide(voice, note.mNote, note.mChannel, target, mGlideLegato, legato);

    // Phase reset of a silent voice (or one being stopped).
    auto& ampEnv = GetChild<eChildAmpEnv>();
    const bool silent = ampEnv.GetParameterValue(eEnvGateIn) < 0.5f && ampEnv.GetParameterValue(eEnvOutState) == 0.0f;
    if (silent || mKillRequest)
    {
        DrawStartPhases();
        auto& engine = GetChild<eChildMultiModeEngine>();
        SetEngineStartPhases(engine, mStartPhases, mPhaseRandomisation);
        engine.Reset(false);
        GetChild<eChildFilter>().Reset(false);
        GetChild<eChildTextureEngine>().Reset(false);
        GetChild<eChildPitchEnv>().Reset(false);
        GetChild<eChildFilterEnv>().Reset(false);
    }

    // Envelope gates: a fresh edge unless legato.
    auto& pitchEnv = GetChild<eChildPitchEnv>();
    auto& filterEnv = GetChild<eChildFilterEnv>();
    if (!legato)
    {
        pitchEnv.SetParameterNormalized(eEnvGateIn, 0.0f);
        filterEnv.SetParameterNormalized(eEnvGateIn, 0.0f);
        ampEnv.SetParameterNormalized(eEnvGateIn, 0.0f);
        auto& vibrato = GetChild<eChildVibrato>();
        vibrato.SetFadePosition(vibrato.GetParameterValue(eLfoFade) <= 0.0f ? 1.0f : 0.0f);
    }
    pitchEnv.SetParameterNormalized(eEnvGateIn, 1.0f);
    filterEnv.SetParameterNormalized(eEnvGateIn, 1.0f);
    ampEnv.SetParameterNormalized(eEnvGateIn, 1.0f);

    // Channel voice lists (their room was reserved at construction: at most kChannelListRoom entries).
    const uint32_t c = note.mChannel & 0x0F;
    if (legato)
    {
        for (uint32_t other = 0; other < kNumChannels; ++other)
        {
            if (other != c)
            {
                EraseFirst(mMpeChannelVoices[other], static_cast<uint8_t>(voice));
                EraseFirst(mChannelVoices[other], voice);
            }
        }
    }
    auto& mpeList = mMpeChannelVoices[c];
    if (std::find(mpeList.begin(), mpeList.end(), voice) == mpeList.end() && mpeList.size() < kChannelListRoom)
    {
        mpeList.push_back(static_cast<uint8_t>(voice));
    }
    auto& pitchList = mChannelVoices[c];
    if (std::find(pitchList.begin(), pitchList.end(), voice) == pitchList.end() && pitchList.size() < kChannelListRoom)
    {
        pitchList.push_back(voice);
    }
    if (voice < mVoiceInMpe.size())
    {
        mVoiceInMpe[voice] = 1;
    }

    StartExpression(voice, note.mChannel);

    // Modulator slots: a note started while no key was held (or in the mode without legato) restarts the voice
    // modulators.
    const bool voiceModulatorRestart = !mKeyHeldAtBlockStart || static_cast<int32_t>(OwnPlain(ePolyphony)) == 0;
    StartSlotNotes(GetChild<eChildModulatorSlots>(), static_cast<int32_t>(voice), note.mNote, note.mVelocity,
                   mKeyHeldAtBlockStart, voiceModulatorRestart);

    mKillRequest = false;

    // Velocity, keyboard tracking and release velocity sources.
    auto& matrix = GetChild<eChildModulations>();
    const float velocity = static_cast<float>(note.mVelocity);
    matrix.SetSourceValue(kSourceVelocity,
                          RemapMidiSource(Remap::eSlotVelocity, velocity * kOneOver127, velocity, true));
    const float k = GetChild<eChildMidiRemapCurves>().GetKeyboardInput(static_cast<float>(note.mNote));
    matrix.SetSourceValue(kSourceKeyboardTracking,
                          RemapMidiSource(Remap::eSlotKeyboardTracking, k, static_cast<float>(note.mNote), true));
    matrix.SetSourceValue(kSourceReleaseVelocity, 0.0f);

    // Velocity gain: the curve without its switch. A velocity curve that holds no points (no curve drawn, as in the
    // initial sound) answers the straight line: evaluated, an empty curve gives 0, which would silence every note
    // as soon as the velocity amount is up.
    const auto* velocityCurve = GetChild<eChildMidiRemapCurves>().GetCurveSlot(Remap::eSlotVelocity).mCurve;
    const bool drawn = velocityCurve == nullptr || !velocityCurve->GetPoints().empty();
    const float g = drawn ? RemapMidiSource(Remap::eSlotVelocity, velocity * kOneOver127, velocity * kOneOver127, false)
                          : velocity * kOneOver127;
    const float amount = OwnPlain(eVelocityAmount);
    mVelocityGain = g * amount + (1.0f - amount);

    matrix.UpdateSources((uint64_t{1} << kSourceKeyboardTracking) | (uint64_t{1} << kSourceVelocity) |
                         (uint64_t{1} << kSourceReleaseVelocity));
}

void Tessaro::OnReleaseVoice(uint32_t voice)
{
    using namespace TessaroChildParam;
    GetChild<eChildPitchEnv>().SetParameterNormalized(eEnvGateIn, 0.0f);
    GetChild<eChildFilterEnv>().SetParameterNormalized(eEnvGateIn, 0.0f);
    GetChild<eChildAmpEnv>().SetParameterNormalized(eEnvGateIn, 0.0f);
    if (voice != 0)
    {
        return;
    }
    ReleaseSlotNotes(GetChild<eChildModulatorSlots>(), voice);
    // The voice's note holds the release velocity now.
    const float velocity = static_cast<float>(GetVoice(voice).mInfo.mVelocity);
    GetChild<eChildModulations>().SetSourceValue(
        kSourceReleaseVelocity, RemapMidiSource(Remap::eSlotReleaseVelocity, velocity * kOneOver127, velocity, true));
}

void Tessaro::OnVoiceFreed(uint32_t voice)
{
    if (OwnNormalized(eMpeEnabled) > 0.5f)
    {
        if (voice < mVoiceInMpe.size())
        {
            mVoiceInMpe[voice] = 0;
        }
        if (mMpeOn)
        {
            const uint32_t c = GetVoice(voice).mInfo.mChannel & 0x0F;
            EraseFirst(mMpeChannelVoices[c], static_cast<uint8_t>(voice));
            EraseFirst(mChannelVoices[c], voice);
        }
    }
    mKillRequest = false;
}

// ---- Pitch ----------------------------------------------------------------------------------------------------------

void Tessaro::ComputeVoicePitch(uint32_t voice, float pitchOffset)
{
    const auto& record = GetVoice(voice);
    const uint8_t note = record.mInfo.mNote & 0x7F;
    const uint8_t channel = record.mInfo.mChannel & 0x0F;

    // Base pitch: the glide (or its target while gliding is off), which already holds the note's microtuning (the
    // voice start and the continuous retuning aim it at the tuned note); else the note, microtuned here.
    auto& glider = GetChild<eChildGlider>();
    float b = voice == 0 ? glider.GetGlideNote(0) : -1.0f;
    if (b == -1.0f)
    {
        b = static_cast<float>(note) + static_cast<float>(GetRetuning(note, channel));
    }

    // One octave below the MIDI note.
    const float p = std::max(b - 12.0f, 0.0f);
    mPlayedNote = p;

    SetSlotKeyboardNote(GetChild<eChildModulatorSlots>(), voice, p);

    // Oscillator frequency.
    const int32_t i = std::clamp(static_cast<int32_t>(p), 0, 127);
    const float pitch = pitchOffset + p;
    const float f = std::exp2((pitch - static_cast<float>(i)) / 12.0f) * OwnPlain(eMasterTune) * NoteFrequencies[i];
    mOscillatorFrequency = f;
    auto& engine = GetChild<eChildMultiModeEngine>();
    engine.SetParameterValue(kEngineWaveOscFreq[0], f);
    engine.SetParameterValue(kEngineWaveOscFreq[1], f);
    engine.SetParameterValue(kEngineSubFreq, f);

    // Key-tracking note of every key-tracked module.
    const float keyTrack = std::isfinite(pitch) ? std::clamp(pitch, 0.0f, kMaxKeyTrackNote) : 0.0f;
    mKeyTrackNote = keyTrack;
    engine.SetParameterValue(kEngineEqKeyTrackNote, keyTrack);
    GetChild<eChildFilter>().SetParameterValue(kFilterKeyTrackNote, keyTrack);
    GetChild<eChildTextureEngine>().SetParameterValue(kTextureKeyTrackNote, keyTrack);
    auto& mainRack = GetChild<eChildMainFXRack>();
    for (uint32_t s = 0; s < kMainSlotCount; ++s)
    {
        for (const uint32_t local : kMainSlotKeyTrackNotes)
        {
            mainRack.SetParameterValue(kMainSlotSize * s + local, keyTrack);
        }
    }
    auto& subRack = GetChild<eChildSubProcessor>().template GetChild<0>();
    for (uint32_t s = 0; s < kSubSlotCount; ++s)
    {
        for (const uint32_t local : kSubSlotKeyTrackNotes)
        {
            subRack.SetParameterValue(kSubSlotSize * s + local, keyTrack);
        }
    }

    mCleanSubReferenceFrequency = NoteFrequencies[static_cast<size_t>(keyTrack)];

    GetOwnParameter(ePlayViewVisualizerMidiNotePlayed).SetPlainValue(p / 127.0f);
    GetOwnParameter(ePlayViewVisualizerEnginePitch).SetPlainValue(keyTrack / 127.0f);
}

} // namespace Quorvel::dsp
