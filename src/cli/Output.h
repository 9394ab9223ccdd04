// What neld-cli writes: tables and messages on the terminal, JSON for scripts, and the exit
// statuses every command ends with.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <nlohmann/json.hpp>
#include <string>

namespace cli {

using Json = nlohmann::ordered_json;

// Exit statuses.
constexpr int kOk = 0, kRefused = 1, kUsage = 2, kNoConnection = 3;
constexpr int kReceiptNotSaved = 4; // filed, but the receipt could not be written to the journal
constexpr int kOutputFailed = 5;    // standard output could not be written
constexpr int kHelpShown = 100; // parse(): the usage was asked for and printed; the tool ends with kOk

struct Options;

QTextStream &out();
QTextStream &err();
// One line of progress on standard error.
void progress(const QString &line);

std::string s(const QString &t);
// An amount as HMRC sent it, for a table: "GBP16,990.20" (the exact text when it cannot be read).
QString shown(const QString &amount);
Json orNull(const QString &t);

void table(const QStringList &heads, const QList<QStringList> &rows, QTextStream &to = out());

// Flushes standard output; false (told on standard error) when what was written did not all arrive.
bool outputWritten();
// Standard output has failed once in this run: nothing more is asked of HMRC for it.
bool outputLost();
// The outcome of the run in one line (one per VAT number), told on standard error at the end when
// standard output was lost, so that a script's log still says what happened.
void noteOutcome(const QString &line);
void tellOutcomesOnStandardError();

// Text from outside (HMRC's answers, the command line, a figures file) made safe for a terminal:
// control characters, line breaks and the marks that turn the direction of text shown as \xNN.
QString printable(const QString &text);

// The indentation of a JSON document on standard output: none with --jsonl (one line).
int indent(const Options &o);
// The "mode" member: sandbox or live.
const char *modeName(const Options &o);

// --jsonl: the result of one VAT number as one line, written as soon as it is known, so that an
// interrupted run keeps every result it had.
void emitLine(const Options &o, const Json &item);

// The heading of one VAT number's table.
void section(const Options &o, const QString &vrn);

} // namespace cli
