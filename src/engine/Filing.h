// A filing: one value made at the moment the user files, naming whose return it is (mode, VAT
// number, business), which period, the nine figures and where they were read. The declaration
// shows it, the body is written from it, the journal keeps all of it, and a receipt goes back only
// into the source it names.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "submission/core/Money.h"

struct FiguresSource {
  enum class Kind { Typed, Workbook, FiguresFile };
  Kind kind = Kind::Typed;
  QString file;                 // the workbook or figures file, absolute
  QString sheet;                // workbook: the sheet read
  int row = 0, col = 0;         // workbook: the block's anchor (the cell of its start date)
  QString blockStart, blockEnd; // workbook: the dates the block showed when its figures were read
  QString workbookVrn;          // workbook: its VAT number cell when read (empty when blank)
  QString workbookName;         // workbook: its business name cell when read
  QDateTime readAt;             // UTC

  // "C5:C15": the block's date and figure cells.
  QString cells() const;
  // Where the figures came from, in a sentence's words: "the workbook /x/A.ods, sheet MTD-VAT,
  // block C5:C15"; "boxes typed in the window"; "the figures file /x/f.json".
  QString describe() const;
  nlohmann::ordered_json toJson() const;
};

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

// VAT numbers as people write them: blanks and a leading "GB" aside ("GB 999 9000 01" is 999900001).
QString NormalVrn(const QString &vrn);
bool SameVrn(const QString &a, const QString &b);
// Something written as a VAT number (digits, blanks and "GB" aside), not an empty field or its
// placeholder text.
bool LooksLikeVrn(const QString &vrn);

// Why figures read from a workbook must not be filed under `vrn`: the workbook's VAT number cell
// names another business. Empty when it names this one, or is blank (the caller decides then).
QString WorkbookVrnMismatch(const FiguresSource &source, const QString &vrn);
