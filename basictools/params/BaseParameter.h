#pragma once

#include "basictools/params/ParamValue.h"

#include <tsl/hopscotch_map.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace Quorvel::WrapperLib
{

class ParamListenerRegistry;

// Parameter ids: bit 31 marks an internal parameter; the other bits are slot * 1000000 + index.
constexpr uint32_t kInternalParamBit = 0x80000000u;
constexpr uint32_t kSlotIdStride = 1000000u;
inline uint32_t GetSlotOfParamId(uint32_t id)
{
    return (id & ~kInternalParamBit) / kSlotIdStride;
}
inline uint32_t GetIndexOfParamId(uint32_t id)
{
    return (id & ~kInternalParamBit) % kSlotIdStride;
}

// Notify modes of BaseParameter::SetValue.
enum ENotifyMode : uint8_t
{
    eNotifyNone = 0,
    eNotifyAlways = 1,
    eNotifyIfChanged = 2,
};

// Something told of parameter changes. It remembers every id it is registered for, and its destructor removes those
// registrations, so a listener never outlives them.
class IParamListener
{
public:
    IParamListener() = default;
    IParamListener(const IParamListener&) = delete;
    IParamListener& operator=(const IParamListener&) = delete;
    virtual ~IParamListener();

    virtual void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) = 0;

    // Removes this listener's registration for the id, when it has one.
    void StopListening(uint32_t id);
    // The registry holding this listener's registration for the id, or null.
    ParamListenerRegistry* FindRegistration(uint32_t id) const;
    size_t GetRegistrationCount() const { return mRegistrations.size(); }

private:
    friend class ParamListenerRegistry;

    tsl::hopscotch_map<uint32_t, ParamListenerRegistry*> mRegistrations;
    bool mDestroying = false;
};

// The registrations of the listeners of one controller, per slot (0, 1 and 2): an active group, whose listeners are
// told of changes, and a parked group for the background part of each slot. Message thread only.
class ParamListenerRegistry
{
public:
    static constexpr uint32_t kSlotCount = 3;
    using ListenerSet = std::unordered_set<IParamListener*>;
    using Table = tsl::hopscotch_map<uint32_t, ListenerSet>;

    ParamListenerRegistry() = default;
    ParamListenerRegistry(const ParamListenerRegistry&) = delete;
    ParamListenerRegistry& operator=(const ParamListenerRegistry&) = delete;
    // Every listener drops its registrations here; removals by listeners destroyed later do nothing.
    ~ParamListenerRegistry();

    // Registers the listener for the id (in the parked group of the id's slot when `parked`). A null listener, a
    // listener already registered for the id (in either group) and an id of a slot above 2 change nothing (the last
    // is logged).
    void AddListener(uint32_t id, IParamListener* listener, bool parked = false);
    // Removes a registration; false (with a warning) when the listener was not registered for the id.
    bool RemoveListener(uint32_t id, IParamListener* listener);
    // Tells the active listeners of the id. Listeners may register and unregister during the calls; a listener
    // removed during the walk is not called afterwards.
    void NotifyListeners(uint32_t id, const ParamValue& value, int32_t source);
    // Moves the parked registrations of the slot into its active group.
    void MoveSlotListeners(uint32_t slot);
    static void ClearListenerTable(Table& table);

    // Number of listeners of the id in the active or parked group.
    size_t GetListenerCount(uint32_t id, bool parked) const;
    bool IsNotifying() const { return mNotifying; }
    bool IsClosed() const { return mClosed; }

private:
    Table* GetTable(uint32_t id, bool parked);
    const Table* GetTable(uint32_t id, bool parked) const;
    static bool RemoveFromTable(Table& table, uint32_t id, IParamListener* listener);

    Table mTables[2 * kSlotCount];
    bool mNotifying = false;
    bool mClosed = false;
};

// The parameter interface that the editor, the parameter actions and the macros use.
class ParamInterface
{
public:
    virtual ~ParamInterface() = default;
    virtual const ParamValue& GetValue() const = 0;
    virtual const std::string& GetName() const = 0;
    virtual int32_t GetId() const = 0;
    virtual float GetDefaultValue() const = 0;
    virtual bool IsList() const = 0;
    virtual size_t GetItemCount() const = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual void SetDefaultValue(float value) = 0;
    virtual void NotifyListeners(const ParamValue& value, int32_t source) = 0;
    virtual void OnValueSet(const ParamValue& value, int32_t source) = 0;
};

// A parameter of the plug-in: its value, name, unit and item list, and the registry through which changes are told.
class BaseParameter : public ParamInterface
{
public:
    BaseParameter(int32_t id, const std::string& name, bool isList, const ItemList* itemList, const std::string& unit,
                  float defaultValue, ParamListenerRegistry* registry);
    BaseParameter(const BaseParameter&) = default;
    BaseParameter& operator=(const BaseParameter&) = default;
    ~BaseParameter() override = default;

    const ParamValue& GetValue() const override { return mValue; }
    const std::string& GetName() const override { return mName; }
    int32_t GetId() const override { return mId; }
    float GetDefaultValue() const override { return mDefaultValue; }
    bool IsList() const override { return mIsList; }
    size_t GetItemCount() const override { return mItemList != nullptr ? mItemList->GetCount() : 0; }
    void SetName(const std::string& name) override { mName = name; }
    void SetDefaultValue(float value) override { mDefaultValue = value; }
    // Hands the value to the registry with this parameter's id (nothing without a registry).
    void NotifyListeners(const ParamValue& value, int32_t source) override;

    // Stores the value (taken over; the argument is left as the float 0), calls OnValueSet and, by the mode, tells
    // the listeners: eNotifyAlways always, eNotifyIfChanged when a change is pending (a data value always counts as a
    // change), eNotifyNone never (the change stays pending).
    void SetValue(ParamValue&& value, int32_t source, uint8_t notifyMode);

    const std::string& GetUnit() const { return mUnit; }
    const ItemList* GetItemList() const { return mItemList; }
    ParamListenerRegistry* GetListenerRegistry() const { return mListenerRegistry; }
    bool HasPendingNotification() const { return mPendingNotification; }
    // The pending change doubles as the parameter's modified mark; a slot exchange sets it directly.
    void SetPendingNotification(bool pending) { mPendingNotification = pending; }

protected:
    ParamValue mValue;
    std::string mName;
    std::string mUnit;
    const ItemList* mItemList = nullptr;
    ParamListenerRegistry* mListenerRegistry = nullptr;
    int32_t mId = -1;
    float mDefaultValue = 0.0f;
    bool mIsList = false;
    bool mPendingNotification = false;
};

// A parameter the host does not see.
class InternalParam : public BaseParameter
{
public:
    using BaseParameter::BaseParameter;
    void OnValueSet(const ParamValue& /*value*/, int32_t /*source*/) override {}
};

class IParamListener;

// What a widget link needs of the controller it is registered with.
class IParamManager
{
public:
    virtual ~IParamManager() = default;
    // Removes the listener's registration for the parameter; an id of -1 does nothing.
    virtual void UnregisterController(int32_t paramId, IParamListener* listener) = 0;
};

// Base of the editor's parameter links: reacts to changes of one parameter, except those of one change source.
class GuiParamController : public IParamListener
{
public:
    GuiParamController(IParamManager* paramManager, int32_t paramId, int32_t ignoredSource)
        : mParamManager(paramManager), mParamId(paramId), mIgnoredSource(ignoredSource)
    {
    }
    // Unregisters from the parameter manager.
    ~GuiParamController() override;

    // Routes a change of the followed parameter from any source but the ignored one: source 6 to
    // OnValueChangedFromSource6, the others to OnValueChanged.
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override;
    virtual void OnValueChanged(const ParamValue& value) = 0;
    virtual void OnValueChangedFromSource6(const ParamValue& /*value*/) {}

    int32_t GetParamId() const { return mParamId; }

protected:
    IParamManager* mParamManager = nullptr;
    int32_t mParamId = -1;
    int32_t mIgnoredSource = -1;
};

} // namespace Quorvel::WrapperLib
