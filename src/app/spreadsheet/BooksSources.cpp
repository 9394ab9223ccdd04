// The books people keep as a source of the window's figures: a workbook of the business's own
// layout (by the map saved beside it, made with "Map Workbook…") and a CSV of periods. Both are
// read straight from their files; no LibreOffice is started for them.
#include <QFileInfo>

#include "app/MTD.h"
#include "app/spreadsheet/MapWorkbookDialog.h"
#include "sources/Open.h"
#include "sources/WorkbookCells.h"
#include "sources/WorkbookMap.h"

namespace {
QDate shownDate(const QString &text) { return QDate::fromString(text, QStringLiteral("dd-MM-yyyy")); }
} // namespace

bool TForm2::isBooksFile(const QString &file) const {
  const FiguresSource::Kind kind = sources::KindOfFile(file);
  return kind == FiguresSource::Kind::Csv ||
         (kind == FiguresSource::Kind::MappedWorkbook && QFileInfo::exists(sources::MapPathFor(file)));
}

void TForm2::MapWorkbook_sbClick() {
  diag("Button Press - $005", "11 - map workbook button");
  const QString file = prompter().openFile(QStringLiteral("Choose the workbook to map, or a CSV of periods"),
                                           QStringLiteral("Workbooks and CSV (*.xlsx *.xlsm *.ods *.csv)"));
  if (file.isEmpty()) return;
  const QString path = QFileInfo(file).absoluteFilePath();
  if (sources::KindOfFile(path) == FiguresSource::Kind::Csv) {
    readBooks(path);
    return;
  }
  QString why;
  const std::optional<sources::WorkbookCells> cells = sources::WorkbookCells::read(path, &why);
  if (!cells) {
    prompter().message(why);
    return;
  }
  const QString mapFile = sources::MapPathFor(path);
  sources::WorkbookMap start;
  start.sheet = cells->sheets().value(0);
  if (QFileInfo::exists(mapFile))
    if (std::optional<sources::WorkbookMap> saved = sources::WorkbookMap::load(mapFile, nullptr)) start = *saved;
  MapWorkbookDialog dialog(this, path, cells->sheets(), start);
  if (prompter().exec(dialog) != QDialog::Accepted) return;
  QStringList problems;
  const std::optional<sources::WorkbookMap> map = dialog.map(&problems);
  if (!map) return; // the dialog does not close on a bad map
  if (!map->save(mapFile, &why)) {
    prompter().message(QStringLiteral("The map could not be saved as %1: %2").arg(mapFile, why));
    return;
  }
  addLine(QStringLiteral("Map of %1 saved as %2").arg(path, mapFile));
  readBooks(path);
}

bool TForm2::readBooks(const QString &file) {
  if (PeriodKey2->text().isEmpty()) {
    prompter().message("No Open Obligation Selected, Use Retrival Tab to Select Obligation");
    return false;
  }
  const QDate start = shownDate(Submit_DTF->text()), end = shownDate(Submit_DTT->text());
  sources::SourceSpec spec{sources::KindOfFile(file), file, QString()};
  if (spec.kind == FiguresSource::Kind::MappedWorkbook) spec.map = sources::MapPathFor(file);
  QString why;
  const std::unique_ptr<sources::Source> source = sources::Open(spec, &why);
  auto refuse = [&](const QStringList &problems) {
    for (const QString &p : problems) addLine(QStringLiteral("Figures not read: ") + p);
    setMessagePanel(QStringLiteral("Figures not read: ") + problems.value(0));
    prompter().message(QStringLiteral("No figures were read from %1:\n").arg(file) + problems.join('\n'));
    return false;
  };
  if (!source) return refuse({why});
  const sources::Reading r = source->read(start, end);
  if (!r.ok()) return refuse(r.problems);
  if (!r.source.workbookVrn.isEmpty() && !LooksLikeVrn(Settings_VAT->text()))
    return refuse({QStringLiteral("%1 is for VAT number %2, but no VAT number is shown on the User Settings tab")
                       .arg(source->name(), r.source.workbookVrn)});
  if (const QString mismatch = WorkbookVrnMismatch(r.source, Settings_VAT->text().trimmed()); !mismatch.isEmpty())
    return refuse({mismatch});
  bindFigures(*r.figures, r.source);
  BooksFile = file;
  addLine(QStringLiteral("Figures read from ") + r.source.describe());
  return true;
}

QString TForm2::booksSourceChanged(const Filing &filing) const {
  if (!filing.source.rereadable()) return {};
  const sources::SourceSpec spec{filing.source.kind, filing.source.file, filing.source.map};
  QString why;
  const std::unique_ptr<sources::Source> source = sources::Open(spec, &why);
  if (!source) return why;
  sources::Reading earlier;
  earlier.source = filing.source;
  earlier.figures = filing.figures;
  return sources::ChangedSince(earlier, *source, shownDate(filing.periodStart), shownDate(filing.periodEnd));
}
