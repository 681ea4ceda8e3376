#pragma once

// The result of every messaging client operation, the transport numbers and the names shared by both transports.

#include <cstdint>
#include <string>

namespace Quorvel::IPC
{

class IPCErrorCode
{
public:
    enum : int32_t
    {
        eNoError = 0,
        eUnknownError = 1,
        eConnectionFailed = 2,
        eReplyTimeout = 3,
        eBusy = 4,
        eNoPendingReply = 5,
        eMalformedMessage = 6,
    };

    IPCErrorCode() = default;
    explicit IPCErrorCode(int32_t code, std::string message = {}) : mCode(code), mMessage(std::move(message)) {}
    virtual ~IPCErrorCode() = default;
    IPCErrorCode(const IPCErrorCode&) = default;
    IPCErrorCode& operator=(const IPCErrorCode&) = default;
    IPCErrorCode(IPCErrorCode&&) = default;
    IPCErrorCode& operator=(IPCErrorCode&&) = default;

    // Codes 1 to 6: the code's fixed text followed by the detail; any other code: the detail alone, so a success
    // reads as an empty text.
    std::string ToString() const;
    bool IsError() const { return mCode != eNoError; }

    int32_t mCode = eNoError;
    std::string mMessage;
};

// The fixed text of a code 0..6 ("No error." ... ); empty for any other.
const char* FixedErrorText(int32_t code);

// Every success the library returns is a copy of this value.
extern const IPCErrorCode kIPCNoError;

enum IPCTransport : int
{
    eTransportXPC = 0,
    eTransportSocket = 1,
};

extern const std::string kMachServicePrefix;
extern const std::string kSocketPathPrefix;
extern const std::string kPipePrefix;
extern const std::string kSourceKey;
extern const std::string kMessageKey;
extern const std::string kReplyKey;
extern const std::string kNotifKey;

// Log category of the library's few log lines (refused peers, unsafe socket places).
inline constexpr const char* kLogCategory = "ipc";

} // namespace Quorvel::IPC
