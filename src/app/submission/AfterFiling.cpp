#include "app/submission/AfterFiling.h"

#include <QTreeWidgetItemIterator>
#include <exception>

#include "app/MTD.h"

void RefreshAfterFiling(TForm2 &w, const QString &periodKey) {
  if (w.Token_Array[0][0] != QLatin1String("2")) {
    w.addLine(QStringLiteral("Retrieve again to see the period just filed as fulfilled."));
    return;
  }
  const int tab = w.currentTab();
  const QString panel = w.messagePanel();
  const QString login = w.loginPanel();
  const QString kept = (tab >= 0 && tab < 6) ? w.Status_Array[size_t(tab)] : QString();
  int status = 1;
  try {
    status = w.Step3_VAT_Obligations(QStringLiteral("read:vat"));
  } catch (const std::exception &e) {
    w.addLine(QStringLiteral("The obligations could not be retrieved after the filing: ") + QString::fromUtf8(e.what()));
  }
  // The obligations call reports on the tab on screen: its words belong to the Retrieval tab.
  w.Status_Array[0] = w.messagePanel();
  if (tab >= 0 && tab < 6) w.Status_Array[size_t(tab)] = kept;
  w.setMessagePanel(panel);
  w.setLoginPanel(login);
  if (status != 0) {
    w.addLine(QStringLiteral("Retrieve again to see the period just filed as fulfilled."));
    return;
  }
  // The filed period's obligation, selected as a click would select it.
  int row = 0;
  for (QTreeWidgetItemIterator it(w.FObligation); *it; ++it, ++row) {
    if (row >= int(w.FObligation_Array.size())) break;
    if ((*it)->parent() == nullptr && w.FObligation_Array[size_t(row)][1] == periodKey) {
      w.FObligation->setCurrentItem(*it);
      (*it)->setSelected(true);
      w.FObligationClick();
      return;
    }
  }
}
