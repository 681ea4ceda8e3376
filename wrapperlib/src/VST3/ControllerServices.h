#pragma once

// Services the controller composes beside its slots: the standalone-host notifier, the NKS host link, the undo
// system, the performance manager and the preset manager face. The undo transactions, the NKS requests and the
// preset manager are filled in by the controller services and preset libraries; what is here keeps the controller
// consistent.

#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"
#include "wrapperlib/src/VST3/HardwareBrowser.h"
#include "wrapperlib/src/VST3/UndoHistory.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Steinberg
{
class FUnknown;
} // namespace Steinberg

namespace nks
{
class INKSHost;
} // namespace nks

namespace Quorvel::JuceQuorvelLib
{
struct PresetData;
} // namespace Quorvel::JuceQuorvelLib

namespace Quorvel::WrapperLib
{

struct AEffect;
using Vst2HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                      float opt);

// Messages from a standalone host application.
class IStandaloneHostListener
{
public:
    virtual ~IStandaloneHostListener() = default;
    // code, payload (may be null), payload size (0 when the code has none or for a text)
    virtual void OnHostNotification(int32_t code, const void* data, size_t size) = 0;
};

class IStandaloneHostNotifier
{
public:
    virtual ~IStandaloneHostNotifier() = default;
    virtual void AttachListener(IStandaloneHostListener* listener) = 0;
    virtual void DetachListener() = 0;
};

// Notifications to a standalone host application; kept while no listener is attached so that a listener attached
// later can read them.
class StandaloneHostNotifier : public IStandaloneHostNotifier
{
public:
    StandaloneHostNotifier() { mStored.max_load_factor(1.0f); }

    void NotifyReset();                                  // code 0
    void NotifyText(const std::string& text);            // code 1
    void NotifyCode2Text(const std::string& text);       // code 2
    void NotifyByte4(uint8_t value);                     // code 4
    void NotifyCode5Text(const std::string& text);       // code 5
    void NotifyCode6Text(const std::string& text);       // code 6
    void NotifyCode7();                                  // code 7
    void NotifyTwoBytes(uint8_t first, uint8_t second);  // code 8
    void NotifyBlock(const void* data, size_t size);     // code 3
    void NotifyFloat(float value);                       // code 9
    void NotifyInt(int32_t value);                       // code 10
    void NotifyByte12(uint8_t value);                    // code 12
    void NotifyPointer(void* pointer);                   // code 11
    void NotifyByte14(uint8_t value);                    // code 14
    void NotifyRecords(size_t count, const void* first); // code 13, 512-byte records
    void NotifyInts(size_t count, const int32_t* first); // code 16
    void AttachListener(IStandaloneHostListener* listener) override { mListener = listener; }
    void DetachListener() override { mListener = nullptr; }

    // Copies the bytes under the code, replacing earlier ones.
    void StoreData(int32_t code, const void* data, size_t size);
    // The bytes stored under a code (null when none).
    const std::vector<uint8_t>* FindStored(int32_t code) const;
    IStandaloneHostListener* GetListener() const { return mListener; }
    const std::vector<std::vector<uint8_t>>& GetRecords() const { return mRecords; }
    const std::vector<int32_t>& GetInts() const { return mInts; }

    static constexpr size_t kRecordSize = 512;

protected:
    void SendOrStore(int32_t code, const void* data, size_t size);
    void SendText(int32_t code, const std::string& text, bool keepWithZero);

    std::unordered_map<int32_t, std::vector<uint8_t>> mStored;
    std::vector<std::vector<uint8_t>> mRecords;
    std::vector<int32_t> mInts;
    IStandaloneHostListener* mListener = nullptr;
};

// The link to an NKS-capable host: the VST2 effect and host callback (set by the VST2 entry) or the VST3 host's NKS
// interface. Sends key colours and key states to the host and answers the host's vendor-specific requests.
class NKSHostNotifier
{
public:
    virtual ~NKSHostNotifier() = default;

    void SetVst2Link(AEffect* effect, Vst2HostCallback callback)
    {
        mEffect = effect;
        mHostCallback = callback;
    }
    // Keeps the host context's NKS interface when it offers one (null or a context without it clears the link).
    void SetVst3HostObject(Steinberg::FUnknown* host);
    AEffect* GetEffect() const { return mEffect; }
    Vst2HostCallback GetHostCallback() const { return mHostCallback; }
    // The VST3 host's NKS interface, null when there is none.
    Steinberg::FUnknown* GetVst3HostObject() const;
    // Whether the host is NKS-capable: a VST3 NKS host object, or a VST2 host that answers the vendor capability.
    bool IsNKSHostDetected() const;
    // NKS vendor-specific requests (selectors whose high 16 bits are 0x4E49, 0x6E69 or 0x4E69): 1 when handled,
    // 0 for the others.
    intptr_t HandleVendorSpecific(int32_t request, intptr_t argument, void* pointer);

    // Low selectors 20 (key, colour), 19 (key, state) and 22 (one byte).
    virtual bool SendKeyColor(uint8_t key, uint8_t colour);
    virtual bool SendKeyState(uint8_t key, uint8_t state);
    virtual bool SendByteMessage(uint8_t value);
    // Sends 0x4B490000 | lowSelector with the bytes through the VST3 interface, else through the VST2 callback.
    // False when no route takes it.
    virtual bool SendVendorSpecific(int32_t lowSelector, const uint8_t* data, int32_t size);

    // The view size mode was set by the host; the editor reads it and clears it.
    bool IsViewModeSet() const { return mViewModeSet; }
    bool TakeViewModeSet() { return mViewModeSet.exchange(false); }

    static constexpr uint32_t kSendFamily = 0x4B490000u;

private:
    AEffect* mEffect = nullptr;
    Vst2HostCallback mHostCallback = nullptr;
    std::atomic<bool> mViewModeSet{false};
    nks::INKSHost* mVst3Host = nullptr;
    std::shared_ptr<void> mVst3HostRef;
};

// Undo of parameter edits and preset loads: the controller owns one edit history.
using UndoSystem = Undo::UndoSystem;

class IUndoSystemGetter
{
public:
    virtual ~IUndoSystemGetter() = default;
    virtual UndoSystem& GetUndoSystem() = 0;
    virtual const UndoSystem& GetUndoSystem() const = 0;
    virtual bool HasUndoSystem() const = 0;
};

// The controller's performance manager: keeps the last reported value of every named measure.
class PerformanceManagerImpl : public Performance::IPerformanceManager
{
public:
    void RecordValue(const char* label, const char* unit, float value) override;
    // The last value and unit of a measure; false when it was never reported.
    bool FindValue(const std::string& label, float& value, std::string& unit) const;

private:
    mutable std::mutex mMutex;
    std::map<std::string, std::pair<float, std::string>> mValues;
};

// The preset manager as the controller sees it (created by initialize). The preset library's manager base
// (Preset/PresetManagerBase.h) implements it.
class IPresetManager
{
public:
    class IListener
    {
    public:
        virtual ~IListener() = default;
        virtual void OnPresetManagerEvent(int32_t /*kind*/) {}
    };
    virtual ~IPresetManager() = default;
    virtual bool IsPresetLoading() const = 0;
    // Enters or leaves the loading state of a part (0: the whole instrument).
    virtual void SetPresetLoading(bool /*loading*/, uint32_t /*part*/) {}
    virtual int32_t GetStoredInteger() const = 0;
    // The live values of the whole instrument on top of the current preset.
    virtual JuceQuorvelLib::PresetData GetLivePresetData() = 0;

    // --- What the hardware commands and the preset-loaded notification use (neutral defaults) -----------------------
    // The preset browser controller's hardware face; null when the browser has not been created yet.
    virtual IHardwarePresetBrowser* GetHardwareBrowser() const { return nullptr; }
    virtual SHardwarePresetState GetHardwarePresetState() const { return {}; }
    // Makes a part the edited part (0 none).
    virtual void ChangeEditedPart(int32_t /*part*/) {}
    // A usage statistics event (empty content: none).
    virtual void RecordUsageEvent(const std::string& /*category*/, const std::string& /*event*/,
                                  const std::string& /*content*/, int32_t /*revision*/)
    {
    }
    virtual void SetHardwareBrowseValue(int32_t /*value*/) {}
    virtual void ResetHardwareActiveFilterCategory() {}
};

} // namespace Quorvel::WrapperLib
