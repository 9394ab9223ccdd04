// A GnuCash book as the window's source of figures: chosen by a drop, the command line or Import,
// mapped in GnuCashMapDialog (the map kept per book), read for the chosen obligation's dates.
#include <QDate>
#include <QDir>
#include <QFileInfo>

#include "app/GnuCashMapDialog.h"
#include "app/MTD.h"
#include "engine/Filing.h"
#include "sources/gnucash/GnuCashSource.h"

using namespace gnucash;

void TForm2::readGnuCashBook(const QString &path, bool chooseMap) {
  const QString P = QStringLiteral("readGnuCashBook - $GC1");
  gnucashBook = QFileInfo(path).absoluteFilePath();
  const QString shownBook = QDir::toNativeSeparators(gnucashBook);
  if (PeriodKey2->text().isEmpty()) {
    diag(P, "00 - no obligation chosen yet");
    addLine(QStringLiteral("The GnuCash book %1 is the source of the figures: choose the period to file (Retrieval tab, "
                           "\"Submit VAT Return\"), and its figures are read from the book.")
                .arg(shownBook));
    setMessagePanel(QStringLiteral("Choose the period to file"));
    return;
  }
  // Whatever this read finds, figures read before it no longer stand.
  dropFigures(QString());
  const QDate start = QDate::fromString(Submit_DTF->text(), QStringLiteral("dd-MM-yyyy"));
  const QDate end = QDate::fromString(Submit_DTT->text(), QStringLiteral("dd-MM-yyyy"));
  setMessagePanel(QStringLiteral("Reading the GnuCash book"));
  addLine(QStringLiteral("Reading the GnuCash book %1 (read only) for %2 to %3").arg(shownBook, Submit_DTF->text(), Submit_DTT->text()));

  // The stamp is taken before the book is read, so a save in between is seen before filing.
  const FileStamp stamp = QFileInfo(gnucashBook).isFile() ? FileStamp::of(gnucashBook) : FileStamp();
  const BookReading reading = ReadBook(gnucashBook);
  if (!reading.book) {
    diag(P, "01 - book not read");
    setMessagePanel(QStringLiteral("The GnuCash book could not be read"));
    prompter().message(reading.problem);
    return;
  }

  const QString mapPath = SavedMapPath(gnucashBook);
  AccountMap map;
  QStringList mapProblems;
  const bool saved = QFileInfo::exists(mapPath);
  if (saved) {
    if (const std::optional<AccountMap> m = AccountMap::load(mapPath, mapProblems)) map = *m;
    else addLine(QStringLiteral("The account map kept for this book (%1) cannot be read: %2").arg(mapPath, mapProblems.join(QStringLiteral("; "))));
  }
  if (chooseMap || !saved || map.isEmpty()) {
    GnuCashMapDialog dialog(this, *reading.book, map);
    if (prompter().exec(dialog) != QDialog::Accepted) {
      diag(P, "02 - map cancelled");
      setMessagePanel(QStringLiteral("No figures read"));
      addLine(QStringLiteral("The accounts of the GnuCash book were not mapped: no figures were read."));
      return;
    }
    map = dialog.map();
    if (const QString problem = map.save(mapPath); !problem.isEmpty())
      addLine(QStringLiteral("The account map could not be kept for this book (%1: %2); it serves this reading only.").arg(mapPath, problem));
    else
      map.path = mapPath;
  } else {
    map.path = mapPath;
  }

  FiguresReading figures = ComputeFigures(*reading.book, map, start, end);
  if (figures.figures) figures.figures->source.stamp = stamp;
  const sources::Reading r = ReadingOf(figures, gnucashBook, map.path, start, end);
  if (!r.ok()) {
    diag(P, "03 - figures refused");
    setMessagePanel(QStringLiteral("No figures read"));
    prompter().message(QStringLiteral("The figures for %1 to %2 cannot be taken from the GnuCash book %3:\n%4")
                           .arg(Submit_DTF->text(), Submit_DTT->text(), shownBook, r.problems.join('\n')));
    return;
  }
  if (const QString mismatch = WorkbookVrnMismatch(r.source, Settings_VAT->text().trimmed()); !mismatch.isEmpty()) {
    diag(P, "04 - another business's book");
    prompter().message(mismatch);
    return;
  }
  for (const QString &w : figures.figures->warnings) {
    addLine(w);
    prompter().message(w);
  }
  bindFigures(*r.figures, r.source);
  // Which accounts made each box, in the terminal as in the declaration's breakdown.
  for (const QString &line : figures.figures->breakdownLines()) addLine(line);
  setMessagePanel(QStringLiteral("Figures read from the GnuCash book"));
  diag(P, "05 - figures read");
}
