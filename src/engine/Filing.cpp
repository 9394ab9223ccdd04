#include "engine/Filing.h"

#include "sources/gnucash/BookFigures.h"

#include <QDir>

#include "spreadsheet/core/SheetLayout.h"

using Json = nlohmann::ordered_json;

namespace {
std::string str(const QString &s) { return s.toStdString(); }
} // namespace

QStringList Filing::whose() const {
  QStringList out;
  out << QStringLiteral("VAT number: %1%2").arg(vrn, businessName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(businessName));
  out << QStringLiteral("Period: %1 to %2, period key %3%4")
             .arg(periodStart, periodEnd, periodKey, periodDue.isEmpty() ? QString() : QStringLiteral(", due %1").arg(periodDue));
  out << (sandbox ? QStringLiteral("Mode: sandbox (HMRC's test service; nothing is filed for real)")
                  : QStringLiteral("Mode: live (filed with HMRC for real)"));
  out << QStringLiteral("Figures from: %1").arg(source.describe());
  return out;
}

Json Filing::toJson() const {
  Json boxes = Json::array();
  for (int i = 0; i < 9; ++i) boxes.push_back(str(figures.canonical(i)));
  Json j{{"mode", str(modeName())}, {"userType", agent ? "agent" : "business"}, {"vrn", str(vrn)}, {"businessName", str(businessName)},
         {"periodKey", str(periodKey)}, {"start", str(periodStart)}, {"end", str(periodEnd)},
         {"due", str(periodDue)}, {"figures", boxes}, {"source", source.toJson()}};
  if (!declarationText.isEmpty()) j["declarationText"] = str(declarationText);
  return j;
}

QString WorkbookVrnMismatch(const FiguresSource &source, const QString &vrn) {
  if (source.kind == FiguresSource::Kind::GnuCash) return gnucash::BookVrnMismatch(source.file, source.workbookVrn, vrn);
  const bool mapped = source.kind == FiguresSource::Kind::MappedWorkbook;
  if ((source.kind != FiguresSource::Kind::Workbook && !mapped) || source.workbookVrn.trimmed().isEmpty()) return {};
  if (SameVrn(source.workbookVrn, vrn)) return {};
  const QString cell = mapped ? source.vrnCell : sheet::CellName(sheet::kVatRow, sheet::kSettingsCol);
  return QStringLiteral("The workbook %1 is for VAT number %2 (cell %3 of sheet %4), not for VAT number %5. "
                        "Its figures cannot be filed under %5.")
      .arg(QDir::toNativeSeparators(source.file), source.workbookVrn.trimmed(), cell, source.sheet, vrn);
}
