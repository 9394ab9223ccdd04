#include "sources/FiguresSource.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using Json = nlohmann::ordered_json;

namespace {
std::string str(const QString &s) { return s.toStdString(); }

const char *kindName(FiguresSource::Kind k) {
  switch (k) {
  case FiguresSource::Kind::Workbook: return "workbook";
  case FiguresSource::Kind::FiguresFile: return "figures-file";
  case FiguresSource::Kind::MappedWorkbook: return "mapped-workbook";
  case FiguresSource::Kind::Csv: return "csv";
  case FiguresSource::Kind::GnuCash: return "gnucash";
  case FiguresSource::Kind::Typed: break;
  }
  return "typed";
}

QString native(const QString &path) { return QDir::toNativeSeparators(path); }
} // namespace

namespace sources {

QString ColumnName(int col) {
  QString s;
  while (col > 0) {
    const int rem = (col - 1) % 26;
    s.prepend(QChar('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

QString CellName(int row, int col) { return ColumnName(col) + QString::number(row); }

int ParseColumnName(const QString &text) {
  QString name = text.trimmed();
  if (name.startsWith(QLatin1Char('$'))) name = name.mid(1);
  if (name.isEmpty()) return 0;
  int col = 0;
  for (QChar c : name) {
    if (!c.isLetter() || c.unicode() >= 128) return 0;
    col = col * 26 + (c.toUpper().unicode() - 'A' + 1);
    if (col > kMaxColumn) return 0;
  }
  return col;
}

bool ParseCellName(const QString &text, int &row, int &col) {
  QString name = text.trimmed();
  name.remove(QLatin1Char('$'));
  int i = 0;
  while (i < name.size() && name[i].isLetter() && name[i].unicode() < 128) ++i;
  if (i == 0 || i == name.size()) return false;
  col = ParseColumnName(name.left(i));
  bool ok = false;
  const QString digits = name.mid(i);
  for (QChar c : digits)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  row = digits.toInt(&ok);
  return ok && row > 0 && col > 0;
}

} // namespace sources

FileStamp FileStamp::of(const QString &path) {
  FileStamp st;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return st;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) return st;
  const QFileInfo info(path);
  st.size = info.size();
  st.modified = info.lastModified().toUTC();
  st.sha256 = hash.result().toHex();
  return st;
}

FileStamp FileStamp::of(const QByteArray &bytes, const QString &path) {
  FileStamp st;
  const QFileInfo info(path);
  st.size = bytes.size();
  st.modified = info.lastModified().toUTC();
  st.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  return st;
}

QString FileStamp::changedSince(const QString &path) const {
  if (isNull()) return {};
  const FileStamp now = of(path);
  if (now.isNull()) return QStringLiteral("%1 can no longer be read").arg(native(path));
  if (now.sha256 != sha256 || now.size != size)
    return QStringLiteral("%1 has been changed since its figures were read (it was last saved at %2, now at %3)")
        .arg(native(path), modified.toString(Qt::ISODate), now.modified.toString(Qt::ISODate));
  return {};
}

Json FileStamp::toJson() const {
  return Json{{"size", size}, {"modified", str(modified.toString(Qt::ISODate))}, {"sha256", sha256.toStdString()}};
}

QString FiguresSource::cells() const {
  return sources::CellName(row, col) + QLatin1Char(':') + sources::CellName(row + 10, col);
}

QString FiguresSource::describe() const {
  const QString byMap = map.isEmpty() ? QString() : QStringLiteral(" (by the map %1)").arg(native(map));
  switch (kind) {
  case Kind::Workbook:
    return QStringLiteral("the workbook %1, sheet %2, block %3").arg(native(file), sheet, cells());
  case Kind::FiguresFile:
    return QStringLiteral("the figures file %1").arg(native(file));
  case Kind::MappedWorkbook:
    return QStringLiteral("the workbook %1, sheet %2, %3%4").arg(native(file), sheet, periodWhere, byMap);
  case Kind::Csv:
    return QStringLiteral("the CSV %1, %2").arg(native(file), periodWhere);
  case Kind::GnuCash:
    return QStringLiteral("the GnuCash book %1%2").arg(native(file), byMap);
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
  if (rereadable()) {
    if (!map.isEmpty()) j["map"] = str(map);
    if (!sheet.isEmpty()) j["sheet"] = str(sheet);
    if (!vrnCell.isEmpty()) {
      j["vrnCell"] = str(vrnCell);
      j["workbookVrn"] = str(workbookVrn);
    }
  }
  if (!periodStart.isEmpty()) {
    j["start"] = str(periodStart);
    j["end"] = str(periodEnd);
    if (!periodWhere.isEmpty()) j["period"] = str(periodWhere);
  }
  if (!boxWhere[0].isEmpty()) {
    Json boxes = Json::object();
    static const char *const members[9] = {"vatDueSales", "vatDueAcquisitions", "totalVatDue", "vatReclaimedCurrPeriod",
                                           "netVatDue", "totalValueSalesExVAT", "totalValuePurchasesExVAT",
                                           "totalValueGoodsSuppliedExVAT", "totalAcquisitionsExVAT"};
    for (int i = 0; i < 9; ++i)
      boxes[members[i]] = Json{{"where", str(boxWhere[size_t(i)])}, {"text", str(boxText[size_t(i)])}};
    j["boxes"] = boxes;
    if (!stamp.isNull()) j["stamp"] = stamp.toJson();
    if (!details.isEmpty()) {
      nlohmann::ordered_json lines = nlohmann::ordered_json::array();
      for (const QString &line : details) lines.push_back(str(line));
      j["breakdown"] = lines;
    }
  }
  if (!stamp.isNull()) j["stamp"] = stamp.toJson();
  if (readAt.isValid()) j["readAt"] = str(readAt.toUTC().toString(Qt::ISODateWithMs));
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

