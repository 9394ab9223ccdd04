// The session with HMRC of one VAT number, wired to the terminal: progress on standard error, the
// sign-in in the user's browser, the fraud-prevention facts of this run.
#pragma once

#include <QString>
#include <memory>

#include "engine/VatSession.h"

class Settings;

namespace cli {

struct Options;

std::unique_ptr<VatSession> makeSession(Settings &settings, const Options &o, const QString &vrn);

// The session for one VAT number: a business's own (made into own), or the agent's one session
// (made on the first client) moved on to this client.
VatSession *sessionFor(Settings &settings, const Options &o, const QString &vrn, std::unique_ptr<VatSession> &agentSession,
                       std::unique_ptr<VatSession> &own);

} // namespace cli
