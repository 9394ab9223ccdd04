// The business's standing with HMRC beyond its returns: penalties (late-submission points and
// charges, late-payment penalties), the financial details of a penalty's charge, and the
// registration facts HMRC holds. Amounts are HMRC's exact decimal text (never a binary double),
// dates are as HMRC sends them (yyyy-mm-dd); an absent member is an empty text.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "api/core/ObligationsModel.h"
#include "engine/VatSession.h"

struct PenaltyAppeal {
  QString status, level; // "appeal-upheld", "statutory-review"
};

struct LateSubmission {
  QString id, taxReturnStatus, periodStart, periodEnd, periodDue, receiptDate;
};

// One late-submission penalty: a point, a threshold point with its charge, or a charge.
struct LateSubmissionPenalty {
  QString number, order, category, status; // category point / threshold / charge; status active / inactive
  QString frequencyAdjustment, creationDate, expiryDate, expiryReason, communicationsDate;
  std::vector<LateSubmission> lateSubmissions;
  std::vector<PenaltyAppeal> appeals;
  QString chargeReference, chargeAmount, chargeOutstandingAmount, chargeDueDate;
  bool active() const { return status == QLatin1String("active"); }
};

struct TimeToPay {
  QString start, end;
};

// One late-payment penalty (LPP1 or LPP2), accruing or posted.
struct LatePaymentPenalty {
  QString principalChargeReference, category, status;
  QString amountAccruing, amountPosted, amountPaid, amountOutstanding;
  QString lpp1LowerRateCalculationAmount, lpp1LowerRatePercentage, lpp1HigherRateCalculationAmount,
      lpp1HigherRatePercentage, lpp2Days, lpp2Percentage;
  QString chargeCreationDate, communicationsDate, chargeReference, chargeDueDate;
  QString principalChargeDocNumber, principalChargeBillingFrom, principalChargeBillingTo, principalChargeDueDate,
      principalChargeLatestClearing;
  std::vector<TimeToPay> timeToPay;
  std::vector<PenaltyAppeal> appeals;
};

struct Penalties {
  // totalisations
  QString lateSubmissionPenaltyTotalValue, penalisedPrincipalTotal, latePaymentPenaltyPostedTotal,
      latePaymentPenaltyEstimateTotal;
  // late-submission summary; hasLateSubmissionSummary is false when HMRC sent no late-submission part
  bool hasLateSubmissionSummary = false;
  QString activePoints, inactivePoints, complianceDate, threshold, chargeAmount;
  std::vector<LateSubmissionPenalty> lateSubmissions;
  std::vector<LatePaymentPenalty> latePayments;
  bool empty() const { return lateSubmissions.empty() && latePayments.empty(); }
};

struct ChargeLine {
  QString description, periodFrom, periodTo, netDueDate, amount;
  QString interestStartDate, interestRate, interestPosted, interestAccruing;
};
struct ChargeDocument {
  QString postingDate, issueDate, totalAmount, clearedAmount, outstandingAmount, interestPosted, interestAccruing;
  std::vector<ChargeLine> lines;
};
struct FinancialDetails {
  QString totalOverdue, totalNotYetDue, totalBalance, totalCredit, totalCleared, accountPostedInterest,
      accountAccruingInterest;
  std::vector<ChargeDocument> documents;
};

struct RegistrationFacts {
  bool hasCustomerDetails = false, hasFlatRateScheme = false;
  QString effectiveRegistrationDate;
  QString flatRateCategory, flatRateStartDate;
};

// The reading of a 200 answer. Each throws std::runtime_error naming the member when the answer
// lacks a member HMRC's definition makes required, or holds an amount that is not a decimal number.
Penalties ReadPenalties(const ApiJson &body);
FinancialDetails ReadFinancialDetails(const ApiJson &body);
RegistrationFacts ReadRegistrationFacts(const ApiJson &body);

// The business type of a flat-rate category code ("001" -> "Accountancy or book-keeping"); empty
// for a code HMRC's definition does not list.
QString FlatRateCategoryName(const QString &code);
// "yyyy-mm-dd" as dd-mm-yyyy; other texts (HMRC's 9999-12-31 "no date" included) unchanged.
QString PenaltyDate(const QString &iso);
// How many points the late-submission summary holds against its threshold: "2 of 4"; empty
// without a summary.
QString PointsAgainstThreshold(const Penalties &p);

// ---------------------------------------------------------------- the three calls
// They go through the session's one request path (VatSession::call): the read scope's sign-in,
// the fraud-prevention headers, the sandbox's Gov-Test-Scenario; run them inside
// VatSession::signedIn for the sign-in and the renewal on 401. A 200 answer that cannot be read
// is marked unreadable with the reason, naming the member.
struct PenaltiesResult : CallResult {
  Penalties penalties;
};
struct FinancialDetailsResult : CallResult {
  QString chargeReference; // as asked for
  FinancialDetails details;
};
struct InformationResult : CallResult {
  QString vrn; // the VAT number the facts were asked for
  RegistrationFacts facts;
};

// GET organisations/vat/{vrn}/penalties
PenaltiesResult GetPenalties(VatSession &session, const QString &scenario = {});
// GET organisations/vat/{vrn}/financial-details/{chargeReference} (the reference is one path segment)
FinancialDetailsResult GetFinancialDetails(VatSession &session, const QString &chargeReference,
                                           const QString &scenario = {});
// GET organisations/vat/{vrn}/information
InformationResult GetInformation(VatSession &session, const QString &scenario = {});

// HMRC's error code of an error answer ("code", e.g. MATCHING_RESOURCE_NOT_FOUND); empty when the
// body carries none.
QString AuthorityCode(const QByteArray &body);
