// Builds the template workbooks from MTD-VAT.template through a headless LibreOffice of its own.
//   neld-template <source> <output folder>   writes MTD-VAT.ods and MTD-VAT.xlsx
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <csignal>
#include <cstdio>

#include "spreadsheet/core/SheetLayout.h"
#include "spreadsheet/core/SpreadsheetLink.h"

using namespace sheet;

namespace {

struct Entry {
  int line = 0;
  QStringList f;
};

[[noreturn]] void die(const QString &text) {
  std::fprintf(stderr, "neld-template: %s\n", qPrintable(text));
  std::exit(1);
}

int columnOf(const QString &letters, int line) {
  int r = 0, c = 0;
  if (!ParseCellName(letters + "1", r, c)) die(QString("line %1: bad column %2").arg(line).arg(letters));
  return c;
}

// Applies one cell entry (kind and its fields) at (row, col).
void apply(Sheet &s, int row, int col, const QStringList &f, int line, const QString &blockNumber = {}) {
  const QString kind = f.value(0);
  const QString value = f.value(1);
  if (kind == "label" || kind == "heading") {
    s.setText(row, col, QString(value).replace("{n}", blockNumber));
    s.setBold(row, col);
  } else if (kind == "text") {
    if (f.size() > 2) s.setFormat(row, col, f[2]);
    s.setText(row, col, value);
  } else if (kind == "format") {
    s.setFormat(row, col, value);
  } else if (kind == "formula") {
    s.setFormula(row, col, value);
    if (f.size() > 2) s.setFormat(row, col, f[2]);
  } else {
    die(QString("line %1: unknown kind \"%2\"").arg(line).arg(kind));
  }
}

QString blockFormula(QString text, int anchorRow, int col) {
  static const QRegularExpression rel("\\{r\\+(\\d+)\\}");
  text.replace("{c}", CellName(1, col).chopped(1));
  QRegularExpressionMatch m;
  while ((m = rel.match(text)).hasMatch()) text.replace(m.capturedStart(), m.capturedLength(), QString::number(anchorRow + m.captured(1).toInt()));
  return text;
}

void fill(Sheet &s, const std::vector<Entry> &entries) {
  for (const Entry &e : entries) {
    const QString head = e.f.value(0);
    if (head == "sheet") continue;
    if (head == "width") {
      s.setColumnWidth(columnOf(e.f.value(1), e.line), e.f.value(2).toInt() * 100);
      continue;
    }
    if (head == "block") {
      const int rel = e.f.value(1).toInt();
      const QStringList rest = e.f.mid(2);
      int n = 0;
      for (int r : PeriodBlockRows)
        for (int c : PeriodBlockCols) {
          ++n;
          QStringList f = rest;
          if (f.value(0) == "formula") f[1] = blockFormula(f[1], r, c);
          // labels sit one column to the left of the block; the heading sits above the label
          const bool beside = f.value(0) == "label" || f.value(0) == "heading";
          apply(s, r + rel, beside ? c - 1 : c, f, e.line, QString::number(n));
        }
      continue;
    }
    int row = 0, col = 0;
    if (!ParseCellName(head, row, col)) die(QString("line %1: bad cell %2").arg(e.line).arg(head));
    apply(s, row, col, e.f.mid(1), e.line);
  }
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) die("usage: neld-template <source> <output folder>");
  QFile src(args[1]);
  if (!src.open(QIODevice::ReadOnly | QIODevice::Text)) die("cannot read " + args[1]);
  std::vector<Entry> entries;
  QString sheetName = kSheetName;
  int n = 0;
  QTextStream in(&src);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    ++n;
    if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) continue;
    QStringList f = line.split(" | ");
    for (QString &x : f) x = x.trimmed();
    if (f.value(0) == "sheet") sheetName = f.value(1);
    entries.push_back({n, f});
  }

  QTemporaryDir profile;
  SpreadsheetOptions o;
  o.profileDir = profile.filePath("profile");
  o.pipeName = QString("neld-template-%1").arg(QCoreApplication::applicationPid());
  o.headless = true;
  SpreadsheetLink link(o);
  int rc = 0;
  try {
    link.obtainDesktop();
    for (const QString ext : {"ods", "xlsx"}) {
      auto doc = link.createWorkbook();
      Sheet s = link.renameFirstSheet(doc, sheetName);
      fill(s, entries);
      const QString out = args[2] + "/MTD-VAT." + ext;
      link.storeAs(doc, out);
      link.close(doc);
      std::printf("%s\n", qPrintable(out));
    }
  } catch (const SpreadsheetError &e) {
    std::fprintf(stderr, "neld-template: %s\n", e.what());
    rc = 1;
  }
  const qint64 pid = link.startedPid();
  link.terminate();
  if (pid > 0) ::kill(-pid, SIGKILL);
  return rc;
}
