#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Sound-edit description: the pages of instrument parameters offered for sound editing. A processor may describe its
// own through the optional second interface ISoundEditParameterProvider (the host finds it with dynamic_cast from the
// processor); otherwise the plug-in supplies one.

namespace Quorvel::Processor
{

inline constexpr size_t kSoundEditNameSize = 64;

// One sound-edit parameter, filled by ISoundEditParameter::GetParameter.
struct SoundEditParamInfo
{
    int32_t mId = -1;
    char mName[kSoundEditNameSize] = {}; // at most 63 characters and a terminating zero
    int32_t mPage = 0;
};

static_assert(std::is_standard_layout_v<SoundEditParamInfo> && std::is_trivially_copyable_v<SoundEditParamInfo>);
static_assert(sizeof(SoundEditParamInfo) == 72);
static_assert(offsetof(SoundEditParamInfo, mName) == 4);
static_assert(offsetof(SoundEditParamInfo, mPage) == 68);

// Virtual slots: 0, 1 destructor (complete, deleting); 2 OnBindingsReady; 3 GetParameterCount; 4 GetParameter;
// 5 GetPageCount; 6 GetPageName.
class ISoundEditParameter
{
public:
    virtual ~ISoundEditParameter() = default;

    // Called without arguments once the processor is bound to its slot and its parameters are bound.
    virtual void OnBindingsReady() = 0;
    virtual uint32_t GetParameterCount() = 0;
    // False when the index is out of range or the parameter cannot be resolved.
    virtual bool GetParameter(uint32_t index, SoundEditParamInfo* info) = 0;
    virtual uint32_t GetPageCount() = 0;
    // Copies the page name (at most 63 characters and a terminating zero) into a buffer of kSoundEditNameSize bytes;
    // false when the index is out of range.
    virtual bool GetPageName(uint32_t index, char* name) = 0;
};

// Virtual slots: 0, 1 destructor (complete, deleting); 2 GetSoundEditParameters.
class ISoundEditParameterProvider
{
public:
    virtual ~ISoundEditParameterProvider() = default;

    // The processor's own sound-edit description, owned by the processor; null when it describes none.
    virtual ISoundEditParameter* GetSoundEditParameters() = 0;
};

static_assert(sizeof(ISoundEditParameter) == sizeof(void*));
static_assert(sizeof(ISoundEditParameterProvider) == sizeof(void*));

} // namespace Quorvel::Processor
