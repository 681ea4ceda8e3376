#include "ipc/src/IPCErrorCode.h"

#include <array>

namespace Quorvel::IPC
{

namespace
{

constexpr std::array<const char*, 7> kFixedTexts = {
    "No error.",
    "Unknown error.",
    "Connection to server process failed. ",
    "Timeout while waiting for a reply.",
    "Another operation is in progress.",
    "Tried to receive a reply but no message was sent.",
    "The received message is malformed.",
};

} // namespace

const IPCErrorCode kIPCNoError{};

const std::string kMachServicePrefix = "com.Quorvel.";
const std::string kSocketPathPrefix = "/tmp/Quorvel.";
const std::string kPipePrefix = "\\\\.\\pipe\\Quorvel.";
const std::string kSourceKey = "source";
const std::string kMessageKey = "message";
const std::string kReplyKey = "reply";
const std::string kNotifKey = "notif";

const char* FixedErrorText(int32_t code)
{
    return code >= 0 && code < static_cast<int32_t>(kFixedTexts.size()) ? kFixedTexts[static_cast<size_t>(code)] : "";
}

std::string IPCErrorCode::ToString() const
{
    if (mCode >= eUnknownError && mCode <= eMalformedMessage)
    {
        return FixedErrorText(mCode) + mMessage;
    }
    return mMessage;
}

} // namespace Quorvel::IPC
