// HMRC's answers held against HMRC's own definitions of them (the VAT API's schemas): the members
// each one requires, their types, and dates as YYYY-MM-DD. An answer that does not match is not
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

// True for a date written YYYY-MM-DD that exists in the calendar.
bool IsIsoDate(const QString &text);
