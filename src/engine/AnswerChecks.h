// HMRC's answers held against HMRC's own definitions of them (the VAT API's schemas): the members
// each one requires, their types, dates as YYYY-MM-DD, and a return's boxes within the bounds
// and to the pence the definition gives each of them. An answer that does not match is not
// data: the window and the command line report it as an answer that cannot be read, naming the
// member, rather than showing blanks or passing it on.
#pragma once
#include <QByteArray>
#include <QString>

// Each returns why the body does not match, as a sentence naming the item and member ("obligation
// 2 has no \"due\""); empty when it matches.
QString ObligationsAnswerProblem(const QByteArray &body);
QString LiabilitiesAnswerProblem(const QByteArray &body);
QString PaymentsAnswerProblem(const QByteArray &body);
QString ReturnAnswerProblem(const QByteArray &body);
// The penalties, a charge's financial details and the registration facts: every date member
// (penaltyCreationDate, startDate, principalChargeBillingFrom ...) wherever it sits is a real
// YYYY-MM-DD date. Their other members are read by engine/Account.h. These give a whole sentence
// ("The penalties answer has \"...\" = \"next week\", which is not a date (YYYY-MM-DD)").
QString PenaltiesAnswerProblem(const QByteArray &body);
QString FinancialDetailsAnswerProblem(const QByteArray &body);
QString InformationAnswerProblem(const QByteArray &body);

// True for a date written YYYY-MM-DD that exists in the calendar.
bool IsIsoDate(const QString &text);
