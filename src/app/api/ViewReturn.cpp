// Viewing a filed return: the "View VAT Return" command, its call and the View tab.
#include <QUrl>
#include <stdexcept>

#include "app/api/Obligations.h"
#include "api/core/LiabilitiesModel.h"
#include "app/api/ApiSupport.h"
#include "app/MTD.h"
#include "utils/utils.h"

namespace {
const QString kViewCommandDiag = QStringLiteral("Popup View Return - $007");
const QString kViewCallDiag = QStringLiteral("Step3_VAT_View - $406");
const QString kReadScope = QStringLiteral("read:vat");
const QString kNoAmount = QStringLiteral("GBP0.00");

QString mid1(const QString &s, int from, int count) { return s.mid(from - 1, count); }
} // namespace

void TForm2::ViewVATReturnPBClick() {
  if (BusyRun::running(*this)) return;
  diag(kViewCommandDiag, QStringLiteral("00 - view vat return button"));
  const int row = SelectedObligationRow(*this);
  if (row < 0) {
    prompter().message(QStringLiteral("Select an Item"));
    diag(kViewCommandDiag, QStringLiteral("09 - select an item"));
    return;
  }
  const auto obligation = FObligation_Array[row];
  if (obligation[4].toLower() != "f") {
    prompter().message(QStringLiteral("Obligation Not Fulfilled"));
    return;
  }
  BusyRun busy(*this, QStringLiteral("Checking the connection…"));
  if (const QString offline = api::connectionProblem(*this); !offline.isEmpty()) {
    prompter().message(offline);
    diag(kViewCommandDiag, QStringLiteral("01 - No Internet Detected"));
    return;
  }
  if (Settings_VAT->text().isEmpty()) {
    prompter().message(QStringLiteral("No VAT Number - Add to VAT into User Settings"));
    diag(kViewCommandDiag, QStringLiteral("02 - No VAT Number - Add to VAT into User Settings"));
    return;
  }

  try {
    // Filled again before every try: a failed call empties the period key and the dates.
    auto fillFromRow = [&] {
      PeriodKey3->setText(obligation[1]);
      Retrieve_DTF->setText(IsoDateToDisplay(obligation[2]));
      Retrieve_DTT->setText(IsoDateToDisplay(obligation[3]));
      Retrieve_DTR->setText(IsoDateToDisplay(obligation[5]));
      Retrieve_DTD->setText(IsoDateToDisplay(obligation[6]));
      Period_DT->setText(mid1(Retrieve_DTT->text(), 4, 2) + QLatin1Char(' ') + mid1(Retrieve_DTT->text(), 9, 2));
    };
    fillFromRow();

    api::restoreSignIn(*this); // the sign-in of an earlier run, if kept
    QString &flow = Token_Array[0][0];
    auto abort = [this](const char *line) {
      addLine(QString::fromLatin1(line));
      addLine(QStringLiteral("Operation Aborted"));
    };
    auto login = [&](const char *codeDiag, const char *tokenDiag) {
      if (flow == "0") {
        diag(kViewCommandDiag, QString::fromLatin1(codeDiag));
        busy.step(QStringLiteral("Signing in to HMRC…"));
        if (Step1_GetCode(kReadScope) != 0) {
          abort("Step1 failed");
          return false;
        }
      }
      if (flow == "1") {
        diag(kViewCommandDiag, QString::fromLatin1(tokenDiag));
        busy.step(QStringLiteral("Getting an access token…"));
        if (Step2_GetToken(kReadScope) != 0) {
          abort("Step2 failed");
          return false;
        }
      }
      return true;
    };
    auto view = [&]() {
      fillFromRow();
      busy.step(QStringLiteral("Retrieving the return…"));
      return Step3_VAT_View(kReadScope);
    };

    if (!login("03 - get code", "04 - get token")) return;
    if (flow == "2") {
      diag(kViewCommandDiag, QStringLiteral("05 - get return"));
      int r = view();
      if (r != 0) {
        abort("Step3 Get Return Failed");
        if (r == 401 && !BusyRun::stopRequested(*this)) {
          addLine(QStringLiteral("Trying to Refresh Token"));
          busy.step(QStringLiteral("Refreshing the access token…"));
          if (Step2_RefreshToken(kReadScope) == 0) r = view();
          else if (session().signInUnanswered()) return; // the sign-in stays; told by the renewal
          if (r != 0) {
            flow = QStringLiteral("0");
            if (!login("06 - retry get code", "07 - retry get token")) return;
            if (flow == "2") {
              diag(kViewCommandDiag, QStringLiteral("08 - retry get return"));
              if (view() != 0) {
                abort("Step3 Get Return Failed");
                return;
              }
            }
          }
        }
      }
      selectTab(2);
      Retrieve_sb->setEnabled(false);
      // Printing is offered only for a return actually shown.
      Print_sb->setEnabled(!PeriodKey3->text().isEmpty());
    }
  } catch (const std::exception &e) {
    // "Select an Item" is kept for nothing selected; anything else is told as it is.
    const QString text = QStringLiteral("Viewing the return failed: ") + QString::fromUtf8(e.what());
    addLine(text);
    reportStatus(text);
    prompter().message(text);
    diag(kViewCommandDiag, QStringLiteral("09 - select an item"));
  }
}

int TForm2::Step3_VAT_View(const QString &) {
  reportStatus(QString());
  ViewResult result;
  {
    api::BusyScope busy(*this, QStringLiteral("Contacting HMRC…"));
    result = session().viewReturn(PeriodKey3->text());
  }
  const int status = result.status;

  for (QLineEdit *b : vBox) b->setText(kNoAmount);
  Print_sb->setEnabled(false);
  PeriodKey3->clear();
  reportStatus(QStringLiteral(" "));

  QString unreadable = result.unreadable;
  if (result.ok()) {
    try {
      std::array<QString, 9> amounts;
      for (int i = 0; i < 9; ++i) amounts[size_t(i)] = FormatAmount(result.amounts[size_t(i)]);
      PeriodKey3->setText(result.periodKey);
      for (int i = 0; i < 9; ++i) vBox[size_t(i)]->setText(amounts[size_t(i)]);
      setMessagePanel(QStringLiteral(" View VAT Return Success "));
      diag(kViewCallDiag, QStringLiteral("01 - View VAT Return Success"));
      saveStatus();
      Print_sb->setEnabled(true);
      return 0;
    } catch (const std::exception &e) {
      unreadable = QString::fromUtf8(e.what());
    }
  }
  for (QLineEdit *e : {Retrieve_DTF, Retrieve_DTT, Retrieve_DTR, Retrieve_DTD, Period_DT}) e->clear();
  Print_sb->setEnabled(false);
  if (!unreadable.isEmpty()) {
    ReportUnreadableAnswer(*this, QStringLiteral("return"), unreadable);
    diag(kViewCallDiag, QStringLiteral("02 - View VAT Failed unreadable answer"));
    return kUnreadableAnswer;
  }
  const QString statusText = responseStatusText();
  const QString said = AuthorityMessage(responseBody());
  setMessagePanel(QStringLiteral(" View VAT Failed - ") + statusText +
                  (said.isEmpty() ? QString() : QStringLiteral(": ") + said));
  diag(kViewCallDiag, QStringLiteral("02 - View VAT Failed ") + statusText);
  saveStatus();
  addLine(statusText + QLatin1Char(' ') + QString::number(status));
  return status == 0 ? 1 : status;
}
