#include "app/api/AccountView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "api/core/LiabilitiesModel.h"
#include "app/MTD.h"
#include "app/api/ApiSupport.h"
#include "app/api/Obligations.h"
#include "app/submission/Reports.h"
#include "engine/Filing.h"
#include "utils/utils.h"

namespace {
const char *const kDiagPenalties = "Step3_VAT_Penalties - $411";
const char *const kDiagCharge = "Step3_VAT_FinancialDetails - $412";
const char *const kDiagInformation = "Step3_VAT_Information - $413";

// An amount as the trees show amounts ("GBP1,234.50"); HMRC's text when it cannot be read.
QString amount(const QString &text) {
  if (text.isEmpty()) return text;
  try {
    return FormatAmount(text);
  } catch (const std::exception &) {
    return text;
  }
}

QString period(const QString &from, const QString &to) {
  if (from.isEmpty() && to.isEmpty()) return {};
  return PenaltyDate(from) + QStringLiteral(" to ") + PenaltyDate(to);
}

QLineEdit *readOnlyEdit(QWidget *parent, const char *name, const QString &label) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setAccessibleName(label);
  QPalette p = e->palette();
  p.setColor(QPalette::Base, e->palette().color(QPalette::Window));
  e->setPalette(p);
  return e;
}

// Why a call failed, in one line for the terminal and the tab.
QString failure(const CallResult &r) {
  if (!r.unreadable.isEmpty()) return QStringLiteral("HMRC sent an answer this program cannot read: ") + r.unreadable;
  if (r.statusText == QLatin1String("Not signed in"))
    return r.signInProblem.isEmpty() ? QStringLiteral("not signed in") : QStringLiteral("not signed in: ") + r.signInProblem;
  if (r.status == 0) return QStringLiteral("no answer from HMRC (%1)").arg(r.statusText);
  const QString said = r.authorityMessage(), code = AuthorityCode(r.body);
  return QStringLiteral("%1 %2").arg(r.statusText).arg(r.status) +
         (code.isEmpty() ? QString() : QStringLiteral(" ") + code) + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}
} // namespace

AccountView::AccountView(TForm2 &form) : QObject(&form), w_(form) { setObjectName(QStringLiteral("AccountView")); }

AccountView *AccountView::of(const TForm2 &form) {
  return form.findChild<AccountView *>(QStringLiteral("AccountView"), Qt::FindDirectChildrenOnly);
}

bool AccountView::includedInRetrieval() const {
  return w_.settings().value(QStringLiteral("retrieval"), QStringLiteral("penalties")).trimmed().toLower() !=
         QLatin1String("false");
}

// ---------------------------------------------------------------- the Penalties tab

QWidget *AccountView::buildPenaltiesTab() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("TabPenalties"));
  auto *box = new QVBoxLayout(page);

  auto *top = new QHBoxLayout;
  points_ = new QLabel(QStringLiteral("Late-submission points: not retrieved"), page);
  points_->setObjectName(QStringLiteral("Penalty_Points"));
  points_->setAccessibleName(QStringLiteral("Late-submission points"));
  points_->setWordWrap(true); // a long line must not widen the window
  pointsBar_ = new QProgressBar(page);
  pointsBar_->setObjectName(QStringLiteral("Penalty_PointsBar"));
  pointsBar_->setAccessibleName(QStringLiteral("Late-submission points against the threshold"));
  pointsBar_->setRange(0, 1);
  pointsBar_->setValue(0);
  pointsBar_->setFormat(QStringLiteral("%v of %m points"));
  pointsBar_->setMaximumWidth(260);
  top->addWidget(points_, 1);
  top->addWidget(pointsBar_);
  box->addLayout(top);

  totals_ = new QLabel(page);
  totals_->setObjectName(QStringLiteral("Penalty_Totals"));
  totals_->setAccessibleName(QStringLiteral("Penalty totals"));
  totals_->setWordWrap(true);
  totals_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->addWidget(totals_);

  auto *split = new QSplitter(Qt::Vertical, page);
  list_ = new QTreeWidget(split);
  list_->setObjectName(QStringLiteral("Penalties_Tree"));
  list_->setAccessibleName(QStringLiteral("Penalties"));
  list_->setHeaderLabels({QStringLiteral("Penalty"), QStringLiteral("Period"), QStringLiteral("Status"),
                          QStringLiteral("Amount"), QStringLiteral("Charge Reference")});
  list_->setRootIsDecorated(false);
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  charge_ = new QTreeWidget(split);
  charge_->setObjectName(QStringLiteral("Charge_Details"));
  charge_->setAccessibleName(QStringLiteral("Financial details of the charge"));
  charge_->setHeaderLabels({QStringLiteral("Charge"), QStringLiteral("Value")});
  charge_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  box->addWidget(split, 1);

  auto *buttons = new QHBoxLayout;
  retrieve_ = new QPushButton(QStringLiteral("&Retrieve Penalties"), page);
  retrieve_->setObjectName(QStringLiteral("Penalties_pb"));
  retrieve_->setAccessibleName(QStringLiteral("Retrieve Penalties"));
  showCharge_ = new QPushButton(QStringLiteral("Show &Charge Details"), page);
  showCharge_->setObjectName(QStringLiteral("Charge_pb"));
  showCharge_->setAccessibleName(QStringLiteral("Show Charge Details"));
  showCharge_->setToolTip(QStringLiteral("The financial details of the selected penalty's charge (or double-click it, or press Enter)"));
  include_ = new QCheckBox(QStringLiteral("&Include penalties and registration facts in every retrieval"), page);
  include_->setObjectName(QStringLiteral("Penalties_Include"));
  include_->setAccessibleName(include_->text().remove(QLatin1Char('&')));
  include_->setChecked(includedInRetrieval());
  status_ = new QLabel(page);
  status_->setObjectName(QStringLiteral("Penalties_Status"));
  status_->setAccessibleName(QStringLiteral("Penalties status"));
  status_->setWordWrap(true);
  buttons->addWidget(retrieve_);
  buttons->addWidget(showCharge_);
  buttons->addStretch();
  box->addLayout(buttons);
  box->addWidget(include_); // on its own line: beside the buttons it would widen the window
  box->addWidget(status_);

  connect(retrieve_, &QPushButton::clicked, this, [this] { retrievePenaltiesClick(); });
  connect(showCharge_, &QPushButton::clicked, this, [this] { showChargeClick(); });
  // Double-click and Enter both activate an item.
  connect(list_, &QTreeWidget::itemActivated, this, [this] { showChargeClick(); });
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
  connect(include_, &QCheckBox::toggled, this, [this](bool on) {
    w_.settings().setValue(QStringLiteral("retrieval"), QStringLiteral("penalties"), on ? QStringLiteral("true") : QStringLiteral("false"));
  });
  clear();
  return page;
}

QGroupBox *AccountView::buildRegistrationBox() {
  auto *group = new QGroupBox(QStringLiteral("Registration facts held by HMRC"));
  group->setObjectName(QStringLiteral("Registration_Facts"));
  group->setAccessibleName(group->title());
  auto *form = new QFormLayout(group);
  regVrn_ = readOnlyEdit(group, "Reg_VAT", QStringLiteral("VAT number of the registration facts"));
  regDate_ = readOnlyEdit(group, "Reg_Date", QStringLiteral("Effective registration date"));
  regFrs_ = readOnlyEdit(group, "Reg_FRS", QStringLiteral("Flat rate scheme category"));
  regFrsStart_ = readOnlyEdit(group, "Reg_FRS_Start", QStringLiteral("Flat rate scheme start date"));
  auto label = [](const QString &text, QWidget *buddy) {
    auto *l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
  };
  form->addRow(label(QStringLiteral("VAT Number"), regVrn_), regVrn_);
  form->addRow(label(QStringLiteral("Registered From"), regDate_), regDate_);
  form->addRow(label(QStringLiteral("Flat Rate Scheme"), regFrs_), regFrs_);
  form->addRow(label(QStringLiteral("In the Scheme Since"), regFrsStart_), regFrsStart_);
  regNote_ = new QLabel(QStringLiteral("Retrieve to see what HMRC holds. HMRC's registration record does not carry the "
                                       "business's name or address: those are the workbook's."),
                        group);
  regNote_->setObjectName(QStringLiteral("Reg_Note"));
  regNote_->setWordWrap(true);
  regWarning_ = new QLabel(group);
  regWarning_->setObjectName(QStringLiteral("Reg_Warning"));
  regWarning_->setAccessibleName(QStringLiteral("Registration warning"));
  regWarning_->setWordWrap(true);
  regWarning_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
  regWarning_->setVisible(false);
  form->addRow(regNote_);
  form->addRow(regWarning_);
  connect(w_.Settings_VAT, &QLineEdit::textChanged, this, [this] { updateMismatch(); });
  connect(w_.Settings_Name, &QLineEdit::textChanged, this, [this] { updateMismatch(); });
  return group;
}

void AccountView::addScenarioSelectors(QWidget *scenarioTab) {
  auto *form = scenarioTab ? qobject_cast<QFormLayout *>(scenarioTab->layout()) : nullptr;
  if (!form) return;
  auto combo = [&](const char *name, const QString &label, const QStringList &items) {
    auto *c = new QComboBox(scenarioTab);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->addItems(items);
    c->setAccessibleName(label.trimmed());
    auto *l = new QLabel(label, scenarioTab);
    l->setBuddy(c);
    form->insertRow(6, l, c); // after the payments selector
    return c;
  };
  informationScenario_ = combo("Information_Scenario", QStringLiteral("Retrieve VAT Information"),
                               {"", "DEFAULT", "CUSTOMER_INFO_NOT_FOUND", "NO_EFFECTREGISTRATIONDATE", "NO_FLATRATESCHEME",
                                "NO_EFFECTREGISTRATIONDATE_NO_FRS"});
  chargeScenario_ = combo("Charge_Scenario", QStringLiteral("Retrieve Financial Details"), {"", "DEFAULT"});
  penaltiesScenario_ = combo("Penalties_Scenario", QStringLiteral("Retrieve VAT Penalties"),
                             {"", "DEFAULT", "NO_PENALTIES", "LATE_SUBMISSION", "LATE_PAYMENT", "MULTIPLE_PENALTIES",
                              "MULTIPLE_LATE_PAYMENT_PENALTIES", "MULTIPLE_LATE_SUBMISSION_PENALTIES",
                              "MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES", "THRESHOLD_LATE_SUBMISSION_PENALTIES",
                              "CHARGE_LATE_SUBMISSION_PENALTIES"});
}

QString AccountView::scenario(const QComboBox *combo) { return combo ? combo->currentText().trimmed() : QString(); }

void AccountView::clear() {
  for (QComboBox *c : {penaltiesScenario_, chargeScenario_, informationScenario_})
    if (c) c->setCurrentIndex(0); // each business's own records

  hasPenalties_ = hasFacts_ = false;
  penalties_ = {};
  penaltiesVrn_.clear();
  facts_ = {};
  factsVrn_.clear();
  factsName_.clear();
  if (list_) {
    showPenaltiesNotRetrieved();
    status_->setText(QStringLiteral("Retrieve to see the penalties of the last 24 months."));
    updateButtons();
  }
  if (regVrn_) {
    for (QLineEdit *e : {regVrn_, regDate_, regFrs_, regFrsStart_}) e->clear();
    updateMismatch();
  }
}

void AccountView::showPenaltiesNotRetrieved() {
  hasPenalties_ = false;
  penalties_ = {};
  penaltiesVrn_.clear();
  list_->clear();
  charge_->clear();
  points_->setText(QStringLiteral("Late-submission points: not retrieved"));
  pointsBar_->setRange(0, 1);
  pointsBar_->setValue(0);
  pointsBar_->setFormat(QStringLiteral("not retrieved"));
  pointsBar_->setAccessibleDescription(QStringLiteral("not retrieved"));
  totals_->clear();
}

void AccountView::updateButtons() {
  if (!showCharge_) return;
  showCharge_->setEnabled(!selectedChargeReference().isEmpty());
  w_.Print_sb->setEnabled(w_.currentTab() == kTab ? (hasPenalties_ || hasFacts_) : w_.Print_sb->isEnabled());
}

QString AccountView::selectedChargeReference() const {
  const QTreeWidgetItem *item = list_ ? list_->currentItem() : nullptr;
  return item ? item->data(0, Qt::UserRole).toString() : QString();
}

// ---------------------------------------------------------------- calls

int AccountView::fetchPenalties() {
  PenaltiesResult r;
  {
    api::BusyScope busy(w_, QStringLiteral("Retrieving penalties…"));
    r = GetPenalties(w_.session(), scenario(penaltiesScenario_));
  }
  if (!r.ok()) {
    const QString why = failure(r);
    w_.addLine(QStringLiteral("Retrieve VAT Penalties Failed - ") + why);
    w_.diag(QString::fromLatin1(kDiagPenalties), QStringLiteral("02 - Retrieve VAT Penalties Failed ") + r.statusText);
    showPenaltiesNotRetrieved(); // what an earlier retrieval showed may no longer hold
    status_->setText(QStringLiteral("Penalties not retrieved: ") + why);
    updateButtons();
    return r.code();
  }
  penalties_ = r.penalties;
  penaltiesVrn_ = w_.session().config().vrn;
  hasPenalties_ = true;
  w_.diag(QString::fromLatin1(kDiagPenalties), QStringLiteral("01 - Retrieve VAT Penalties Success"));
  showPenalties();
  return 0;
}

int AccountView::fetchInformation() {
  InformationResult r;
  {
    api::BusyScope busy(w_, QStringLiteral("Retrieving registration facts…"));
    r = GetInformation(w_.session(), scenario(informationScenario_));
  }
  if (!r.ok()) {
    const QString why = failure(r);
    w_.addLine(QStringLiteral("Retrieve VAT Information Failed - ") + why);
    w_.diag(QString::fromLatin1(kDiagInformation), QStringLiteral("02 - Retrieve VAT Information Failed ") + r.statusText);
    for (QLineEdit *e : {regVrn_, regDate_, regFrs_, regFrsStart_}) e->clear();
    hasFacts_ = false;
    regNote_->setText(QStringLiteral("HMRC's registration facts were not retrieved: ") + why);
    updateMismatch();
    return r.code();
  }
  facts_ = r.facts;
  factsVrn_ = r.vrn;
  factsName_ = w_.Settings_Name->text();
  hasFacts_ = true;
  w_.diag(QString::fromLatin1(kDiagInformation), QStringLiteral("01 - Retrieve VAT Information Success"));
  showFacts();
  return 0;
}

bool AccountView::retrieveInRun() {
  const bool penaltiesOk = fetchPenalties() == 0;
  const bool factsOk = BusyRun::stopRequested(w_) || fetchInformation() == 0;
  // Once HMRC's penalties are known every overdue return is marked in the tree; the message panel
  // tells of them when HMRC counts points for this business, so that the next point's place
  // against the threshold is known.
  if (const int overdue = penaltiesOk ? markOverdueObligations() : 0; overdue > 0 && penalties_.hasLateSubmissionSummary) {
    const QString points = PointsAgainstThreshold(penalties_);
    // e.g. "1 overdue return: a late-submission penalty point at stake (points now 1 of 4)"
    const QString text = QStringLiteral("%1 overdue return%2: a late-submission penalty point at stake%3")
                             .arg(overdue)
                             .arg(overdue == 1 ? QString() : QStringLiteral("s"))
                             .arg(QStringLiteral(" (points now %1)").arg(points));
    w_.addLine(text);
    w_.setMessagePanel(w_.messagePanel() + QStringLiteral(" / ") + text);
    w_.saveStatus();
  }
  return penaltiesOk && factsOk;
}

int AccountView::markOverdueObligations() {
  const QDate today = w_.clock().now().date();
  int overdue = 0;
  for (int i = 0; i < w_.FObligation->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = w_.FObligation->topLevelItem(i);
    const int row = AbsoluteIndex(item);
    if (row < 0 || row >= int(w_.FObligation_Array.size())) continue;
    const auto &o = w_.FObligation_Array[size_t(row)];
    const QDate due = QDate::fromString(o[6], Qt::ISODate);
    if (o[4] != QLatin1String("O") || !due.isValid() || due >= today) continue;
    ++overdue;
    const QString note = QStringLiteral("Overdue since %1: a late-submission penalty point is at stake").arg(IsoDateToDisplay(o[6]));
    item->setToolTip(0, note);
    item->setData(0, Qt::AccessibleDescriptionRole, note);
    item->setForeground(0, QBrush(QColor(0xb0, 0, 0)));
  }
  return overdue;
}

void AccountView::retrievePenaltiesClick() {
  if (BusyRun::running(w_)) return;
  if (w_.VAT_Check() != 0) {
    w_.prompter().message(QStringLiteral("Valid VAT Number Required"));
    return;
  }
  BusyRun busy(w_, QStringLiteral("Checking the connection…"));
  if (const QString offline = api::connectionProblem(w_); !offline.isEmpty()) {
    w_.prompter().message(offline);
    return;
  }
  // Signed in as the retrieval is (renewed on 401 like every read); then the two calls.
  VatSession &s = w_.session();
  const PenaltiesResult first = s.signedIn<PenaltiesResult>(VatScope::Read, [&] { return GetPenalties(s, scenario(penaltiesScenario_)); });
  if (first.statusText == QLatin1String("Not signed in")) {
    showPenaltiesNotRetrieved();
    status_->setText(QStringLiteral("Penalties not retrieved: ") + failure(first));
    updateButtons();
    return;
  }
  if (first.ok()) {
    penalties_ = first.penalties;
    penaltiesVrn_ = s.config().vrn;
    hasPenalties_ = true;
    showPenalties();
  } else {
    showPenaltiesNotRetrieved();
    status_->setText(QStringLiteral("Penalties not retrieved: ") + failure(first));
    w_.addLine(QStringLiteral("Retrieve VAT Penalties Failed - ") + failure(first));
  }
  if (!BusyRun::stopRequested(w_)) fetchInformation();
  if (first.ok()) markOverdueObligations();
  updateButtons();
}

void AccountView::showChargeClick() {
  const QString reference = selectedChargeReference();
  if (reference.isEmpty()) {
    status_->setText(QStringLiteral("The selected penalty has no charge reference yet (an accruing penalty has none until it is posted)."));
    return;
  }
  if (BusyRun::running(w_)) return;
  BusyRun busy(w_, QStringLiteral("Retrieving the charge %1…").arg(reference));
  VatSession &s = w_.session();
  const FinancialDetailsResult r =
      s.signedIn<FinancialDetailsResult>(VatScope::Read, [&] { return GetFinancialDetails(s, reference, scenario(chargeScenario_)); });
  if (!r.ok()) {
    const QString why = failure(r);
    w_.addLine(QStringLiteral("Retrieve Financial Details Failed - ") + why);
    w_.diag(QString::fromLatin1(kDiagCharge), QStringLiteral("02 - Retrieve Financial Details Failed ") + r.statusText);
    charge_->clear();
    status_->setText(QStringLiteral("The charge %1 could not be retrieved: %2").arg(reference, why));
    return;
  }
  w_.diag(QString::fromLatin1(kDiagCharge), QStringLiteral("01 - Retrieve Financial Details Success"));
  showCharge(r);
}

// ---------------------------------------------------------------- display

void AccountView::showPenalties() {
  const Penalties &p = penalties_;
  list_->clear();
  charge_->clear();
  if (p.hasLateSubmissionSummary) {
    bool ok = false;
    const int active = p.activePoints.toInt(&ok);
    const int threshold = p.threshold.toInt();
    points_->setText(QStringLiteral("Late-submission points: %1 (inactive %2). A charge of GBP200 is due for each late "
                                    "return once the threshold is reached. Points expire if returns are on time until %3.")
                         .arg(PointsAgainstThreshold(p), p.inactivePoints, PenaltyDate(p.complianceDate)));
    pointsBar_->setRange(0, qMax(1, threshold));
    pointsBar_->setValue(ok ? qBound(0, active, qMax(1, threshold)) : 0);
    pointsBar_->setFormat(QStringLiteral("%v of %m points"));
    pointsBar_->setAccessibleDescription(QStringLiteral("%1 points").arg(PointsAgainstThreshold(p)));
  } else {
    // HMRC counts no points for this business: no threshold to show one against.
    points_->setText(QStringLiteral("Late-submission points: none"));
    pointsBar_->setRange(0, 1);
    pointsBar_->setValue(0);
    pointsBar_->setFormat(QStringLiteral("no points"));
    pointsBar_->setAccessibleDescription(QStringLiteral("no points"));
  }
  QStringList totals;
  auto total = [&](const QString &label, const QString &value) {
    if (!value.isEmpty()) totals << label + QStringLiteral(" ") + amount(value);
  };
  total(QStringLiteral("Late-submission charges unpaid:"), p.lateSubmissionPenaltyTotalValue);
  total(QStringLiteral("VAT paid late:"), p.penalisedPrincipalTotal);
  total(QStringLiteral("Late-payment penalties posted:"), p.latePaymentPenaltyPostedTotal);
  total(QStringLiteral("Late-payment penalties accruing (estimate):"), p.latePaymentPenaltyEstimateTotal);
  totals_->setText(totals.join(QStringLiteral("; ")));

  for (const LateSubmissionPenalty &x : p.lateSubmissions) {
    const LateSubmission l = x.lateSubmissions.empty() ? LateSubmission{} : x.lateSubmissions.front();
    QString status = x.status;
    if (!x.expiryReason.isEmpty()) status += QStringLiteral(" (") + x.expiryReason + QLatin1Char(')');
    for (const PenaltyAppeal &a : x.appeals) status += QStringLiteral(", ") + a.status;
    auto *item = new QTreeWidgetItem(list_, {QStringLiteral("Late submission %1 (%2)").arg(x.number, x.category),
                                             period(l.periodStart, l.periodEnd), status,
                                             x.chargeAmount.isEmpty() ? QStringLiteral("point only") : amount(x.chargeAmount),
                                             x.chargeReference});
    item->setData(0, Qt::UserRole, x.chargeReference);
  }
  for (const LatePaymentPenalty &x : p.latePayments) {
    const bool accruing = x.status == QLatin1String("accruing");
    const QString shown = accruing ? amount(x.amountAccruing) + QStringLiteral(" accruing") : amount(x.amountPosted);
    QString status = x.status;
    for (const PenaltyAppeal &a : x.appeals) status += QStringLiteral(", ") + a.status;
    auto *item = new QTreeWidgetItem(list_, {QStringLiteral("Late payment %1").arg(x.category),
                                             period(x.principalChargeBillingFrom, x.principalChargeBillingTo), status,
                                             shown, x.chargeReference});
    item->setData(0, Qt::UserRole, x.chargeReference);
  }
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  status_->setText(p.empty() ? QStringLiteral("VAT number %1: no penalties in the last 24 months.").arg(penaltiesVrn_)
                             : QStringLiteral("VAT number %1: %2 penalt%3 in the last 24 months. Select one with a charge "
                                              "reference and press Show Charge Details (or Enter) for its financial details.")
                                   .arg(penaltiesVrn_)
                                   .arg(p.lateSubmissions.size() + p.latePayments.size())
                                   .arg(p.lateSubmissions.size() + p.latePayments.size() == 1 ? QStringLiteral("y")
                                                                                              : QStringLiteral("ies")));
  updateButtons();
}

void AccountView::showCharge(const FinancialDetailsResult &r) {
  const FinancialDetails &f = r.details;
  charge_->clear();
  auto *head = new QTreeWidgetItem(charge_, {QStringLiteral("Charge ") + r.chargeReference, QString()});
  auto row = [](QTreeWidgetItem *parent, const QString &label, const QString &value) {
    if (!value.isEmpty()) new QTreeWidgetItem(parent, {label, value});
  };
  row(head, QStringLiteral("Overdue"), amount(f.totalOverdue));
  row(head, QStringLiteral("Not yet due"), amount(f.totalNotYetDue));
  row(head, QStringLiteral("Balance"), amount(f.totalBalance));
  row(head, QStringLiteral("Credit"), amount(f.totalCredit));
  row(head, QStringLiteral("Cleared"), amount(f.totalCleared));
  row(head, QStringLiteral("Interest posted"), amount(f.accountPostedInterest));
  row(head, QStringLiteral("Interest accruing"), amount(f.accountAccruingInterest));
  int n = 0;
  for (const ChargeDocument &d : f.documents) {
    auto *doc = new QTreeWidgetItem(charge_, {QStringLiteral("Document %1").arg(++n), PenaltyDate(d.postingDate)});
    row(doc, QStringLiteral("Issued"), PenaltyDate(d.issueDate));
    row(doc, QStringLiteral("Total"), amount(d.totalAmount));
    row(doc, QStringLiteral("Cleared"), amount(d.clearedAmount));
    row(doc, QStringLiteral("Outstanding"), amount(d.outstandingAmount));
    row(doc, QStringLiteral("Interest posted"), amount(d.interestPosted));
    row(doc, QStringLiteral("Interest accruing"), amount(d.interestAccruing));
    for (const ChargeLine &l : d.lines) {
      auto *line = new QTreeWidgetItem(doc, {l.description.isEmpty() ? QStringLiteral("Line item") : l.description, amount(l.amount)});
      row(line, QStringLiteral("Period"), period(l.periodFrom, l.periodTo));
      row(line, QStringLiteral("Due"), PenaltyDate(l.netDueDate));
      row(line, QStringLiteral("Interest from"), PenaltyDate(l.interestStartDate));
      row(line, QStringLiteral("Interest rate (%)"), l.interestRate);
      row(line, QStringLiteral("Interest posted"), amount(l.interestPosted));
      row(line, QStringLiteral("Interest accruing"), amount(l.interestAccruing));
    }
  }
  charge_->expandAll();
  status_->setText(QStringLiteral("Financial details of the charge %1.").arg(r.chargeReference));
}

void AccountView::showFacts() {
  regVrn_->setText(factsVrn_);
  regDate_->setText(facts_.effectiveRegistrationDate.isEmpty() ? QStringLiteral("(HMRC gave no date)")
                                                               : PenaltyDate(facts_.effectiveRegistrationDate));
  if (facts_.hasFlatRateScheme) {
    const QString name = FlatRateCategoryName(facts_.flatRateCategory);
    regFrs_->setText(facts_.flatRateCategory + (name.isEmpty() ? QString() : QStringLiteral(" ") + name));
    regFrsStart_->setText(PenaltyDate(facts_.flatRateStartDate));
  } else {
    regFrs_->setText(QStringLiteral("Not in the scheme"));
    regFrsStart_->clear();
  }
  regNote_->setText(QStringLiteral("As HMRC held them on %1. HMRC's registration record does not carry the business's "
                                   "name or address: those are the workbook's.")
                        .arg(w_.clock().now().toString(QStringLiteral("dd-MM-yyyy HH:mm"))));
  updateMismatch();
}

QString AccountView::mismatch() const {
  if (!hasFacts_) return {};
  QStringList why;
  const QString vrn = w_.Settings_VAT->text().trimmed();
  if (!SameVrn(vrn, factsVrn_))
    why << QStringLiteral("The VAT number here (%1) is not the one HMRC's registration facts belong to (%2).").arg(vrn, factsVrn_);
  const QString name = w_.Settings_Name->text().trimmed();
  if (name.compare(factsName_.trimmed(), Qt::CaseInsensitive) != 0)
    why << QStringLiteral("The business name here (%1) is not the name of the business whose facts were retrieved (%2).")
               .arg(name.isEmpty() ? QStringLiteral("none") : name,
                    factsName_.trimmed().isEmpty() ? QStringLiteral("none") : factsName_.trimmed());
  if (why.isEmpty()) return {};
  return QStringLiteral("Warning: ") + why.join(QLatin1Char(' ')) +
         QStringLiteral(" Check that the workbook is this business's, then retrieve again.");
}

void AccountView::updateMismatch() {
  if (!regWarning_) return;
  const QString text = mismatch();
  regWarning_->setText(text);
  regWarning_->setVisible(!text.isEmpty());
  regWarning_->setAccessibleDescription(text);
}

void AccountView::print() {
  AccountCopy c;
  c.Company = w_.Settings_Name->text();
  c.VAT = penaltiesVrn_.isEmpty() ? w_.Settings_VAT->text() : penaltiesVrn_; // whose penalties they are
  c.Address = {w_.Settings_Address1->text(), w_.Settings_Address2->text(), w_.Settings_Address3->text(),
               w_.Settings_PostCode->text()};
  c.Sandbox = w_.development;
  c.Printed = w_.clock().now().toString(QStringLiteral("dd-MM-yyyy"));
  if (hasPenalties_) {
    c.Points = penalties_.hasLateSubmissionSummary
                   ? QStringLiteral("%1 (inactive %2); compliance by %3; charges %4")
                         .arg(PointsAgainstThreshold(penalties_), penalties_.inactivePoints,
                              PenaltyDate(penalties_.complianceDate), amount(penalties_.chargeAmount))
                   : QStringLiteral("none");
    c.Totals = totals_->text();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      const QTreeWidgetItem *item = list_->topLevelItem(i);
      c.Rows << QStringList{item->text(0), item->text(1), item->text(2), item->text(3), item->text(4)};
    }
  } else {
    c.Points = QStringLiteral("not retrieved");
  }
  if (hasFacts_) {
    c.FactsVAT = factsVrn_;
    c.Registered = regDate_->text();
    c.FlatRate = regFrs_->text() + (regFrsStart_->text().isEmpty() ? QString() : QStringLiteral(" since ") + regFrsStart_->text());
    c.Warning = mismatch();
  }
  previewAccountCopy(w_, c);
}
