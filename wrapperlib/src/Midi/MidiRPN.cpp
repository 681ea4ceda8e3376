#include "wrapperlib/src/Midi/MidiRPN.h"

namespace Quorvel::WrapperLib
{

void MidiRPN::Reset()
{
    mNumber = 0;
    mNumberMsb = -1;
    mNumberLsb = -1;
    mDataMsb = -1;
    mIsNRPN = false;
}

std::optional<RpnMessage> MidiRPN::OnControlChange(uint32_t control, uint8_t value, int32_t channel)
{
    const int32_t byte = value & 0x7F;
    if (channel != mChannel)
    {
        Reset();
        mChannel = channel;
    }
    const auto selectNumber = [this](bool nrpn)
    {
        if (mIsNRPN != nrpn)
        {
            // Switching between RPN and NRPN forgets the other kind's number.
            mIsNRPN = nrpn;
            mNumberMsb = -1;
            mNumberLsb = -1;
        }
        mDataMsb = -1;
    };
    switch (control)
    {
    case kNrpnMsb:
    case kRpnMsb:
        selectNumber(control == kNrpnMsb);
        mNumberMsb = byte;
        break;
    case kNrpnLsb:
    case kRpnLsb:
        selectNumber(control == kNrpnLsb);
        mNumberLsb = byte;
        break;
    case kDataEntryMsb:
    case kDataEntryLsb:
    {
        if (mNumberMsb < 0 || mNumberLsb < 0 || (!mIsNRPN && mNumberMsb == 127 && mNumberLsb == 127))
        {
            return std::nullopt;
        }
        int32_t lsb = 0;
        if (control == kDataEntryMsb)
        {
            mDataMsb = byte;
        }
        else if (mDataMsb < 0)
        {
            return std::nullopt;
        }
        else
        {
            lsb = byte;
        }
        RpnMessage message;
        message.mParameterNumber = static_cast<uint16_t>(mNumber);
        message.mValue = static_cast<uint16_t>((mDataMsb << 7) | lsb);
        message.mIsNRPN = mIsNRPN;
        message.mChannel = channel;
        return message;
    }
    default:
        return std::nullopt;
    }
    mNumber = ((mNumberMsb < 0 ? 0 : mNumberMsb) << 7) | (mNumberLsb < 0 ? 0 : mNumberLsb);
    return std::nullopt;
}

} // namespace Quorvel::WrapperLib
