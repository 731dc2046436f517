/*
 * Turns the raw bytes of a scale into weights, in steps that the reader calls in order: append to
 * the buffer, take a line, clean it, parse it. The model table supplies the request command and
 * line terminator that drive this. The buffer belongs to the caller, who must also do any locking.
 */
#include "peripherals/scale/ScaleFrames.h"

#include <array>
#include <charconv>

#include "platform/Text.h"

namespace kv {
namespace {

using namespace std::string_view_literals;

// Indexed by the numeric value of TScaleModel, so rows must keep the enum's order. The names are
// also what the settings store; changing one makes saved settings unreadable.
const std::array<TScaleModelInfo, kScaleModelCount> kModels = {{
    {"Generic AutoSend", TScaleMode::smdAutoSend, ""sv, "\r\n"sv},
    {"Generic Request", TScaleMode::smdRequest, ""sv, "\r\n"sv},
    {"Generic Request [5]", TScaleMode::smdRequest, "\x05"sv, "\r\n"sv},
    // Sent as ENQ, a short pause, then DC1 (see the reader).
    {"Generic Request [ENQ,DC1]", TScaleMode::smdRequest, "\x05"sv, "\x03"sv},
    {"Digi protocol 2", TScaleMode::smdRequest, "W\r"sv, "\r\n"sv},
    {"CAS CI-200A/201A", TScaleMode::smdRequest, "W"sv, "\r\n"sv},
    {"A&D", TScaleMode::smdRequest, "Q"sv, "\r\n"sv},
}};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The whole text as a number with at most one separator; digits required
// before it.
bool ReadNumber(std::string text, char separator, double& value) {
    size_t separators = 0;
    for (char& c : text) {
        if (c == separator) {
            ++separators;
            c = '.';
        }
    }
    if (separators > 1) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    return ec == std::errc() && end == last;
}

}  // namespace

// A value outside the table gives the first row, "Generic AutoSend", so the returned reference is
// valid for any input.
const TScaleModelInfo& ScaleModelInfo(TScaleModel model) {
    const auto i = static_cast<size_t>(model);
    return kModels[i < kModels.size() ? i : 0];
}

std::string ScaleModelToStr(TScaleModel model) {
    return ScaleModelInfo(model).Name;
}

bool TryParseScaleModel(std::string_view text, TScaleModel& model) {
    for (size_t i = 0; i < kModels.size(); ++i) {
        if (SameIgnoringCase(text, kModels[i].Name)) {
            model = static_cast<TScaleModel>(i);
            return true;
        }
    }
    return false;
}

void AppendScaleBuffer(std::string& buffer, std::string_view bytes) {
    buffer.append(bytes);
    // With 500 characters held and 64 arriving, the oldest 52 go, leaving 512. This keeps a device
    // that never sends a terminator from growing the buffer.
    if (buffer.size() > kScaleRxBufferMax) buffer.erase(0, buffer.size() - kScaleRxBufferMax);
}

bool TakeScaleLine(std::string& buffer, std::string_view terminator, std::string& line) {
    size_t at = std::string::npos;
    size_t len = 0;
    if (!terminator.empty()) {
        at = buffer.find(terminator);
        len = terminator.size();
    }
    if (at == std::string::npos) {
        // A special terminator such as ETX has to be waited for: CR or LF inside such a frame is
        // data and must not split it.
        if (!terminator.empty() && terminator != "\r\n" && terminator != "\r" &&
            terminator != "\n") {
            return false;
        }
        // CR LF is tried before its single characters, so that "1.25\r\n" is taken whole. If only
        // the CR has arrived, the LF that follows later yields an empty line, which the reader
        // skips.
        if ((at = buffer.find("\r\n")) != std::string::npos)
            len = 2;
        else if ((at = buffer.find('\r')) != std::string::npos)
            len = 1;
        else if ((at = buffer.find('\n')) != std::string::npos)
            len = 1;
        else
            return false;
    }
    line = buffer.substr(0, at);
    buffer.erase(0, at + len);
    return true;
}

std::string CleanScaleLine(std::string_view line) {
    std::string out;
    for (char c : line) {
        if (static_cast<unsigned char>(c) >= 32) out += c;
    }
    return Trim(out, " ");
}

// Tries each number in the line until one reads. In "ST,+001.250kg" the letters and comma are
// skipped, "+001.250" is collected and the weight is 1.25. A token with two separators, such as
// "1.234,5", is refused and the search goes on behind it.
bool ParseScaleWeight(std::string_view line, char separator, double& weight) {
    for (std::string_view refused : {"Er"sv, "OL"sv, "----"sv}) {
        if (line.find(refused) != std::string_view::npos) return false;
    }
    if (line.find_first_of("/\\?:") != std::string_view::npos) return false;
    size_t i = 0;
    while (i < line.size()) {
        // A sign counts only directly before a digit, so a dash used as punctuation does not start
        // a number.
        const bool signStart =
            (line[i] == '+' || line[i] == '-') && i + 1 < line.size() && IsDigit(line[i + 1]);
        if (!IsDigit(line[i]) && !signStart) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < line.size() && (IsDigit(line[end]) || line[end] == '.' || line[end] == ',')) {
            ++end;
        }
        std::string text(line.substr(i, end - i));
        // Either separator in the line reads as the computer's own.
        for (char& c : text) {
            if (c == '.' || c == ',') c = separator;
        }
        if (ReadNumber(text, separator, weight)) return true;
        i = end;
    }
    return false;
}

// For example, "W\r" is shown as "W[13]".
std::string ScaleTxTrace(std::string_view data) {
    std::string out;
    for (char c : data) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32)
            out += "[" + std::to_string(b) + "]";
        else
            out += c;
    }
    return out;
}

}  // namespace kv
