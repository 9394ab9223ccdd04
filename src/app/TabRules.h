// Rules of the toolbar and of the mode marks that other parts of the window apply too.
#pragma once

class TForm2;

// Enables the governed toolbar buttons as the tab table says for the given tab. The user's tab
// change applies it; a program-side switch (after a mode change) applies it without the rest of
// the tab-change rule (status texts, the VAT number check, the diagnostic line).
void ApplyToolbarRule(TForm2 &form, int tab);
// The marks of sandbox mode, for as long as it is on: the caption suffix " - SANDBOX TEST" and the
// status-bar mark "SANDBOX".
void ShowModeMarks(TForm2 &form);
