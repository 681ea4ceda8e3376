#include "tessaroprocessor/modulation/ModulationMatrix.h"

#include "basictools/Log.h"
#include "tessaroprocessor/core/AudioThreadLog.h"

#include <array>
#include <string_view>

namespace Quorvel::dsp
{

namespace ModulationMatrixDetail
{

namespace
{

// The decimal texts of 0 to 255, built once at compile time; each entry is zero-terminated.
struct SNumberTable
{
    std::array<std::array<char, 4>, 256> mTexts{};
    std::array<uint8_t, 256> mLengths{};

    constexpr SNumberTable()
    {
        for (uint32_t n = 0; n < 256; ++n)
        {
            char digits[3] = {};
            uint32_t count = 0;
            uint32_t rest = n;
            do
            {
                digits[count++] = static_cast<char>('0' + rest % 10);
                rest /= 10;
            } while (rest != 0);
            for (uint32_t i = 0; i < count; ++i)
            {
                mTexts[n][i] = digits[count - 1 - i];
            }
            mLengths[n] = static_cast<uint8_t>(count);
        }
    }
};

constexpr SNumberTable kNumberTable;

} // namespace

void AppendNumber(ParamNameBuffer& name, uint32_t number) noexcept
{
    if (number < 256)
    {
        name.Append(std::string_view(kNumberTable.mTexts[number].data(), kNumberTable.mLengths[number]));
        return;
    }
    char digits[10];
    uint32_t count = 0;
    do
    {
        digits[sizeof(digits) - 1 - count] = static_cast<char>('0' + number % 10);
        number /= 10;
        ++count;
    } while (number != 0);
    name.Append(std::string_view(digits + sizeof(digits) - count, count));
}

} // namespace ModulationMatrixDetail

template class ModulationsBase<19, 275, ModulationPolicy>;
template class MonoModulations<19, 275, false, ModulationPolicy>;
template class ModulationsBase<7, 405, SPModMatrixPolicy>;
template class MonoModulations<7, 405, false, SPModMatrixPolicy>;

ModulationsManager::ModulationsManager(std::string name) : MonoModulations(std::move(name))
{
    // Fine steps around a flat curve, -20 at the bottom of the control and 20 at the top.
    SetRemapCurveMapping(ModulationMatrixDetail::kMappingKindBipolarExponential, false, -20.0f, 20.0f, 6.0f, 0.5f);
}

float ModulationsManager::GetDestinationFeedback(uint32_t d) const noexcept
{
    if (d >= kNumDestinations)
    {
        AudioThreadLog::Record("audio_engine",
                               "ModulationsManager: trying to access feedback out of bounds. inIndex = ", d,
                               " - Mods::eDestNb = ", kNumDestinations, "");
        return 0.0f;
    }
    return GetDestinationValue(d);
}

SPModulations::SPModulations(std::string name) : MonoModulations(std::move(name)) {}

} // namespace Quorvel::dsp
