#pragma once

// The frames of the socket transport: a 4-byte little-endian body length, then a text body of "key:value" lines.
// From a client: "source:<name>\nreply:<0|1>\nmessage:<text>"; from a server: "source:<name>\nmessage:<text>" for a
// reply or "source:<name>\nnotif:<text>" for a notification.

#include <cstdint>
#include <string>
#include <string_view>

namespace Quorvel::IPC
{

// Largest body a peer accepts unless told otherwise; a longer announced length closes the connection unread.
inline constexpr uint32_t kDefaultMaxFrameSize = 1u << 20;
inline constexpr size_t kFrameLengthSize = 4;

struct SFrameHeader
{
    std::string mSource;
    bool mReplyExpected = false;
    bool mIsNotification = false;
    // Where the text begins in the body.
    size_t mTextOffset = 0;
};

std::string BuildClientBody(std::string_view source, std::string_view text, bool replyExpected);
// `key` is kMessageKey for a reply, kNotifKey for a notification.
std::string BuildServerBody(std::string_view source, std::string_view key, std::string_view text);
// The body with its four length bytes in front.
std::string MakeFrame(std::string_view body);
uint32_t DecodeFrameLength(const unsigned char* bytes);

// False when the body is malformed: a first line that does not begin with "source" or is shorter than 7 bytes, a
// "reply" value other than exactly 0 or 1, or a text key other than "message" or "notif".
bool ParseFrameHeader(std::string_view body, SFrameHeader& header);

// The text after the key: inner empty lines stay, leading empty lines and one final newline go.
std::string ReadMessageText(std::string_view text);

} // namespace Quorvel::IPC
