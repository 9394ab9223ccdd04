// The nine-box return form and the VAT number check.
#include "app/MTD.h"
#include "utils/utils.h"

#include <utility>

void TForm2::BoxExit(int index) {
  if (index < 0 || index > 8) return;
  if (Box[index]->isReadOnly()) return; // locked boxes only show figures read elsewhere
  commitBox(index);
}

void TForm2::markBox(int index, const QString &reason) {
  QLineEdit *box = Box[size_t(index)];
  box->setProperty("refused", !reason.isEmpty());
  box->setStyleSheet(reason.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 2px solid #c00000; }"));
  box->setToolTip(reason.isEmpty() ? QString() : QStringLiteral("Box %1: %2").arg(index + 1).arg(reason));
}

money::Reading TForm2::commitBox(int index) {
  QLineEdit *box = Box[size_t(index)];
  const money::Reading r = money::readBox(index + 1, box->text());
  if (r.ok) {
    const QString canonical = money::canonicalText(r.pence, index >= 5);
    if (box->text() != canonical) box->setText(canonical);
    if (box->property("refused").toBool()) {
      markBox(index, QString());
      setMessagePanel(QString());
    }
  } else {
    markBox(index, r.reason);
    setMessagePanel(QStringLiteral("Box %1: %2 (\"%3\")").arg(index + 1).arg(r.reason, box->text()));
  }
  return r;
}

std::optional<money::ReturnFigures> TForm2::commitBoxes(QStringList *refusals) {
  money::ReturnFigures figures;
  bool all = true;
  for (int i = 0; i < 9; ++i) {
    const money::Reading r = commitBox(i);
    if (r.ok) {
      figures.pence[size_t(i)] = r.pence;
    } else {
      all = false;
      if (refusals) *refusals << QStringLiteral("Box %1 \"%2\": %3").arg(i + 1).arg(Box[size_t(i)]->text(), r.reason);
    }
  }
  if (!all) return std::nullopt;
  return figures;
}

int TForm2::VAT_Check() {
  const QString vrn = Settings_VAT->text();
  if (vrn.isEmpty()) {
    setMessagePanel("No VAT Number");
    return 1;
  }
  if (!IsInt32Text(vrn)) {
    setMessagePanel("Invalid VAT Number");
    diag("VAT_Check - $002", "00 - VAT entry not an integer - " + vrn);
    return 1;
  }
  return 0;
}

void TForm2::Settings_VATChange() {
  setMessagePanel(QString());
  const QString vrn = Settings_VAT->text().trimmed();
  if (!SameVrn(vrn, shownVrn_)) {
    const QString before = std::exchange(shownVrn_, vrn);
    // Nothing read or signed in for one business serves another: the figures, the tokens held in
    // memory (the session drops them for the new number) and, unless the new number comes from
    // the workbook just opened, the workbook itself are forgotten.
    dropFigures(QStringLiteral("the VAT number changed from %1 to %2").arg(before, vrn));
    if (!Reading_Workbook_Settings && !(workbookPath.isEmpty() && ooFileName.isEmpty())) {
      workbookPath.clear();
      ooFileName.clear();
      SpreadSheet_Used = false;
      setSettingsFieldsEnabled(true);
      addLine(QStringLiteral("The workbook is no longer linked: drop it again, or use Import, for VAT number %1.").arg(vrn));
    }
    forgetRetrieved();
    if (session_) session();
  }
  VAT_Check();
}

QString TForm2::figuresBindingProblem() const {
  if (!Read_Figures) return QStringLiteral("no figures were read for the chosen period");
  const Filing &f = *Read_Figures;
  if (f.sandbox != development) return QStringLiteral("the figures were read in %1 mode").arg(f.modeName());
  if (!SameVrn(f.vrn, Settings_VAT->text().trimmed()))
    return QStringLiteral("the figures were read for VAT number %1").arg(f.vrn);
  if (f.periodKey != PeriodKey2->text() || f.periodStart != Submit_DTF->text() || f.periodEnd != Submit_DTT->text())
    return QStringLiteral("the figures were read for the period %1 to %2").arg(f.periodStart, f.periodEnd);
  return {};
}

void TForm2::bindFigures(const money::ReturnFigures &figures, const FiguresSource &source) {
  Filing f;
  f.sandbox = development;
  f.vrn = Settings_VAT->text().trimmed();
  f.periodKey = PeriodKey2->text();
  f.periodStart = Submit_DTF->text();
  f.periodEnd = Submit_DTT->text();
  f.periodDue = Submit_DTD->text();
  f.figures = figures;
  f.source = source;
  Read_Figures = f;
  for (int i = 0; i < 9; ++i) {
    Box[size_t(i)]->setText(figures.canonical(i));
    markBox(i, QString());
  }
  for (QLineEdit *b : Box) b->setEnabled(false);
  Submit_pb->setEnabled(submitReady());
  if (currentTab() == 1) Submit_sb->setEnabled(submitReady());
}

bool TForm2::submitReady() const {
  if (PeriodKey2->text().isEmpty()) return false;
  return !Soft_Landing || figuresBindingProblem().isEmpty();
}

void TForm2::dropFigures(const QString &why) {
  const bool held = Read_Figures.has_value();
  Read_Figures.reset();
  for (int i = 0; i < 9; ++i) {
    Box[size_t(i)]->setText(i < 5 ? QStringLiteral("0.00") : QStringLiteral("0"));
    markBox(i, QString());
  }
  for (QLineEdit *b : Box) b->setEnabled(true);
  // Typed figures are only taken before the soft-landing cut-off; after it Submit waits for the
  // chosen period's figures to be read again.
  if (Soft_Landing && held) {
    Submit_pb->setEnabled(false);
    Submit_sb->setEnabled(false);
  }
  if (held && !why.isEmpty()) addLine(QStringLiteral("The figures read were cleared: ") + why + '.');
}

void TForm2::Clear_sbClick() {
  diag("Button Press - $005", "04 - clear button");
  clear_return();
}
