// Helpers shared by the request-frame, header and login methods of TForm2.
#pragma once
#include <QString>

class TForm2;
class RestFrame;

namespace api {
// The settings group of the current mode: "sandbox" or "live".
QString modeGroup(const TForm2 &form);
// When `value` is empty: tells the user which setting to fill in and returns false.
bool requireSetting(TForm2 &form, const QString &key, const QString &value);
// The frame of the window, created on first use with its hooks wired.
RestFrame &frame(TForm2 &form);
} // namespace api
