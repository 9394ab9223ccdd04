// "Breakdown…" in the declaration: how each figure was made (a GnuCash book's accounts, their
// totals and splits), one click away from the figures being declared.
#pragma once
#include "sources/FiguresSource.h"

class QPushButton;
class QWidget;
class Prompter;

// A button that shows source.details in a dialog of its own (through `prompter`); null when the
// source keeps no breakdown.
QPushButton *BreakdownButton(QWidget *parent, const FiguresSource &source, Prompter &prompter);
