// Money as people write it, read into exact pence. One reader serves the typed boxes and the
// workbook cells alike, so that what the user sees, declares and files is one set of figures.
#pragma once
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace money {

// Box 1..9 of the return: boxes 1-4 pounds and pence (may be negative), box 5 pounds and pence
// from nought, boxes 6-9 whole pounds (may be negative).
enum class BoxKind { Signed, Net, Whole };
BoxKind kindOfBox(int box);

struct Reading {
  bool ok = false;
  std::int64_t pence = 0;
  QString reason; // why the text was refused, in the user's words; empty when ok
};

// Reads an amount as a person writes it: blanks around it, a leading minus or accountants'
// brackets ("(1,234.56)" is -1234.56), an optional "£" or "GBP", grouping separators in their
// places (2,500.00; 2.500,00 in a decimal-comma locale; never after a leading 0), the locale's
// decimal separator or a point, at most two decimals. Anything else is refused with a reason;
// no character is dropped and nothing is ever read as nought in its place.
Reading readAmount(const QString &text, const QLocale &locale = QLocale());

// readAmount plus the limits of the box (1..9): its range, and whole pounds for boxes 6-9.
Reading readBox(int box, const QString &text, const QLocale &locale = QLocale());

// The canonical decimal text the authority is sent: "2500.00", "-12.50"; whole pounds "12500".
QString canonicalText(std::int64_t pence, bool wholePounds);

// The figure as people read it: "GBP2,500.00" (or "GBP12,500" for whole pounds), grouped in the
// locale's way, with a leading minus when negative.
QString displayText(std::int64_t pence, bool wholePounds, const QLocale &locale = QLocale());

// The nine figures of one return, fixed at one moment: what the declaration shows and the body
// carries.
struct ReturnFigures {
  std::array<std::int64_t, 9> pence{};
  QString canonical(int index) const { return canonicalText(pence[size_t(index)], index >= 5); }
  QString display(int index, const QLocale &locale = QLocale()) const {
    return displayText(pence[size_t(index)], index >= 5, locale);
  }
};

// The arithmetic the authority enforces on a return: box 3 = box 1 + box 2 and
// box 5 = |box 3 - box 4|. Each broken rule as a line with the figure expected.
QStringList brokenRules(const ReturnFigures &figures, const QLocale &locale = QLocale());

} // namespace money
