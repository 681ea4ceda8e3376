#pragma once

// MIDI configurations: named sets of assignments of MIDI controls to parameters, the manager that holds them, picks
// the current one and the hardware controller's fallback one, and turns incoming controller values into parameter
// values (takeover).
//
// Controls: 0..127 are controllers (CC), 128 channel pressure and 129 pitch bend (the VST3 numbering); channels are
// 0..15. A control's key in a configuration is control + 130 x channel. RPN and NRPN controls are keyed
// channel x 16384 + parameter number (14 bits).
//
// Configuration files (the user's "plugin.prefmidi.xml", the factory one of the resources folder, the controllers
// files and the text of GetCurrentMidiConfigXml) share one XML layout:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <rootnode version="2">
//     <defaultmidiconfig name="Generic" factory="1"/>              plugin files only: the configuration made current
//     <defaultconfigcontrollers midicontrollername="Tactra" config="Mine"/>   plugin files only, one per model
//     <midiconfig name="Mine" factory="0">                         one per configuration ("name" required)
//       <assignment controller="74" paramid="1203" min="0.251969" max="0.748031" channel="0"/>
//       <assignment controller="1" paramid="1204" isrelative="1" takeover="hook" channel="2"/>
//       <assignment nrpn="300" paramid="77" channel="0"/>
//       <assignment rpn="2" paramid="78" channel="1"/>
//     </midiconfig>
//   </rootnode>
//
// "assignment" attributes: the control ("controller" 0..129, "rpn" or "nrpn" 0..16383), "paramid" (or, read only,
// "param": a parameter name turned into an id by the loader's resolver), "channel" 0..15 (required), "min" and "max"
// (0..1, written with six decimals when not 0 and 1; stored in 1/127 steps), "isrelative" ("1"), "takeover" ("none",
// "hook", "scale", "legacy_relative", "knob", "global"), "ignore" ("1") and "onlyifchanged" ("1"/"true"). An
// assignment with a bad control, channel or takeover name, or with both "param" and "paramid", is skipped with an
// error line; a document that is not XML or has no "rootnode" is refused as a whole (error line, nothing changes).
//
// Takeover modes (how a parameter follows a control whose position differs from the parameter's value):
//   0 "none" and 4 "knob": jump, the parameter takes the control's value at once;
//   1 "hook": pick-up, the parameter stays until the control reaches or crosses its value, then follows;
//   2 "scale": the parameter moves proportionally towards the control until they meet, then follows;
//   3 "legacy_relative": the control value is a relative (centred) value;
//   5 "global": the manager's global takeover mode applies.
// Every control keeps a takeover record per side (the controller's MIDI mapping and the processing side).
//
// Operations that change or read one working copy take a `fallback` flag: false for the current configuration (the
// one MIDI learn edits), true for the hardware controller's fallback configuration.
//
// No lock: everything but FindAssignedParameter and ApplyTakeoverMode runs on the message thread.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvel::WrapperLib
{

// One CC, pressure or pitch bend assignment of a configuration.
struct SMidiControlEntry
{
    int32_t mParamId = -1;
    // Takeover mode (see above).
    int32_t mMode = 0;
    // The parameter range, in 1/127 steps.
    uint8_t mMin = 0;
    uint8_t mMax = 127;
    bool mRelative = false;
    // Known control whose messages are dropped.
    bool mIgnore = false;
    // Only a value that differs from the parameter's is applied.
    bool mOnlyIfChanged = false;
    bool operator==(const SMidiControlEntry&) const = default;
};

// The answer for one control (FindAssignedParameter).
struct SMidiCCAssignment
{
    int32_t mParamId = 0;
    bool mFound = false;
    float mMin = 0.0f;
    float mMax = 1.0f;
    int32_t mTakeoverMode = 0;
    bool mRelative = false;
    bool mSkipWhenEqual = false;
};

// The record the controller sends to its "ParamIdMidiAssignmentChanged" parameter after an assignment change.
struct SMidiAssignmentRecord
{
    // The assigned parameter; for an unassignment the parameter that lost its control.
    int32_t mParamId = -1;
    // -1 for both on an unassignment.
    int32_t mControl = -1;
    int32_t mChannel = -1;
    float mMin = 0.0f;
    float mMax = 1.0f;
    // 1 when the assignment's takeover mode is 1.
    uint8_t mModeFlag = 0;
    // 1 when the fallback configuration changed, 0 for the current one.
    uint8_t mFallback = 0;
    uint8_t mPadding[2] = {0, 0};
};
static_assert(sizeof(SMidiAssignmentRecord) == 24);

// Control kinds of the unassign and query operations.
enum EMidiControlKind : int32_t
{
    eMidiControlCC = 0,
    eMidiControlRPN = 1,
    eMidiControlNRPN = 2,
};

// One MIDI configuration: a plain value.
class MidiAssignmentConfig
{
public:
    static constexpr int32_t kNbControllersPerChannel = 130;
    static constexpr int32_t kNbChannels = 16;
    static constexpr int32_t kNbAssignableControllers = kNbControllersPerChannel * kNbChannels;
    static constexpr int32_t kRpnChannelStride = 16384;

    static bool IsValidControl(int32_t control, int32_t channel)
    {
        return control >= 0 && control < kNbControllersPerChannel && channel >= 0 && channel < kNbChannels;
    }
    static int32_t MakeKey(int32_t control, int32_t channel) { return control + kNbControllersPerChannel * channel; }

    // Assigns a control (the full range, jump mode) to a parameter. The control's previous parameter loses it, and
    // the parameter loses every other CC assignment. An invalid control or channel changes nothing (false).
    bool AssignControl(int32_t control, int32_t channel, int32_t paramId);
    // Removes a control's assignment; false when it had none.
    bool UnassignControl(int32_t control, int32_t channel);
    // Sets the range (0..1, rounded to 1/127 steps, clamped) of an existing assignment; false when there is none.
    bool SetControlRange(int32_t control, int32_t channel, float minimum, float maximum);
    const SMidiControlEntry* FindControl(int32_t control, int32_t channel) const;
    SMidiControlEntry* FindControl(int32_t control, int32_t channel);
    // The answer of a control of this configuration (not found: parameter 0, range 0..1).
    SMidiCCAssignment GetCCAssignment(int32_t control, int32_t channel) const;
    // The (control, channel) pairs assigned to a parameter, in key order.
    std::vector<std::pair<int32_t, int32_t>> GetControlsOfParam(int32_t paramId) const;

    // RPN / NRPN maps: key channel x 16384 + number -> parameter id.
    std::unordered_map<int32_t, int32_t>& GetRpnMap(bool nrpn) { return nrpn ? mNrpn : mRpn; }
    const std::unordered_map<int32_t, int32_t>& GetRpnMap(bool nrpn) const { return nrpn ? mNrpn : mRpn; }
    const std::unordered_map<int32_t, SMidiControlEntry>& GetControls() const { return mControls; }
    std::unordered_map<int32_t, SMidiControlEntry>& GetControls() { return mControls; }
    // Empties the three tables (name and flags stay).
    void ClearAssignments();
    // Same assignments (controls and RPN/NRPN maps).
    bool HasSameAssignments(const MidiAssignmentConfig& other) const;

    std::string mName;
    bool mFactory = false;
    bool mReadOnly = false;
    // Changes not yet stored into the manager's configuration list.
    bool mPendingChanges = false;

private:
    std::unordered_map<int32_t, SMidiControlEntry> mControls;
    std::unordered_map<int32_t, int32_t> mRpn;
    std::unordered_map<int32_t, int32_t> mNrpn;
};

// Holds the configurations of the instrument. The plug-in controller is one (through IMidiAssignmentManager).
class MidiConfigManager
{
public:
    // Told about changes; registered with AddListener, removed before it is destroyed (never owned).
    class IListener
    {
    public:
        virtual ~IListener() = default;
        // The current configuration changed as a whole (selection, load, reset of the assignments).
        virtual void OnMidiConfigChanged() {}
        // The parameter selected for MIDI learn changed (-1: none).
        virtual void OnMidiLearnTargetChanged(int32_t /*paramId*/, bool /*flag*/) {}
        // A control was assigned to a parameter, or unassigned (paramId -1).
        virtual void OnMidiAssignmentChanged(int32_t /*paramId*/, int32_t /*control*/, int32_t /*channel*/,
                                             bool /*fallback*/, float /*minimum*/, float /*maximum*/)
        {
        }
        virtual void OnMidiRangeChanged(int32_t /*control*/, int32_t /*channel*/, bool /*fallback*/, float /*minimum*/,
                                        float /*maximum*/)
        {
        }
        virtual void OnFallbackMidiConfigChanged() {}
    };

    // Per control and side: last incoming controller value, last parameter value set through the control (both
    // -1.0 for none yet) and the caught mark (0.0 or 1.0).
    struct STakeoverState
    {
        float mLastIncoming = -1.0f;
        float mLastSet = -1.0f;
        float mCaught = 0.0f;
    };
    static constexpr size_t kTakeoverStateCount = 2 * MidiAssignmentConfig::kNbAssignableControllers;

    // The hardware controller models, by model index.
    static constexpr std::array<std::string_view, 16> kControllerModels = {"Generic MIDI Controller",
                                                                           "Generic 9 Knobs",
                                                                           "Generic 9 Knobs + 9 Faders",
                                                                           "Voltfink",
                                                                           "Grandvolt VST",
                                                                           "Tactra mk3",
                                                                           "Tactra mkII",
                                                                           "Tactra",
                                                                           "Tactra Essential mk3",
                                                                           "Tactra Essential",
                                                                           "Mini Tactra 3",
                                                                           "Mini Tactra mkII",
                                                                           "Mini Tactra",
                                                                           "Pico Tactra",
                                                                           "Factory",
                                                                           "Atelier"};
    // The factory layouts ("Generic", "Mini Tactra 3", "Tactra").
    static constexpr std::array<std::string_view, 3> kFactoryLayouts = {"Generic", "Mini Tactra 3", "Tactra"};
    static constexpr const char* kPluginFileName = "plugin.prefmidi.xml";
    static constexpr const char* kControllersFileName = "controllers.prefmidi.xml";

    using NameResolver = std::function<int32_t(const std::string&)>;

    MidiConfigManager();
    MidiConfigManager(const MidiConfigManager&) = delete;
    MidiConfigManager& operator=(const MidiConfigManager&) = delete;
    virtual ~MidiConfigManager();

    // --- Configurations ---------------------------------------------------------------------------------------------
    // The working copy of the current configuration (false) or of the fallback one (true).
    MidiAssignmentConfig& GetMidiConfig(bool fallback) { return fallback ? mFallbackConfig : mCurrentConfig; }
    const MidiAssignmentConfig& GetMidiConfig(bool fallback) const
    {
        return fallback ? mFallbackConfig : mCurrentConfig;
    }
    const std::string& GetCurrentMidiConfigName() const { return mCurrentConfigName; }
    const std::string& GetCurrentFallbackMidiConfigName() const { return mFallbackConfigName; }
    // The configurations the user chooses from (factory and user ones) and the hardware controllers' ones.
    const std::vector<MidiAssignmentConfig>& GetMidiConfigs() const { return mConfigs; }
    const std::vector<MidiAssignmentConfig>& GetFallbackMidiConfigs() const { return mFallbackConfigs; }
    bool MidiConfigExists(const std::string& name, bool factory) const { return FindConfig(name, factory) >= 0; }
    // Stores a copy of the configuration into the main list (or the fallback list), replacing the one of the same
    // name and factory flag; the copy's pending-changes mark is cleared.
    void AddOrReplaceConfig(const MidiAssignmentConfig& config, bool fallbackList = false);
    // Makes a named configuration current: a copy of the first one of that name (a user one before a factory one);
    // an unknown name gives an empty user configuration of that name. A new name resets the takeover records. Logs
    // "SetCurrentMidiConfigName " + name. Nobody is told: callers call NotifyMidiConfigChanged when done.
    void SetCurrentMidiConfigName(const std::string& name);
    void SetCurrentMidiConfigName(const std::string& name, bool factory);
    // Makes a hardware controller's configuration the fallback one (empty when the list has none of that name). The
    // previous working copy is written back first. Listeners hear OnFallbackMidiConfigChanged when it changed.
    void SetCurrentFallbackMidiConfigName(const std::string& name);
    // Before a change of a working copy: a factory current configuration becomes a user copy ("Generic", else
    // "Generic_1", "Generic_2"... the first name no user configuration has) that becomes current; the working copy
    // gets its pending-changes mark.
    void MakeCurrentConfigEditable(bool fallback);
    // Writes a working copy with pending changes back into its list.
    void CommitCurrentConfig(bool fallback);
    // Removes a configuration of the main list; deleting the current one makes the factory "Empty" current. A user
    // configuration is also forgotten as a controller model's default.
    virtual void DeleteMidiConfig(const std::string& name, bool factory);

    // --- Assignments ------------------------------------------------------------------------------------------------
    // Assigns a control (0..129) to a parameter in the current or fallback working copy, or with control -1 removes
    // every CC assignment of the parameter (false when it had none). Resets the control's takeover records and, with
    // `notify`, tells the listeners (OnMidiAssignmentChanged). False for a control or channel out of range.
    virtual bool SetMIDICCAssigned(int32_t paramId, int32_t control, int32_t channel, bool fallback, bool notify);
    // Removes the assignment of a control (kind: EMidiControlKind; for RPN/NRPN `control` is the number) and tells
    // the listeners; false when it had none.
    virtual bool UnassignControl(int32_t control, int32_t channel, int32_t kind, bool fallback);
    // Sets the range of an assigned control; false when the control has no assignment. Nobody is told here.
    virtual bool SetControlRange(int32_t control, int32_t channel, bool fallback, float minimum, float maximum);
    virtual bool IsControlAssigned(int32_t control, int32_t channel, int32_t kind, bool fallback);
    // The assignment that applies to an incoming control: the current configuration's, and with `useFallback` the
    // fallback configuration's for a control the current one leaves unassigned. A current assignment in mode 0
    // reports the global takeover mode; ignored controls are not found.
    SMidiCCAssignment FindAssignedParameter(int32_t control, int32_t channel, bool useFallback = true) const;

    // --- Takeover ---------------------------------------------------------------------------------------------------
    // The new parameter value for an incoming controller value `target` (0..1) in a takeover mode: `inOut` holds the
    // parameter's value on entry and the value to apply on exit. False when the parameter must not move now (inOut
    // unchanged). `controllerSide` picks the records of the controller's MIDI mapping (true) or of the processing
    // side (false).
    bool ApplyTakeoverMode(bool controllerSide, int32_t control, int32_t channel, int32_t mode, float target,
                           float& inOut);
    void SetGlobalTakeoverMode(int32_t mode) { mGlobalTakeoverMode = (mode >= 0 && mode <= 2) ? mode : 0; }
    int32_t GetGlobalTakeoverMode() const { return mGlobalTakeoverMode; }
    // The records: the controller's 2080 first, then the processing side's. The mixer resets them all and sets the
    // transport mark on the first block in which the transport plays (or an offline render runs).
    std::array<STakeoverState, kTakeoverStateCount>& GetTakeoverStates() { return mTakeoverStates; }
    void ResetTakeoverStates();
    uint8_t GetTransportMark() const { return mTransportMark; }
    void SetTransportMark(uint8_t mark) { mTransportMark = mark; }

    // --- Files ------------------------------------------------------------------------------------------------------
    // The factory plugin file (resources folder), the user's plugin file and controllers file (the user's data
    // folder of the product, beside "plugin.pref.xml"). Empty when the folder is unknown.
    std::string GetFactoryMidiConfigPath() const;
    std::string GetUserMidiConfigPath() const;
    std::string GetControllersConfigPath() const;
    // The product whose user folder holds the files (default: the module's product name).
    void SetProductName(std::string name) { mProductName = std::move(name); }
    // Reads the factory plugin file (when `withFactory` and it exists), then the user's (when it exists); true when
    // every file read was accepted (a missing file is no error).
    bool LoadAllMIDIConfigs(bool withFactory);
    // Reads a plugin file into the main list: factory configurations ("Default" is read as "Generic"; the factory
    // "Empty" is added) or user ones (their default configuration becomes current).
    bool LoadMIDIConfigs(const std::string& path, bool factory);
    // Reads a controllers file into the fallback list (resolver: parameter names to ids, may be empty).
    bool LoadFallbackMIDIConfigs(const std::string& path, const NameResolver& resolver, bool userFile);
    // Writes the user configurations (plugin file) or the fallback list (controllers file); false on failure.
    bool SaveMIDIConfigs(const std::string& path, bool controllersFile);
    bool SaveAllMIDIConfigs();
    // The current configuration as an XML document text.
    std::string GetCurrentMidiConfigXml() const;
    // Reads the first configuration of an XML document text and makes it current: the stored configuration when it
    // is the same, else a user working copy. False (logged, nothing changed) for a bad document or one without
    // configurations.
    bool LoadMidiConfigFile(const std::string& xmlText);

    // --- Controller models ------------------------------------------------------------------------------------------
    // The model index of a name (0, logged, for an unknown one).
    static int32_t GetControllerModelIndex(const std::string& modelName);
    static int32_t GuessFactoryLayout(const std::string& modelName);
    static bool IsGenericControllerName(const std::string& name);
    // Makes the model's default configuration current (its factory layout when it has none) and tells the listeners.
    void SelectControllerModel(const std::string& modelName);
    // The configuration the user chose per controller model (by model index).
    std::array<std::string, kControllerModels.size()> mDefaultConfigPerModel;

    // --- Listeners --------------------------------------------------------------------------------------------------
    void AddListener(IListener* listener);
    void RemoveListener(IListener* listener);
    const std::vector<IListener*>& GetListeners() const { return mListeners; }
    void NotifyMidiConfigChanged();
    void NotifyMidiAssignmentChanged(int32_t paramId, int32_t control, int32_t channel, bool fallback, float minimum,
                                     float maximum);

protected:
    int32_t FindConfig(const std::string& name, bool factory, bool fallbackList = false) const;
    void ResetTakeoverState(int32_t control, int32_t channel);
    std::string GetUserFolder() const;
    // Reads a document's configurations; false (logged) when the text is no document with a "rootnode".
    bool ReadConfigsFromText(std::string text, const std::string& source, const NameResolver& resolver,
                             std::vector<MidiAssignmentConfig>& out, std::string* defaultName, bool* defaultFactory,
                             std::vector<std::pair<std::string, std::string>>* modelDefaults) const;

    std::string mCurrentConfigName;
    std::string mFallbackConfigName;
    std::vector<MidiAssignmentConfig> mConfigs;
    std::vector<MidiAssignmentConfig> mFallbackConfigs;
    MidiAssignmentConfig mCurrentConfig;
    MidiAssignmentConfig mFallbackConfig;
    std::string mProductName;
    int32_t mGlobalTakeoverMode = 0;
    uint8_t mTransportMark = 0;
    std::array<STakeoverState, kTakeoverStateCount> mTakeoverStates{};
    std::vector<IListener*> mListeners;
};

// The MIDI assignment face of the plug-in controller: MIDI learn and the reserved parameters behind it. The defaults
// are neutral; the controller overrides them.
class IMidiAssignmentManager : public MidiConfigManager
{
public:
    ~IMidiAssignmentManager() override = default;

    virtual bool IsPitchBendControl(int32_t /*control*/) const { return false; }
    virtual bool IsAftertouchControl(int32_t /*control*/) const { return false; }
    // The "no control" pair (the controller: one past the last channel and the last control).
    virtual bool IsNoControl(int32_t /*channel*/, int32_t /*control*/) const { return false; }
    virtual bool IsMidiLearnActive() const { return false; }
    virtual void SetMidiLearnActive(bool /*on*/) {}
    virtual void SetSelectedParameterId(int32_t /*paramId*/, bool /*flag*/) {}
    virtual int32_t GetMidiLearnParamId() const { return -1; }
    virtual int32_t GetAssignmentRecordParamId() const { return -1; }
    virtual std::string GetParamNameForMidi(int32_t /*paramId*/) const { return {}; }
};

} // namespace Quorvel::WrapperLib
