#include "app/spreadsheet/MapWorkbookDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "sources/Source.h"

namespace {
const char *const kBoxLabels[9] = {"Box 1 VAT due on sales", "Box 2 VAT due on acquisitions", "Box 3 Total VAT due",
                                   "Box 4 VAT reclaimed", "Box 5 Net VAT", "Box 6 Total sales ex VAT",
                                   "Box 7 Total purchases ex VAT", "Box 8 Supplies to EC ex VAT",
                                   "Box 9 Acquisitions from EC ex VAT"};

QLineEdit *field(QWidget *parent, const QString &objectName, const QString &label, const QString &text) {
  auto *e = new QLineEdit(text, parent);
  e->setObjectName(objectName);
  e->setAccessibleName(label);
  return e;
}
} // namespace

MapWorkbookDialog::MapWorkbookDialog(QWidget *parent, const QString &workbook, const QStringList &sheets,
                                     const sources::WorkbookMap &m)
    : QDialog(parent) {
  setObjectName("MapWorkbookDialog");
  setWindowTitle(QStringLiteral("Map Workbook"));
  setAccessibleName(windowTitle());
  auto *top = new QVBoxLayout(this);
  auto *intro = new QLabel(QStringLiteral("Where the figures of %1 are. Give a column (such as C) or a cell (such as "
                                          "D10), or a name the workbook defines for one cell.")
                               .arg(QDir::toNativeSeparators(workbook)),
                           this);
  intro->setObjectName("Map_Intro");
  intro->setWordWrap(true);
  top->addWidget(intro);

  auto *layoutBox = new QGroupBox(QStringLiteral("Layout"), this);
  layoutBox->setObjectName("Map_Layout");
  layoutBox->setAccessibleName(QStringLiteral("Layout"));
  auto *layoutRows = new QVBoxLayout(layoutBox);
  Map_Table = new QRadioButton(QStringLiteral("A row per period (a period table)"), layoutBox);
  Map_Table->setObjectName("Map_Table");
  Map_Table->setAccessibleName(Map_Table->text());
  Map_Fixed = new QRadioButton(QStringLiteral("One period on the sheet (fixed cells)"), layoutBox);
  Map_Fixed->setObjectName("Map_Fixed");
  Map_Fixed->setAccessibleName(Map_Fixed->text());
  layoutRows->addWidget(Map_Table);
  layoutRows->addWidget(Map_Fixed);
  top->addWidget(layoutBox);

  auto *form = new QFormLayout();
  Map_Sheet = new QComboBox(this);
  Map_Sheet->setObjectName("Map_Sheet");
  Map_Sheet->setAccessibleName(QStringLiteral("Sheet"));
  Map_Sheet->setEditable(false);
  Map_Sheet->addItems(sheets);
  if (const int i = int(sheets.indexOf(m.sheet)); i >= 0) Map_Sheet->setCurrentIndex(i);
  form->addRow(QStringLiteral("Sheet"), Map_Sheet);
  Map_Vrn = field(this, "Map_Vrn", QStringLiteral("VAT number cell (optional)"), m.vrn);
  form->addRow(Map_Vrn->accessibleName(), Map_Vrn);
  Map_Start = field(this, "Map_Start", QStringLiteral("Start date"), m.start);
  form->addRow(Map_Start->accessibleName(), Map_Start);
  Map_End = field(this, "Map_End", QStringLiteral("End date"), m.end);
  form->addRow(Map_End->accessibleName(), Map_End);
  Map_Rows = field(this, "Map_Rows", QStringLiteral("Rows of the periods"),
                   m.firstRow > 0 ? QStringLiteral("%1:%2").arg(m.firstRow).arg(m.lastRow) : QStringLiteral("2:100"));
  Map_Rows->setPlaceholderText(QStringLiteral("first:last, such as 4:40"));
  form->addRow(Map_Rows->accessibleName(), Map_Rows);
  for (int i = 0; i < 9; ++i) {
    const QString label = QStringLiteral("%1 (%2)").arg(QLatin1String(kBoxLabels[i]), QLatin1String(sources::kBoxMembers[size_t(i)]));
    Map_Box[size_t(i)] = field(this, QStringLiteral("Map_Box%1").arg(i + 1), label, m.boxes[size_t(i)]);
    form->addRow(label, Map_Box[size_t(i)]);
  }
  top->addLayout(form);

  Map_Problems = new QLabel(this);
  Map_Problems->setObjectName("Map_Problems");
  Map_Problems->setAccessibleName(QStringLiteral("Problems of the map"));
  Map_Problems->setWordWrap(true);
  Map_Problems->setStyleSheet(QStringLiteral("color: #b00020"));
  Map_Problems->hide();
  top->addWidget(Map_Problems);

  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("Map_Buttons");
  buttons->button(QDialogButtonBox::Save)->setObjectName("Map_Save");
  buttons->button(QDialogButtonBox::Save)->setAccessibleName(QStringLiteral("Save"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("Map_Cancel");
  buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &MapWorkbookDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttons);

  (m.layout == sources::WorkbookMap::Layout::FixedCells ? Map_Fixed : Map_Table)->setChecked(true);
  connect(Map_Table, &QRadioButton::toggled, this, &MapWorkbookDialog::layoutChanged);
  layoutChanged();
}

void MapWorkbookDialog::layoutChanged() {
  const bool table = Map_Table->isChecked();
  Map_Rows->setEnabled(table);
  const QString hint = table ? QStringLiteral("column, such as C") : QStringLiteral("cell, such as D10");
  for (QLineEdit *e : Map_Box) e->setPlaceholderText(hint);
  Map_Start->setPlaceholderText(hint);
  Map_End->setPlaceholderText(hint);
}

std::optional<sources::WorkbookMap> MapWorkbookDialog::map(QStringList *problems) const {
  // The form goes through the same reader as a map file, so the dialog and neld-cli agree.
  sources::WorkbookMap m;
  m.layout = Map_Table->isChecked() ? sources::WorkbookMap::Layout::PeriodTable : sources::WorkbookMap::Layout::FixedCells;
  m.sheet = Map_Sheet->currentText();
  m.vrn = Map_Vrn->text().trimmed();
  m.start = Map_Start->text().trimmed();
  m.end = Map_End->text().trimmed();
  for (int i = 0; i < 9; ++i) m.boxes[size_t(i)] = Map_Box[size_t(i)]->text().trimmed();
  if (m.layout == sources::WorkbookMap::Layout::PeriodTable &&
      !sources::WorkbookMap::parseRows(Map_Rows->text(), &m.firstRow, &m.lastRow)) {
    if (problems)
      *problems = QStringList{QStringLiteral("the rows of the periods must be the first and last row to search, such as 4:40")};
    return std::nullopt;
  }
  return sources::WorkbookMap::parse(m.toJson(), problems);
}

void MapWorkbookDialog::accept() {
  QStringList problems;
  if (!map(&problems)) {
    Map_Problems->setText(QStringLiteral("The map cannot be saved yet:\n") + problems.join(QLatin1Char('\n')));
    Map_Problems->show();
    return;
  }
  QDialog::accept();
}
