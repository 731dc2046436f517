// Scale: the model table, the receive buffer's line step and the weight
// parsing of the lines scales send. Pure functions, no I/O.
//
// Scales speak ASCII; the received bytes are kept as they came (one
// character per byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

enum class TScaleModel : uint8_t {
    smGenericAuto,
    smGenericRequest,
    smGenericReq5,
    smGenericReqENQ_DC1,
    smDigi2,
    smCAS,
    smAnd,
};
inline constexpr int kScaleModelCount = 7;

enum class TScaleMode { smdAutoSend, smdRequest };

struct TScaleModelInfo {
    const char* Name;
    TScaleMode Mode;
    std::string_view RequestCmd;
    std::string_view Terminator;
};

const TScaleModelInfo& ScaleModelInfo(TScaleModel model);
std::string ScaleModelToStr(TScaleModel model);
// Exact name apart from letter case.
bool TryParseScaleModel(std::string_view text, TScaleModel& model);

// The receive buffer never holds more than this many characters.
inline constexpr size_t kScaleRxBufferMax = 512;
// Appends what arrived and drops the oldest characters past the limit.
void AppendScaleBuffer(std::string& buffer, std::string_view bytes);

// Takes the first complete line out of `buffer` (the line without its
// terminator; true) or leaves the buffer as it is (false). A terminator other
// than CR LF, CR or LF must occur as such; with one of those (or none set),
// a scale ending its lines with any of CR LF, CR or LF is still understood.
bool TakeScaleLine(std::string& buffer, std::string_view terminator, std::string& line);

// The line without characters below 32, trimmed of blanks.
std::string CleanScaleLine(std::string_view line);

// The weight a cleaned line carries, with `separator` as the computer's
// decimal separator (a comma or point in the line is read as either). False
// for error and status lines ("Er", "OL", "----", or any of / \ ? :) and for
// lines without a readable number.
bool ParseScaleWeight(std::string_view line, char separator, double& weight);

// The trace of a sent command: characters below 32 as "[code]" (05 -> "[5]").
std::string ScaleTxTrace(std::string_view data);

}  // namespace kv
