// "Map Workbook": where the figures of a workbook of the business's own layout are. The user
// picks the layout (a row per period, or one period on the sheet), the sheet, and for the dates,
// the VAT number and each of the nine boxes a column or a cell (or a name the workbook defines).
#pragma once

#include <QDialog>
#include <array>

#include "sources/WorkbookMap.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class MapWorkbookDialog : public QDialog {
  Q_OBJECT
public:
  // `sheets`: the workbook's sheets; `map`: the map to start from (the one saved, or a default).
  MapWorkbookDialog(QWidget *parent, const QString &workbook, const QStringList &sheets, const sources::WorkbookMap &map);
  // The map as filled in; none with the faults in `problems` (also shown in the dialog).
  std::optional<sources::WorkbookMap> map(QStringList *problems) const;

  QRadioButton *Map_Table = nullptr, *Map_Fixed = nullptr;
  QComboBox *Map_Sheet = nullptr;
  QLineEdit *Map_Vrn = nullptr, *Map_Start = nullptr, *Map_End = nullptr, *Map_Rows = nullptr;
  std::array<QLineEdit *, 9> Map_Box{};
  QLabel *Map_Problems = nullptr;

  void accept() override;

private:
  void layoutChanged();
};
