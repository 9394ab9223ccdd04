// The window's face of the business's standing with HMRC beyond its returns: the "Penalties" tab
// (points against the threshold, each penalty, a charge's financial details on request) and the
// registration facts beside the workbook's details on the "User Settings" tab, with a warning
// where they are another business's. Owned by the main window, found with AccountView::of.
#pragma once
#include <QObject>
#include <QString>

#include "engine/Account.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TForm2;

class AccountView : public QObject {
public:
  static constexpr int kTab = 6; // after the six tabs of the window
  explicit AccountView(TForm2 &form);
  static AccountView *of(const TForm2 &form);

  QWidget *buildPenaltiesTab();
  QGroupBox *buildRegistrationBox();
  // The sandbox's Gov-Test-Scenario selectors of the three calls, on the "Gov-Test-Scenario " tab.
  void addScenarioSelectors(QWidget *scenarioTab);

  // The setting [retrieval] penalties (on unless "false"): the retrieval run fetches the penalties
  // and the registration facts after its three calls.
  bool includedInRetrieval() const;
  // The part of the retrieval run: penalties, then registration facts; then, once HMRC's
  // penalties are known, the overdue obligations are marked. Returns false when a call failed
  // (told in the terminal).
  bool retrieveInRun();
  // Marks the open obligations whose due date has passed (a late-submission point at stake) in
  // the obligations tree; their number, for the message panel.
  int markOverdueObligations();

  // The "Retrieve Penalties" button: signs in when needed, then fetches penalties and facts.
  void retrievePenaltiesClick();
  // The selected penalty's charge (button, double-click or Enter).
  void showChargeClick();
  void clear();
  bool hasPenalties() const { return hasPenalties_; }
  const Penalties &penalties() const { return penalties_; }
  const RegistrationFacts &facts() const { return facts_; }
  QString factsVrn() const { return factsVrn_; }
  // Why the workbook's details on the settings tab are not those HMRC's facts were retrieved for;
  // empty when they agree (or no facts are held).
  QString mismatch() const;
  void updateMismatch();
  // The printed copy of the penalties and registration facts (preview).
  void print();

private:
  int fetchPenalties();
  int fetchInformation();
  void showPenalties();
  // No penalties held: the points, their bar and the list say so instead of "0 of 1".
  void showPenaltiesNotRetrieved();
  void showFacts();
  void showCharge(const FinancialDetailsResult &r);
  QString selectedChargeReference() const;
  void updateButtons();
  static QString scenario(const QComboBox *combo);

  TForm2 &w_;
  bool hasPenalties_ = false;
  Penalties penalties_;
  bool hasFacts_ = false;
  RegistrationFacts facts_;
  QString penaltiesVrn_;          // the VAT number the penalties shown belong to
  QString factsVrn_, factsName_; // the VAT number asked for, and the business name shown then

  QLabel *points_ = nullptr, *totals_ = nullptr, *status_ = nullptr;
  QProgressBar *pointsBar_ = nullptr;
  QTreeWidget *list_ = nullptr, *charge_ = nullptr;
  QPushButton *retrieve_ = nullptr, *showCharge_ = nullptr;
  QCheckBox *include_ = nullptr;
  QComboBox *penaltiesScenario_ = nullptr, *chargeScenario_ = nullptr, *informationScenario_ = nullptr;
  QLineEdit *regVrn_ = nullptr, *regDate_ = nullptr, *regFrs_ = nullptr, *regFrsStart_ = nullptr;
  QLabel *regWarning_ = nullptr, *regNote_ = nullptr;
};
