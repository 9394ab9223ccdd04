// The settings neld-cli checks before it talks to HMRC: where HMRC is, and how fast and how often
// to ask it.
#pragma once

class Settings;

namespace cli {

struct Options;

// -1 to go on; otherwise the status to end with, the reason told on standard error. A value that
// is not used as written is told too, with the value used instead.
int checkSettings(const Settings &settings, const Options &o);

} // namespace cli
