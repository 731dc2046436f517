// Small pieces every window of the desktop application shares: text
// conversion, the coloured status dots and labels (their colour is also kept
// as the property "kvColor", which tests read), the colours by name and
// numbers read from what the operator typed.
#pragma once

#include <QLabel>
#include <QString>
#include <cstdint>
#include <string>

#include "platform/Text.h"

namespace kv {

// Box and label texts are written with "\r\n"; Qt wants "\n".
inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

inline void SetColor(QLabel* label, const QString& color) {
    label->setStyleSheet("color: " + color + ";");
    label->setProperty("kvColor", color);
}

inline void SetDot(QLabel* dot, const QString& color) {
    dot->setStyleSheet("background-color: " + color +
                       "; border: 1px solid #404040; border-radius: 8px;");
    dot->setProperty("kvColor", color);
}

inline constexpr const char* kRed = "#ff0000";
inline constexpr const char* kYellow = "#ffff00";
inline constexpr const char* kLime = "#00ff00";
inline constexpr const char* kSilver = "#c0c0c0";
inline constexpr const char* kGray = "#808080";
inline constexpr const char* kOlive = "#808000";
inline constexpr const char* kGreen = "#008000";
inline constexpr const char* kDarkGreen = "#009e5a";  // red 0, green 158, blue 90

// A whole decimal number as typed (blanks around it allowed) within
// [min, max]; fallback otherwise.
inline std::int64_t NumberOr(const std::string& text, std::int64_t fallback,
                             std::int64_t min = INT32_MIN, std::int64_t max = INT32_MAX) {
    std::int64_t v = 0;
    if (!ParseInt64(Trim(text), v) || v < min || v > max) return fallback;
    return v;
}

inline std::int64_t NumberOr(const QString& text, std::int64_t fallback,
                             std::int64_t min = INT32_MIN, std::int64_t max = INT32_MAX) {
    return NumberOr(text.toStdString(), fallback, min, max);
}

}  // namespace kv
