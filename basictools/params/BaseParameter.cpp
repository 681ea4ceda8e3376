#include "basictools/params/BaseParameter.h"

#include "basictools/Log.h"

#include <utility>
#include <vector>

namespace Quorvel::WrapperLib
{

IParamListener::~IParamListener()
{
    mDestroying = true;
    for (const auto& [id, registry] : mRegistrations)
    {
        if (registry != nullptr)
        {
            registry->RemoveListener(id, this);
        }
    }
}

void IParamListener::StopListening(uint32_t id)
{
    if (ParamListenerRegistry* registry = FindRegistration(id))
    {
        registry->RemoveListener(id, this);
    }
}

ParamListenerRegistry* IParamListener::FindRegistration(uint32_t id) const
{
    const auto it = mRegistrations.find(id);
    return it == mRegistrations.end() ? nullptr : it->second;
}

ParamListenerRegistry::~ParamListenerRegistry()
{
    for (Table& table : mTables)
    {
        for (const auto& [id, listeners] : table)
        {
            for (IParamListener* listener : listeners)
            {
                listener->mRegistrations.erase(id);
            }
        }
        ClearListenerTable(table);
    }
    mClosed = true;
}

ParamListenerRegistry::Table* ParamListenerRegistry::GetTable(uint32_t id, bool parked)
{
    const uint32_t slot = GetSlotOfParamId(id);
    if (slot >= kSlotCount)
    {
        return nullptr;
    }
    return &mTables[slot + (parked ? kSlotCount : 0)];
}

const ParamListenerRegistry::Table* ParamListenerRegistry::GetTable(uint32_t id, bool parked) const
{
    return const_cast<ParamListenerRegistry*>(this)->GetTable(id, parked);
}

void ParamListenerRegistry::AddListener(uint32_t id, IParamListener* listener, bool parked)
{
    if (listener == nullptr)
    {
        return;
    }
    Table* table = GetTable(id, parked);
    if (table == nullptr)
    {
        QLOG_ERROR("internal", "Param ", id, ": slot out of range, listener not registered");
        return;
    }
    if (!listener->mRegistrations.emplace(id, this).second)
    {
        return;
    }
    auto it = table->find(id);
    if (it == table->end())
    {
        it = table->emplace(id, ListenerSet()).first;
        it.value().max_load_factor(1.0f);
    }
    it.value().insert(listener);
}

bool ParamListenerRegistry::RemoveFromTable(Table& table, uint32_t id, IParamListener* listener)
{
    auto it = table.find(id);
    if (it == table.end())
    {
        return false;
    }
    ListenerSet& listeners = it.value();
    if (listeners.erase(listener) == 0)
    {
        return false;
    }
    if (!listener->mDestroying)
    {
        listener->mRegistrations.erase(id);
    }
    if (listeners.empty())
    {
        table.erase(it);
    }
    return true;
}

bool ParamListenerRegistry::RemoveListener(uint32_t id, IParamListener* listener)
{
    if (mClosed)
    {
        return false;
    }
    Table* active = GetTable(id, false);
    Table* parked = GetTable(id, true);
    if (active != nullptr && (RemoveFromTable(*active, id, listener) || RemoveFromTable(*parked, id, listener)))
    {
        return true;
    }
    QLOG_WARNING("internal", "Param ", id, ":could not find listener to remove ");
    return false;
}

void ParamListenerRegistry::NotifyListeners(uint32_t id, const ParamValue& value, int32_t source)
{
    Table* table = GetTable(id, false);
    if (table == nullptr)
    {
        return;
    }
    const bool wasNotifying = mNotifying;
    mNotifying = true;
    const auto it = table->find(id);
    if (it != table->end())
    {
        const std::vector<IParamListener*> listeners(it->second.begin(), it->second.end());
        for (IParamListener* listener : listeners)
        {
            // A listener removed (or destroyed) by an earlier call of this walk is skipped.
            const auto current = table->find(id);
            if (current == table->end() || current->second.count(listener) == 0)
            {
                continue;
            }
            listener->OnParamChanged(id, value, source);
        }
    }
    mNotifying = wasNotifying;
}

void ParamListenerRegistry::MoveSlotListeners(uint32_t slot)
{
    if (slot >= kSlotCount)
    {
        return;
    }
    Table& parked = mTables[slot + kSlotCount];
    Table& active = mTables[slot];
    for (const auto& [id, listeners] : parked)
    {
        auto it = active.find(id);
        if (it == active.end())
        {
            it = active.emplace(id, ListenerSet()).first;
            it.value().max_load_factor(1.0f);
        }
        it.value().insert(listeners.begin(), listeners.end());
    }
    ClearListenerTable(parked);
}

void ParamListenerRegistry::ClearListenerTable(Table& table)
{
    if (!table.empty())
    {
        table.clear();
    }
}

size_t ParamListenerRegistry::GetListenerCount(uint32_t id, bool parked) const
{
    const Table* table = GetTable(id, parked);
    if (table == nullptr)
    {
        return 0;
    }
    const auto it = table->find(id);
    return it == table->end() ? 0 : it->second.size();
}

BaseParameter::BaseParameter(int32_t id, const std::string& name, bool isList, const ItemList* itemList,
                             const std::string& unit, float defaultValue, ParamListenerRegistry* registry)
    : mName(name), mUnit(unit), mItemList(itemList), mListenerRegistry(registry), mId(id), mDefaultValue(defaultValue),
      mIsList(isList)
{
}

void BaseParameter::NotifyListeners(const ParamValue& value, int32_t source)
{
    if (mListenerRegistry != nullptr)
    {
        mListenerRegistry->NotifyListeners(static_cast<uint32_t>(mId), value, source);
    }
}

void BaseParameter::SetValue(ParamValue&& value, int32_t source, uint8_t notifyMode)
{
    mPendingNotification = mPendingNotification || value.IsData() || value != mValue;
    if (&value != &mValue)
    {
        mValue = std::move(value);
    }
    OnValueSet(mValue, source);
    if (notifyMode == eNotifyAlways || (notifyMode == eNotifyIfChanged && mPendingNotification))
    {
        mPendingNotification = false;
        NotifyListeners(mValue, source);
    }
}

GuiParamController::~GuiParamController()
{
    if (mParamManager != nullptr)
    {
        mParamManager->UnregisterController(mParamId, this);
    }
}

void GuiParamController::OnParamChanged(uint32_t id, const ParamValue& value, int32_t source)
{
    if (source == mIgnoredSource || id != static_cast<uint32_t>(mParamId))
    {
        return;
    }
    if (source == 6)
    {
        OnValueChangedFromSource6(value);
    }
    else
    {
        OnValueChanged(value);
    }
}

} // namespace Quorvel::WrapperLib
