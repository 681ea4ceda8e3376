#include "ipc/src/SocketFrame.h"

#include "ipc/src/IPCErrorCode.h"

namespace Quorvel::IPC
{

namespace
{

// The text up to `delimiter` (or to the end), moving `position` past the delimiter.
std::string_view ReadUntil(std::string_view body, size_t& position, char delimiter)
{
    const size_t end = body.find(delimiter, position);
    const size_t stop = end == std::string_view::npos ? body.size() : end;
    const std::string_view piece = body.substr(position, stop - position);
    position = end == std::string_view::npos ? body.size() : end + 1;
    return piece;
}

} // namespace

std::string BuildClientBody(std::string_view source, std::string_view text, bool replyExpected)
{
    std::string body;
    body.reserve(source.size() + text.size() + 24);
    body.append(kSourceKey).append(":").append(source).append("\n");
    body.append(kReplyKey).append(":").append(replyExpected ? "1" : "0").append("\n");
    body.append(kMessageKey).append(":").append(text);
    return body;
}

std::string BuildServerBody(std::string_view source, std::string_view key, std::string_view text)
{
    std::string body;
    body.reserve(source.size() + text.size() + 16);
    body.append(kSourceKey).append(":").append(source).append("\n");
    body.append(key).append(":").append(text);
    return body;
}

std::string MakeFrame(std::string_view body)
{
    const auto length = static_cast<uint32_t>(body.size());
    std::string frame(kFrameLengthSize, '\0');
    for (size_t i = 0; i < kFrameLengthSize; ++i)
    {
        frame[i] = static_cast<char>((length >> (8 * i)) & 0xFFu);
    }
    frame.append(body);
    return frame;
}

uint32_t DecodeFrameLength(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

bool ParseFrameHeader(std::string_view body, SFrameHeader& header)
{
    size_t position = 0;
    const std::string_view firstLine = ReadUntil(body, position, '\n');
    if (firstLine.size() < 7 || firstLine.substr(0, 6) != kSourceKey)
    {
        return false;
    }
    // The seventh byte is the separator; every frame this system writes has a colon there.
    header.mSource = std::string(firstLine.substr(7));
    header.mReplyExpected = false;
    std::string_view key = ReadUntil(body, position, ':');
    if (key == kReplyKey)
    {
        const std::string_view value = ReadUntil(body, position, '\n');
        if (value != "0" && value != "1")
        {
            return false;
        }
        header.mReplyExpected = value == "1";
        key = ReadUntil(body, position, ':');
    }
    if (key == kNotifKey)
    {
        header.mIsNotification = true;
    }
    else if (key == kMessageKey)
    {
        header.mIsNotification = false;
    }
    else
    {
        return false;
    }
    header.mTextOffset = position;
    return true;
}

std::string ReadMessageText(std::string_view text)
{
    std::string result;
    size_t position = 0;
    while (position < text.size())
    {
        const bool endsWithNewline = text.find('\n', position) != std::string_view::npos;
        const std::string_view line = ReadUntil(text, position, '\n');
        if (!endsWithNewline && line.empty())
        {
            break;
        }
        if (!result.empty())
        {
            result += '\n';
        }
        result.append(line);
    }
    return result;
}

} // namespace Quorvel::IPC
