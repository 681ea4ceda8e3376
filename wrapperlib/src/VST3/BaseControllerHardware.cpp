#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr uint64_t kStepTopBit = 1ull << 63;
constexpr int kBrowseTimerMs = 1000;
constexpr const char* kBrowsingPrefix = "Browsing presets, ";

// Well-known parameter indexes of the parts.
constexpr uint32_t kWellKnownMapControllerTab = 12;
constexpr uint32_t kWellKnownSlot1LowNote = 28;
constexpr uint32_t kWellKnownSlot1MidiChannel = 30;
constexpr uint32_t kWellKnownSlot1Transpose = 31;
constexpr uint32_t kWellKnownSlot2MidiChannel = 35;
constexpr uint32_t kWellKnownSlot2Transpose = 36;
constexpr uint32_t kPartRangeFields[4] = {28, 29, 33, 34};

std::atomic<bool> gAccessibilityEnabled{false};

int32_t StepOf(uint64_t word)
{
    return static_cast<int32_t>(static_cast<uint32_t>(word & 0xFFFFFFFFull));
}

size_t ItemIndexOf(float value, size_t count)
{
    if (count == 0)
    {
        return 0;
    }
    const auto raw = static_cast<int64_t>(value * static_cast<float>(count));
    return static_cast<size_t>(std::clamp<int64_t>(raw, 0, static_cast<int64_t>(count) - 1));
}

bool SamePreset(const SHardwarePresetRef& current, const SHardwarePresetRef& selected)
{
    const int32_t selectedType = selected.mType == 60 ? selected.mAltType : selected.mType;
    return current.mName == selected.mName && current.mSecondText == selected.mSecondText &&
           current.mType == selectedType;
}

// The hardware output manager takes a selection that is the preset its part (1 or 2) holds already: the part is
// selected again instead of loading the preset once more. False when it does not take it.
bool OfferSelectionToHardware(OutputHWManager* hardware, IPresetManager& presets, int32_t part,
                              const SBrowseDisplayRecord& selection)
{
    if (hardware == nullptr || hardware->IsTactraMk3() || (part != 1 && part != 2))
    {
        return false;
    }
    const SHardwarePresetState state = presets.GetHardwarePresetState();
    const auto& current = state.mPartPresets[static_cast<size_t>(part - 1)];
    if (!current || !selection.mPreset || !SamePreset(*current, *selection.mPreset))
    {
        return false;
    }
    hardware->ReselectPart(part);
    return true;
}

} // namespace

// --- Screen reader --------------------------------------------------------------------------------------------------

void SetAccessibilityEnabled(bool on)
{
    gAccessibilityEnabled.store(on);
}

bool IsAccessibilityEnabled()
{
    return gAccessibilityEnabled.load();
}

void AnnounceToScreenReader(const std::string& text)
{
    if (!IsAccessibilityEnabled())
    {
        return;
    }
    juce::AccessibilityHandler::postAnnouncement(juce::String::fromUTF8(text.c_str()),
                                                 juce::AccessibilityHandler::AnnouncementPriority::medium);
}

void BaseController::Announce(const std::string& text)
{
    AnnounceToScreenReader(text);
}

// --- Keyboard screen defaults that reach the controller -------------------------------------------------------------

void OutputHWManager::SetScreenText(const std::string& text, bool remember)
{
    mScreenText = text;
    if (remember)
    {
        mRememberedText = text;
    }
}

void OutputHWManager::ShowBrowseResult(const SBrowseDisplayRecord& record)
{
    mScreenText = record.GetTitle();
}

void OutputHWManager::OnBrowsePresetStep(uint64_t step)
{
    if (mController != nullptr)
    {
        mController->ShowBrowsingPresetsMessage(step);
    }
}

void OutputHWManager::OnValidatePreset(bool pressed)
{
    if (mController != nullptr)
    {
        mController->LoadPresetFromHardware(pressed);
    }
}

bool OutputHWManager::IsTactraEssentialMk3() const
{
    return mController != nullptr && mController->GetHardwareControllerName() == "Tactra Essential mk3";
}

bool OutputHWManager::IsTactraMk3() const
{
    return mController != nullptr && mController->GetHardwareControllerName() == "Tactra mk3";
}

void OutputHWManager::UpdateButtonLedState(int32_t button, bool on)
{
    bool& led = button == 0 ? mLeds[0] : mLeds[1];
    if (led != on)
    {
        led = on;
    }
}

bool OutputHWManager::PushControllingPartState(int32_t part)
{
    if (mStateKind == kStateLocked || (part != 1 && part != 2))
    {
        return false;
    }
    mStateKind = kStateControllingPart;
    mControlledPartIndex = part - 1;
    return true;
}

bool OutputHWManager::PushPresetBrowsingState()
{
    if (mStateKind == kStateLocked)
    {
        return false;
    }
    mStateKind = kStatePresetBrowsing;
    mControlledPartIndex = -1;
    return true;
}

// --- Controller services --------------------------------------------------------------------------------------------

void BaseController::SetOutputMidiManager(std::unique_ptr<OutputMidiManager> manager)
{
    mOutputMidiManager = std::move(manager);
    if (mOutputMidiManager)
    {
        mOutputMidiManager->SetLockStateHandler([this](int32_t state) { OnMidiControllerLockState(state); });
    }
}

std::string BaseController::GetHardwareControllerName() const
{
    return mOutputMidiManager ? mOutputMidiManager->GetControllerName() : std::string();
}

IHardwarePresetBrowser& BaseController::RequireHardwareBrowser() const
{
    IHardwarePresetBrowser* browser = mPresetManager ? mPresetManager->GetHardwareBrowser() : nullptr;
    if (browser == nullptr)
    {
        throw std::runtime_error("The preset Browser Controller hasn't been created yet");
    }
    return *browser;
}

void BaseController::ShowHardwareDisplayText(const std::string& text)
{
    if (mOutputHWManager)
    {
        mOutputHWManager->SetScreenText(text, true);
    }
}

bool BaseController::ToggleSlotTransferParam(uint32_t part, const BaseParameter& changed, float& outValue,
                                             bool& outFlag)
{
    const std::string name = "SlotTransfer" + std::to_string(part) + "_" + changed.GetName();
    const std::optional<int32_t> transferId =
        ParameterDescriptors::FindParamIdByName(mSlotStates[0].mInstrumentId, name);
    const auto changedId = static_cast<uint32_t>(changed.GetId());
    if (!transferId || !mSlotTransferIds.insert(changedId).second)
    {
        return false;
    }
    mHardwareEdit.store(true);
    const auto id = static_cast<uint32_t>(*transferId);
    const float value = 1.0f - GetParamFloatValue(id);
    outValue = value;
    OnEngineMessage(2, id, ParamValue(value));
    outFlag = true;
    return true;
}

namespace
{

// Steps a list parameter by whole items with the controller's own origin; returns the new item index.
size_t StepListParameter(BaseController& controller, uint32_t id, int32_t step)
{
    const size_t count = controller.GetParamDescriptor(id).GetItemList().GetCount();
    const float value = controller.GetBaseParameter(id).GetValue().GetFloat();
    const auto last = static_cast<int64_t>(count == 0 ? 0 : count - 1);
    const int64_t index = std::clamp<int64_t>(static_cast<int64_t>(ItemIndexOf(value, count)) + step, 0, last);
    const float newValue = count <= 1 ? 0.0f : static_cast<float>(index) / static_cast<float>(last);
    controller.OnEngineMessage(2, id, ParamValue(newValue));
    return static_cast<size_t>(index);
}

} // namespace

void BaseController::StepPartMidiChannel(int32_t part, int32_t step)
{
    if (part != 1 && part != 2)
    {
        return;
    }
    const std::optional<uint32_t> id =
        GetWellKnownParamId(part == 1 ? kWellKnownSlot1MidiChannel : kWellKnownSlot2MidiChannel, 0);
    if (!id)
    {
        return;
    }
    mHardwareEdit.store(true);
    const size_t index = StepListParameter(*this, *id, step);
    if (mOutputHWManager)
    {
        const ItemList& items = GetParamDescriptor(*id).GetItemList();
        const std::string text = index < items.GetCount() ? items.mNames[index] : std::to_string(index);
        mOutputHWManager->ShowPartMidiChannel(part, text);
    }
}

void BaseController::StepPartNoteRange(int32_t step)
{
    if (!mOutputHWManager)
    {
        return;
    }
    const int32_t field = mOutputHWManager->GetSelectedRangeField();
    if (field < 0 || field > 3)
    {
        return;
    }
    const std::optional<uint32_t> id = GetWellKnownParamId(kPartRangeFields[field], 0);
    if (!id)
    {
        return;
    }
    mHardwareEdit.store(true);
    StepListParameter(*this, *id, step);
    mOutputHWManager->RedrawPartRangeScreen();
}

void BaseController::UpdatePartTransposeDisplay(int32_t part, int32_t delta, bool transpose)
{
    mHardwareEdit.store(true);
    const uint32_t index = (part == 1 ? kWellKnownSlot1Transpose : kWellKnownSlot2Transpose) + (transpose ? 0 : 1);
    const std::optional<uint32_t> id = GetWellKnownParamId(index, 0);
    if (!id)
    {
        return;
    }
    ApplyHardwareStep(*this, *id, SHardwareStep{delta, 0.0f});
    const ItemList& items = GetParamDescriptor(*id).GetItemList();
    const size_t item = ItemIndexOf(GetBaseParameter(*id).GetValue().GetFloat(), items.GetCount());
    const std::string& label = items.mNames.at(item);
    if (mOutputHWManager)
    {
        mOutputHWManager->ShowPartTransposition(part, label, transpose, static_cast<int32_t>(item));
    }
    Announce(std::string(transpose ? "Transpose" : "Octave") + " Part " + std::to_string(part) + " " + label);
}

void BaseController::ApplyHardwareBrowseFilter(uint64_t step, bool flag)
{
    if (!mPresetManager || (step & ~kStepTopBit) == 0)
    {
        return;
    }
    IHardwarePresetBrowser& browser = RequireHardwareBrowser();
    browser.FinishInitialization();
    mPresetManager->RecordUsageEvent("HW", "Browse Filter", "", 1);
    const SBrowseDisplayRecord record =
        mPresetManager->GetHardwarePresetState().mSoundStoreMode && browser.IsSoundStoreWithViews()
            ? browser.BrowseSoundStoreFilters(StepOf(step), true)
            : browser.BrowseFilters(StepOf(step), flag);
    browser.RefreshHiddenResultView();
    if (mOutputHWManager)
    {
        mOutputHWManager->ShowBrowseResult(record);
    }
}

void BaseController::SetHardwareBrowsingActive(bool on)
{
    if (!mPresetManager)
    {
        return;
    }
    IHardwarePresetBrowser& browser = RequireHardwareBrowser();
    browser.FinishInitialization();
    if (on)
    {
        StartControllerTimer(BaseControllerMessageListener::eTimerHardwareBrowsing, kBrowseTimerMs);
        return;
    }
    StopControllerTimer(BaseControllerMessageListener::eTimerHardwareBrowsing);
    mPresetManager->RecordUsageEvent("HW", "Validate Filter", "", 1);
    const SBrowseDisplayRecord record = browser.ValidateFilter(0, true);
    browser.UpdateRecord(record);
    if (mOutputHWManager)
    {
        mOutputHWManager->ShowBrowseResult(record);
    }
}

void BaseController::ShowBrowsingPresetsMessage(uint64_t step)
{
    if (!mPresetManager)
    {
        return;
    }
    IHardwarePresetBrowser& browser = RequireHardwareBrowser();
    browser.FinishInitialization();
    if ((step & ~kStepTopBit) == 0)
    {
        return;
    }
    mPresetManager->RecordUsageEvent("HW", "Browse Preset", "", 1);
    const SBrowseDisplayRecord record = browser.BrowsePresets(StepOf(step));
    if (browser.IsSoundStoreRecord(record))
    {
        browser.UpdateRecord(record);
    }
    else if (record.mPreset && !record.GetTitle().empty())
    {
        browser.UpdateRecord(record);
        std::string text;
        if (browser.GetAnnouncementPrefix() != kBrowsingPrefix)
        {
            browser.SetAnnouncementPrefix(kBrowsingPrefix);
            text = kBrowsingPrefix;
        }
        text += record.GetTitle();
        Announce(text);
    }
    browser.RefreshHiddenResultView();
}

void BaseController::LoadPresetFromHardware(bool pressed)
{
    if (!mPresetManager)
    {
        return;
    }
    IHardwarePresetBrowser& browser = RequireHardwareBrowser();
    browser.FinishInitialization();
    browser.SetValidateHeld(pressed);
    if (pressed)
    {
        StartControllerTimer(BaseControllerMessageListener::eTimerHardwareBrowsing, kBrowseTimerMs);
        return;
    }
    StopControllerTimer(BaseControllerMessageListener::eTimerHardwareBrowsing);
    if (mHardwareLongPress)
    {
        mHardwareLongPress = false;
    }
    else
    {
        mPresetManager->RecordUsageEvent("HW", "Validate Preset", "", 1);
        const SBrowseDisplayRecord selection = browser.GetCurrentSelection();
        if (!OfferSelectionToHardware(mOutputHWManager.get(), *mPresetManager, browser.GetTargetPart(), selection))
        {
            browser.LoadSelectedPreset();
        }
        Announce("Load " + selection.GetTitle());
    }
    if (browser.HasResultListSelection())
    {
        browser.UpdateRecord(browser.GetCurrentSelection());
    }
}

void BaseController::BrowsePresetFromHardware(bool stop)
{
    if (!mPresetManager)
    {
        return;
    }
    IHardwarePresetBrowser& browser = RequireHardwareBrowser();
    // A message-thread wait: bounded, so that a browser that never finishes cannot hang the editor.
    constexpr int kMaxBusyWaitMs = 2000;
    for (int waited = 0; waited < kMaxBusyWaitMs && browser.IsBusy() && browser.GetBusyState() != 5; ++waited)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const SBrowseDisplayRecord selection = browser.GetCurrentSelection();
    if (!OfferSelectionToHardware(mOutputHWManager.get(), *mPresetManager, browser.GetTargetPart(), selection))
    {
        browser.LoadSelectedPreset();
    }
    if (stop)
    {
        StopControllerTimer(BaseControllerMessageListener::eTimerHardwareBrowsing);
        // Browsing ended with this load: the release of a held push does not load the selection again.
        mHardwareLongPress = true;
    }
}

void BaseController::ShowCurrentPresetOnHardware()
{
    if (!mPresetManager)
    {
        return;
    }
    IHardwarePresetBrowser& browser = RequireHardwareBrowser();
    const SBrowseDisplayRecord record = browser.GetCurrentPresetRecord();
    if (record.GetTitle().empty())
    {
        return;
    }
    browser.UpdateRecord(record);
    if (mOutputHWManager)
    {
        mOutputHWManager->ShowBrowseResult(record);
    }
}

void BaseController::SelectNextPartFromHardware()
{
    const std::optional<uint32_t> id = GetWellKnownParamId(kWellKnownMapControllerTab, 0);
    if (!mPresetManager || !id)
    {
        return;
    }
    const uint32_t current = mControlledPart;
    const uint32_t next = (current + 1) % 3;
    const SHardwarePresetState state = mPresetManager->GetHardwarePresetState();
    if (state.mPartPresetTypes.empty() || state.mPartPresetTypes.front() != 0)
    {
        if (mOutputHWManager && mOutputHWManager->IsTactraEssentialMk3() &&
            mOutputHWManager->GetScreenStateKind() != OutputHWManager::kStateLocked)
        {
            if (next == 0)
            {
                mOutputHWManager->PushPresetBrowsingState();
            }
            else
            {
                mOutputHWManager->PushControllingPartState(static_cast<int32_t>(next));
            }
        }
    }
    if (state.IsMultiPart())
    {
        IHardwarePresetBrowser& browser = RequireHardwareBrowser();
        if (browser.CheckPartChange(static_cast<int32_t>(current)) != 0)
        {
            return;
        }
        browser.PreparePart(static_cast<int32_t>(next));
        OnEngineMessage(2, *id, ParamValue(static_cast<float>(next) * 0.33333334f));
        mControlledPart = next;
        return;
    }
    SelectControlledPart(next);
}

} // namespace Quorvel::WrapperLib
