// Shared pieces of the filing tests: a window pointed at the simulator, a signed-in test
// organisation, and small builders for the obligations tree and the dialogs.
#pragma once
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "common/SimServer.h"
#include "submission/core/Money.h"
#include "common/WindowFixture.h"

namespace subtest {

inline std::function<void(Settings &)> simSettings(const SimServer &sim) {
  const QString base = sim.baseUrl();
  return [base](Settings &s) {
    s.setValue("live", "base_url", base);
    s.setValue("live", "client_id", SimServer::clientId());
    s.setValue("live", "client_secret", SimServer::clientSecret());
    s.setValue("live", "server_token", SimServer::serverToken());
    s.setValue("network", "probe_url", base);
  };
}

// GET of a user-restricted endpoint straight from the simulator, for setting up and checking.
inline nlohmann::ordered_json simGet(const SimServer &sim, const QString &path, const QString &token) {
  QNetworkAccessManager nam;
  QNetworkRequest req(QUrl(sim.baseUrl() + path));
  req.setRawHeader("Accept", "application/vnd.hmrc.1.0+json");
  req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
  QNetworkReply *reply = nam.get(req);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  return nlohmann::ordered_json::parse(body.toStdString(), nullptr, false);
}

struct Organisation {
  nlohmann::ordered_json user;
  QString vrn;
  QString readToken, writeToken;
  // the open obligation whose period has ended: period key, start, end, due as sent
  QString periodKey, start, end, due;
};

inline Organisation signedInOrganisation(SimServer &sim, const QString &redirect = "http://localhost:8080") {
  Organisation o;
  o.user = sim.createTestUser();
  o.vrn = QString::fromStdString(o.user.value("vrn", std::string()));
  o.readToken = sim.signIn(o.user, "read:vat", redirect).access;
  o.writeToken = sim.signIn(o.user, "write:vat", redirect).access;
  const QDate today = QDate::currentDate();
  const auto list = simGet(sim,
                           QStringLiteral("organisations/vat/%1/obligations?from=%2&to=%3")
                               .arg(o.vrn, today.addDays(-360).toString(Qt::ISODate), today.toString(Qt::ISODate)),
                           o.readToken);
  for (const auto &ob : list.value("obligations", nlohmann::ordered_json::array())) {
    const QString end = QString::fromStdString(ob.value("end", std::string()));
    if (ob.value("status", std::string()) == "O" && QDate::fromString(end, Qt::ISODate) < today) {
      o.periodKey = QString::fromStdString(ob.value("periodKey", std::string()));
      o.start = QString::fromStdString(ob.value("start", std::string()));
      o.end = end;
      o.due = QString::fromStdString(ob.value("due", std::string()));
    }
  }
  return o;
}

// One obligation node with its detail lines, and its rows in the obligation table, as the
// retrieval leaves them. Returns the obligation's node.
inline QTreeWidgetItem *addObligation(TForm2 &w, const QString &key, const QString &start, const QString &end,
                                      const QString &status, const QString &due) {
  auto *node = new QTreeWidgetItem(w.FObligation, QStringList{QStringLiteral("Obligation %1").arg(key)});
  for (const QString &d : {start, end, due}) new QTreeWidgetItem(node, QStringList{d});
  int row = 0;
  for (QTreeWidgetItemIterator it(w.FObligation); *it && *it != node; ++it) ++row;
  for (int r = row; r <= row + 3; ++r)
    w.FObligation_Array[size_t(r)] = {QString::number(w.FObligation->indexOfTopLevelItem(node)), key, start, end,
                                      status, QString(), due};
  return node;
}

// The Submit tab as after choosing an obligation, with figures typed.
inline void fillSubmitTab(TForm2 &w, const QString &key, const QString &from, const QString &to, const QString &due,
                          const QStringList &boxes) {
  w.PeriodKey2->setText(key);
  w.Submit_DTF->setText(from);
  w.Submit_DTT->setText(to);
  w.Submit_DTD->setText(due);
  w.Submit_Period->setText(to.mid(3, 2) + ' ' + to.mid(8, 2));
  for (int i = 0; i < 9; ++i) w.Box[i]->setText(boxes.value(i));
}

// The nine figures the last confirmed declaration showed.
inline QStringList &lastDeclared() {
  static QStringList figures;
  return figures;
}

// The figures of a return body as the declaration shows them, read from the bytes as sent.
inline QStringList declarationFormOf(const QByteArray &body) {
  static const char *const members[9] = {"vatDueSales", "vatDueAcquisitions", "totalVatDue",
                                         "vatReclaimedCurrPeriod", "netVatDue", "totalValueSalesExVAT",
                                         "totalValuePurchasesExVAT", "totalValueGoodsSuppliedExVAT",
                                         "totalAcquisitionsExVAT"};
  QStringList out;
  for (int i = 0; i < 9; ++i) {
    const QRegularExpression re(QStringLiteral("\"%1\":(-?[0-9.]+)[,}]").arg(QLatin1String(members[i])));
    const auto m = re.match(QString::fromUtf8(body));
    const money::Reading r = money::readAmount(m.captured(1), QLocale::c());
    out << (m.hasMatch() && r.ok ? money::displayText(r.pence, i >= 5) : QStringLiteral("unreadable"));
  }
  return out;
}

// Files the figures in the boxes as the run does once the declaration is accepted: for tests of
// the submission call itself.
inline int fileDeclared(TForm2 &w) {
  w.Declared_Filing.reset();
  if (w.Read_Figures) {
    w.Declared_Filing = *w.Read_Figures;
  } else if (const auto figures = w.commitBoxes()) {
    Filing f;
    f.sandbox = w.development;
    f.vrn = w.Settings_VAT->text();
    f.periodKey = w.PeriodKey2->text();
    f.periodStart = w.Submit_DTF->text();
    f.periodEnd = w.Submit_DTT->text();
    f.figures = *figures;
    w.Declared_Filing = f;
  }
  return w.Step3_VAT_Return("write:vat");
}

// Dialog handlers for the scripted prompter.
inline std::function<int(QDialog &)> confirmDeclaration() {
  return [](QDialog &d) {
    lastDeclared().clear();
    for (int i = 1; i <= 9; ++i)
      lastDeclared() << d.findChild<QLineEdit *>(QStringLiteral("Figure%1").arg(i))->text();
    d.findChild<QCheckBox *>("ConfirmCB")->click();
    d.findChild<QPushButton *>("SubmitPB")->click();
    return d.result();
  };
}

inline QString fieldText(QDialog &d, const char *name) { return d.findChild<QLineEdit *>(name)->text(); }

// pdftotext of a PDF file, with its layout kept.
inline QString pdfText(const QString &path, const QStringList &extra = {"-layout"}) {
  QProcess p;
  p.start("pdftotext", extra + QStringList{path, "-"});
  if (!p.waitForFinished(30000)) return QString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace subtest
