#pragma once

// Assembles RPN and NRPN controller sequences (parameter number, then data entry) into complete messages.

#include <cstdint>
#include <optional>

namespace Quorvel::WrapperLib
{

// A complete RPN or NRPN message: 14-bit parameter number and 14-bit value.
struct RpnMessage
{
    uint16_t mParameterNumber = 0;
    uint16_t mValue = 0;
    bool mIsNRPN = false;
    int32_t mChannel = 0;
};

// Collects the controllers 99/98 (NRPN number MSB/LSB), 101/100 (RPN number MSB/LSB) and 6/38 (data entry MSB/LSB)
// of one channel. A message is complete once a parameter number (both of its bytes) and the data MSB are known: the
// data MSB gives the message with a data LSB of 0, and a following data LSB gives it again with the full 14-bit value.
// The RPN null number (127/127) selects nothing. A controller on another channel starts over.
class MidiRPN
{
public:
    static constexpr uint8_t kDataEntryMsb = 6;
    static constexpr uint8_t kDataEntryLsb = 38;
    static constexpr uint8_t kNrpnLsb = 98;
    static constexpr uint8_t kNrpnMsb = 99;
    static constexpr uint8_t kRpnLsb = 100;
    static constexpr uint8_t kRpnMsb = 101;

    std::optional<RpnMessage> OnControlChange(uint32_t control, uint8_t value, int32_t channel);
    // Forgets the number and data bytes (the channel is kept).
    void Reset();

    // The parameter number selected so far (14 bits) and the channel of the sequence (-1 before the first control).
    int32_t mNumber = 0;
    int32_t mChannel = -1;

private:
    int32_t mNumberMsb = -1;
    int32_t mNumberLsb = -1;
    int32_t mDataMsb = -1;
    bool mIsNRPN = false;
};

} // namespace Quorvel::WrapperLib
