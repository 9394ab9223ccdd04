// Liabilities and payments: the two calls and their trees.
#include <QTreeWidget>

#include "app/api/Obligations.h"
#include "api/core/LiabilitiesModel.h"
#include "app/MTD.h"
#include "app/api/ApiSupport.h"

namespace {

struct FinancialCall {
  QString diagPrefix, array, hint, successText, successDiag, failText, failDiag;
};

const FinancialCall kLiabilities{
    QStringLiteral("Step3_VAT_Liabilitites - $407"),
    QStringLiteral("liabilities"), QStringLiteral("Retrieve VAT Liabilities"),
    QStringLiteral(" / Retrieve VAT Liabilities Success "), QStringLiteral("01 - Retrieve VAT Liabilities Success"),
    QStringLiteral("Retrieve VAT Liabilities Failed - "), QStringLiteral("02 - Retrieve VAT Liabilities Failed ")};

const FinancialCall kPayments{
    QStringLiteral("Step3_VAT_Payments - $408"),
    QStringLiteral("payments"), QStringLiteral("Retrieve VAT Payments"),
    QStringLiteral(" / View VAT Payments Success"), QStringLiteral("01 - View VAT Payments Success"),
    QStringLiteral("View VAT Payments Failed - "), QStringLiteral("02 - View VAT Payments Failed ")};

} // namespace

// Shared body of the two calls; the message panel is extended on success, replaced on failure.
static int financialCall(TForm2 &w, const FinancialCall &c, QTreeWidget *tree, QComboBox *scenario) {
  CallResult result;
  std::vector<ResultNode> nodes;
  {
    api::BusyScope busy(w, QStringLiteral("Contacting HMRC…"));
    const QDate from = w.From_Date1->date(), to = w.To_Date1->date();
    const QString chosen = scenario ? scenario->currentText() : QString();
    if (c.array == QLatin1String("liabilities")) {
      LiabilitiesResult r = w.session().liabilities(from, to, chosen);
      nodes = std::move(r.nodes);
      result = r;
    } else {
      PaymentsResult r = w.session().payments(from, to, chosen);
      nodes = std::move(r.nodes);
      result = r;
    }
  }
  const int status = result.status;
  tree->setUpdatesEnabled(false);
  struct Resume {
    QTreeWidget *t;
    ~Resume() { t->setUpdatesEnabled(true); }
  } resume{tree};
  tree->clear();
  const QString name = c.array; // "liabilities" or "payments", as the user reads it
  if (result.ok()) {
    FillTree(tree, nodes);
    w.setMessagePanel(w.messagePanel() + c.successText);
    w.diag(c.diagPrefix, c.successDiag);
    w.saveStatus();
    return 0;
  }
  if (!result.unreadable.isEmpty()) {
    FillHintNodes(tree, c.hint);
    ReportUnreadableAnswer(w, name, result.unreadable);
    w.diag(c.diagPrefix, c.failDiag + QStringLiteral("unreadable answer"));
    return kUnreadableAnswer;
  }
  const QString statusText = w.responseStatusText();
  w.addLine(statusText + QLatin1Char(' ') + QString::number(status));
  const QString said = AuthorityMessage(w.responseBody());
  w.setMessagePanel(c.failText + statusText + (said.isEmpty() ? QString() : QStringLiteral(": ") + said));
  w.diag(c.diagPrefix, c.failDiag + statusText);
  w.saveStatus();
  FillHintNodes(tree, c.hint);
  return status == 0 ? 1 : status;
}

int TForm2::Step3_VAT_Liabilitites(const QString &) {
  return financialCall(*this, kLiabilities, Liabilities, ComboBox4);
}

int TForm2::Step3_VAT_Payments(const QString &) {
  return financialCall(*this, kPayments, Payments, ComboBox5);
}
