#include "engine/Filing.h"

#include <QDir>

#include "spreadsheet/core/SheetLayout.h"

using Json = nlohmann::ordered_json;

namespace {
std::string str(const QString &s) { return s.toStdString(); }

const char *kindName(FiguresSource::Kind k) {
  switch (k) {
  case FiguresSource::Kind::Workbook: return "workbook";
  case FiguresSource::Kind::FiguresFile: return "figures-file";
  case FiguresSource::Kind::Typed: break;
  }
  return "typed";
}
} // namespace

QString FiguresSource::cells() const { return sheet::BlockCells(row, col); }

QString FiguresSource::describe() const {
  switch (kind) {
  case Kind::Workbook:
    return QStringLiteral("the workbook %1, sheet %2, block %3").arg(QDir::toNativeSeparators(file), sheet, cells());
  case Kind::FiguresFile:
    return QStringLiteral("the figures file %1").arg(QDir::toNativeSeparators(file));
  case Kind::Typed: break;
  }
  return QStringLiteral("the boxes typed in the window");
}

Json FiguresSource::toJson() const {
  Json j{{"kind", kindName(kind)}};
  if (!file.isEmpty()) j["file"] = str(file);
  if (kind == Kind::Workbook) {
    j["sheet"] = str(sheet);
    j["block"] = str(cells());
    j["blockStart"] = str(blockStart);
    j["blockEnd"] = str(blockEnd);
    j["workbookVrn"] = str(workbookVrn);
    j["workbookName"] = str(workbookName);
  }
  if (readAt.isValid()) j["readAt"] = str(readAt.toUTC().toString(Qt::ISODateWithMs));
  return j;
}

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

QString NormalVrn(const QString &vrn) {
  QString v = vrn;
  v.remove(QLatin1Char(' '));
  v.remove(QChar(0x00A0));
  if (v.startsWith(QLatin1String("GB"), Qt::CaseInsensitive)) v = v.mid(2);
  return v;
}

bool SameVrn(const QString &a, const QString &b) { return NormalVrn(a) == NormalVrn(b); }

bool LooksLikeVrn(const QString &vrn) {
  const QString v = NormalVrn(vrn.trimmed());
  if (v.isEmpty()) return false;
  for (QChar c : v)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

QString WorkbookVrnMismatch(const FiguresSource &source, const QString &vrn) {
  if (source.kind != FiguresSource::Kind::Workbook || source.workbookVrn.trimmed().isEmpty()) return {};
  if (SameVrn(source.workbookVrn, vrn)) return {};
  return QStringLiteral("The workbook %1 is for VAT number %2 (cell %3 of sheet %4), not for VAT number %5. "
                        "Its figures cannot be filed under %5.")
      .arg(QDir::toNativeSeparators(source.file), source.workbookVrn.trimmed(),
           sheet::CellName(sheet::kVatRow, sheet::kSettingsCol), source.sheet, vrn);
}
