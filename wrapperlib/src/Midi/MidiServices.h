#pragma once

// The MIDI services the controller composes: the MIDI configuration (assignment) manager base, the RPN/NRPN
// assembler and the hardware output managers. Their tables, configuration files and hardware protocols are filled in
// by the MIDI libraries; these classes hold what the controller needs to construct and destroy them consistently.

#include "wrapperlib/src/Midi/MidiConfigManager.h"
#include "wrapperlib/src/Midi/MidiRPN.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseController;

// The description of one hardware controller model: its name, capability bits (bit n is 1 << n) and the MIDI device
// names it shows up under.
struct SControllerInfo
{
    std::string mName;
    uint32_t mCapabilities = 0;
    std::vector<std::string> mDeviceNames;
    std::vector<std::string> mAltDeviceNames;
    // The editor shows the parameter a control of this controller moves.
    bool mShowParameter = false;
    bool HasCapability(uint32_t bit) const { return bit < 32 && (mCapabilities & (1u << bit)) != 0; }
};

// The output port of the current hardware controller.
class IMidiOutputPort
{
public:
    virtual ~IMidiOutputPort() = default;
    virtual bool LockPort() = 0;
    virtual void UnlockPort() = 0;
    // 1 when the controller can be spoken to.
    virtual int32_t CanSpeak() = 0;
};

// Hardware controller output managers (owned by the controller; created by initialize).
// The known controller descriptions, the current controller and its output port.
class OutputMidiManager
{
public:
    virtual ~OutputMidiManager() = default;

    void AddControllerInfo(SControllerInfo info);
    // The description of a name; a default record when none matches.
    const SControllerInfo& GetControllerInfo(const std::string& name) const;
    const SControllerInfo& GetCurrentControllerInfo() const { return GetControllerInfo(mCurrentName); }
    const std::string& GetControllerName() const { return mCurrentName; }
    // Makes the named description current; true when it already was the current one (nothing changed).
    virtual bool SelectControllerByName(const std::string& name);
    // The first name of the current description's first (second) device name list, or its override when set.
    std::string GetControllerDeviceName() const;
    std::string GetControllerAltDeviceName() const;
    void SetDeviceNameOverrides(std::string first, std::string second);

    void SetOutputPort(std::shared_ptr<IMidiOutputPort> port) { mPort = std::move(port); }
    IMidiOutputPort* GetOutputPort() const { return mPort.get(); }
    // Receives the lock state of every lock attempt (2 locked, 0 not).
    void SetLockStateHandler(std::function<void(int32_t)> handler) { mLockStateHandler = std::move(handler); }
    // Locks the port for exclusive use and reports the state (2 when locked, else 0); returns it.
    int32_t LockControllerPort();
    // Locks as above when the port exists and the controller can be spoken to.
    void RelockWhenControllerSpeaks();
    // Queues the current values of every mapped parameter of the current controller for sending.
    virtual void SendAllParameterValues() {}
    // How RPN/NRPN values are read: 0 signed around 8192 and scaled by the parameter, 1 plain 0..16383.
    virtual int32_t GetRpnValueMode() const { return mRpnValueMode; }
    void SetRpnValueMode(int32_t mode) { mRpnValueMode = mode; }
    // The hardware controls of an assignment changed (control + 130 x channel, or -1 for all of them).
    virtual void UpdateAssignment(int32_t control) { mAssignmentUpdates.push_back(control); }
    const std::vector<int32_t>& GetAssignmentUpdates() const { return mAssignmentUpdates; }

private:
    std::vector<SControllerInfo> mInfos;
    SControllerInfo mDefaultInfo;
    std::string mCurrentName;
    std::string mDeviceOverride;
    std::string mAltDeviceOverride;
    std::shared_ptr<IMidiOutputPort> mPort;
    std::function<void(int32_t)> mLockStateHandler;
    int32_t mRpnValueMode = 0;
    std::vector<int32_t> mAssignmentUpdates;
};

struct SBrowseDisplayRecord;

// The keyboard screen of a hardware controller: its screen texts, lights and screen states. The defaults keep the
// state a screen would show; a product's hardware layer overrides what it draws.
class OutputHWManager
{
public:
    // Screen state kinds.
    static constexpr int32_t kStateNone = 0;
    static constexpr int32_t kStatePresetBrowsing = 1;
    static constexpr int32_t kStateControllingPart = 2;
    static constexpr int32_t kStateLocked = 3;

    explicit OutputHWManager(BaseController* controller = nullptr) : mController(controller) {}
    virtual ~OutputHWManager() = default;
    void SetController(BaseController* controller) { mController = controller; }

    // Writes the text into the screen, remembered as the current text when asked.
    virtual void SetScreenText(const std::string& text, bool remember);
    virtual void ShowBrowseResult(const SBrowseDisplayRecord& record);
    // Route a preset-encoder step or push; without a screen of their own they reach the controller.
    virtual void OnBrowsePresetStep(uint64_t step);
    virtual void OnValidatePreset(bool pressed);
    virtual void ShowPartTransposition(int32_t /*part*/, const std::string& /*label*/, bool /*transpose*/,
                                       int32_t /*index*/)
    {
    }
    virtual void ShowPartMidiChannel(int32_t /*part*/, const std::string& /*text*/) {}
    // Whether the current controller is the "Tactra Essential mk3" or the "Tactra mk3".
    virtual bool IsTactraEssentialMk3() const;
    virtual bool IsTactraMk3() const;
    virtual void SelectPart(int32_t /*part*/) {}
    virtual void ShowPartsScreen(int32_t /*part*/) {}
    // The split-point screen of a two-part preset.
    virtual void ShowSplitPointScreen() {}
    // Re-selects a part instead of loading the preset it already holds.
    virtual void ReselectPart(int32_t /*part*/) {}
    virtual void SendSoftConnect(bool active) { mSoftConnect = active; }
    virtual void OnSoftConnect() {}
    virtual void OnHardwareButton(int32_t /*index*/, bool /*pressed*/) {}
    virtual void UpdateHardwareIndicator(bool pressed) { mSaveIndicator = pressed; }
    // The preset-modified mark the screen shows, and the screen's refresh signal.
    bool GetModifiedMark() const { return mModifiedMark; }
    void SetModifiedMark(bool modified) { mModifiedMark = modified; }
    virtual void SignalScreen() {}
    // An assigned control moved its parameter (`applied` false when the takeover refused the value).
    virtual void OnAssignedControlMoved(uint32_t /*paramId*/, uint32_t /*control*/, float /*value*/, bool /*applied*/,
                                        bool /*mode4*/)
    {
    }
    // Button 0 is redo, 1 undo.
    virtual void UpdateButtonLedState(int32_t button, bool on);
    virtual void BrowsePreset(int32_t /*position*/) {}
    virtual void RefreshDisplay(bool /*force*/) {}
    // Offers an action to the display tree (kind 4: back).
    virtual void DispatchDisplayAction(int32_t /*kind*/, bool /*pressed*/) {}
    // Screen state machine.
    virtual int32_t GetScreenStateKind() const { return mStateKind; }
    // Pushes the controlling-part state (part 1 or 2) or the preset-browsing state; false when refused.
    virtual bool PushControllingPartState(int32_t part);
    virtual bool PushPresetBrowsingState();
    // Whether the controlling-part state is shown for a part index (0 part 1, 1 part 2).
    virtual bool IsControllingPart(int32_t partIndex) const
    {
        return mStateKind == kStateControllingPart && mControlledPartIndex == partIndex;
    }
    // The part-range field selected on the screen (0 part 1 low, 1 part 1 high, 2 part 2 low, 3 part 2 high).
    virtual int32_t GetSelectedRangeField() const { return mRangeField; }
    void SetSelectedRangeField(int32_t field) { mRangeField = field; }
    virtual void RedrawPartRangeScreen() {}
    virtual void ShowPopupText(const std::string& /*first*/, const std::string& /*second*/) {}

    const std::string& GetScreenText() const { return mScreenText; }
    const std::string& GetRememberedText() const { return mRememberedText; }
    bool GetButtonLedState(int32_t button) const { return button == 0 ? mLeds[0] : mLeds[1]; }
    bool GetSaveIndicator() const { return mSaveIndicator; }
    bool IsSoftConnectActive() const { return mSoftConnect; }

protected:
    BaseController* mController = nullptr;
    std::string mScreenText;
    std::string mRememberedText;
    bool mLeds[2] = {false, false};
    bool mSaveIndicator = false;
    bool mModifiedMark = false;
    bool mSoftConnect = false;
    int32_t mStateKind = kStateNone;
    int32_t mControlledPartIndex = -1;
    int32_t mRangeField = 0;
};

} // namespace Quorvel::WrapperLib
