// Which source a user named (a file and, for a workbook or a book, its map), opened as a Source.
#pragma once

#include <QString>
#include <memory>

#include "sources/Source.h"

namespace sources {

struct SourceSpec {
  FiguresSource::Kind kind = FiguresSource::Kind::Csv; // MappedWorkbook, Csv or GnuCash
  QString file;
  QString map; // the map of a workbook, the account map of a book; empty for a CSV
};

// The source the request names, or none with `why` a sentence (no such file, a bad map...).
std::unique_ptr<Source> Open(const SourceSpec &spec, QString *why);

// The kind a file's name suggests: .csv a CSV, .gnucash a book, .xlsx/.ods/.xlsm a workbook.
// Typed (meaning none) for anything else.
FiguresSource::Kind KindOfFile(const QString &path);

} // namespace sources
