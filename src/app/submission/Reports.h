// Printed copies: the one-page return copy and the terminal printout.
#pragma once
#include <QFont>
#include <QString>
#include <QList>
#include <QStringList>
#include <array>

class QPrinter;
class TForm2;

// The values printed on a return copy, each exactly as it is to appear.
struct ReturnCopy {
  QString Company, VAT, Address1, Address2, Address3, PostCode, Period, FromDT, ToDT, Pay, Rec_Date, Rec_ID;
  std::array<QString, 9> Box;
  bool Sandbox = false; // filed with the authority's sandbox: the page says it is not a live return
  QString ChargeRef; // the authority's charge reference; printed only when there is one
  QString PeriodKey; // the obligation's period key, for the file name
  QString documentName() const { return QStringLiteral("VAT Return ") + Period; }
  // "VAT-return-999900001-26A1.pdf": the business and the period, safe as a file name anywhere.
  QString fileName() const;
};

ReturnCopy viewedReturnCopy(const TForm2 &w);    // from the View tab
ReturnCopy submittedReturnCopy(const TForm2 &w); // from the Submit tab and the receipt

// The values printed on the copy of the penalties and registration facts.
struct AccountCopy {
  QString Company, VAT, Printed;
  std::array<QString, 4> Address;
  bool Sandbox = false;
  QString Points, Totals;             // the late-submission points line; the totals line
  QList<QStringList> Rows;            // penalty, period, status, amount, charge reference
  QString FactsVAT, Registered, FlatRate, Warning; // empty FactsVAT: no facts retrieved
  QString documentName() const { return QStringLiteral("VAT Penalties ") + VAT; }
};
// Paints the copy (A4, the return copy's page design; more pages when the penalties need them).
void paintAccountCopy(QPrinter &printer, const AccountCopy &copy);
bool saveAccountCopyPdf(const AccountCopy &copy, const QString &path);
void previewAccountCopy(TForm2 &w, const AccountCopy &copy);

// Puts the printer on A4 portrait with 10 mm margins and names the document.
void setUpReturnPrinter(QPrinter &printer, const ReturnCopy &copy);
// Paints the page onto a printer set up as above.
void paintReturnCopy(QPrinter &printer, const ReturnCopy &copy);
// The text printed as the receipt reference of a viewed return HMRC holds but this computer's
// filing journal does not.
extern const char *const kNotFiledHere;
// The mark across a sandbox copy.
extern const char *const kSandboxMark;
// Where the save dialog of a copy opens: the user's documents folder (home when there is none).
QString suggestedCopyPath(const ReturnCopy &copy);
// Writes the page as a PDF file; false when the file cannot be written.
bool saveReturnCopyPdf(const ReturnCopy &copy, const QString &path);
// Prints the lines one printed line each, in the given font, over as many pages as needed.
void printTextLines(QPrinter &printer, const QStringList &lines, const QFont &font);
