#include "wrapperlib/src/VST3/PluginFactory.h"

#include <pluginterfaces/base/ustring.h>

#include <cstring>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

PluginFactory::PluginFactory(const PFactoryInfo& info) : mFactoryInfo(info) {}

void PluginFactory::RegisterClass(const PClassInfo2& info, CreateFunction create)
{
    mClasses.push_back(SEntry{info, create});
}

tresult PLUGIN_API PluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API PluginFactory::addRef()
{
    return static_cast<uint32>(++mRefCount);
}

uint32 PLUGIN_API PluginFactory::release()
{
    const int32_t count = --mRefCount;
    if (count == 0)
    {
        delete this;
    }
    return static_cast<uint32>(count);
}

tresult PLUGIN_API PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (info == nullptr)
    {
        return kInvalidArgument;
    }
    *info = mFactoryInfo;
    return kResultOk;
}

int32 PLUGIN_API PluginFactory::countClasses()
{
    return static_cast<int32>(mClasses.size());
}

tresult PLUGIN_API PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (info == nullptr || index < 0 || index >= countClasses())
    {
        return kInvalidArgument;
    }
    const PClassInfo2& source = mClasses[static_cast<size_t>(index)].mInfo;
    *info = PClassInfo();
    std::memcpy(info->cid, source.cid, sizeof(TUID));
    info->cardinality = source.cardinality;
    std::memcpy(info->category, source.category, sizeof(info->category));
    std::memcpy(info->name, source.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (info == nullptr || index < 0 || index >= countClasses())
    {
        return kInvalidArgument;
    }
    *info = mClasses[static_cast<size_t>(index)].mInfo;
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (info == nullptr || index < 0 || index >= countClasses())
    {
        return kInvalidArgument;
    }
    info->fromAscii(mClasses[static_cast<size_t>(index)].mInfo);
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (obj == nullptr)
    {
        return kInvalidArgument;
    }
    *obj = nullptr;
    for (const SEntry& entry : mClasses)
    {
        if (std::memcmp(entry.mInfo.cid, cid, sizeof(TUID)) != 0)
        {
            continue;
        }
        FUnknown* instance = entry.mCreate(nullptr);
        if (instance == nullptr)
        {
            return kOutOfMemory;
        }
        const tresult result = instance->queryInterface(iid, obj);
        instance->release();
        if (result != kResultOk)
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

tresult PLUGIN_API PluginFactory::setHostContext(FUnknown* /*context*/)
{
    return kNotImplemented;
}

} // namespace Quorvel::WrapperLib
