#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/CallbackGuard.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

namespace Quorvel::WrapperLib
{

namespace
{

// Reserved internal parameters.
constexpr uint32_t kIntMidiAssign = 2;
constexpr uint32_t kIntMidiChannel = 5;
constexpr uint32_t kIntMidiController = 7;
constexpr uint32_t kIntMidiControllerName = 8;
constexpr uint32_t kIntFilterDisplay = 12;
constexpr uint32_t kIntTakeOverMode = 13;
constexpr uint32_t kIntEnableAccessibility = 20;
constexpr uint32_t kIntReceiveSoftConnect = 21;
constexpr uint32_t kIntGlobalInputMidiChannel = 24;
// Reserved host parameters.
constexpr uint32_t kVstSelectPresetTimeout = 4;
constexpr uint32_t kVstBrowsePreset = 5;
constexpr uint32_t kVstValidatePreset = 6;
constexpr uint32_t kVstBrowseFilter = 7;
constexpr uint32_t kVstValidateFilter = 8;
constexpr uint32_t kVstSelectMultiFilter = 9;
constexpr uint32_t kVstClearFilters = 10;
constexpr uint32_t kVstActiveFilterPreset = 11;
constexpr uint32_t kVstActiveFilterCategory = 12;
constexpr uint32_t kVstBrowseBack = 13;
constexpr uint32_t kVstSendValues = 14;
constexpr uint32_t kVstPreviousPreset = 15;
constexpr uint32_t kVstNextPreset = 16;
constexpr uint32_t kVstShift = 17;
constexpr uint32_t kVstOctMinus = 18;
constexpr uint32_t kVstOctPlus = 19;
constexpr uint32_t kVstSelectFilter = 20;
constexpr uint32_t kVstSave = 22;
constexpr uint32_t kVstUndo = 23;
constexpr uint32_t kVstRedo = 24;
constexpr uint32_t kVstDisplay1 = 25;
constexpr uint32_t kVstBack = 33;
// Well-known parameters.
constexpr uint32_t kWkKeyboardNote1 = 0;
constexpr uint32_t kWkControllerTabSelect1 = 3;
constexpr uint32_t kWkGuiSize = 6;
constexpr uint32_t kWkFrameLimiter = 7;
constexpr uint32_t kWkMapControllerTab = 12;
constexpr uint32_t kWkMultiCore = 17;
constexpr uint32_t kWkStartPage = 38;
constexpr uint32_t kWkLatencyUpdated = 48;
constexpr uint32_t kWkUrlAudioStreamerPlay = 55;
constexpr uint32_t kWkTransposeMinus = 64;
constexpr uint32_t kWkTransposePlus = 65;
constexpr uint32_t kWkMidiControllerLock = 66;
constexpr uint32_t kWkMidiEvent = 67;

constexpr float kCentre = 64.0f / 127.0f;
constexpr int32_t kRestartMidiCCAssignment = 32;
constexpr int32_t kRestartLatency = 8;
constexpr int kLongPressMs = 1000;

size_t ItemIndex(float value, size_t count)
{
    if (count == 0)
    {
        return 0;
    }
    const auto raw = static_cast<int64_t>(value * static_cast<float>(count));
    return static_cast<size_t>(std::clamp<int64_t>(raw, 0, static_cast<int64_t>(count) - 1));
}

} // namespace

void BaseController::ReleaseMidiController()
{
    std::weak_ptr<std::atomic<bool>> alive = mAlive;
    juce::Timer::callAfterDelay(50,
                                [this, alive]
                                {
                                    RunGuardedCallback("midi", "ReleaseMidiController",
                                                       [&]
                                                       {
                                                           const auto flag = alive.lock();
                                                           if (flag && flag->load() && mOutputMidiManager &&
                                                               mOutputMidiManager->GetOutputPort() != nullptr)
                                                           {
                                                               mOutputMidiManager->GetOutputPort()->UnlockPort();
                                                           }
                                                       });
                                });
}

void BaseController::OnMidiControllerLockState(int32_t state)
{
    if (mPresetManager)
    {
        if (IHardwarePresetBrowser* browser = mPresetManager->GetHardwareBrowser(); browser != nullptr)
        {
            browser->SetControllerLockState(state);
        }
    }
    if (const std::optional<uint32_t> id = GetWellKnownParamId(kWkMidiControllerLock, 0); id)
    {
        OnEngineMessage(2, *id, ParamValue(state == 2 ? 1.0f : 0.0f));
    }
}

void BaseController::RestartHost(int32_t flags)
{
    if (componentHandler != nullptr)
    {
        componentHandler->restartComponent(flags);
    }
}

bool BaseController::IsHardwareChangeIgnored(int32_t source) const
{
    if (mPresetManager && RequireHardwareBrowser().IsHardwareChangeIgnored(source))
    {
        return true;
    }
    return source > 12 || (source >= 0 && ((2014u >> static_cast<uint32_t>(source)) & 1u) != 0);
}

void BaseController::OpenControllerPortForName(const std::string& name)
{
    if (!mOutputMidiManager || mOutputMidiManager->SelectControllerByName(name))
    {
        return;
    }
    if (!mOutputMidiManager->GetCurrentControllerInfo().HasCapability(9) || mHostType == 7 || mHostType == 11)
    {
        return;
    }
    if (mPlugView != nullptr)
    {
        TryOpenMidiPort(name);
        return;
    }
    std::weak_ptr<std::atomic<bool>> alive = mAlive;
    juce::MessageManager::callAsync(
        [this, alive, name]
        {
            RunGuardedCallback("midi", "TryOpenMidiPort",
                               [&]
                               {
                                   const auto flag = alive.lock();
                                   if (flag && flag->load())
                                   {
                                       TryOpenMidiPort(name);
                                   }
                               });
        });
}

void BaseController::HandleParamChange(uint32_t id, const ParamValue& value, int32_t source)
{
    if (source == 6)
    {
        return;
    }
    const auto internal = [&](uint32_t index) { return GetReservedInternalParamId(index, 0) == id; };
    const auto vst = [&](uint32_t index) { return GetReservedVstParamId(index, 0) == id; };
    const auto known = [&](uint32_t index) { return GetWellKnownParamId(index, 0) == id; };
    const auto floatValue = [&] { return value.GetFloat(); };
    const auto itemsOf = [&]() -> const ItemList& { return GetParamDescriptor(id).GetItemList(); };

    // MIDI learn: while it is on only the controller choice goes on.
    if (internal(kIntMidiAssign))
    {
        mMidiLearn.store(floatValue() >= 0.5f);
    }
    else if (mMidiLearn.load() && !internal(kIntMidiController))
    {
        return;
    }

    // Keyboard notes.
    if (const std::optional<uint32_t> first = GetWellKnownParamId(kWkKeyboardNote1, 0);
        first && id >= *first && id < *first + 128)
    {
        const uint32_t note = id - *first;
        const bool pressed = floatValue() > 0.0f;
        mNKSHostNotifier.SendKeyState(static_cast<uint8_t>(note), pressed ? 1 : 0);
        if (source == 3 && mPressedKeys)
        {
            mPressedKeys->set(note, pressed);
        }
        return;
    }

    // Keyboards with one encoder and one push: shift chooses what they browse.
    uint32_t effectiveId = id;
    if (mOutputMidiManager && mOutputMidiManager->GetCurrentControllerInfo().HasCapability(2) && mPresetManager)
    {
        const bool shift = RequireHardwareBrowser().IsShiftHeld();
        const auto swap = [&](uint32_t from, uint32_t to)
        {
            if (vst(from))
            {
                if (const auto target = GetReservedVstParamId(to, 0); target)
                {
                    effectiveId = *target;
                }
            }
        };
        if (shift)
        {
            swap(kVstBrowsePreset, kVstBrowseFilter);
            swap(kVstValidatePreset, kVstValidateFilter);
        }
        else
        {
            swap(kVstBrowseFilter, kVstBrowsePreset);
            swap(kVstValidateFilter, kVstValidatePreset);
        }
    }
    const auto vstEffective = [&](uint32_t index) { return GetReservedVstParamId(index, 0) == effectiveId; };
    const auto browser = [&]() -> IHardwarePresetBrowser&
    {
        IHardwarePresetBrowser& b = RequireHardwareBrowser();
        b.FinishInitialization();
        return b;
    };
    const auto event = [&](const std::string& name, const std::string& content = std::string())
    {
        if (mPresetManager)
        {
            mPresetManager->RecordUsageEvent("HW", name, content, 1);
        }
    };
    const std::string controllerName = GetHardwareControllerName();

    if (internal(kIntMidiChannel))
    {
        const auto channel = static_cast<int32_t>(ItemIndex(floatValue(), itemsOf().GetCount()));
        if (channel != mMidiChannel)
        {
            mMidiChannel = channel;
            RestartHost(kRestartMidiCCAssignment);
        }
        return;
    }
    if (internal(kIntGlobalInputMidiChannel))
    {
        NotifyByte14(static_cast<uint8_t>(ItemIndex(floatValue(), itemsOf().GetCount())));
    }
    else if (known(kWkMidiControllerLock) && source != 2)
    {
        if (floatValue() <= 0.5f || !mOutputMidiManager)
        {
            if (mOutputMidiManager)
            {
                ReleaseMidiController();
            }
        }
        else
        {
            ApplyBrowserPresetName();
            mOutputMidiManager->LockControllerPort();
            if (mOutputHWManager)
            {
                mOutputHWManager->SendSoftConnect(true);
                mOutputHWManager->RefreshDisplay(true);
            }
        }
    }
    else if (internal(kIntMidiController))
    {
        const ItemList& items = itemsOf();
        const size_t index = ItemIndex(floatValue(), items.GetCount());
        const std::string name = index < items.GetCount() ? items.mNames[index] : std::string();
        SetFallbackMidiConfigName(name);
        OpenControllerPortForName(name);
        if (const auto nameId = GetReservedInternalParamId(kIntMidiControllerName, 0); nameId)
        {
            const size_t size = std::max<size_t>(GetBaseParameter(*nameId).GetValue().GetSize(), 1);
            std::string bytes = name;
            bytes.resize(size, '\0');
            OnEngineMessage(source, *nameId, ParamValue(bytes.data(), bytes.size()));
        }
        if (source == 0)
        {
            if (IsMidiConfigModelUnlocked())
            {
                SelectMidiControllerModel(name);
            }
        }
        else if (mOutputMidiManager)
        {
            const std::string first = mOutputMidiManager->GetControllerDeviceName();
            const std::string second = mOutputMidiManager->GetControllerAltDeviceName();
            if (!first.empty())
            {
                NotifyText(first);
                if (!second.empty() && second != first)
                {
                    NotifyText(second);
                }
            }
        }
        if (mPresetManager)
        {
            IHardwarePresetBrowser& b = RequireHardwareBrowser();
            const SControllerInfo& info =
                mOutputMidiManager ? mOutputMidiManager->GetCurrentControllerInfo() : SControllerInfo{};
            const std::array<bool, 7> features{info.HasCapability(1), info.HasCapability(3), info.HasCapability(4),
                                               info.HasCapability(5), info.HasCapability(6), info.HasCapability(8),
                                               info.HasCapability(9)};
            b.SetControllerFeatures(features, info.HasCapability(7) && info.HasCapability(8));
            if (info.HasCapability(1))
            {
                mPresetManager->SetHardwareBrowseValue(b.IsShiftHeld() ? 0 : 1);
            }
            b.SetControllerName(name);
        }
    }
    else if (internal(kIntEnableAccessibility))
    {
        if (source == 2)
        {
            return;
        }
        SaveAccessibilityState(floatValue() > 0.5f);
    }
    else if (known(kWkGuiSize))
    {
        const ItemList& items = itemsOf();
        const size_t index = ItemIndex(floatValue(), items.GetCount());
        if (index < items.GetCount())
        {
            ApplyGuiSizeName(items.mNames[index]);
        }
    }
    else if (known(kWkFrameLimiter))
    {
        if (source != 2)
        {
            return;
        }
        ApplyFrameLimit(std::max<int32_t>(static_cast<int32_t>(ItemIndex(floatValue(), itemsOf().GetCount())), 1));
    }
    else if (vstEffective(kVstSelectPresetTimeout))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        IHardwarePresetBrowser& b = browser();
        const float v = floatValue();
        if (v != kCentre && v != 0.0f)
        {
            const int32_t s = std::min<int32_t>(static_cast<int32_t>(std::lround(v * 127.0f)), 65);
            b.MoveSelection(s < 64 ? -1 : (s == 64 ? 0 : 1));
            OnEngineMessage(2, id, ParamValue(kCentre));
        }
    }
    else if (vstEffective(kVstBrowsePreset))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        const uint64_t step = DecodeHardwareStep(*this, controllerName, id, floatValue());
        if (step != 0 && mOutputHWManager)
        {
            mOutputHWManager->OnBrowsePresetStep(step);
        }
    }
    else if (vstEffective(kVstValidatePreset))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        const float v = ToggleHardwareButton(controllerName, mHostType, id, floatValue());
        if (mOutputHWManager)
        {
            mOutputHWManager->OnValidatePreset(v >= 0.5f);
        }
    }
    else if (vstEffective(kVstBrowseFilter))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        ApplyHardwareBrowseFilter(DecodeHardwareStep(*this, controllerName, id, floatValue()), true);
    }
    else if (vstEffective(kVstValidateFilter))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        SetHardwareBrowsingActive(ToggleHardwareButton(controllerName, mHostType, id, floatValue()) >= 0.5f);
    }
    else if (vst(kVstSelectMultiFilter))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        const bool on = floatValue() >= 0.5f;
        if (!browser().SelectMultiFilter(on) && on)
        {
            OnEngineMessage(2, id, ParamValue(0.0f));
        }
    }
    else if (vst(kVstSelectFilter))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        IHardwarePresetBrowser& b = browser();
        const int32_t s = std::clamp(static_cast<int32_t>(floatValue() * 128.0f), 0, 127);
        if ((s & 1) != 0)
        {
            const int32_t snapshot = s / 2 + 1;
            event("Snapshot", std::to_string(snapshot));
            int32_t filter = 0;
            if (const auto displayId = GetReservedInternalParamId(kIntFilterDisplay, 0); displayId)
            {
                filter = static_cast<int32_t>(
                    ItemIndex(GetParamFloatValue(*displayId), GetParamDescriptor(*displayId).GetItemList().GetCount()));
            }
            b.SelectFilterSnapshot(filter, snapshot);
        }
    }
    else if (vst(kVstPreviousPreset) || vst(kVstNextPreset))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        const bool next = vst(kVstNextPreset);
        IHardwarePresetBrowser& b = browser();
        const float v = floatValue();
        next ? b.SetNextHeld(v > 0.0f) : b.SetPreviousHeld(v > 0.0f);
        if (v == 0.0f)
        {
            return;
        }
        event(next ? "Next" : "Previous");
        const bool bit1 = mOutputMidiManager && mOutputMidiManager->GetCurrentControllerInfo().HasCapability(1);
        if (bit1 && b.IsShiftHeld())
        {
            OnEngineMessage(2, id, ParamValue(0.0f));
        }
        next ? b.SelectNextPreset(!bit1) : b.SelectPreviousPreset(!bit1);
        ShowCurrentPresetOnHardware();
    }
    else if (vst(kVstShift))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        IHardwarePresetBrowser& b = browser();
        QLOG_WARNING("midi", "[MidiController] SHIFT " + std::to_string(floatValue()));
        if (floatValue() != 0.0f)
        {
            b.SetShiftHeld(true);
        }
        else
        {
            b.SetShiftHeld(false);
            if (b.HasView())
            {
                if (b.IsSidePanelOpen())
                {
                    b.RefreshSidePanel();
                }
                if (mOutputHWManager)
                {
                    mOutputHWManager->BrowsePreset(b.GetCurrentPosition());
                }
            }
        }
    }
    else if (vst(kVstOctMinus) || vst(kVstOctPlus) || known(kWkTransposeMinus) || known(kWkTransposePlus))
    {
        if (source != 5)
        {
            return;
        }
        const bool octave = vst(kVstOctMinus) || vst(kVstOctPlus);
        const bool plus = vst(kVstOctPlus) || known(kWkTransposePlus);
        if (floatValue() > 0.0f)
        {
            event(octave ? (plus ? "Oct Plus" : "Oct Minus") : (plus ? "Transpose Plus" : "Transpose Minus"));
            for (int32_t part = 1; part <= 2; ++part)
            {
                const bool controlled =
                    IsPartControlledByKeyboard(part) || (mOutputHWManager && mOutputHWManager->IsTactraMk3() &&
                                                         mOutputHWManager->IsControllingPart(part - 1));
                if (controlled)
                {
                    UpdatePartTransposeDisplay(part, plus ? 1 : -1, !octave);
                }
            }
        }
    }
    else if (const auto tab = GetWellKnownParamId(kWkControllerTabSelect1, 0); tab && id >= *tab && id < *tab + 3)
    {
        if (source != 5)
        {
            return;
        }
        static const char* const kLabels[3] = {"Live", "Part 1", "Part 2"};
        const auto button = static_cast<int32_t>(id - *tab);
        IHardwarePresetBrowser& b = browser();
        if (floatValue() > 0.0f)
        {
            Announce(std::string("Select ") + kLabels[button]);
            event("Pressed", kLabels[button]);
        }
        b.SetPartButtonHeld(button, floatValue() > 0.0f);
    }
    else if (known(kWkMapControllerTab))
    {
        if (source != 5)
        {
            return;
        }
        const SHardwarePresetState state =
            mPresetManager ? mPresetManager->GetHardwarePresetState() : SHardwarePresetState{};
        const bool multi = state.IsMultiPart();
        if (floatValue() > 0.5f)
        {
            StartControllerTimer(BaseControllerMessageListener::eTimerHardwarePart, kLongPressMs);
        }
        else
        {
            if (mPartButtonLongPress)
            {
                if (multi && mOutputHWManager)
                {
                    mOutputHWManager->SelectPart(0);
                    mOutputHWManager->ShowPartsScreen(0);
                }
                mPartButtonLongPress = false;
            }
            else if (mOutputHWManager && mOutputHWManager->IsTactraEssentialMk3() && !multi)
            {
                const bool single = !state.mPartInstrumentIds.empty() && state.mPartInstrumentIds[0] != 0;
                mOutputHWManager->ShowPopupText(single ? "Single part" : "No Part", "Long press to edit");
            }
            else
            {
                SelectNextPartFromHardware();
            }
            StopControllerTimer(BaseControllerMessageListener::eTimerHardwarePart);
        }
    }
    else if (vst(kVstClearFilters))
    {
        if (source != 5)
        {
            return;
        }
        if (floatValue() >= 0.5f)
        {
            IHardwarePresetBrowser& b = browser();
            event("Clear Filter");
            b.ClearAllFilters(true);
        }
    }
    else if (vst(kVstActiveFilterPreset))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        mActiveFilterPresetHeld = floatValue() >= 0.5f;
        if (mActiveFilterPresetHeld)
        {
            event("Active Filter Preset");
            IHardwarePresetBrowser& b = RequireHardwareBrowser();
            const std::optional<SHardwarePresetRef> selected = b.GetSelectedPresetId();
            if (mOutputHWManager && selected && !b.ReportsSoundStoreView())
            {
                SBrowseDisplayRecord record;
                record.mTexts[0] = selected->mName;
                record.mTexts[1] = selected->mSecondText;
                record.mPreset = selected;
                mOutputHWManager->ShowBrowseResult(record);
            }
        }
    }
    else if (vst(kVstActiveFilterCategory))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        mActiveFilterCategoryHeld = floatValue() >= 0.5f;
        if (mActiveFilterCategoryHeld)
        {
            event("Active Filter Category");
            RequireHardwareBrowser().ResetActiveFilterCategory();
            mPresetManager->ResetHardwareActiveFilterCategory();
        }
    }
    else if (vst(kVstBrowseBack))
    {
        if (IsHardwareChangeIgnored(source))
        {
            return;
        }
        if (floatValue() >= 0.5f)
        {
            RequireHardwareBrowser().GoBack();
        }
    }
    else if (const auto display = GetReservedVstParamId(kVstDisplay1, 0);
             display && id >= *display && id < *display + 8 && vst(kVstDisplay1 + (id - *display)))
    {
        if (source != 5)
        {
            return;
        }
        if (mOutputHWManager)
        {
            mOutputHWManager->OnHardwareButton(static_cast<int32_t>(id - *display), floatValue() > 0.5f);
        }
    }
    else if (vst(kVstSave))
    {
        const SHardwarePresetState state =
            mPresetManager ? mPresetManager->GetHardwarePresetState() : SHardwarePresetState{};
        const bool available = mPresetManager && (!state.mFactory || state.mSoundDesignMode) &&
                               (state.mModified || state.mSoundDesignMode);
        const bool pressed = available && floatValue() > 0.5f;
        if (mOutputHWManager)
        {
            mOutputHWManager->UpdateHardwareIndicator(pressed);
        }
        if (source == 5 && pressed)
        {
            RequireHardwareBrowser().TriggerSaveAction();
        }
    }
    else if (vst(kVstUndo) || vst(kVstRedo))
    {
        const bool undo = vst(kVstUndo);
        if (mOutputHWManager)
        {
            mOutputHWManager->UpdateButtonLedState(undo ? 1 : 0, floatValue() > 0.5f);
        }
        if (source == 5 && floatValue() <= 0.5f)
        {
            undo ? mUndoSystem.Undo() : mUndoSystem.Redo();
        }
    }
    else if (vst(kVstBack))
    {
        if (source != 5)
        {
            return;
        }
        if (mOutputHWManager)
        {
            mOutputHWManager->DispatchDisplayAction(4, floatValue() > 0.5f);
        }
    }
    else if (vst(kVstSendValues))
    {
        if (source != 5 || floatValue() < 0.5f)
        {
            return;
        }
        browser();
        if (mOutputMidiManager)
        {
            mOutputMidiManager->SendAllParameterValues();
        }
    }
    else if (internal(kIntTakeOverMode))
    {
        const auto mode = static_cast<int32_t>(ItemIndex(floatValue(), itemsOf().GetCount()));
        if (mode >= 0 && mode <= 2)
        {
            mMidiTakeOverMode = mode;
        }
    }

    // Tail: the first match ends the call.
    if (UpdateMPESettings(id))
    {
        RestartHost(kRestartMidiCCAssignment);
    }
    else if (known(kWkMultiCore))
    {
        mMultiCore = floatValue() > 0.5f;
    }
    else if (known(kWkLatencyUpdated))
    {
        const bool on = floatValue() > 0.5f;
        if (!mLatencyFlag && on)
        {
            RestartHost(kRestartLatency);
        }
        mLatencyFlag = on;
    }
    else if (known(kWkUrlAudioStreamerPlay) && HasAudioPreviewStreamer())
    {
        PlayAudioPreview(floatValue() > 0.5f);
    }
    else if (known(kWkStartPage))
    {
        if (mPresetManager)
        {
            RequireHardwareBrowser().SetStartPage(static_cast<int32_t>(ItemIndex(floatValue(), itemsOf().GetCount())));
        }
    }
    else if (internal(kIntReceiveSoftConnect))
    {
        if (source == 5 && mOutputHWManager && floatValue() < 0.5f)
        {
            if (mOutputMidiManager)
            {
                mOutputMidiManager->RelockWhenControllerSpeaks();
            }
            mOutputHWManager->OnSoftConnect();
        }
    }
    else if (known(kWkMidiEvent))
    {
        if (mPresetManager)
        {
            RequireHardwareBrowser().NotifyMidiEvent();
        }
    }
    else
    {
        UpdateNksKeyColors(id);
    }
}

} // namespace Quorvel::WrapperLib
