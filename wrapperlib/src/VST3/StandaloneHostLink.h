#pragma once

// The link to the standalone application over a Unix-domain stream socket. Each message is a frame: the code
// (32-bit), the payload size (32-bit unsigned) and the payload. The peer must run as the expected user; a link to any
// other peer is closed before a byte is exchanged.

#include "wrapperlib/src/VST3/ControllerServices.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// The MIDI device settings of the current controller description that the standalone application needs, and the
// output MIDI manager's selections by device name.
struct SStandaloneMidiSettings
{
    bool mEnableMidiOutput = false;
    bool mOpenAllInputs = false;
    bool mOpenAllOutputs = false;
    std::vector<std::string> mMidiInputs;
    std::vector<std::string> mMidiOutputs;
    std::vector<std::string> mExcludedMidiInputs;
    std::vector<std::string> mExcludedMidiOutputs;
};

class IStandaloneMidiServices
{
public:
    virtual ~IStandaloneMidiServices() = default;
    virtual SStandaloneMidiSettings GetStandaloneSettings() const = 0;
    virtual std::string GetControllerDeviceName() const = 0;
    virtual std::string GetControllerAltDeviceName() const = 0;
    // Makes the description whose input device names match current; false when none does.
    virtual bool SelectControllerByInputDevice(const std::string& deviceName) = 0;
    virtual void SelectControllerByOutputDevice(const std::string& deviceName) = 0;
    virtual std::string GetCurrentControllerName() const = 0;
};

class StandaloneHostLink : public IStandaloneHostListener
{
public:
    struct SMessage
    {
        int32_t mCode = 0;
        // The payload followed by one NUL byte, so that a text payload can be read as a C string.
        std::vector<uint8_t> mData;
        size_t mSize = 0;
        const void* GetData() const { return mSize > 0 ? mData.data() : nullptr; }
    };

    static constexpr uint32_t kMaxPayloadSize = 1u << 20;

    // Takes over a connected socket; closes it unless its peer runs as `expectedUid`.
    StandaloneHostLink(int socketFd, uid_t expectedUid);
    explicit StandaloneHostLink(int socketFd);
    ~StandaloneHostLink() override;
    StandaloneHostLink(const StandaloneHostLink&) = delete;
    StandaloneHostLink& operator=(const StandaloneHostLink&) = delete;

    bool IsOpen() const { return mFd >= 0; }
    void Close();

    // A notification for the standalone application. A text handed without size (codes 1, 2, 5 and 6) is sent with
    // its terminating NUL; an address (code 11) has no meaning in another process and is not sent.
    void OnHostNotification(int32_t code, const void* data, size_t size) override;
    // False when the link is closed, the payload is too large or the socket fails (the link then closes).
    bool Send(int32_t code, const void* data, size_t size);
    // Blocks for the next message; empty when the peer closed the link or sent a malformed frame (the link closes).
    std::optional<SMessage> Receive();

    // A stream socket connected to `path`, or -1.
    static int ConnectTo(const std::string& path);
    // The socket path of the standalone application: "$XDG_RUNTIME_DIR/Tessaro.standalone", else below /tmp with
    // the user id.
    static std::string GetDefaultSocketPath();

private:
    bool WriteAll(const void* data, size_t size);
    bool ReadAll(void* data, size_t size);

    std::atomic<int> mFd{-1};
    std::mutex mSendMutex;
};

} // namespace Quorvel::WrapperLib
