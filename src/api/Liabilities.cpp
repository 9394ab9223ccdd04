// Liabilities and payments: the two calls and their trees.
#include <QTreeWidget>

#include "api/Obligations.h"
#include "api/core/LiabilitiesModel.h"
#include "app/MTD.h"

namespace {

struct FinancialCall {
  QString path, diagPrefix, array, hint, successText, successDiag, failText, failDiag;
};

const FinancialCall kLiabilities{
    QStringLiteral("organisations/vat/{vrn}/liabilities"), QStringLiteral("Step3_VAT_Liabilitites - $407"),
    QStringLiteral("liabilities"), QStringLiteral("Retrieve VAT Liabilities"),
    QStringLiteral(" / Retrieve VAT Liabilities Success "), QStringLiteral("01 - Retrieve VAT Liabilities Success"),
    QStringLiteral("Retrieve VAT Liabilities Failed - "), QStringLiteral("02 - Retrieve VAT Liabilities Failed ")};

const FinancialCall kPayments{
    QStringLiteral("organisations/vat/{vrn}/payments"), QStringLiteral("Step3_VAT_Payments - $408"),
    QStringLiteral("payments"), QStringLiteral("Retrieve VAT Payments"),
    QStringLiteral(" / View VAT Payments Success"), QStringLiteral("01 - View VAT Payments Success"),
    QStringLiteral("View VAT Payments Failed - "), QStringLiteral("02 - View VAT Payments Failed ")};

} // namespace

// Shared body of the two calls; the message panel is extended on success, replaced on failure.
static int financialCall(TForm2 &w, const FinancialCall &c, QTreeWidget *tree, QComboBox *scenario,
                         const QString &scope) {
  TForm2::ApiCall call;
  call.path = c.path;
  call.scope = scope;
  call.token = w.Token_Array[0][2];
  call.scenario = scenario;
  call.query = {{QStringLiteral("from"), w.From_Date1->date().toString(QStringLiteral("yyyy-MM-dd"))},
                {QStringLiteral("to"), w.To_Date1->date().toString(QStringLiteral("yyyy-MM-dd"))}};
  call.diagPrefix = c.diagPrefix;
  const int status = w.callApi(call);

  tree->setUpdatesEnabled(false);
  struct Resume {
    QTreeWidget *t;
    ~Resume() { t->setUpdatesEnabled(true); }
  } resume{tree};
  tree->clear();
  const QString name = c.array; // "liabilities" or "payments", as the user reads it
  if (status == 200) {
    try {
      const ApiJson body = ParseApiJson(w.responseBody());
      FillTree(tree, c.array == "liabilities" ? BuildLiabilities(body) : BuildPayments(body));
      w.setMessagePanel(w.messagePanel() + c.successText);
      w.diag(c.diagPrefix, c.successDiag);
      w.saveStatus();
      return 0;
    } catch (const std::exception &e) {
      FillHintNodes(tree, c.hint);
      ReportUnreadableAnswer(w, name, QString::fromUtf8(e.what()));
      w.diag(c.diagPrefix, c.failDiag + QStringLiteral("unreadable answer"));
      return kUnreadableAnswer;
    }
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

int TForm2::Step3_VAT_Liabilitites(const QString &scope) {
  return financialCall(*this, kLiabilities, Liabilities, ComboBox4, scope);
}

int TForm2::Step3_VAT_Payments(const QString &scope) {
  return financialCall(*this, kPayments, Payments, ComboBox5, scope);
}
