// A filing: one value made at the moment the user files, naming whose return it is (mode, VAT
// number, business), which period, the nine figures and where they were read. The declaration
// shows it, the body is written from it, the journal keeps all of it, and a receipt goes back only
// into the source it names.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "sources/FiguresSource.h"
#include "submission/core/Money.h"

struct Filing {
  bool sandbox = false;
  bool agent = false;             // filed by an agent for a client (else by the business itself)
  QString vrn;
  QString businessName;           // where known
  QString periodKey;
  QString periodStart, periodEnd; // as the program shows them (dd-mm-yyyy)
  QString periodDue;              // as shown; may be empty
  money::ReturnFigures figures;
  FiguresSource source;
  QString declarationText;        // the declaration the user accepted
  QString declaration;            // how it was accepted ("ticked in the window", "--declare ...")

  QString modeName() const { return sandbox ? QStringLiteral("sandbox") : QStringLiteral("live"); }
  // Whose return this is, for the declaration and the command line's confirmation, one item a line:
  // VAT number and business, period and key, mode, source.
  QStringList whose() const;
  nlohmann::ordered_json toJson() const;
};

// Why figures read from a workbook must not be filed under `vrn`: the workbook's VAT number cell
// names another business. Empty when it names this one, or is blank (the caller decides then).
QString WorkbookVrnMismatch(const FiguresSource &source, const QString &vrn);
