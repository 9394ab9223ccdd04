// Where a command's figures come from, as its options name them: a figures file (--figures), the
// program's template (--workbook), a workbook of the business's own layout (--workbook with
// --map), or a CSV of periods (--csv). Every one of them is read without LibreOffice.
#pragma once

#include <QDate>
#include <QString>
#include <QTextStream>
#include <memory>
#include <optional>

#include "cli/Output.h"
#include "sources/Source.h"

namespace cli {

struct Options;

struct SourceChoice {
  enum class What { FiguresFile, Template, Source };
  What what = What::Source;
  QString file;
  std::unique_ptr<sources::Source> source; // Template and Source
};

// The one source the options name; none with `problem` set (a usage problem when `usageProblem`).
std::optional<SourceChoice> chooseSource(const Options &o, QString *problem, bool *usageProblem);
// "--workbook FILE | --workbook FILE --map MAP.json | --csv FILE | --figures FILE.json"
QString sourceOptionsText();

// The period's figures from the chosen source.
sources::Reading readChosen(const SourceChoice &choice, const QString &periodKey, const QDate &start, const QDate &end);

// {"figures": {member: text}, "source": {...}}: the nine figures as filed and where each came from.
Json readingJson(const sources::Reading &r);
// The nine figures with the place and text each was read from.
void printReading(const sources::Reading &r, QTextStream &to);

} // namespace cli
